#pragma once
// The setup-recovery file: a snapshot of unsaved documents that the page writes before an installer
// replaces the program and reads back at the next start. The host checks the snapshot's frame
// (version 1, a list of documents with paths), grants its paths on load, and otherwise keeps the text
// exactly as the page gave it.
//
// The file lives in `Quillet` inside the private per-user temporary folder (0700, ours, not a link)
// and is 0600, so no other local user can read unsaved work or plant a snapshot whose paths would be
// granted. A save replaces the file in one rename: at every moment a complete snapshot is there.
//
// All three commands reject with a plain text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct PathBroker;

inline constexpr std::uint64_t kSetupRecoveryCap = 268'435'456; // 256 MiB, inclusive
inline constexpr const char* kSetupRecoveryFileName = "setup-recovery-v1.json";
// Paths of untitled documents, which name no file and are never checked or granted.
inline constexpr std::string_view kUntitledPrefix = "untitled:";

inline constexpr std::string_view kRecoveryTooLarge = "setup recovery is too large";
inline constexpr std::string_view kRecoveryInvalid = "invalid setup recovery: ";
inline constexpr std::string_view kRecoveryUnsupportedVersion = "unsupported setup recovery version";
inline constexpr std::string_view kRecoveryPathNotAuthorized = "setup recovery path is not authorized";
inline constexpr std::string_view kRecoveryNotUtf8 = "stream did not contain valid UTF-8";

// Checks a snapshot's frame and answers its document paths in order. Only `version` (an integer
// 0-255 that must be 1), `documents` (a list), each entry's `document` (an object) and its `path` (a
// text) are read: each must be there once, with its type; every other member may hold anything.
std::expected<std::vector<std::string>, std::string> parse_recovery_snapshot(std::string_view text);

// `Quillet` in the private temporary folder; not created here.
std::expected<std::filesystem::path, std::string> setup_recovery_dir();

// `save_setup_recovery` {snapshot}: every path that names an existing file must be granted; a path
// whose file has gone is kept without a check (loading skips it).
std::expected<void, std::string> save_setup_recovery(PathBroker& broker, std::string_view snapshot);
// `load_setup_recovery`: the stored text, or none when there is no snapshot; grants the snapshot's
// existing files.
std::expected<std::optional<std::string>, std::string> load_setup_recovery(PathBroker& broker);
// `clear_setup_recovery`: removes the snapshot and any side file an interrupted save left.
std::expected<void, std::string> clear_setup_recovery();

} // namespace quillet
