#include "corvex_logs/commands.h"

#include <utility>

#include "internal.h"

namespace corvex_logs {

std::expected<void, std::string> write_diagnostic_events(const Logger& logger, const nlohmann::json& events,
                                                         std::int64_t now_ms) {
    if (!events.is_array())
        return std::unexpected(std::string("invalid diagnostic event: expected a list of events"));
    // One batch, one stretch of the file: a clear or a crash event waits until the batch is written.
    auto guard = lock_log_file(logger.path);
    const std::size_t n = events.size();
    const std::size_t first = n > kMaxBatchEvents ? n - kMaxBatchEvents : 0;
    if (first != 0) {
        auto dropped = new_event_record("logs_dropped", EventLevel::warn, now_ms);
        event_record_insert(dropped, "dropped_count", static_cast<std::uint64_t>(first));
        if (auto r = append(logger, dropped); !r)
            return std::unexpected("write diagnostic log: " + r.error());
    }
    // Only the fixed sensitive names: the front end's own field names are not guessed at here.
    const RedactionRules rules;
    for (std::size_t i = first; i < n; ++i) {
        if (detail::value_nesting_exceeds(events[i]))
            return std::unexpected("invalid diagnostic event: nested deeper than " +
                                   std::to_string(detail::kMaxNesting) + " levels");
        nlohmann::json value = events[i];
        redact(value, rules);
        auto record = event_record_from_json(std::move(value));
        if (!record)
            return std::unexpected("invalid diagnostic event: " + record.error());
        if (auto r = append(logger, *record); !r)
            return std::unexpected("write diagnostic log: " + r.error());
    }
    return {};
}

std::string collect_diagnostics_json(const std::filesystem::path& log_path, const CollectorSettings& settings,
                                     ReportMetadata metadata) {
    return serialize_report(collect_diagnostic_report(log_path, settings, std::move(metadata)));
}

std::expected<void, std::string> clear_diagnostic_logs(const std::filesystem::path& log_path) {
    if (auto r = clear_log_files(log_path); !r)
        return std::unexpected("clear diagnostic logs: " + r.error());
    return {};
}

} // namespace corvex_logs
