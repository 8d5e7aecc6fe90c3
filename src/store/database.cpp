#include "store/database.h"

#include "base/utf8.h"
#include "platform/folders.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

// WAL mode is stored in the file, but the other settings last only as long as the connection, so
// the batch runs on each open. The timeout is in milliseconds and the journal limit in bytes:
// 67108864 is 64 MiB.
const char* const kPragmaBatch = "PRAGMA journal_mode=WAL;\n"
                                 "             PRAGMA synchronous=NORMAL;\n"
                                 "             PRAGMA busy_timeout=5000;\n"
                                 "             PRAGMA journal_size_limit=67108864;\n"
                                 "             PRAGMA temp_store=MEMORY;";

const char* const kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);";

// Entry i is recorded as version i + 1, so the view_meta column at index 1 is version 2. Keep the
// order and append new entries at the end: a database that has recorded a version skips it, so an
// edit to an old entry would not reach it. The array size and the loop bound in configure_database
// must grow together.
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

using sqlite::first_integer;
using sqlite::first_text;
using sqlite::query_single;

// Folds only A to Z, so the result does not depend on the locale; "WAL" equals "wal".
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

// The tables this program creates. A file holding any other table, or holding library tables without
// the record of their migrations, belongs to another program that chose the same name or folder.
constexpr std::string_view kOwnTables[] = {"_migrations", "pinned_files", "recent_files", "session_tabs",
                                           "settings_kv"};

bool own_table(std::string_view name) {
    for (std::string_view own : kOwnTables)
        if (name == own)
            return true;
    return false;
}

} // namespace

// Accepts a database with no tables, or one whose tables are all in kOwnTables and include
// _migrations. A lone recent_files is refused for its missing record, and _migrations beside a
// table called notes is refused with notes named in the message.
std::expected<void, DbError> check_own_schema(sqlite::Connection& conn) {
    // The underscore is escaped because LIKE would otherwise let it match any character, and a
    // foreign table called sqlitex1 would be hidden along with SQLite's internal ones.
    auto names = sqlite::query_rows(
        conn,
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY name",
        [](const sqlite::Statement& s) { return s.column_string(0); });
    if (!names)
        return std::unexpected(names.error());
    // A newly created file has no tables yet; the migrations will fill it.
    if (names->empty())
        return {};
    std::string foreign;
    bool recorded = false;
    for (const auto& name : *names) {
        recorded = recorded || name == "_migrations";
        if (!own_table(name))
            foreign += (foreign.empty() ? "" : ", ") + name;
    }
    if (foreign.empty() && recorded)
        return {};
    std::string text = "the file is not Quillet's database: ";
    text += foreign.empty() ? "its tables have no record of Quillet's migrations"
                            : "it holds the tables " + utf8_cut(foreign, kEchoedTextLimit);
    // The code is deliberately neither SQLITE_CORRUPT nor SQLITE_NOTADB: open_app_database moves
    // files with those codes aside, and another program's database must stay where it is.
    return std::unexpected(DbError{SQLITE_ERROR, SQLITE_ERROR, std::move(text)});
}

bool quick_check_passed(std::string_view answer) {
    return ascii_iequals(answer, "ok");
}

// Does nothing for a version already recorded, so start-up can call it for each version every
// time. The _migrations table must exist before the call.
std::expected<void, DbError> apply_migration(sqlite::Connection& conn, int version, const std::string& batch,
                                             const UnixClock& now) {
    auto done = query_single(conn, "SELECT COUNT(*) > 0 FROM _migrations WHERE version = ?1", first_integer,
                             std::int64_t{version});
    if (!done)
        return std::unexpected(done.error());
    if (*done != 0)
        return {};
    // The schema change and its record share one transaction, so that neither is meant to be kept
    // without the other.
    return sqlite::run_in_transaction(conn, "BEGIN DEFERRED", [&]() -> std::expected<void, DbError> {
        if (auto r = conn.exec(batch); !r) {
            // A column added by hand (or by an interrupted older run) without its record: the schema
            // already has what the migration wants, so only the record is missing.
            const auto& msg = r.error().message;
            // SQLite reports a duplicate column with the general SQLITE_ERROR code, so only the
            // message tells this case from a real failure. Any other error leaves the version
            // unrecorded.
            if (!msg || msg->find("duplicate column name") == std::string::npos)
                return r;
        }
        // A failed ALTER TABLE of this kind undoes only its own statement and leaves the
        // transaction open, so the record can still be written. OR IGNORE tolerates a row for this
        // version that appeared after the check above.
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
        // The lambda refers to conn, so it must not be used once conn has been moved into the Db
        // at the end.
        conn.close();
        return std::unexpected(std::move(e));
    };
    // The checks only read: nothing is written before the file is known to be sound and ours (even the
    // journal mode is stored in the file). Another program's database is left exactly as it was, not
    // even checkpointed on close.
    auto check = query_single(conn, "PRAGMA quick_check", first_text);
    // A query that fails keeps SQLite's own code, such as SQLITE_NOTADB for a file that is no
    // database. A query that runs but reports damage is given SQLITE_CORRUPT below. Either code
    // makes open_app_database move the file aside.
    if (!check) {
        hooks.err("Quillet: database check failed: " + check.error().text() + "\n");
        return fail(check.error());
    }
    if (!quick_check_passed(*check)) {
        hooks.err("Quillet: database quick_check failed: " + *check + "\n");
        return fail(DbError{SQLITE_CORRUPT, SQLITE_CORRUPT, "quick_check failed: " + *check});
    }
    if (auto own = check_own_schema(conn); !own) {
        sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        hooks.err("Quillet: database check failed: " + own.error().text() + "\n");
        return fail(own.error());
    }
    if (auto r = conn.exec(kPragmaBatch); !r) {
        hooks.err("Quillet: database pragma configuration failed: " + r.error().text() + "\n");
        return fail(r.error());
    }
    // The batch sets the session's wait; start-up checking the file keeps its own shorter one.
    if (hooks.busy_timeout_ms)
        sqlite3_busy_timeout(conn.handle(), *hooks.busy_timeout_ms);
    // An in-memory database has no file name and cannot use WAL, so it is spared a pointless
    // warning. For a file, another journal mode is only reported, because the database still works
    // with it.
    if (!conn.filename().empty()) {
        if (auto mode = query_single(conn, "PRAGMA journal_mode", first_text); !mode)
            hooks.err("Quillet: could not read back journal_mode: " + mode.error().text() + "\n");
        else if (!ascii_iequals(*mode, "wal"))
            hooks.err("Quillet: database is running in " + *mode +
                      " journal mode, not WAL; concurrent reads during writes may block\n");
    }
    // This comes before the loop because apply_migration reads the table to see what has been
    // done.
    if (auto r = conn.exec(kMigrationsTable); !r)
        return fail(r.error());
    for (int i = 0; i < 4; ++i) {
        if (auto r = apply_migration(conn, i + 1, kMigrations[i], hooks.now); !r)
            return fail(r.error());
    }
    return std::make_unique<Db>(std::move(conn));
}

// Opening and reading can succeed on a file that cannot be written. BEGIN IMMEDIATE asks for the
// write lock without changing data, so a lock held by another writer shows up here rather than at
// the first save.
std::expected<void, DbError> check_writable(sqlite::Connection& conn) {
    if (sqlite3_db_readonly(conn.handle(), "main") == 1)
        return std::unexpected(DbError{SQLITE_READONLY, SQLITE_READONLY, "the database file is read-only"});
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    (void)conn.exec("ROLLBACK");
    return {};
}

std::optional<std::string> storage_notice(const Db& db) {
    if (!db.fallback_reason)
        return std::nullopt;
    return std::string(kStorageNoticeLead) + *db.fallback_reason + ".";
}

std::optional<std::string> take_storage_notice(Db& db) {
    // The exchange lets one caller through even when several ask at once; later calls get nothing.
    // Without a fallback reason the flag is not touched.
    if (!db.fallback_reason || db.fallback_told.exchange(true))
        return std::nullopt;
    return storage_notice(db);
}

// --- Start-up ---

std::filesystem::path app_data_dir() {
    return platform::roaming_data_dir() / "Quillet";
}

namespace {

// Renames without ever replacing an existing file; answers 0 or the errno of the failure.
int rename_no_replace(const std::string& from, const std::string& to) {
    // The flag makes the check for an existing target and the rename one atomic step. EINVAL and
    // ENOSYS mean that the file system or the kernel does not offer it; other errors are final.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails when the name is taken.
    if (link(from.c_str(), to.c_str()) == 0) {
        // Both names now refer to the same file, so removing the old one completes the move
        // without copying data.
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
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// The reason the user reads for a file that could not be used.
std::string fallback_reason_for(const DbError& e) {
    switch (e.code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the database is in use by another program";
    case SQLITE_READONLY:
        return "the database file is read-only";
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return "the database file could not be opened (" + e.text() + ")";
    // The refusal from check_own_schema arrives here, since it carries SQLITE_ERROR.
    default:
        return "the database could not be used (" + e.text() + ")";
    }
}

// Configures a file connection with start-up's short wait for locks, makes sure it can be written,
// then gives it the session's wait.
std::expected<std::unique_ptr<Db>, DbError> configure_file_database(sqlite::Connection conn, const DbHooks& hooks,
                                                                    int startup_busy_ms) {
    sqlite3_busy_timeout(conn.handle(), startup_busy_ms);
    DbHooks short_waits = hooks;
    short_waits.busy_timeout_ms = startup_busy_ms;
    auto db = configure_database(std::move(conn), short_waits);
    if (!db)
        return db;
    auto writable = (*db)->with_connection([](sqlite::Connection& c) { return check_writable(c); });
    if (!writable) {
        // On this path the Db is dropped on return, and the caller falls back to memory with the
        // code that check_writable found.
        hooks.err("Quillet: database check failed: " + writable.error().text() + "\n");
        return std::unexpected(writable.error());
    }
    (*db)->with_connection([](sqlite::Connection& c) { sqlite3_busy_timeout(c.handle(), kBusyTimeoutMs); });
    return db;
}

} // namespace

// Tries the plain name first and then numbered ones: for secs 1700000000 the suffixes are
// .corrupt-1700000000, .corrupt-1700000000.1 and so on up to .999. Only a taken name leads to
// another try; a different error ends the loop and is returned as text.
std::expected<std::string, std::string> move_database_aside(const std::string& db_path, std::int64_t secs) {
    const std::string base = db_path + ".corrupt-" + std::to_string(secs);
    int err = EEXIST;
    std::string target;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        target = n == 0 ? base : base + "." + std::to_string(n);
        // SQLite finds a database's WAL by adding -wal to its name, so an old sidecar under the
        // target name would be paired with the moved file. Such a name counts as taken, and err
        // keeps its EEXIST.
        if (exists_nofollow(target + "-wal") || exists_nofollow(target + "-shm"))
            continue;
        err = rename_no_replace(db_path, target);
    }
    if (err != 0)
        return std::unexpected(std::string(std::strerror(err)));
    // The sidecars follow under the matching new name, so the moved database keeps any changes
    // still in its WAL. ENOENT only means that there was no such sidecar.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = db_path + suffix;
        if (const int e = rename_no_replace(from, target + suffix); e != 0 && e != ENOENT)
            unlink(from.c_str()); // never leave it to meet the fresh file
    }
    return target;
}

// Returns a usable Db in all cases but one: when the in-memory database fails too. The caller
// learns of a fallback from fallback_reason on the Db, not from an error.
std::expected<std::unique_ptr<Db>, DbStartupFatal> open_app_database(const std::filesystem::path& data_dir,
                                                                     const DbStartupHooks& hooks) {
    const DbHooks db_hooks{hooks.err, hooks.now, std::nullopt};
    const auto log = [&](std::string_view event, std::string_view level, const std::string& detail) {
        if (hooks.log_event)
            hooks.log_event(event, level, std::string_view(detail));
    };

    // A failure here is only reported; if the directory is really unusable, the open below fails
    // and leads to the fallback.
    if (auto made = platform::create_private_dirs(data_dir); !made)
        hooks.err("Quillet: could not create the data directory " + data_dir.string() + ": " + made.error() +
                  "\n");

    const std::string db_path = (data_dir / kDatabaseFileName).string();
    const int wait = hooks.startup_busy_timeout_ms;
    DbError failure;
    // Each branch either returns a database or leaves its error in failure for the fallback below.
    // The names declared in the conditions stay visible in the later branches, which is how they
    // read db.error().
    if (auto conn = hooks.open(db_path); !conn) {
        failure = conn.error();
    } else if (auto db = configure_file_database(std::move(*conn), db_hooks, wait)) {
        // The pointer is taken out of the result because the two functions return different error
        // types.
        return std::move(*db);
    } else if (db.error().code != SQLITE_CORRUPT && db.error().code != SQLITE_NOTADB) {
        // A busy, read-only or foreign file may be perfectly good, so it is not moved and only
        // this session goes without it.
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
            // The old name is free now, so this open is expected to create an empty file, which
            // goes through the same checks and migrations. It is tried once; a second failure goes
            // to memory.
            if (auto fresh = hooks.open(db_path); !fresh) {
                failure = fresh.error();
            } else if (auto fresh_db = configure_file_database(std::move(*fresh), db_hooks, wait)) {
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
    // The in-memory database gets the full configuration and schema, so the rest of the program
    // can use it like the file. Its contents are gone when the session ends.
    if (auto mem = hooks.open(":memory:"); !mem) {
        memory_failure = mem.error();
    } else if (auto mem_db = configure_database(std::move(*mem), db_hooks)) {
        (*mem_db)->fallback_reason = fallback_reason_for(failure);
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

} // namespace quillet
