/*
 * Runs fixed SQL for recent files, pins, the session, view state and settings, with values bound
 * as parameters rather than spliced into the text. Each database function hands one body to
 * Db::with_connection, which holds the lock while the body runs and passes its result back. That
 * lock is a plain std::mutex, so a body must not call another of these functions on the same Db,
 * or it would wait for itself. Recent files and view state share the recent_files table, so
 * pruning or clearing recent rows also removes the view state stored in them.
 */
#include "store/library_tables.h"

#include <algorithm>

namespace quillet {

namespace {

using sqlite::first_integer;
using sqlite::first_text;
using sqlite::query_first;
using sqlite::query_rows;
using sqlite::query_single;
using sqlite::run_with;

constexpr std::string_view kRecentList =
    "SELECT path, display_name, format FROM recent_files ORDER BY opened_at DESC LIMIT ?1";
// The conflict branch leaves format, last_view and view_meta alone, so reopening a file moves it
// up the list without losing how it was last viewed.
constexpr std::string_view kRecentUpsert =
    "INSERT INTO recent_files (path, display_name, format, opened_at) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(path) DO UPDATE SET opened_at = excluded.opened_at, display_name = "
    "excluded.display_name";
// The inner query picks the 200 newest paths and the delete removes the rest, so with 201 rows one
// goes. With 200 or fewer nothing is deleted.
constexpr std::string_view kRecentPrune =
    "DELETE FROM recent_files WHERE path NOT IN (\n"
    "                SELECT path FROM recent_files ORDER BY opened_at DESC "
    "LIMIT 200)";
constexpr std::string_view kRecentClear = "DELETE FROM recent_files";
constexpr std::string_view kPinCount = "SELECT COUNT(*) FROM pinned_files WHERE path = ?1";
// MAX over an empty table is NULL, which COALESCE turns into 0, so the first pin gets 1. With
// orders 1, 2 and 5 the next is 6; gaps left by unpinning in the middle are not refilled.
constexpr std::string_view kNextPinOrder = "SELECT COALESCE(MAX(sort_order), 0) + 1 FROM pinned_files";
constexpr std::string_view kPinInsert = "INSERT INTO pinned_files (path, display_name, format, sort_order, "
                                        "pinned_at) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kPinDelete = "DELETE FROM pinned_files WHERE path = ?1";
constexpr std::string_view kSessionClear = "DELETE FROM session_tabs";
constexpr std::string_view kSessionInsert =
    "INSERT INTO session_tabs (sort_order, path, active) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSessionList = "SELECT path, active FROM session_tabs ORDER BY sort_order ASC";
// The parameter numbers do not follow the column order: values are bound as path, last_view,
// view_meta, name, format, time. The last three matter only when the row is new, since the
// conflict branch writes just the two view columns.
constexpr std::string_view kViewStateUpsert =
    "INSERT INTO recent_files (path, display_name, format, opened_at, last_view, view_meta)\n"
    "             VALUES (?1, ?4, ?5, ?6, ?2, ?3)\n"
    "             ON CONFLICT(path) DO UPDATE SET last_view = excluded.last_view, view_meta = "
    "excluded.view_meta";
constexpr std::string_view kViewStateRead = "SELECT last_view, view_meta FROM recent_files WHERE path = ?1";
constexpr std::string_view kSettingRead = "SELECT value FROM settings_kv WHERE key = ?1";
constexpr std::string_view kSettingUpsert =
    "INSERT INTO settings_kv (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

} // namespace

int recent_row_count(std::optional<std::int64_t> limit) {
    if (!limit)
        return kRecentDefaultCount;
    // Clamping happens in 64 bits before the narrowing cast, so a huge limit becomes 50 instead of
    // wrapping to some other int. Zero and negative limits become 1, which matters because SQLite
    // reads a negative LIMIT as no limit.
    return static_cast<int>(std::clamp<std::int64_t>(*limit, 1, kRecentMaxCount));
}

// The count goes to LIMIT as it is, so callers should get it from recent_row_count.
std::expected<std::vector<RecentRow>, DbError> list_recent_rows(Db& db, int count) {
    return db.with_connection([&](sqlite::Connection& conn) {
        return query_rows(
            conn, kRecentList,
            [](const sqlite::Statement& s) -> std::expected<RecentRow, DbError> {
                auto path = s.column_string(0);
                auto name = s.column_string(1);
                auto format = s.column_string(2);
                for (const auto* col : {&path, &name, &format})
                    if (!*col)
                        return std::unexpected(col->error());
                return RecentRow{std::move(*path), std::move(*name), std::move(*format)};
            },
            std::int64_t{count});
    });
}

std::expected<void, DbError> record_recent_row(Db& db, std::string_view path_key,
                                               std::string_view display_name, std::string_view format,
                                               const UnixClock& now) {
    return db.with_connection([&](sqlite::Connection& conn) {
        // The upsert and the prune share a transaction, so a failed prune also undoes the upsert.
        // A deferred transaction takes the write lock only at its first write.
        return sqlite::run_in_transaction(conn, "BEGIN DEFERRED", [&]() -> std::expected<void, DbError> {
            if (auto r = run_with(conn, kRecentUpsert, path_key, display_name, format, now()); !r)
                return r;
            return run_with(conn, kRecentPrune);
        });
    });
}

std::expected<void, DbError> clear_recent_rows(Db& db) {
    return db.with_connection([](sqlite::Connection& conn) { return run_with(conn, kRecentClear); });
}

std::expected<bool, DbError> is_pinned(Db& db, std::string_view path_key) {
    return db.with_connection([&](sqlite::Connection& conn) -> std::expected<bool, DbError> {
        auto n = query_single(conn, kPinCount, first_integer, path_key);
        if (!n)
            return std::unexpected(n.error());
        // A path without a pin still yields one row, holding a count of 0, so query_single fits
        // here and absence is not an error.
        return *n >= 1;
    });
}

std::expected<bool, DbError> toggle_pin_row(Db& db, std::string_view path_key, std::string_view display_name,
                                            std::string_view format, const UnixClock& now) {
    return db.with_connection([&](sqlite::Connection& conn) -> std::expected<bool, DbError> {
        // The count is queried here rather than through is_pinned, which would try to take the
        // lock this body already holds. Keeping the check and the change under one lock stops
        // another thread from toggling the same path in between.
        auto n = query_single(conn, kPinCount, first_integer, path_key);
        if (!n)
            return std::unexpected(n.error());
        if (*n >= 1) {
            if (auto r = run_with(conn, kPinDelete, path_key); !r)
                return std::unexpected(r.error());
            return false;
        }
        auto order = query_single(conn, kNextPinOrder, first_integer);
        if (!order)
            return std::unexpected(order.error());
        if (auto r = run_with(conn, kPinInsert, path_key, display_name, format, *order, now()); !r)
            return std::unexpected(r.error());
        return true;
    });
}

std::expected<void, DbError> save_session_rows(Db& db, const std::vector<SessionRow>& tabs) {
    return db.with_connection([&](sqlite::Connection& conn) {
        return sqlite::run_in_transaction(conn, "BEGIN DEFERRED", [&]() -> std::expected<void, DbError> {
            if (auto r = run_with(conn, kSessionClear); !r)
                return r;
            // One prepared statement serves all the tabs. An empty list inserts nothing and leaves
            // the session empty.
            auto insert = conn.prepare(kSessionInsert);
            if (!insert)
                return std::unexpected(insert.error());
            std::int64_t order = 0;
            for (const auto& tab : tabs) {
                // SQLite refuses new bindings on a statement that has been run and not reset, so
                // the reset must come before the binds on each pass.
                insert->reset();
                // The order is bound before it is incremented, so three tabs get 0, 1 and 2, the
                // order load_session_rows sorts by.
                if (auto b = insert->bind(1, order++); !b)
                    return b;
                if (auto b = insert->bind(2, std::string_view(tab.path)); !b)
                    return b;
                if (auto b = insert->bind(3, std::int64_t{tab.active ? 1 : 0}); !b)
                    return b;
                if (auto r = insert->run(); !r)
                    return r;
            }
            return {};
        });
    });
}

std::expected<std::vector<SessionRow>, DbError> load_session_rows(Db& db) {
    return db.with_connection([](sqlite::Connection& conn) {
        return query_rows(conn, kSessionList,
                          [](const sqlite::Statement& s) -> std::expected<SessionRow, DbError> {
                              auto path = s.column_string(0);
                              if (!path)
                                  return std::unexpected(path.error());
                              auto active = s.column_integer(1);
                              if (!active)
                                  return std::unexpected(active.error());
                              return SessionRow{std::move(*path), *active != 0};
                          });
    });
}

std::expected<void, DbError> clear_session_rows(Db& db) {
    return db.with_connection([](sqlite::Connection& conn) { return run_with(conn, kSessionClear); });
}

// "/docs/a.md" gives "a.md" and "/docs/sub/" gives "sub". The fallback returns the key untrimmed,
// so "/docs/../" comes back whole.
std::string display_name_of(std::string_view path_key) {
    std::string_view trimmed = path_key;
    // Stopping at one character keeps "/" from becoming empty; its last component is then empty
    // and the key itself is returned.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return std::string(path_key);
    return std::string(last);
}

std::expected<void, DbError> save_view_state_row(Db& db, std::string_view path_key, std::string_view format,
                                                 std::string_view last_view,
                                                 const std::optional<std::string>& view_meta,
                                                 const UnixClock& now) {
    const std::string name = display_name_of(path_key);
    return db.with_connection([&](sqlite::Connection& conn) {
        // The arguments follow the parameter numbers of kViewStateUpsert, not its column list;
        // swapping two of the strings would compile and store them in the wrong columns.
        return run_with(conn, kViewStateUpsert, path_key, last_view, view_meta, std::string_view(name),
                        format, now());
    });
}

ViewState read_view_state(Db& db, std::string_view path_key, const StderrSink& err) {
    auto state = db.with_connection([&](sqlite::Connection& conn) {
        return query_first(
            conn, kViewStateRead,
            [](const sqlite::Statement& s) -> std::expected<ViewState, DbError> {
                auto last_view = s.column_optional_string(0);
                if (!last_view)
                    return std::unexpected(last_view.error());
                auto view_meta = s.column_optional_string(1);
                if (!view_meta)
                    return std::unexpected(view_meta.error());
                return ViewState{std::move(*last_view), std::move(*view_meta)};
            },
            path_key);
    });
    // Success has two forms: a row, or an empty optional when the path has none, which value_or
    // turns into a ViewState with both fields unset.
    if (state)
        return state->value_or(ViewState{});
    // The lock has been released by now, so a slow error sink does not hold up other database
    // callers.
    err("Quillet: could not read view state for " + std::string(path_key) + ": " + state.error().text() +
        "\n");
    return {};
}

std::expected<std::optional<std::string>, DbError> settings_get_value(Db& db, std::string_view key) {
    // A key without a row gives nullopt, while a stored empty string comes back as a value, so
    // callers can tell the two apart.
    return db.with_connection(
        [&](sqlite::Connection& conn) { return query_first(conn, kSettingRead, first_text, key); });
}

std::expected<void, DbError> settings_set_value(Db& db, std::string_view key, std::string_view value,
                                                const UnixClock& now) {
    return db.with_connection([&](sqlite::Connection& conn) {
        // The text is kept in a named local because the string_view bound below points into it and
        // must stay valid while the statement runs.
        const std::string updated_at = std::to_string(now());
        return run_with(conn, kSettingUpsert, key, value, std::string_view(updated_at));
    });
}

} // namespace quillet
