#pragma once
// The library commands: recent and pinned files, the tab session, per-file view state, the settings
// store, and the commands that turn what the page holds (a token, a link, a just-saved path, the
// launch paths) into grants or hand an address or a file to the desktop.
//
// Each body is a plain function of the managed state it borrows, then its parsed arguments, in the
// order the command table lists them; all run at once on the main thread. Paths leave the host only
// as path keys of grants or as one-time "known:" tokens, and tokens are always issued after the
// database lock is released (the persistence functions release it before they answer).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.h"
#include "platform/launcher.h"

namespace quillet {

struct Db;
struct PathBroker;
struct PendingOpenPaths;
struct LaunchRefusals;
struct SetupRestoreActive;

// Refusal texts of the grant and link commands.
inline constexpr std::string_view kSourceNotAuthorized =
    "source document is not authorized; open it through Quillet first";
inline constexpr std::string_view kNotJustWritten =
    "path was not just written by Quillet; save it through Quillet first";
inline constexpr std::string_view kLinkedFolderNoIndex = "linked folder has no index.html";
inline constexpr std::string_view kLinkedTypeNotOpenable = "linked file type is not openable in Quillet";
inline constexpr std::string_view kPendingLockPoisoned = "pending open path lock poisoned";
inline constexpr std::string_view kExternalBlocked = "blocked: only http(s)/mailto links open externally";

// The most the library keeps of one value: a file's name, format and view state, and a setting's key,
// may hold `kStoredValueLimit` bytes; a setting's value and the tab session `kStoredRecordLimit`
// (the session counted as the sum of its paths). Larger ones are refused and nothing is stored.
inline constexpr std::size_t kStoredValueLimit = 64 * 1024;
inline constexpr std::size_t kStoredRecordLimit = 1024 * 1024;

// ---- recent and pinned files ------------------------------------------------------------------------

// [{"path": <known: token>, "display_name", "format"}, ...], newest first; rows whose file is gone are
// left out (and kept in the table).
std::expected<nlohmann::ordered_json, CommandError> list_recent(Db& db, PathBroker& broker,
                                                                std::optional<std::int64_t> limit);
// Records a granted file; its format comes from its name, whatever `format` says.
std::expected<void, CommandError> record_recent(Db& db, PathBroker& broker, std::string_view path,
                                                std::string_view display_name, std::string_view format);
std::expected<void, CommandError> clear_recent(Db& db);
std::expected<bool, CommandError> is_pinned_path(Db& db, PathBroker& broker, std::string_view path);
// Answers whether the file is pinned after the call.
std::expected<bool, CommandError> toggle_pin(Db& db, PathBroker& broker, std::string_view path,
                                             std::string_view display_name, std::string_view format);

// ---- tab session and view state -----------------------------------------------------------------------

using SessionTabs = std::vector<std::pair<std::string, bool>>;

// Keeps the tabs whose path is granted, in order, with the page's own spelling.
std::expected<void, CommandError> save_session(Db& db, PathBroker& broker, const SessionTabs& tabs);
// [[<known: token>, active], ...]; tabs whose file is gone are left out.
std::expected<nlohmann::json, CommandError> load_session(Db& db, PathBroker& broker);
std::expected<void, CommandError> clear_session(Db& db);
std::expected<void, CommandError> save_view_state(Db& db, PathBroker& broker, std::string_view path,
                                                  std::string_view last_view,
                                                  const std::optional<std::string>& view_meta);

// ---- settings -----------------------------------------------------------------------------------------

std::expected<std::optional<std::string>, CommandError> settings_get(Db& db, std::string_view key);
std::expected<void, CommandError> settings_set(Db& db, std::string_view key, std::string_view value);

// ---- grants and links ---------------------------------------------------------------------------------

std::expected<std::string, CommandError> grant_known_file_token(PathBroker& broker, std::string_view token);
// Grants `target` as it stands (no folder index, no resolving against `from`) when it is a document
// (`linked_document_target`); a given source must itself be granted.
std::expected<std::string, CommandError>
open_linked_document(PathBroker& broker, const std::optional<std::string>& from, std::string_view target);
std::expected<std::string, CommandError> regrant_saved_target(PathBroker& broker, std::string_view path);
// A link from an HTML, Markdown or MDX document to another document inside its site.
std::expected<std::string, CommandError> grant_relative_file(PathBroker& broker, std::string_view doc_path,
                                                             std::string_view rel,
                                                             const std::optional<std::string>& root_path);
// Takes the launch queue (from now on later launches send their paths as events) and grants each.
// Every path left out is told as `refusals` says; the first form tells the page by events (a name
// that is not text, a folder, a missing file, ...) and notes each in the diagnostic log.
std::expected<std::vector<std::string>, CommandError> initial_open_paths(PendingOpenPaths& pending,
                                                                         PathBroker& broker);
std::expected<std::vector<std::string>, CommandError>
initial_open_paths(PendingOpenPaths& pending, PathBroker& broker, const LaunchRefusals& refusals);
bool is_setup_restore_active(const SetupRestoreActive& flag);

// ---- handing over to the desktop ----------------------------------------------------------------------

// The address without its leading white space when it may open externally (http://, https://,
// mailto:, any letter case), else none.
std::optional<std::string_view> external_address(std::string_view url);

std::expected<void, CommandError> open_external_with(const platform::DesktopLauncher& launcher,
                                                     std::string_view url);
std::expected<void, CommandError> reveal_in_file_explorer_with(const platform::DesktopLauncher& launcher,
                                                               PathBroker& broker, std::string_view path);

// The commands, through the desktop's own launcher.
std::expected<void, CommandError> open_external(std::string_view url);
std::expected<void, CommandError> reveal_in_file_explorer(PathBroker& broker, std::string_view path);

} // namespace quillet
