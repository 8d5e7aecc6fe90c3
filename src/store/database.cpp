#include "store/database.h"

#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

std::string DbError::text() const {
    if (message)
        return *message;
    return sqlite3_errstr(extended_code);
}

void write_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::int64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

namespace sqlite {

namespace {

DbError error_of(sqlite3* db, int rc) {
    DbError e{rc & 0xff, rc, std::nullopt};
    if (db != nullptr) {
        // Extended codes are switched on for our connections; for any other the connection still knows.
        if (const int x = sqlite3_extended_errcode(db); rc == e.code && (x & 0xff) == e.code)
            e.extended_code = x;
        e.message = sqlite3_errmsg(db);
    }
    return e;
}

const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

} // namespace

std::expected<void, DbError> Statement::bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(stmt_.get(), index, value); rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

std::expected<void, DbError> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away before the step.
    if (const int rc =
            sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

std::expected<void, DbError> Statement::bind_null(int index) {
    if (const int rc = sqlite3_bind_null(stmt_.get(), index); rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

std::expected<void, DbError> Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

std::expected<bool, DbError> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(error_of(db_, rc));
}

std::expected<void, DbError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r)
            return std::unexpected(r.error());
        if (!*r)
            return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
}

int Statement::column_type(int col) const {
    return sqlite3_column_type(stmt_.get(), col);
}

DbError Statement::mismatch(int col, const char* wanted) const {
    const char* name = sqlite3_column_name(stmt_.get(), col);
    return DbError{SQLITE_MISMATCH, SQLITE_MISMATCH,
                   std::string("column ") + std::to_string(col) + " (" + (name != nullptr ? name : "?") +
                       ") holds " + type_name(column_type(col)) + ", not " + wanted};
}

std::expected<std::string, DbError> Statement::column_string(int col) const {
    if (column_type(col) != SQLITE_TEXT)
        return std::unexpected(mismatch(col, "TEXT"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
    const int n = sqlite3_column_bytes(stmt_.get(), col);
    return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

std::expected<std::optional<std::string>, DbError> Statement::column_optional_string(int col) const {
    if (column_type(col) == SQLITE_NULL)
        return std::optional<std::string>();
    auto s = column_string(col);
    if (!s)
        return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<std::int64_t, DbError> Statement::column_integer(int col) const {
    if (column_type(col) != SQLITE_INTEGER)
        return std::unexpected(mismatch(col, "INTEGER"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

std::expected<void, DbError> Connection::exec(const std::string& batch) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_.get(), batch.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK)
        return {};
    DbError e = error_of(db_.get(), rc);
    if (msg != nullptr) {
        e.message = msg;
        sqlite3_free(msg);
    }
    return std::unexpected(std::move(e));
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_.get(), rc));
    }
    if (stmt == nullptr) // only white space or comments
        return std::unexpected(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, db_.get());
}

DbError Connection::last_error() const {
    return error_of(db_.get(), sqlite3_errcode(db_.get()));
}

std::string Connection::filename() const {
    const char* name = sqlite3_db_filename(db_.get(), "main");
    return name != nullptr ? name : "";
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_.get()) == 0;
}

std::expected<void, DbError> run_in_transaction(Connection& conn, const char* begin,
                                                const std::function<std::expected<void, DbError>()>& body) {
    if (auto r = conn.exec(begin); !r)
        return r;
    const auto roll_back = [&] {
        if (conn.in_transaction())
            (void)conn.exec("ROLLBACK");
    };
    std::expected<void, DbError> r;
    try {
        r = body();
    } catch (...) {
        roll_back();
        throw;
    }
    if (r)
        r = conn.exec("COMMIT");
    if (!r)
        roll_back();
    return r;
}

} // namespace sqlite

std::expected<sqlite::Connection, DbError> open_connection(const std::string& path, int busy_timeout_ms) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite::Connection conn(raw);
    if (rc != SQLITE_OK) {
        DbError e{rc & 0xff, rc, std::nullopt};
        if (raw != nullptr) {
            e.extended_code = sqlite3_extended_errcode(raw);
            e.message = sqlite3_errmsg(raw);
        }
        return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return conn;
}

const char* const kPragmaBatch = "PRAGMA journal_mode=WAL;\n"
                                 "             PRAGMA synchronous=NORMAL;\n"
                                 "             PRAGMA busy_timeout=5000;\n"
                                 "             PRAGMA journal_size_limit=67108864;\n"
                                 "             PRAGMA temp_store=MEMORY;";

const char* const kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);";

const char* const kMigrations[4] = {
    R"sql(CREATE TABLE IF NOT EXISTS pinned_files (
  path         TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  format       TEXT NOT NULL,        -- 'md' | 'mdx' | 'txt' | 'pdf'
  sort_order   INTEGER NOT NULL,
  pinned_at    INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS recent_files (
  path           TEXT PRIMARY KEY,
  display_name   TEXT NOT NULL,
  format         TEXT NOT NULL,
  opened_at      INTEGER NOT NULL,
  last_view      TEXT,               -- 'preview' | 'source' | 'split'
  last_scroll_pos INTEGER DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_recent_by_opened ON recent_files(opened_at DESC);)sql",
    "ALTER TABLE recent_files ADD COLUMN view_meta TEXT",
    "CREATE TABLE IF NOT EXISTS session_tabs (sort_order INTEGER PRIMARY KEY, path TEXT NOT NULL, active "
    "INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS settings_kv (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT "
    "NULL)",
};

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Prepares a statement and binds its parameters ?1, ?2, ... in order.
template <class... Args>
std::expected<sqlite::Statement, DbError> prepare_with(sqlite::Connection& conn, std::string_view sql,
                                                       const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt)
        return stmt;
    int index = 0;
    std::expected<void, DbError> bound;
    ((bound = bound ? stmt->bind(++index, args) : bound), ...);
    if (!bound)
        return std::unexpected(bound.error());
    return stmt;
}

template <class... Args>
std::expected<void, DbError> run_with(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    return stmt->run();
}

// What a row reader answers for one row.
template <class Read>
using RowOf = typename std::invoke_result_t<Read, const sqlite::Statement&>::value_type;

// Every row of a query, each read by `read`; the first failure of the query or of a row is the answer.
template <class Read, class... Args>
std::expected<std::vector<RowOf<Read>>, DbError> query_rows(sqlite::Connection& conn, std::string_view sql,
                                                            Read read, const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    std::vector<RowOf<Read>> out;
    for (;;) {
        auto more = stmt->step();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return out;
        auto row = read(*stmt);
        if (!row)
            return std::unexpected(row.error());
        out.push_back(std::move(*row));
    }
}

// The first row of a query read by `read`, or nullopt when there is none.
template <class Read, class... Args>
std::expected<std::optional<RowOf<Read>>, DbError> query_first(sqlite::Connection& conn, std::string_view sql,
                                                               Read read, const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    auto more = stmt->step();
    if (!more)
        return std::unexpected(more.error());
    if (!*more)
        return std::optional<RowOf<Read>>();
    auto row = read(*stmt);
    if (!row)
        return std::unexpected(row.error());
    return std::optional<RowOf<Read>>(std::move(*row));
}

// The first row of a query that always answers one (a pragma, a count).
template <class Read, class... Args>
std::expected<RowOf<Read>, DbError> query_single(sqlite::Connection& conn, std::string_view sql, Read read,
                                                 const Args&... args) {
    auto row = query_first(conn, sql, read, args...);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(DbError{SQLITE_ERROR, SQLITE_ERROR, "query returned no rows"});
    return std::move(**row);
}

const auto first_text = [](const sqlite::Statement& s) { return s.column_string(0); };
const auto first_integer = [](const sqlite::Statement& s) { return s.column_integer(0); };

} // namespace

bool quick_check_passed(std::string_view answer) {
    return ascii_iequals(answer, "ok");
}

std::expected<void, DbError> apply_migration(sqlite::Connection& conn, int version, const std::string& batch,
                                             const UnixClock& now) {
    auto done = query_single(conn, "SELECT COUNT(*) > 0 FROM _migrations WHERE version = ?1", first_integer,
                             std::int64_t{version});
    if (!done)
        return std::unexpected(done.error());
    if (*done != 0)
        return {};
    return sqlite::run_in_transaction(conn, "BEGIN DEFERRED", [&]() -> std::expected<void, DbError> {
        if (auto r = conn.exec(batch); !r) {
            // A column added by hand (or by an interrupted older run) without its record: the schema
            // already has what the migration wants, so only the record is missing.
            const auto& msg = r.error().message;
            if (!msg || msg->find("duplicate column name") == std::string::npos)
                return r;
        }
        auto stmt = conn.prepare("INSERT OR IGNORE INTO _migrations (version, applied_at) VALUES (?1, ?2)");
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind(1, std::int64_t{version}); !b)
            return b;
        if (auto b = stmt->bind(2, now()); !b)
            return b;
        return stmt->run();
    });
}

std::expected<std::unique_ptr<Db>, DbError> configure_database(sqlite::Connection conn,
                                                               const DbHooks& hooks) {
    // The caller may move the file aside next, so a failure closes the connection before it is reported.
    const auto fail = [&conn](DbError e) -> std::expected<std::unique_ptr<Db>, DbError> {
        conn.close();
        return std::unexpected(std::move(e));
    };
    if (auto r = conn.exec(kPragmaBatch); !r) {
        hooks.err("Quillet: database pragma configuration failed: " + r.error().text() + "\n");
        return fail(r.error());
    }
    if (!conn.filename().empty()) {
        if (auto mode = query_single(conn, "PRAGMA journal_mode", first_text); !mode)
            hooks.err("Quillet: could not read back journal_mode: " + mode.error().text() + "\n");
        else if (!ascii_iequals(*mode, "wal"))
            hooks.err("Quillet: database is running in " + *mode +
                      " journal mode, not WAL; concurrent reads during writes may block\n");
    }
    auto check = query_single(conn, "PRAGMA quick_check", first_text);
    if (!check)
        return fail(check.error());
    if (!quick_check_passed(*check)) {
        hooks.err("Quillet: database quick_check failed: " + *check + "\n");
        return fail(DbError{SQLITE_CORRUPT, SQLITE_CORRUPT, "quick_check failed: " + *check});
    }
    if (auto r = conn.exec(kMigrationsTable); !r)
        return fail(r.error());
    for (int i = 0; i < 4; ++i) {
        if (auto r = apply_migration(conn, i + 1, kMigrations[i], hooks.now); !r)
            return fail(r.error());
    }
    return std::make_unique<Db>(std::move(conn));
}

// --- Start-up ---

std::filesystem::path app_data_dir() {
    return platform::roaming_data_dir() / "Quillet";
}

namespace {

// Renames without ever replacing an existing file; answers 0 or the errno of the failure.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails when the name is taken.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // Neither (some network and FUSE file systems): look first, then rename.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool exists_nofollow(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

} // namespace

std::expected<std::string, std::string> move_database_aside(const std::string& db_path, std::int64_t secs) {
    const std::string base = db_path + ".corrupt-" + std::to_string(secs);
    int err = EEXIST;
    std::string target;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        target = n == 0 ? base : base + "." + std::to_string(n);
        if (exists_nofollow(target + "-wal") || exists_nofollow(target + "-shm"))
            continue;
        err = rename_no_replace(db_path, target);
    }
    if (err != 0)
        return std::unexpected(std::string(std::strerror(err)));
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = db_path + suffix;
        if (const int e = rename_no_replace(from, target + suffix); e != 0 && e != ENOENT)
            unlink(from.c_str()); // never leave it to meet the fresh file
    }
    return target;
}

std::expected<std::unique_ptr<Db>, DbStartupFatal> open_app_database(const std::filesystem::path& data_dir,
                                                                     const DbStartupHooks& hooks) {
    const DbHooks db_hooks{hooks.err, hooks.now};
    const auto log = [&](std::string_view event, std::string_view level, const std::string& detail) {
        if (hooks.log_event)
            hooks.log_event(event, level, std::string_view(detail));
    };

    if (auto made = platform::create_private_dirs(data_dir); !made)
        hooks.err("Quillet: could not create the data directory " + data_dir.string() + ": " + made.error() +
                  "\n");

    const std::string db_path = (data_dir / kDatabaseFileName).string();
    DbError failure;
    if (auto conn = hooks.open(db_path); !conn) {
        failure = conn.error();
    } else if (auto db = configure_database(std::move(*conn), db_hooks)) {
        return std::move(*db);
    } else if (db.error().code != SQLITE_CORRUPT && db.error().code != SQLITE_NOTADB) {
        failure = db.error();
    } else {
        const DbError unreadable = db.error();
        if (auto moved = move_database_aside(db_path, hooks.now()); !moved) {
            hooks.err("Quillet: database was unreadable (" + unreadable.text() +
                      ") and could not be moved aside (" + moved.error() + ")\n");
            failure = unreadable;
        } else {
            hooks.err("Quillet: database was unreadable (" + unreadable.text() + "); moved it to " + *moved +
                      " and started a fresh one\n");
            if (auto fresh = hooks.open(db_path); !fresh) {
                failure = fresh.error();
            } else if (auto fresh_db = configure_database(std::move(*fresh), db_hooks)) {
                return std::move(*fresh_db);
            } else {
                failure = fresh_db.error();
            }
        }
    }

    const std::string fallback = "could not open the on-disk database (" + failure.text() +
                                 "); using an in-memory database for this session";
    hooks.err("Quillet: " + fallback + "\n");
    log("startup_db_fallback", "warn", fallback);

    DbError memory_failure;
    if (auto mem = hooks.open(":memory:"); !mem) {
        memory_failure = mem.error();
    } else if (auto mem_db = configure_database(std::move(*mem), db_hooks)) {
        return std::move(*mem_db);
    } else {
        memory_failure = mem_db.error();
    }
    const std::string fatal =
        "could not open the in-memory database (" + memory_failure.text() + "); exiting safely";
    hooks.err("Quillet: " + fatal + "\n");
    log("startup_db_fatal", "error", fatal);
    return std::unexpected(DbStartupFatal{fatal});
}

// --- The library tables ---

namespace {

constexpr std::string_view kRecentList =
    "SELECT path, display_name, format FROM recent_files ORDER BY opened_at DESC LIMIT ?1";
constexpr std::string_view kRecentUpsert =
    "INSERT INTO recent_files (path, display_name, format, opened_at) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(path) DO UPDATE SET opened_at = excluded.opened_at, display_name = "
    "excluded.display_name";
constexpr std::string_view kRecentPrune =
    "DELETE FROM recent_files WHERE path NOT IN (\n"
    "                SELECT path FROM recent_files ORDER BY opened_at DESC "
    "LIMIT 200)";
constexpr std::string_view kRecentClear = "DELETE FROM recent_files";
constexpr std::string_view kPinCount = "SELECT COUNT(*) FROM pinned_files WHERE path = ?1";
constexpr std::string_view kNextPinOrder = "SELECT COALESCE(MAX(sort_order), 0) + 1 FROM pinned_files";
constexpr std::string_view kPinInsert = "INSERT INTO pinned_files (path, display_name, format, sort_order, "
                                        "pinned_at) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kPinDelete = "DELETE FROM pinned_files WHERE path = ?1";
constexpr std::string_view kSessionClear = "DELETE FROM session_tabs";
constexpr std::string_view kSessionInsert =
    "INSERT INTO session_tabs (sort_order, path, active) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSessionList = "SELECT path, active FROM session_tabs ORDER BY sort_order ASC";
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
    return static_cast<int>(std::clamp<std::int64_t>(*limit, 1, kRecentMaxCount));
}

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
        return *n >= 1;
    });
}

std::expected<bool, DbError> toggle_pin_row(Db& db, std::string_view path_key, std::string_view display_name,
                                            std::string_view format, const UnixClock& now) {
    return db.with_connection([&](sqlite::Connection& conn) -> std::expected<bool, DbError> {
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
            auto insert = conn.prepare(kSessionInsert);
            if (!insert)
                return std::unexpected(insert.error());
            std::int64_t order = 0;
            for (const auto& tab : tabs) {
                insert->reset();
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

std::string display_name_of(std::string_view path_key) {
    std::string_view trimmed = path_key;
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
    if (state)
        return state->value_or(ViewState{});
    err("Quillet: could not read view state for " + std::string(path_key) + ": " + state.error().text() +
        "\n");
    return {};
}

std::expected<std::optional<std::string>, DbError> settings_get_value(Db& db, std::string_view key) {
    return db.with_connection(
        [&](sqlite::Connection& conn) { return query_first(conn, kSettingRead, first_text, key); });
}

std::expected<void, DbError> settings_set_value(Db& db, std::string_view key, std::string_view value,
                                                const UnixClock& now) {
    return db.with_connection([&](sqlite::Connection& conn) {
        const std::string updated_at = std::to_string(now());
        return run_with(conn, kSettingUpsert, key, value, std::string_view(updated_at));
    });
}

} // namespace quillet
