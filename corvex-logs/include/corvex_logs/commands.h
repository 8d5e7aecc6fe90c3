#pragma once
// The bodies of the three log commands, independent of how the host routes calls to them. Each
// answers a plain error text on failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "corvex_logs/collect.h"
#include "corvex_logs/logger.h"

namespace corvex_logs {

// The most events one write batch appends; older ones in a larger batch are discarded unread.
inline constexpr std::size_t kMaxBatchEvents = 500;

// Appends a batch of events (a JSON list). A batch of more than kMaxBatchEvents first writes
// "logs_dropped" (time `now_ms`) with "dropped_count" and then only the last kMaxBatchEvents. Each
// event is redacted with the fixed rules and read as a record. The first failure ends the batch
// ("invalid diagnostic event: ..." or "write diagnostic log: ..."); lines written before it stay.
// The whole batch is written under the file's lock, so it never interleaves with other writers here.
std::expected<void, std::string> write_diagnostic_events(const Logger& logger, const nlohmann::json& events,
                                                         std::int64_t now_ms);

// The serialised diagnostics report of the log at `log_path`. Never fails.
std::string collect_diagnostics_json(const std::filesystem::path& log_path, const CollectorSettings& settings,
                                     ReportMetadata metadata);

// Deletes both generations of the log; "clear diagnostic logs: " and the system's text on failure.
std::expected<void, std::string> clear_diagnostic_logs(const std::filesystem::path& log_path);

} // namespace corvex_logs
