#pragma once
// The application database: a thin RAII layer over the SQLite C API, the managed `Db` handle (one
// connection behind one lock), its configuration and migrations, and the start-up ladder that opens it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace quillet {

// A failure reported by SQLite (or by our reading of its answers): the primary and extended result
// codes and, when SQLite gave one, its message.
struct DbError {
    int code = SQLITE_ERROR;
    int extended_code = SQLITE_ERROR;
    std::optional<std::string> message;

    // The engine's text: the message, else SQLite's description of the extended code.
    std::string text() const;
};

// Receives one whole line for standard error, its line break included.
using StderrSink = std::function<void(std::string_view)>;
// Answers the current time in whole Unix seconds.
using UnixClock = std::function<std::int64_t()>;

// Writes a line to the process's standard error in a single call.
void write_stderr(std::string_view line);

// The system clock in whole seconds since 1970, rounded down; 0 for any time before 1970.
std::int64_t unix_now_secs();

namespace sqlite {

class Connection;

// One prepared statement. Parameters are numbered from 1, result columns from 0.
class Statement {
  public:
    std::expected<void, DbError> bind(int index, std::int64_t value);
    std::expected<void, DbError> bind(int index, std::string_view text);
    std::expected<void, DbError> bind_null(int index);
    std::expected<void, DbError> bind(int index, const std::optional<std::string>& text);

    // Advances the statement: true when a row is ready, false when it has finished.
    std::expected<bool, DbError> step();
    // Runs a statement that answers no rows (or whose rows are of no interest) to its end.
    std::expected<void, DbError> run();
    // Makes the statement ready to run again; bindings are kept.
    void reset();

    sqlite3_stmt* handle() const { return stmt_.get(); }
    int column_type(int col) const;
    // A column that must hold text (NULL or any other type is an error, as a mistyped row).
    std::expected<std::string, DbError> column_string(int col) const;
    // A column that holds text or NULL.
    std::expected<std::optional<std::string>, DbError> column_optional_string(int col) const;
    // A column that must hold an integer.
    std::expected<std::int64_t, DbError> column_integer(int col) const;

  private:
    friend class Connection;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
    };
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    DbError mismatch(int col, const char* wanted) const;

    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    sqlite3* db_ = nullptr;
};

// One open connection; closing it is the destructor's job.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* handle() const { return db_.get(); }
    explicit operator bool() const { return db_ != nullptr; }
    void close() { db_.reset(); }

    // Executes a batch of statements separated by semicolons, discarding any rows.
    std::expected<void, DbError> exec(const std::string& batch);
    std::expected<Statement, DbError> prepare(std::string_view sql);
    // The current error of the connection, as SQLite reports it after a failed call.
    DbError last_error() const;
    // The file name of the main database; empty for an in-memory database.
    std::string filename() const;
    // True while a transaction is open.
    bool in_transaction() const;

  private:
    struct Close {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// Runs `body` inside one transaction: commits when it succeeds, rolls back when it fails, throws, or
// the commit fails.
std::expected<void, DbError> run_in_transaction(Connection& conn, const char* begin,
                                                const std::function<std::expected<void, DbError>()>& body);

} // namespace sqlite

// How long a statement waits for another connection's lock before it reports the database busy.
inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) a read-write connection on a file path or ":memory:". The busy timeout
// is set at once, before any statement runs, so that a launch overlapping another instance waits for
// its lock instead of failing on the first statement.
std::expected<sqlite::Connection, DbError> open_connection(const std::string& path,
                                                           int busy_timeout_ms = kBusyTimeoutMs);

// The application database: the process's one connection behind one lock. A body that fails or
// throws while holding the lock releases it, and the next holder works with the connection as it
// finds it.
struct Db {
    explicit Db(sqlite::Connection c) : conn(std::move(c)) {}
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    template <class F>
    decltype(auto) with_connection(F&& body) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::forward<F>(body)(conn);
    }

  private:
    std::mutex mutex;
    sqlite::Connection conn;
};

// Where standard-error lines go and what time it is, for configuration and migrations.
struct DbHooks {
    StderrSink err = write_stderr;
    UnixClock now = unix_now_secs;
};

// The connection settings, executed as one batch.
extern const char* const kPragmaBatch;
extern const char* const kMigrationsTable;
// Migrations 1 to 4, in order.
extern const char* const kMigrations[4];

// Sets the connection up, checks the file and migrates it. Consumes the connection: on failure it is
// closed before the error is returned. A failed integrity check is a "corrupt" error.
std::expected<std::unique_ptr<Db>, DbError> configure_database(sqlite::Connection conn,
                                                               const DbHooks& hooks = {});

// Applies one migration in its own transaction, recording it in the same transaction; a migration
// already recorded is skipped. The time of the record is taken from `now` just before it is written.
std::expected<void, DbError> apply_migration(sqlite::Connection& conn, int version, const std::string& batch,
                                             const UnixClock& now = unix_now_secs);

// True for "ok" in any ASCII letter case: the integrity check's answer for a sound file.
bool quick_check_passed(std::string_view answer);

// --- Start-up ---

// Opens a connection on a path (or ":memory:").
using DbOpener = std::function<std::expected<sqlite::Connection, DbError>(const std::string& path)>;
// Writes a start-up event to the diagnostic log: name, level ("warn", "error"), optional detail.
using StartupEventLog = std::function<void(std::string_view event, std::string_view level,
                                           std::optional<std::string_view> detail)>;

struct DbStartupHooks {
    StderrSink err = write_stderr;
    UnixClock now = unix_now_secs;
    DbOpener open = [](const std::string& path) { return open_connection(path); };
    StartupEventLog log_event; // may be empty
};

// Not even the in-memory database could be used; the line and the event have been written.
struct DbStartupFatal {
    std::string message;
};

// The folder that holds the database: `Quillet` in the roaming application-data folder.
std::filesystem::path app_data_dir();

// The database's file name inside the data folder.
inline constexpr const char* kDatabaseFileName = "quillet.db";

// Renames an unreadable database file to "<db>.corrupt-<secs>" (adding ".1", ".2", ... rather than
// replace an earlier copy) and carries its "-wal" and "-shm" companions along beside it, since they may
// hold committed pages of that file and must not meet the fresh database. Answers the new name, or the
// system's text when the file could not be moved.
std::expected<std::string, std::string> move_database_aside(const std::string& db_path, std::int64_t secs);

// The start-up ladder: creates the data folder, opens and configures `quillet.db` in it, moves an
// unreadable file aside and starts a fresh one, and falls back to an in-memory database for the session
// when no file database can be used.
std::expected<std::unique_ptr<Db>, DbStartupFatal> open_app_database(const std::filesystem::path& data_dir,
                                                                     const DbStartupHooks& hooks = {});

// --- The library tables ---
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
