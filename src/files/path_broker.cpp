/*
 * Keeps the record of which files callers may use and hands out tokens that stand for them. Path
 * text is first resolved to a canonical path, so that links and relative spellings of one file
 * meet in one entry, and is then granted or checked against `allowed`. Stream tokens are issued
 * only for granted paths, while redeeming a recent token grants its path. The shared tables are
 * reached through `with`, whose empty result is reported as kBrokerLockPoisoned. Where two are
 * held at once, `allowed` is taken before `stream_tokens`; the reverse order elsewhere could leave
 * two threads waiting on each other.
 */
#include "files/path_broker.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include "base/random_token.h"
#include "base/utf8.h"

namespace quillet {

namespace {

std::unexpected<std::string> refuse(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::unexpected<std::string> os_error(int err) {
    return std::unexpected(std::generic_category().message(err));
}

// Path text may carry a NUL from JSON; the system would silently cut the name there.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Resolves links, "." and "..", and needs the path to exist. Given a null buffer, realpath
// allocates the result with malloc, hence std::free as the deleter.
BrokerResult<std::string> real_path(const std::string& native) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(native.c_str(), nullptr), &std::free);
    if (!resolved)
        return os_error(errno);
    return std::string(resolved.get());
}

// Metadata, then the canonical form. `stat` never opens the file, so a FIFO or a device is refused
// without blocking on it or reading from it.
BrokerResult<std::filesystem::path> canonical_file(const std::string& native) {
    if (has_nul(native))
        return refuse(kPathHasNul);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return os_error(errno);
    if (!S_ISREG(st.st_mode))
        return refuse(kPathNotAFile);
    auto canonical = real_path(native);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    // Checked on the resolved path, since a link with a valid name can lead to a file whose name
    // is not UTF-8.
    if (!is_valid_utf8(*canonical))
        return refuse(kPathNotUtf8);
    return std::filesystem::path(std::move(*canonical));
}

// Draws a token and throws it away, only to learn whether the generator works.
bool sodium_ready() {
    return random_hex_token().has_value();
}

// A failed draw comes back as the bare prefix, which has no randomness in it, so callers go
// through sodium_ready first.
std::string draw_token(std::string_view prefix) {
    return random_hex_token(prefix).value_or(std::string(prefix));
}

// A fresh token that is not yet a key of `map`.
template <class Map>
std::string unique_token(const Map& map, std::string_view prefix) {
    std::string token = draw_token(prefix);
    while (map.contains(token))
        token = draw_token(prefix);
    return token;
}

} // namespace

std::string random_token(std::string_view prefix) {
    if (!sodium_ready())
        return {};
    return draw_token(prefix);
}

std::string normalize_key(const std::filesystem::path& canonical) {
    // Canonical paths carry no prefix here, so the key is the path itself as text.
    const std::string& native = canonical.native();
    // A key with replaced bytes no longer equals the path on disk, which is why grant_path turns
    // such names away before making one.
    return is_valid_utf8(native) ? native : utf8_replace_invalid(native);
}

BrokerResult<std::filesystem::path> canonical_existing_file(std::string_view path_text) {
    return canonical_file(std::string(path_text));
}

// Unlike canonical_existing_file, accepts a file that does not exist yet, as long as its folder
// does: "/docs/new.md" becomes the real path of "/docs" plus "new.md".
BrokerResult<std::filesystem::path> canonical_write_target(std::string_view path_text) {
    if (path_text.empty())
        return refuse(kEmptyPath);
    if (has_nul(path_text))
        return refuse(kPathHasNul);
    const std::string native(path_text);
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return refuse(kPathIsDirectory);
        // Saving goes through a backup copy of the old file, which must never read a FIFO or device.
        if (!S_ISREG(st.st_mode))
            return refuse(kPathNotAFile);
        auto canonical = real_path(native);
        if (!canonical)
            return std::unexpected(std::move(canonical.error()));
        return std::filesystem::path(std::move(*canonical));
    }
    // Not there yet (or unreadable): the canonical folder joined with the name.
    const std::filesystem::path path(native);
    std::filesystem::path parent = path.parent_path();
    if (parent.empty())
        parent = ".";
    auto folder = real_path(parent.native());
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    // A path ending in a slash has an empty name, and joining ".." would lead out of the folder
    // just resolved.
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return refuse(kPathHasNoFileName);
    return std::filesystem::path(std::move(*folder)) / name;
}

// Expects a path already resolved: nothing here looks at the disk. The UTF-8 check comes first so
// that the key handed back is the same text as the stored entry, which revoke_path relies on.
BrokerResult<std::string> grant_path(PathBroker& broker, const std::filesystem::path& canonical) {
    if (!is_valid_utf8(canonical.native()))
        return refuse(kPathNotUtf8);
    std::string key = normalize_key(canonical);
    if (!broker.allowed.with([&](auto& allowed) { allowed.insert(canonical.native()); }))
        return refuse(kBrokerLockPoisoned);
    return key;
}

BrokerResult<std::string> grant_existing_file(PathBroker& broker, std::string_view path_text) {
    auto canonical = canonical_existing_file(path_text);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    return grant_path(broker, *canonical);
}

BrokerResult<std::string> grant_picked_file(PathBroker& broker, const std::filesystem::path& path) {
    return grant_existing_file(broker, path.native());
}

std::optional<std::string> try_grant_file(PathBroker& broker, std::string_view path_text) {
    auto key = grant_existing_file(broker, path_text);
    if (!key)
        return std::nullopt;
    return std::move(*key);
}

std::optional<std::string> try_grant_sibling(PathBroker& broker, const std::filesystem::path& path) {
    return try_grant_file(broker, path.native());
}

// An error means the table could not be read, false that the path has no grant. The comparison is
// exact, so the caller must pass the canonical form.
BrokerResult<bool> is_path_allowed(PathBroker& broker, const std::filesystem::path& canonical) {
    auto found = broker.allowed.with(
        [&](const auto& allowed) { return !allowed.empty() && allowed.contains(canonical.native()); });
    if (!found)
        return refuse(kBrokerLockPoisoned);
    return *found;
}

// Resolves before it checks, so a link is judged by the file it points to, and a granted file that
// has since been deleted gives the system's error rather than a missing grant.
BrokerResult<std::string> require_authorized(PathBroker& broker, std::string_view path_text) {
    auto canonical = canonical_existing_file(path_text);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    auto allowed = is_path_allowed(broker, *canonical);
    if (!allowed)
        return std::unexpected(std::move(allowed.error()));
    if (!*allowed)
        return refuse(kPathNotAuthorizedOpen);
    return normalize_key(*canonical);
}

BrokerResult<std::string> ensure_path_authorized(PathBroker& broker, std::string_view path_text) {
    return require_authorized(broker, path_text);
}

std::optional<std::string> try_authorize_path(PathBroker& broker, std::string_view path_text) {
    auto key = require_authorized(broker, path_text);
    if (!key)
        return std::nullopt;
    return std::move(*key);
}

BrokerResult<void> revoke_path(PathBroker& broker, std::string_view key) {
    // Keys of granted paths are their canonical paths (grants refuse names that are not UTF-8), so the
    // entry whose key equals `key` is the entry `key` itself. Exact: a grant of Doc.md must survive
    // the revocation of doc.md, a different file.
    const std::string path(key);
    auto removed = broker.allowed.with([&](auto& allowed) { return allowed.erase(path) > 0; });
    if (!removed)
        return refuse(kBrokerLockPoisoned);
    if (!*removed)
        return {};
    // Must come after the grant is gone. issue_stream_token adds tokens while holding `allowed`,
    // so once the entry is erased no new one can appear without a new grant. Cleared the other way
    // round, a token issued in between would outlive the grant, and lookup_stream_token does not
    // consult `allowed`.
    auto cleared = broker.stream_tokens.with([&](auto& tokens) {
        std::erase_if(tokens, [&](const auto& entry) { return entry.second == path; });
    });
    if (!cleared)
        return refuse(kBrokerLockPoisoned);
    return {};
}

// Needs no grant: the path is granted only when the token is redeemed. Registering one file twice
// gives two tokens.
BrokerResult<std::string> register_recent_token(PathBroker& broker, std::string_view path_text) {
    auto canonical = canonical_existing_file(path_text);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    if (!sodium_ready())
        return refuse(kUnexpectedSituation);
    auto token = broker.recent_tokens.with([&](RecentTokens& recent) {
        std::string fresh = unique_token(recent.paths, kKnownTokenPrefix);
        recent.paths.emplace(fresh, canonical->native());
        recent.issued.push_back(fresh);
        // `issued` runs from oldest to newest and still lists redeemed tokens, so these count
        // towards the limit until they reach the front, where erasing their missing key does
        // nothing.
        while (recent.issued.size() > kRecentTokenLimit) {
            recent.paths.erase(recent.issued.front());
            recent.issued.pop_front();
        }
        return fresh;
    });
    if (!token)
        return refuse(kBrokerLockPoisoned);
    return std::move(*token);
}

// A token works once, and is used up even if the grant at the end then fails.
BrokerResult<std::string> redeem_recent_token(PathBroker& broker, std::string_view token) {
    auto path = broker.recent_tokens.with([&](RecentTokens& recent) -> std::optional<std::string> {
        auto it = recent.paths.find(std::string(token));
        if (it == recent.paths.end())
            return std::nullopt;
        std::string found = std::move(it->second);
        recent.paths.erase(it); // its queue entry stays until it ages out
        return found;
    });
    if (!path)
        return refuse(kBrokerLockPoisoned);
    if (!*path)
        return refuse(kUnknownRecentToken);
    return grant_path(broker, std::filesystem::path(std::move(**path)));
}

BrokerResult<std::string> issue_stream_token(PathBroker& broker, std::string_view path_text) {
    auto canonical = canonical_existing_file(path_text);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    if (!sodium_ready())
        return refuse(kUnexpectedSituation);
    const std::string& path = canonical->native();
    auto issued = broker.allowed.with([&](const auto& allowed) -> BrokerResult<std::string> {
        if (!allowed.contains(path))
            return refuse(kPathNotAuthorizedOpen);
        // Still holding `allowed`, so a revocation cannot slip in between the check and the issue.
        auto token = broker.stream_tokens.with([&](auto& tokens) {
            // Leaves one live token per path: issuing a second ends the first.
            std::erase_if(tokens, [&](const auto& entry) { return entry.second == path; });
            std::string fresh = unique_token(tokens, kStreamTokenPrefix);
            tokens.emplace(fresh, path);
            return fresh;
        });
        if (!token)
            return refuse(kBrokerLockPoisoned);
        return std::move(*token);
    });
    if (!issued)
        return refuse(kBrokerLockPoisoned);
    return std::move(*issued);
}

// An unknown token is an empty optional, not an error. The path is copied out, as its entry may be
// erased once the lock is released.
BrokerResult<std::optional<std::filesystem::path>> lookup_stream_token(PathBroker& broker,
                                                                       std::string_view token) {
    auto found = broker.stream_tokens.with([&](const auto& tokens) -> std::optional<std::filesystem::path> {
        auto it = tokens.find(std::string(token));
        if (it == tokens.end())
            return std::nullopt;
        return std::filesystem::path(it->second);
    });
    if (!found)
        return refuse(kBrokerLockPoisoned);
    return std::move(*found);
}

// For a file that does not exist yet, the grant must already stand under its folder's real path
// plus its name.
BrokerResult<std::string> resolve_write_target(PathBroker& broker, std::string_view path_text) {
    auto target = canonical_write_target(path_text);
    if (!target)
        return std::unexpected(std::move(target.error()));
    auto allowed = is_path_allowed(broker, *target);
    if (!allowed)
        return std::unexpected(std::move(allowed.error()));
    if (!*allowed)
        return refuse(kPathNotAuthorizedChoose);
    return normalize_key(*target);
}

BrokerResult<void> remember_written(PathBroker& broker, std::string_view key) {
    const std::string entry(key);
    auto done = broker.written.with([&](auto& written) {
        // Removing the old entry first keeps a key listed once and moves it to the newest end:
        // writing a again turns a, b, c into b, c, a.
        std::erase(written, entry);
        written.push_back(entry);
        while (written.size() > kWrittenLimit)
            written.pop_front();
    });
    if (!done)
        return refuse(kBrokerLockPoisoned);
    return {};
}

// Finds an entry only when remember_written was given the key in the form normalize_key produces.
BrokerResult<bool> was_recently_written(PathBroker& broker, const std::filesystem::path& canonical) {
    const std::string key = normalize_key(canonical);
    auto found = broker.written.with([&](const auto& written) {
        for (const auto& entry : written) {
            if (entry == key)
                return true;
        }
        return false;
    });
    if (!found)
        return refuse(kBrokerLockPoisoned);
    return *found;
}

} // namespace quillet
