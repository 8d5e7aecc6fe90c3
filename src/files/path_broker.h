#pragma once
// The path broker: the one record of which files the page may read, stream or write, and the issuer of
// the opaque tokens that stand for paths on their way out of the host.
//
// Three forms of a path appear:
// - path text: what the page sends, any spelling (relative, through links, with "..");
// - canonical path: `realpath` of an existing file, all links resolved; grants, tokens and checks
//   store and compare these only, byte for byte (names are case-sensitive here);
// - path key: the text the page receives for a canonical path (`normalize_key`). On this platform
//   the key is the canonical path itself, so a key also names the file for opening.
//
// Only regular files are ever granted: folders, FIFOs, devices and sockets are refused from their
// metadata alone, before anything opens them. Names that are not valid UTF-8 are refused as well.
//
// Locks: each of the four collections has its own. The only nesting is `allowed` then
// `stream_tokens` (issuing a stream token); every other operation holds one lock at a time and no
// file-system call runs under a lock. A lock whose holder failed is marked and every operation that
// needs it then answers "path broker lock poisoned" without changing anything.
//
// All operations are safe to call from any thread. Failures are refusal texts, classified into the
// command error record by `command_error_from_message`.

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/guarded.h"

namespace quillet {

// Refusal texts.
inline constexpr std::string_view kBrokerLockPoisoned = "path broker lock poisoned";
inline constexpr std::string_view kPathNotAFile = "path is not a file";
inline constexpr std::string_view kPathNotAuthorizedOpen =
    "path is not authorized; open it through Quillet first";
inline constexpr std::string_view kUnknownRecentToken = "unknown or already-used recent-file token";
inline constexpr std::string_view kEmptyPath = "empty path";
inline constexpr std::string_view kPathIsDirectory = "path is a directory";
inline constexpr std::string_view kPathHasNoFileName = "path has no file name";
inline constexpr std::string_view kPathNotAuthorizedChoose =
    "path is not authorized; choose it through Quillet first";
inline constexpr std::string_view kUnexpectedSituation = "unexpected situation";
inline constexpr std::string_view kPathNotUtf8 = "path is not valid UTF-8";
inline constexpr std::string_view kPathHasNul = "path contains a NUL character";

// Token prefixes; each is followed by 32 lower-case hex digits of 16 random bytes.
inline constexpr std::string_view kKnownTokenPrefix = "known:";
inline constexpr std::string_view kStreamTokenPrefix = "stream-";

// How many "known:" tokens stay redeemable (counted by issue, redeemed or not), and how many saved
// paths are remembered.
inline constexpr std::size_t kRecentTokenLimit = 256;
inline constexpr std::size_t kWrittenLimit = 8;

template <class T>
using BrokerResult = std::expected<T, std::string>;

struct RecentTokens {
    std::unordered_map<std::string, std::string> paths; // token -> canonical path
    std::deque<std::string> issued;                     // every token issued, oldest first
};

// Created empty at start-up, lives for the process, never written to disk. Use the functions below;
// the members are open only so that the record stays a plain struct.
struct PathBroker {
    Guarded<std::unordered_set<std::string>> allowed;                    // canonical paths
    Guarded<RecentTokens> recent_tokens;                                 // "known:" tokens
    Guarded<std::unordered_map<std::string, std::string>> stream_tokens; // token -> canonical path
    Guarded<std::deque<std::string>> written;                            // path keys, oldest first
};

// ---- path forms --------------------------------------------------------------------------------

// The key the page receives for a canonical path; bytes that are not valid UTF-8 become U+FFFD.
std::string normalize_key(const std::filesystem::path& canonical);

// The canonical path of an existing regular file: metadata first (links followed), refusing
// anything that is not a regular file, then `realpath`. System failures answer the system's text.
BrokerResult<std::filesystem::path> canonical_existing_file(std::string_view path_text);

// Where a write to `path_text` would land: an existing regular file's canonical path, or, for a
// path that does not exist yet, its canonical parent folder ("." when none) joined with its name.
// Refuses "empty path", "path is a directory", "path is not a file", "path has no file name".
BrokerResult<std::filesystem::path> canonical_write_target(std::string_view path_text);

// ---- grants ------------------------------------------------------------------------------------

// Adds a canonical path to the allowed set; answers its key. Granting twice is harmless.
BrokerResult<std::string> grant_path(PathBroker& broker, const std::filesystem::path& canonical);

// `canonical_existing_file`, then `grant_path`.
BrokerResult<std::string> grant_existing_file(PathBroker& broker, std::string_view path_text);
// The same for a path the program obtained itself (dialog pick, launch argument, link target).
BrokerResult<std::string> grant_picked_file(PathBroker& broker, const std::filesystem::path& path);

// As `grant_existing_file`, answering nothing on any refusal (the path is then simply skipped).
std::optional<std::string> try_grant_file(PathBroker& broker, std::string_view path_text);
std::optional<std::string> try_grant_sibling(PathBroker& broker, const std::filesystem::path& path);

// Whether the canonical path is granted.
BrokerResult<bool> is_path_allowed(PathBroker& broker, const std::filesystem::path& canonical);

// The read check: the path must be an existing regular file whose canonical path is granted.
// Answers its key, else "path is not authorized; open it through Quillet first" (or the refusal of
// an earlier step). `ensure_path_authorized` is the same check.
BrokerResult<std::string> require_authorized(PathBroker& broker, std::string_view path_text);
BrokerResult<std::string> ensure_path_authorized(PathBroker& broker, std::string_view path_text);
std::optional<std::string> try_authorize_path(PathBroker& broker, std::string_view path_text);

// Withdraws the grant whose key is exactly `key`, and that file's stream token. Recent tokens and
// saved paths stay. Revoking what was never granted succeeds.
BrokerResult<void> revoke_path(PathBroker& broker, std::string_view key);

// ---- tokens ------------------------------------------------------------------------------------

// A fresh random token: `prefix` then 32 lower-case hex digits of 16 random bytes; empty when no
// random source could be had.
std::string random_token(std::string_view prefix);

// A one-time "known:" token for an existing file (recent list, session tabs). Only the last
// `kRecentTokenLimit` issued stay redeemable.
BrokerResult<std::string> register_recent_token(PathBroker& broker, std::string_view path_text);

// Consumes a "known:" token and grants its path; answers the key. The file is not checked again.
BrokerResult<std::string> redeem_recent_token(PathBroker& broker, std::string_view token);

// A reusable "stream-" token for a granted file, replacing any earlier token for that file.
BrokerResult<std::string> issue_stream_token(PathBroker& broker, std::string_view path_text);

// The canonical path a stream token stands for, or nothing when it is unknown or was replaced or
// revoked. The token stays usable.
BrokerResult<std::optional<std::filesystem::path>> lookup_stream_token(PathBroker& broker,
                                                                       std::string_view token);

// ---- writes ------------------------------------------------------------------------------------

// The write check: `canonical_write_target`, which must be granted; answers the target's key, else
// "path is not authorized; choose it through Quillet first". A new file can thus be written only
// when its exact target was granted beforehand (the save dialog does that).
BrokerResult<std::string> resolve_write_target(PathBroker& broker, std::string_view path_text);

// Remembers a key after a successful save; the last `kWrittenLimit` distinct keys are kept.
BrokerResult<void> remember_written(PathBroker& broker, std::string_view key);

// Whether the program itself saved this file among its last saves.
BrokerResult<bool> was_recently_written(PathBroker& broker, const std::filesystem::path& canonical);

} // namespace quillet
