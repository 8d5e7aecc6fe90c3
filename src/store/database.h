#pragma once
// The application database: the managed `Db` handle (one connection behind one lock), its configuration
// and migrations, and the start-up ladder that opens it. The library's tables are in library_tables.h.

#include <atomic>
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

    // Set when start-up could not use the file and this is the in-memory stand-in: why, in words
    // for the user. Written once before the first command, read-only after.
    std::optional<std::string> fallback_reason;
    // Whether the user has been told of the fallback; they are told once a run.
    std::atomic<bool> fallback_told{false};

  private:
    std::mutex mutex;
    sqlite::Connection conn;
};

// What the window says once when the session's data will not be kept: the reason in place of {}.
inline constexpr std::string_view kStorageNoticeLead =
    "Recent files, the session and settings will not be kept this time: ";
// The host event that carries the notice to the page.
inline constexpr std::string_view kStorageNoticeEvent = "storage-notice";
// The notice for a fallback reason, or none when the database is the file.
std::optional<std::string> storage_notice(const Db& db);
// The notice, once: answers it the first time it is asked for, none after.
std::optional<std::string> take_storage_notice(Db& db);

// Where standard-error lines go and what time it is, for configuration and migrations.
struct DbHooks {
    StderrSink err = write_stderr;
    UnixClock now = unix_now_secs;
    // The wait for another process's lock while the file is configured, in place of the configured
    // one; none keeps the configured wait.
    std::optional<int> busy_timeout_ms = std::nullopt;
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

// How long start-up waits for another process's lock on the file before it gives the file up for this
// run: long enough for a second launch overlapping a brief write, short enough that a file held
// locked never delays the window by more than a moment.
inline constexpr int kStartupBusyTimeoutMs = 400;

struct DbStartupHooks {
    StderrSink err = write_stderr;
    UnixClock now = unix_now_secs;
    DbOpener open = [](const std::string& path) { return open_connection(path, kStartupBusyTimeoutMs); };
    StartupEventLog log_event; // may be empty
    // The wait for a lock while start-up checks the file; the session's connection then waits the
    // configured time again.
    int startup_busy_timeout_ms = kStartupBusyTimeoutMs;
};

// Whether the file can be written now: not opened read-only, and its write lock can be had within the
// connection's current wait. A file that cannot would fail every later write, so start-up does not
// use it. Takes and gives back the write lock; writes nothing.
std::expected<void, DbError> check_writable(sqlite::Connection& conn);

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
// when no file database can be used (a file locked by another process or read-only included); the
// in-memory database then carries the reason in `fallback_reason`.
std::expected<std::unique_ptr<Db>, DbStartupFatal> open_app_database(const std::filesystem::path& data_dir,
                                                                     const DbStartupHooks& hooks = {});

} // namespace quillet
