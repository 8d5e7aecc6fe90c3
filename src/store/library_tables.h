#pragma once
// The library's tables in the application database: the recent list, pins, the saved session, each
// file's view state, and settings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace quillet {

// Every function below takes the lock for its own statements only and releases it before it answers,
// so callers can ask the path broker for tokens afterwards without holding both. Paths are path keys the
// caller has already authorised (the session keeps the front end's own spelling); formats are format keys.

// One row of the recent list, newest first; `path` is the stored path key.
struct RecentRow {
    std::string path;
    std::string display_name;
    std::string format;
};

inline constexpr int kRecentDefaultCount = 20;
inline constexpr int kRecentMaxCount = 50;

// How many recent rows to list: 20 without a limit, otherwise the limit clamped to 1..50.
int recent_row_count(std::optional<std::int64_t> limit);

// Up to `count` rows, newest `opened_at` first. A row whose columns are not all text fails the whole list.
std::expected<std::vector<RecentRow>, DbError> list_recent_rows(Db& db, int count);

// In one transaction: inserts the path, or refreshes its `opened_at` and `display_name` (keeping its
// format and view state), then keeps only the 200 newest rows. On failure nothing of the call stays.
std::expected<void, DbError> record_recent_row(Db& db, std::string_view path_key,
                                               std::string_view display_name, std::string_view format,
                                               const UnixClock& now = unix_now_secs);

// Forgets every recent row, and with them every file's view state; pins stay.
std::expected<void, DbError> clear_recent_rows(Db& db);

std::expected<bool, DbError> is_pinned(Db& db, std::string_view path_key);

// Unpins a pinned path (answers false) or pins it after the largest `sort_order` so far (answers true).
std::expected<bool, DbError> toggle_pin_row(Db& db, std::string_view path_key, std::string_view display_name,
                                            std::string_view format, const UnixClock& now = unix_now_secs);

// One saved tab: the path as the front end gave it, and whether it was the active tab.
struct SessionRow {
    std::string path;
    bool active = false;
};

// Replaces the whole session with these tabs, numbered from 0 in order, in one transaction; on failure
// the previous session stays whole.
std::expected<void, DbError> save_session_rows(Db& db, const std::vector<SessionRow>& tabs);
// The saved tabs in order.
std::expected<std::vector<SessionRow>, DbError> load_session_rows(Db& db);
std::expected<void, DbError> clear_session_rows(Db& db);

// Stores a file's view mode and view details (NULL when none). A path without a recent row gets one,
// named after the key's last component and dated now; an existing row keeps its name, format and date.
std::expected<void, DbError> save_view_state_row(Db& db, std::string_view path_key, std::string_view format,
                                                 std::string_view last_view,
                                                 const std::optional<std::string>& view_meta,
                                                 const UnixClock& now = unix_now_secs);

// The last component of a path key, or the whole key when it has none.
std::string display_name_of(std::string_view path_key);

struct ViewState {
    std::optional<std::string> last_view;
    std::optional<std::string> view_meta;
};

// The stored view state of a document being read; never fails: a missing row gives nulls, and a
// database error gives nulls and one line on standard error.
ViewState read_view_state(Db& db, std::string_view path_key, const StderrSink& err = write_stderr);

// A stored setting, or nullopt when the key was never set.
std::expected<std::optional<std::string>, DbError> settings_get_value(Db& db, std::string_view key);
// Stores a setting with the time of the write in decimal Unix seconds.
std::expected<void, DbError> settings_set_value(Db& db, std::string_view key, std::string_view value,
                                                const UnixClock& now = unix_now_secs);

} // namespace quillet
