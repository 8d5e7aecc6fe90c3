#pragma once
// The host's diagnostic log: where it lives, its clock, the start-up events, the fatal-error hook and
// the three log commands on the host's own file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "corvex_logs/collect.h"
#include "corvex_logs/event.h"
#include "corvex_logs/logger.h"

namespace quillet {

// The log is rotated once it reaches 4 MiB.
inline constexpr std::uint64_t kDiagnosticLogMaxBytes = 4'194'304;

// The event the fatal-error hook writes; no other event has this name.
inline constexpr std::string_view kCrashEvent = "host_panic";

// <local application data>/Quillet/logs/events.jsonl (local application data falls back to ".").
std::filesystem::path diagnostic_log_path();

// A writer of the host's log file.
corvex_logs::Logger diagnostic_logger();

// The system clock in Unix milliseconds; 0 before 1970.
std::int64_t now_ms();

// Appends one host event, with the field "detail" when given. Never fails its caller: a failed append
// is reported on standard error and ignored.
void log_event(std::string_view event, corvex_logs::EventLevel level,
               std::optional<std::string> detail = std::nullopt);

// Replaces the terminate handler: an uncaught exception (or any other call of std::terminate) writes
// the crash event and "Quillet: PANIC: {message} at {location}" to standard error, then aborts. The
// message is what() of a std::exception (or a thrown text), else "unknown panic payload"; the
// location is "unknown".
void install_fatal_hook();

// For a broken invariant: the same crash event and PANIC line, located at the caller, then abort.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// What both of the above write before aborting: the crash event (level error, "detail" = message +
// " at " + location) through the non-failing append, then the PANIC line. Never throws.
void report_fatal(std::string_view message, std::string_view location) noexcept;

// "file:line".
std::string location_text(const std::source_location& where);

// The collector settings of the host's report.
corvex_logs::CollectorSettings diagnostics_collector_settings();

// The report's metadata: this program's name and version, "release", the running system.
corvex_logs::ReportMetadata diagnostics_report_metadata();

// The command bodies on the host's log file. Failures are plain texts for the caller to reject with.
std::expected<void, std::string> logs_write(const nlohmann::json& events);
// The serialised report, members in their fixed order (answer it as JSON text, not re-ordered).
std::string logs_collect();
std::expected<void, std::string> logs_clear();

} // namespace quillet
