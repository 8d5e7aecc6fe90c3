#pragma once
// One diagnostic event and the line it becomes in the log file.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvex_logs {

// Severity, in increasing order.
enum class EventLevel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// "trace", "debug", "info", "warn" or "error".
std::string_view level_name(EventLevel level);

// Only the five exact lower-case names are levels.
std::optional<EventLevel> parse_level(std::string_view name);

struct EventRecord {
    std::string event;
    std::int64_t ts_ms = 0;
    EventLevel level = EventLevel::info;
    std::uint16_t schema_version = 1;
    // Every further named member. A field that shares its name with one of the four members above is
    // shadowed by that member when the record is written.
    std::map<std::string, nlohmann::json> fields;
};

// A record with schema version 1 and no fields.
EventRecord new_event_record(std::string event, EventLevel level, std::int64_t ts_ms);

// Adds a field, replacing one of the same name.
void event_record_insert(EventRecord& record, std::string name, nlohmann::json value);

// Reads a JSON object as a record: `schema_version` (0 to 65535), `ts_ms` (signed 64-bit), `level`
// (one of the five names) and `event` (text) are required; every other member becomes a field.
// The error is a short description of what was wrong.
std::expected<EventRecord, std::string> event_record_from_json(const nlohmann::json& value);
// The same, moving the fields out of `value`.
std::expected<EventRecord, std::string> event_record_from_json(nlohmann::json&& value);

// The record's line: compact JSON, members sorted, non-finite numbers as null, invalid UTF-8 replaced,
// followed by one line feed.
std::expected<std::string, std::string> serialize_event_line(const EventRecord& record);

} // namespace corvex_logs
