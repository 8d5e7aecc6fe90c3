#pragma once
// Reading the log back: the tail of each generation, cut to the part around the latest error,
// redacted and trimmed into a report small enough to pass on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvex_logs {

// The value that replaces every redacted member.
inline constexpr std::string_view kRedactedValue = "[redacted:diagnostics]";

// Further names to blank, on top of the fixed set of sensitive keys and key substrings.
struct RedactionRules {
    std::vector<std::string> extra_substrings; // compared in ASCII lower case
    std::vector<std::string> extra_exact_keys; // compared without regard to ASCII case
};

// Blanks sensitive members in place, in objects at any depth (lists included). A member matches when
// its ASCII-lower-cased name is one of the fixed keys, contains one of the fixed substrings, or matches
// one of the extra rules; its value, whatever it held, becomes kRedactedValue.
void redact(nlohmann::json& value, const RedactionRules& rules);

struct TailRead {
    std::vector<nlohmann::json> objects; // in file order
    std::uint64_t scanned_bytes = 0;     // bytes read from the file
    std::uint64_t malformed = 0;         // non-blank lines that were not JSON objects
};

// Reads at most `limit` bytes from the end of a file. A first line cut by the start of the read is
// thrown away (a line that begins exactly at the start is kept); invalid UTF-8 is replaced with
// U+FFFD; blank lines are skipped. Only regular files are read.
std::expected<TailRead, std::error_code> read_tail(const std::filesystem::path& path, std::uint64_t limit);

// `level` is "error" in any ASCII case, or the event's name (`event`, else `kind`) lower-cased is
// "error" or ends with "_error", "_failed" or "_failure".
bool is_error_event(const nlohmann::json& event);

// `ts_ms` when it is a signed 64-bit integer, else a text `timestamp` in RFC 3339 form, in Unix
// milliseconds; none otherwise.
std::optional<std::int64_t> event_ts_ms(const nlohmann::json& event);

// An RFC 3339 date-time ("T", "t" or a space between date and time; "Z", "z" or a numeric offset; a
// leap second 60 is accepted) in Unix milliseconds, the fraction cut to milliseconds.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

struct CollectorSettings {
    std::size_t max_events = 0;     // events kept before the error anchoring
    std::uint64_t tail_bytes = 0;   // bytes read from the end of each file
    std::uint64_t budget_bytes = 0; // largest serialised report
    bool read_rotated = false;      // read the older generation too
    RedactionRules redaction;
};

struct SourceStats {
    std::uint64_t scanned_bytes = 0;
    std::uint64_t parsed = 0;
    std::uint64_t malformed = 0;
    std::uint64_t dropped = 0;
    bool error_anchor_found = false;
    bool rotated_read = false;
};

struct SourceReport {
    std::string name;
    std::string file_name;
    std::vector<nlohmann::json> events; // oldest first
    SourceStats stats;
    std::vector<std::string> warnings;
};

// The operating system this library was built for: "linux", "windows", "macos" or "unknown".
std::string_view running_os_name();

struct ReportMetadata {
    std::string app_name;
    std::string app_version;
    std::string build;
    std::string os{running_os_name()};
    nlohmann::json settings = nlohmann::json::object();
};

struct DiagnosticsReport {
    std::uint64_t schema_version = 1;
    ReportMetadata metadata;
    std::vector<SourceReport> sources;
};

// Collects the source "app" from `log_path` and (when the settings say so) its older generation.
// Never fails: unreadable files become warnings in the report.
DiagnosticsReport collect_diagnostic_report(const std::filesystem::path& log_path,
                                            const CollectorSettings& settings, ReportMetadata metadata);

// The report as compact JSON with its members in their fixed order; its length is the report's size
// for the budget.
std::string serialize_report(const DiagnosticsReport& report);

} // namespace corvex_logs
