#pragma once
// The application database: the managed `Db` handle (one connection behind one lock), its configuration
// and migrations, and the start-up ladder that opens it. The library's tables are in library_tables.h.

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

#include "store/sqlite.h"

namespace quillet {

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

// Whether the file's tables are this program's: none yet, or only its own with the record of their
// migrations. Reads only. Another program's file is refused with a text naming its other tables.
std::expected<void, DbError> check_own_schema(sqlite::Connection& conn);

// Sets the connection up, checks the file and migrates it. Consumes the connection: on failure it is
// closed before the error is returned. A failed integrity check is a "corrupt" error. A file database
// that is not ours (`check_own_schema`) is closed untouched.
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

} // namespace quillet
