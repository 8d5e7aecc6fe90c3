#include "commands/images.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "commands/html_assets.h"
#include "documents/formats.h"
#include "files/path_broker.h"

namespace quillet {

namespace {

// Next character at `i`, advancing `i`; a malformed sequence counts as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const Utf8Step step = utf8_step(s, i);
    i += step.length;
    return step.valid ? step.code_point : U'\uFFFD';
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

char32_t fold_ascii(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

std::string name_text(const std::filesystem::path& p) {
    return utf8_replace_invalid(p.filename().string());
}

CommandError not_an_image() {
    return CommandError{CommandErrorKind::unsupported_format, "the file is not an image"};
}

} // namespace

std::strong_ordering compare_image_names(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        if (j >= b.size())
            return i >= a.size() ? std::strong_ordering::equal : std::strong_ordering::greater;
        if (i >= a.size())
            return std::strong_ordering::less;
        if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
            const std::size_t ai = i;
            const std::size_t bj = j;
            while (i < a.size() && is_ascii_digit(a[i]))
                ++i;
            while (j < b.size() && is_ascii_digit(b[j]))
                ++j;
            std::string_view ra = a.substr(ai, i - ai);
            std::string_view rb = b.substr(bj, j - bj);
            const std::size_t la = ra.size();
            const std::size_t lb = rb.size();
            ra.remove_prefix(std::min(ra.find_first_not_of('0'), ra.size()));
            rb.remove_prefix(std::min(rb.find_first_not_of('0'), rb.size()));
            if (ra.size() != rb.size())
                return ra.size() <=> rb.size();
            if (const int c = ra.compare(rb); c != 0)
                return c <=> 0;
            if (la != lb)
                return la <=> lb;
            continue;
        }
        const char32_t ca = fold_ascii(next_code_point(a, i));
        const char32_t cb = fold_ascii(next_code_point(b, j));
        if (ca != cb)
            return ca <=> cb;
    }
}

std::expected<std::vector<std::filesystem::path>, std::error_code>
collect_sibling_images(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec)
        return std::unexpected(ec);
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::unexpected(ec);
    std::vector<fs::path> kept;
    // A failed step of the listing leaves the iterator at its end with `ec` set.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path full = folder / it->path().filename();
        // The extension first: it costs no system call, and most entries of a folder fail it.
        if (format_for_path(utf8_replace_invalid(full.string())) != "image")
            continue;
        std::error_code entry_ec;
        if (!fs::is_regular_file(fs::status(full, entry_ec)) || entry_ec)
            continue;
        fs::path canonical = fs::canonical(full, entry_ec);
        if (entry_ec || !path_within(canonical, canonical_folder))
            continue;
        kept.push_back(std::move(canonical));
    }
    // A listing that failed part way is answered as the failure: a list cut short would page through
    // some of the folder's images as if they were all of them.
    if (ec)
        return std::unexpected(ec);
    std::stable_sort(kept.begin(), kept.end(), [](const fs::path& x, const fs::path& y) {
        return compare_image_names(name_text(x), name_text(y)) < 0;
    });
    // Two links to one image need not be neighbours once sorted by name, so duplicates are removed
    // across the whole list, keeping the first.
    std::unordered_set<std::string> seen;
    std::erase_if(kept, [&](const fs::path& p) { return !seen.insert(p.string()).second; });
    return kept;
}

std::expected<std::vector<std::string>, CommandError> list_sibling_images(PathBroker& broker,
                                                                          std::string_view path) {
    auto key = ensure_path_authorized(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    if (format_for_path(*key) != "image")
        return std::unexpected(not_an_image());
    const std::filesystem::path parent = std::filesystem::path(*key).parent_path();
    if (parent.empty())
        return std::unexpected(
            CommandError{CommandErrorKind::file_not_found, "image has no parent directory"});
    auto images = collect_sibling_images(parent);
    if (!images)
        return std::unexpected(io_command_error(images.error()));
    std::vector<std::string> keys;
    keys.reserve(images->size());
    for (const auto& image : *images) {
        if (auto granted = try_grant_sibling(broker, image))
            keys.push_back(std::move(*granted));
    }
    return keys;
}

std::expected<void, CommandError> edit_image_external(PathBroker& broker, std::string_view path,
                                                      const platform::DesktopLauncher& launcher) {
    auto key = ensure_path_authorized(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    if (format_for_path(*key) != "image")
        return std::unexpected(not_an_image());
    // The paint program first. Without one, or when it cannot start, that failure is dropped and the
    // image goes to its default program instead, as a URI (the key is the canonical path, absolute).
    if (launcher.open_in_paint_program && launcher.open_in_paint_program(std::filesystem::path(*key)))
        return {};
    auto uri = platform::file_uri(std::filesystem::path(*key));
    if (!uri)
        return std::unexpected(CommandError{CommandErrorKind::other, std::move(uri.error())});
    if (auto opened = launcher.open_uri(*uri); !opened)
        return std::unexpected(CommandError{CommandErrorKind::other, std::move(opened.error())});
    return {};
}

std::expected<void, CommandError> edit_image_external(PathBroker& broker, std::string_view path) {
    return edit_image_external(broker, path, platform::desktop_launcher());
}

} // namespace quillet
