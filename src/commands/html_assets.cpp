/*
 * Turns a relative reference from an opened document into a canonical path inside the site root,
 * then reads that file into memory as checked text or base64. Both read commands take the same
 * route: `resolve_reference` asks the broker about the document and proves containment, the
 * extension and hidden-name tests run on the resolved path, and `read_target` enforces the size
 * cap. The order matters, because the later tests assume links are already resolved and the target
 * is known to lie below the root. Nothing is kept between calls, so each request repeats the full
 * set of checks.
 */
#include "commands/html_assets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "documents/encoding.h"
#include "documents/formats.h"
#include "files/path_broker.h"

namespace quillet {

namespace {

constexpr std::string_view kDocumentNotAuthorized =
    "document is not authorized; open it through Quillet first";
constexpr std::string_view kDocumentNoParent = "document has no parent directory";
constexpr std::string_view kSiteRootNotAuthorized =
    "site root is not authorized; open it through Quillet first";
// This text and the two below reach the caller through `command_error_from_message`, which has
// only the wording to go by, so rewording one can change the kind of error reported.
constexpr std::string_view kSiteRootNoParent = "site root has no parent directory";
constexpr std::string_view kDocumentOutsideRoot = "document is outside the granted site root";
constexpr std::string_view kAssetEscapesRoot = "asset path escapes the granted site root";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

struct AssetType {
    std::string_view extension;
    std::string_view mime;
};
// Extensions are written in lower case without a dot: the lookup folds only its argument, so an
// upper-case entry here would never match.
constexpr AssetType kAssetTypes[] = {
    {"css", "text/css"},     {"png", "image/png"},    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},  {"gif", "image/gif"},    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"}, {"bmp", "image/bmp"},    {"webp", "image/webp"},
    {"avif", "image/avif"},  {"ttf", "font/ttf"},     {"otf", "font/otf"},
    {"woff", "font/woff"},   {"woff2", "font/woff2"}, {"eot", "application/vnd.ms-fontobject"},
    {"wav", "audio/wav"},    {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},    {"oga", "audio/ogg"},    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},    {"webm", "video/webm"},
};
// The size must equal the number of names. A spare element would be an empty view, and that would
// match a file with no extension, for which `lowered_extension` gives an empty string.
constexpr std::array<std::string_view, 7> kScriptExtensions{"js", "ts", "md", "cjs", "jsx", "tsx", "mdx"};
// In order of preference: the first regular file found wins.
constexpr std::array<std::string_view, 2> kIndexNames{"index.html", "index.htm"};

CommandError error(CommandErrorKind kind, std::string_view message) {
    return CommandError{kind, std::string(message)};
}

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// A canonical granted regular file, refused with `not_granted` when the broker does not know it.
std::expected<std::filesystem::path, CommandError> granted_file(PathBroker& broker, std::string_view path,
                                                                std::string_view not_granted) {
    // The broker is asked about the canonical path, not the text received, so a link or ".." in
    // the request cannot make the answer apply to a different file.
    auto canonical = canonical_existing_file(path);
    if (!canonical)
        return std::unexpected(command_error_from_message(std::move(canonical.error())));
    // Two layers: the outer result says whether the broker could answer, the inner one what it
    // answered. Only a plain "no" becomes `broker_denied` with the caller's text.
    auto allowed = is_path_allowed(broker, *canonical);
    if (!allowed)
        return std::unexpected(command_error_from_message(std::move(allowed.error())));
    if (!*allowed)
        return std::unexpected(error(CommandErrorKind::broker_denied, not_granted));
    return std::move(*canonical);
}

std::expected<std::string, std::string> real_path(const std::filesystem::path& path) {
    // `c_str()` ends at the first NUL, so "a", NUL, "b" would otherwise be resolved as plain "a".
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(std::string(kPathHasNul));
    // Given a null buffer, `realpath` allocates the result with `malloc`, hence `free` as the
    // deleter. It also fails for a path that does not exist, so success means the target was there
    // at that moment.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::unexpected(errno_text(errno));
    return std::string(resolved.get());
}

// What differs between the two kinds of read. `noun` is a view that begins the error texts, so it
// must refer to text that outlives the read, such as a literal.
struct Kind {
    std::string_view noun; // "script" or "asset"
    std::uint64_t cap;
};

// Reads a resolved target: a regular file within the cap, the cap holding while the bytes arrive.
std::expected<std::string, CommandError> read_target(const std::filesystem::path& target, const Kind& kind) {
    const std::string not_a_file = std::string(kind.noun) + " is not a file";
    const std::string too_large = std::string(kind.noun) + " exceeds the inline size limit";
    // Metadata first: a device or FIFO is refused without being opened.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return std::unexpected(error(CommandErrorKind::io, errno_text(errno)));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(error(CommandErrorKind::file_not_found, not_a_file));
    // The cap is inclusive: with the asset cap, 8,388,608 bytes pass and 8,388,609 are refused.
    if (static_cast<std::uint64_t>(st.st_size) > kind.cap)
        return std::unexpected(error(CommandErrorKind::document_too_large, too_large));
    // The name may lead to something else since the `stat` above, so the opened file is judged
    // again. A negative descriptor with `error` at 0 means it was not a regular file; otherwise
    // `error` holds the errno.
    OpenedFile file = open_regular_file(target);
    if (file.fd < 0)
        return std::unexpected(file.error != 0 ? error(CommandErrorKind::io, errno_text(file.error))
                                               : error(CommandErrorKind::file_not_found, not_a_file));
    // The size passed on comes from the opened descriptor, not from the earlier `stat`. The
    // descriptor is closed before the result is examined, so the error returns below cannot leak
    // it.
    CappedRead read = read_capped(file.fd, static_cast<std::uint64_t>(file.st.st_size), kind.cap);
    ::close(file.fd);
    if (read.error != 0)
        return std::unexpected(error(CommandErrorKind::io, errno_text(read.error)));
    if (read.over_cap)
        return std::unexpected(error(CommandErrorKind::document_too_large, too_large));
    return std::move(read.bytes);
}

std::string lowered_extension(const std::filesystem::path& target) {
    auto ext = path_extension(target.native());
    return ext ? ascii_lowercase(*ext) : std::string();
}

// Whether a name below the site root is hidden: a page may use the files of its site, never the
// settings, keys or repositories kept in dot-folders beside them.
bool hidden_below_root(const std::filesystem::path& target, const std::filesystem::path& root) {
    // Skips as many components as the root has, without comparing them, so the target must already
    // have passed `path_within`. With root /srv/site and target /srv/site/.git/config, three
    // components ("/", "srv", "site") are skipped and ".git" is then found. Dots in the root's own
    // path do not count.
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end() && t != target.end(); ++r, ++t) {
    }
    for (; t != target.end(); ++t)
        if (const std::string& name = t->native(); !name.empty() && name.front() == '.')
            return true;
    return false;
}

CommandError hidden_error(std::string_view noun) {
    return error(CommandErrorKind::other, std::string(noun) + " path names a hidden file or folder");
}

std::string base64_of(std::string_view bytes) {
    // The encoded length includes the terminating NUL: 4 bytes need 8 characters plus 1, so 9 are
    // allocated and 8 kept. Empty input needs 1 and ends as an empty string.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

} // namespace

// A plain string prefix would accept /srv/site2 as lying below /srv/site; here "site2" differs
// from "site". The root must have no trailing slash, since that adds an empty last component which
// no file below it would match.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (i == inner.end() || *i != *r)
            return false;
    }
    return true;
}

// The view returned points into the static table, not into the argument, so passing a temporary
// string is fine.
std::optional<std::string_view> asset_mime_for_extension(std::string_view extension) {
    const std::string lower = ascii_lowercase(extension);
    for (const auto& type : kAssetTypes)
        if (type.extension == lower)
            return type.mime;
    return std::nullopt;
}

bool is_script_extension(std::string_view extension) {
    const std::string lower = ascii_lowercase(extension);
    return std::find(kScriptExtensions.begin(), kScriptExtensions.end(), lower) != kScriptExtensions.end();
}

std::expected<SiteScope, CommandError> resolve_site_root(std::string_view doc_path,
                                                         const std::optional<std::string>& root_path,
                                                         PathBroker& broker) {
    auto document = granted_file(broker, doc_path, kDocumentNotAuthorized);
    if (!document)
        return std::unexpected(std::move(document.error()));
    // The root directory counts as having a parent, namely itself, so the comparison is needed as
    // well as `has_parent_path`.
    if (!document->has_parent_path() || document->parent_path() == *document)
        return std::unexpected(error(CommandErrorKind::file_not_found, kDocumentNoParent));
    std::filesystem::path folder = document->parent_path();
    if (!root_path)
        return SiteScope{folder, folder};

    auto entry = granted_file(broker, *root_path, kSiteRootNotAuthorized);
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    if (!entry->has_parent_path() || entry->parent_path() == *entry)
        return std::unexpected(command_error_from_message(std::string(kSiteRootNoParent)));
    auto root = real_path(entry->parent_path());
    if (!root)
        return std::unexpected(command_error_from_message(std::move(root.error())));
    // With the entry page /srv/site/index.html, a document at /srv/site/docs/a.html passes and one
    // at /srv/other/a.html is refused. The entry page can therefore widen the reach upwards from
    // the document's folder, but not move it elsewhere.
    if (!path_within(*document, *root))
        return std::unexpected(command_error_from_message(std::string(kDocumentOutsideRoot)));
    return SiteScope{std::move(folder), std::filesystem::path(std::move(*root))};
}

std::expected<std::filesystem::path, std::string>
resolve_within_root(const std::filesystem::path& document_folder, std::string_view rel,
                    const std::filesystem::path& site_root) {
    auto root = real_path(site_root);
    if (!root)
        return std::unexpected(std::move(root.error()));
    // References written on another system separate with "\"; here both separators count.
    std::string relative(rel);
    // "img\a.png" becomes "img/a.png". The price is that a file whose name really contains a
    // backslash cannot be reached.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // From /srv/site/docs with root /srv/site, "../img/a.png" resolves to /srv/site/img/a.png and
    // passes, while "../../a.png" resolves to /srv/a.png and is refused. An empty `rel` names the
    // document folder itself.
    auto target = real_path(document_folder / relative);
    if (!target)
        return std::unexpected(std::move(target.error()));
    std::filesystem::path canonical(std::move(*target));
    if (!path_within(canonical, *root))
        return std::unexpected(std::string(kAssetEscapesRoot));
    return canonical;
}

std::expected<ResolvedReference, CommandError>
resolve_reference(PathBroker& broker, std::string_view doc_path, std::string_view rel,
                  const std::optional<std::string>& root_path) {
    auto scope = resolve_site_root(doc_path, root_path, broker);
    if (!scope)
        return std::unexpected(std::move(scope.error()));
    auto target = resolve_within_root(scope->document_folder, rel, scope->site_root);
    if (!target)
        return std::unexpected(command_error_from_message(std::move(target.error())));
    return ResolvedReference{std::move(*scope), std::move(*target)};
}

std::optional<std::filesystem::path> find_folder_index(const std::filesystem::path& folder) {
    for (std::string_view name : kIndexNames) {
        std::filesystem::path candidate = folder / name;
        struct stat st {};
        // `stat` follows links, and the candidate is returned unresolved, so the caller has to
        // check again where it leads.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return std::nullopt;
}

std::expected<std::string, CommandError> read_relative_script(PathBroker& broker, std::string_view doc_path,
                                                              std::string_view rel,
                                                              const std::optional<std::string>& root_path) {
    auto ref = resolve_reference(broker, doc_path, rel, root_path);
    if (!ref)
        return std::unexpected(std::move(ref.error()));
    const std::filesystem::path& target = ref->target;
    // The extension is that of the resolved file: a link called a.js that leads to notes.txt is
    // judged as "txt" and refused.
    if (!is_script_extension(lowered_extension(target)))
        return std::unexpected(error(CommandErrorKind::unsupported_format, "script type is not allowed"));
    if (hidden_below_root(target, ref->scope.site_root))
        return std::unexpected(hidden_error("script"));
    auto text = read_target(target, {"script", kRelativeScriptCap});
    if (!text)
        return std::unexpected(std::move(text.error()));
    // Invalid text is refused whole, not repaired with replacement characters.
    if (!is_valid_utf8(*text))
        return std::unexpected(error(CommandErrorKind::io, kNotUtf8));
    return std::move(*text);
}

std::expected<nlohmann::ordered_json, CommandError>
read_relative_asset(PathBroker& broker, std::string_view doc_path, std::string_view rel,
                    const std::optional<std::string>& root_path) {
    auto ref = resolve_reference(broker, doc_path, rel, root_path);
    if (!ref)
        return std::unexpected(std::move(ref.error()));
    const std::filesystem::path& target = ref->target;
    auto mime = asset_mime_for_extension(lowered_extension(target));
    if (!mime)
        return std::unexpected(error(CommandErrorKind::unsupported_format, "asset type is not allowed"));
    if (hidden_below_root(target, ref->scope.site_root))
        return std::unexpected(hidden_error("asset"));
    auto bytes = read_target(target, {"asset", kRelativeAssetCap});
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    nlohmann::ordered_json out;
    out["mime"] = std::string(*mime);
    // The cap counts raw bytes; base64 adds a third, so the largest asset of 8,388,608 bytes
    // travels as 11,184,812 characters.
    out["base64"] = base64_of(*bytes);
    return out;
}

} // namespace quillet
