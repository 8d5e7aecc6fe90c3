#pragma once
// The writer of the rotating JSON Lines log: one line per append, rotated once it reaches its size
// threshold, with one older generation kept beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "corvex_logs/event.h"

namespace corvex_logs {

// A plain value, built whenever a line is to be written. Every Logger on the same path shares one
// process-wide lock (see lock_log_file).
struct Logger {
    std::filesystem::path path;
    std::uint64_t max_bytes = 0; // rotate once the file is at least this long; 0 never rotates
};

// The lock of one log file, shared by every writer, rotation and clear of that file in this process.
// It is re-entrant for the thread that holds it, so a fatal-error handler that runs in the middle of
// an append on the same thread can still write its own line.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_log_file(const std::filesystem::path& path);

// The older generation: the file name (or "events.jsonl" when the path has none) with ".1" appended.
std::filesystem::path rotated_path(const std::filesystem::path& path);

// Writes the record as one line with a single append, rotating first when the file has reached
// max_bytes. Missing folders are created (mode 0700) and a new file gets mode 0600.
// When the rotation itself fails, the line still goes into the current file (which then grows past
// the threshold until a later rotation succeeds), so that a stuck older generation never silences the
// log; the failure is reported once on standard error until a rotation succeeds again. The current
// file never grows past twice max_bytes: a line that would take it further is dropped (answered as
// done), and the first drop of the process is reported once on standard error.
std::expected<void, std::string> append(const Logger& logger, const EventRecord& record);

// append(); on failure writes "[corvex-logs] append to {path} failed ({error}); event={event}" and a
// line feed to standard error, and carries on.
void append_or_warn(const Logger& logger, const EventRecord& record);

// Deletes the log file and then its older generation under the file's lock. A missing file is not an
// error; the first other failure ends it and is answered as the operating system's text.
std::expected<void, std::string> clear_log_files(const std::filesystem::path& path);

} // namespace corvex_logs
