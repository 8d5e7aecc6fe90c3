#include "corvex_logs/event.h"

#include <array>
#include <limits>
#include <utility>

#include "internal.h"

namespace corvex_logs {

namespace {

constexpr std::array<std::string_view, 5> kLevelNames = {"trace", "debug", "info", "warn", "error"};

const char* json_type_name(const nlohmann::json& v) {
    if (v.is_number_integer())
        return "integer";
    if (v.is_number_float())
        return "floating-point number";
    return v.type_name();
}

std::string invalid_type(const nlohmann::json& v, std::string_view field, std::string_view expected) {
    return "invalid type for `" + std::string(field) + "`: " + json_type_name(v) + ", expected " +
           std::string(expected);
}

} // namespace

std::string_view level_name(EventLevel level) {
    return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<EventLevel> parse_level(std::string_view name) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i)
        if (kLevelNames[i] == name)
            return static_cast<EventLevel>(i);
    return std::nullopt;
}

EventRecord new_event_record(std::string event, EventLevel level, std::int64_t ts_ms) {
    EventRecord r;
    r.event = std::move(event);
    r.level = level;
    r.ts_ms = ts_ms;
    r.schema_version = 1;
    return r;
}

void event_record_insert(EventRecord& record, std::string name, nlohmann::json value) {
    record.fields.insert_or_assign(std::move(name), std::move(value));
}

namespace {

constexpr bool is_record_member(std::string_view name) {
    return name == "event" || name == "level" || name == "schema_version" || name == "ts_ms";
}

// Checks the record's own members and reads them; the fields are left to the caller.
std::expected<EventRecord, std::string> read_record_members(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(std::string("expected an event object, found ") + json_type_name(value));
    const auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    EventRecord r;

    const auto* sv = member("schema_version");
    if (sv == nullptr)
        return std::unexpected(std::string("missing field `schema_version`"));
    if (!sv->is_number_integer())
        return std::unexpected(invalid_type(*sv, "schema_version", "an integer from 0 to 65535"));
    if (sv->is_number_unsigned() ? sv->get<std::uint64_t>() > 65535
                                 : (sv->get<std::int64_t>() < 0 || sv->get<std::int64_t>() > 65535))
        return std::unexpected("`schema_version` " + sv->dump() + " is out of range, expected 0 to 65535");
    r.schema_version = static_cast<std::uint16_t>(sv->get<std::int64_t>());

    const auto* ts = member("ts_ms");
    if (ts == nullptr)
        return std::unexpected(std::string("missing field `ts_ms`"));
    if (!ts->is_number_integer())
        return std::unexpected(invalid_type(*ts, "ts_ms", "a signed 64-bit integer"));
    if (ts->is_number_unsigned() &&
        ts->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected("`ts_ms` " + ts->dump() + " is out of range for a signed 64-bit integer");
    r.ts_ms = ts->get<std::int64_t>();

    const auto* lv = member("level");
    if (lv == nullptr)
        return std::unexpected(std::string("missing field `level`"));
    if (!lv->is_string())
        return std::unexpected(invalid_type(*lv, "level", "one of trace, debug, info, warn, error"));
    const auto level = parse_level(lv->get_ref<const std::string&>());
    if (!level)
        return std::unexpected("unknown level " + detail::dump_compact(*lv) +
                               ", expected one of trace, debug, info, warn, error");
    r.level = *level;

    const auto* ev = member("event");
    if (ev == nullptr)
        return std::unexpected(std::string("missing field `event`"));
    if (!ev->is_string())
        return std::unexpected(invalid_type(*ev, "event", "text"));
    r.event = ev->get<std::string>();
    return r;
}

} // namespace

std::expected<EventRecord, std::string> event_record_from_json(const nlohmann::json& value) {
    auto r = read_record_members(value);
    if (r)
        for (const auto& [name, field] : value.items())
            if (!is_record_member(name))
                r->fields.emplace(name, field);
    return r;
}

std::expected<EventRecord, std::string> event_record_from_json(nlohmann::json&& value) {
    auto r = read_record_members(value);
    if (r)
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!is_record_member(it.key()))
                r->fields.emplace(it.key(), std::move(it.value()));
    return r;
}

std::expected<std::string, std::string> serialize_event_line(const EventRecord& record) {
    try {
        // Written member by member rather than through a temporary object: the fields are already in
        // byte order, and the record's own four members are merged in at their places.
        const std::pair<std::string_view, std::string> own[] = {
            {"event", detail::dump_compact(nlohmann::json(record.event))},
            {"level", "\"" + std::string(level_name(record.level)) + "\""},
            {"schema_version", std::to_string(record.schema_version)},
            {"ts_ms", std::to_string(record.ts_ms)},
        };
        std::string line;
        line.reserve(96);
        line += '{';
        bool first = true;
        const auto member = [&](std::string_view quoted_name, std::string_view value) {
            if (!first)
                line += ',';
            first = false;
            line += quoted_name;
            line += ':';
            line += value;
        };
        std::size_t next_own = 0;
        const auto own_before = [&](std::string_view name) {
            while (next_own < std::size(own) && own[next_own].first < name) {
                member("\"" + std::string(own[next_own].first) + "\"", own[next_own].second);
                ++next_own;
            }
        };
        for (const auto& [name, value] : record.fields) {
            if (is_record_member(name))
                continue; // the record's own member of that name wins
            own_before(name);
            member(detail::dump_compact(nlohmann::json(name)), detail::dump_compact(value));
        }
        while (next_own < std::size(own)) {
            member("\"" + std::string(own[next_own].first) + "\"", own[next_own].second);
            ++next_own;
        }
        line += "}\n";
        return line;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("serialize event: ") + e.what());
    }
}

} // namespace corvex_logs
