/*
 * Writes the host's events and fatal errors to one JSON Lines file and runs the write, collect and
 * clear commands on it. log_event and the fatal path both build a record and append it through a
 * logger made afresh for the call. The fatal path has two entries, the terminate handler and
 * fatal_error, which meet in report_fatal and then abort.
 */
#include "state/logs.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include <unistd.h>

#include "corvex_logs/commands.h"
#include "platform/folders.h"

namespace quillet {

namespace {

// Writes straight to the descriptor and allocates nothing, so report_fatal can still use it when
// memory has run out.
void write_stderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Standard error may be closed or broken; the rest of the text is dropped, as there is
        // nowhere left to report that.
        if (n <= 0)
            return;
        // write may accept only part of the text: if it takes 4 of 10 bytes, the next turn sends
        // the remaining 6.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Set while this thread reports a fatal error, so that a failure inside the report ends the process
// at once instead of looping.
thread_local bool reporting_fatal = false;

[[noreturn]] void on_terminate() noexcept {
    if (reporting_fatal)
        std::abort();
    std::string message = "unknown panic payload";
    try {
        // std::terminate can also be called with no exception in flight; current_exception is then
        // null and the default message stays.
        if (const auto current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (const std::string& text) {
        message = text;
    } catch (const char* text) {
        // A thrown null pointer cannot be copied into a string, so it keeps the default message.
        if (text != nullptr)
            message = text;
    } catch (...) {
    }
    report_fatal(message, "unknown");
    std::abort();
}

} // namespace

std::filesystem::path diagnostic_log_path() {
    return platform::local_data_dir() / "Quillet" / "logs" / "events.jsonl";
}

corvex_logs::Logger diagnostic_logger() {
    return {diagnostic_log_path(), kDiagnosticLogMaxBytes};
}

std::int64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void log_event(std::string_view event, corvex_logs::EventLevel level, std::optional<std::string> detail) {
    try {
        auto record = corvex_logs::new_event_record(std::string(event), level, now_ms());
        if (detail)
            corvex_logs::event_record_insert(record, "detail", std::move(*detail));
        corvex_logs::append_or_warn(diagnostic_logger(), record);
    } catch (...) {
        // Out of memory while building the record: the event is lost, the caller goes on.
    }
}

void report_fatal(std::string_view message, std::string_view location) noexcept {
    reporting_fatal = true;
    try {
        auto record =
            corvex_logs::new_event_record(std::string(kCrashEvent), corvex_logs::EventLevel::error, now_ms());
        corvex_logs::event_record_insert(record, "detail",
                                         std::string(message) + " at " + std::string(location));
        corvex_logs::append_or_warn(diagnostic_logger(), record);
    } catch (...) {
    }
    // This has a try block of its own, so an exception while logging the crash does not keep the
    // line from standard error.
    try {
        write_stderr("Quillet: PANIC: " + std::string(message) + " at " + std::string(location) + "\n");
    } catch (...) {
        // Joining the line needs memory; if that throws, the same text goes out in pieces that
        // need none.
        write_stderr("Quillet: PANIC: ");
        write_stderr(message);
        write_stderr(" at ");
        write_stderr(location);
        write_stderr("\n");
    }
    reporting_fatal = false;
}

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// The handler is process-wide, so one call covers threads started later too.
void install_fatal_hook() {
    std::set_terminate(on_terminate);
}

void fatal_error(std::string_view message, std::source_location where) {
    // Reports directly rather than through std::terminate, whose handler knows no location.
    report_fatal(message, location_text(where));
    std::abort();
}

corvex_logs::CollectorSettings diagnostics_collector_settings() {
    corvex_logs::CollectorSettings s;
    s.max_events = 500;
    s.tail_bytes = 524'288;
    s.budget_bytes = 524'288;
    s.read_rotated = true;
    s.redaction.extra_substrings = {"path", "url", "html", "query", "text"};
    return s;
}

corvex_logs::ReportMetadata diagnostics_report_metadata() {
    corvex_logs::ReportMetadata m;
    m.app_name = "Quillet";
    m.app_version = QUILLET_VERSION;
    m.build = "release";
    return m;
}

std::expected<void, std::string> logs_write(const nlohmann::json& events) {
    return corvex_logs::write_diagnostic_events(diagnostic_logger(), events, now_ms());
}

std::string logs_collect() {
    return corvex_logs::collect_diagnostics_json(diagnostic_log_path(), diagnostics_collector_settings(),
                                                 diagnostics_report_metadata());
}

std::expected<void, std::string> logs_clear() {
    return corvex_logs::clear_diagnostic_logs(diagnostic_log_path());
}

} // namespace quillet
