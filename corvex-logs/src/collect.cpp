#include "corvex_logs/collect.h"

#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvex_logs/logger.h"
#include "internal.h"

namespace corvex_logs {

namespace {

constexpr std::array<std::string_view, 15> kRedactExactKeys = {
    "api_key",       "authorization",   "body",        "clipboard", "completion", "content",
    "cookie",        "last_transcript", "message",     "password",  "prompt",     "recognized_text",
    "refresh_token", "transcript",      "window_title"};
constexpr std::array<std::string_view, 4> kRedactSubstrings = {"secret", "password", "api_key", "token"};

bool is_blank(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return false;
    return true;
}

bool key_matches(std::string_view lower, const RedactionRules& rules) {
    for (auto k : kRedactExactKeys)
        if (lower == k)
            return true;
    for (auto s : kRedactSubstrings)
        if (lower.find(s) != std::string_view::npos)
            return true;
    for (const auto& k : rules.extra_exact_keys)
        if (lower == detail::ascii_lower(k))
            return true;
    for (const auto& s : rules.extra_substrings)
        if (lower.find(detail::ascii_lower(s)) != std::string_view::npos)
            return true;
    return false;
}

// A short lower-case description of a failure kind ("permission denied").
std::string describe(const std::error_code& ec) {
    return detail::ascii_lower(detail::errno_text(ec.value()));
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::size_t decimal_digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

std::string quote(std::string_view text) {
    return detail::dump_compact(nlohmann::json(text));
}

// Per-source bookkeeping while events are trimmed: the events before `head` are gone.
struct Trim {
    std::vector<std::optional<std::int64_t>> times;
    std::size_t head = 0;
};

// An event without a time is older than any event with one.
bool older(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
    if (!a)
        return b.has_value();
    return b && *a < *b;
}

// The source whose first remaining event is the oldest; the earlier source wins a tie.
std::optional<std::size_t> oldest_source(const std::vector<SourceReport>& sources,
                                         const std::vector<Trim>& trims) {
    std::optional<std::size_t> best;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        if (trims[s].head >= sources[s].events.size())
            continue;
        if (!best || older(trims[s].times[trims[s].head], trims[*best].times[trims[*best].head]))
            best = s;
    }
    return best;
}

std::size_t remaining(const std::vector<SourceReport>& sources, const std::vector<Trim>& trims) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < sources.size(); ++s)
        n += sources[s].events.size() - trims[s].head;
    return n;
}

// Drops the events before each source's head for good.
void settle(std::vector<SourceReport>& sources, std::vector<Trim>& trims) {
    for (std::size_t s = 0; s < sources.size(); ++s) {
        auto& ev = sources[s].events;
        auto& t = trims[s];
        const auto head = static_cast<std::ptrdiff_t>(t.head);
        ev.erase(ev.begin(), ev.begin() + head);
        t.times.erase(t.times.begin(), t.times.begin() + head);
        t.head = 0;
    }
}

void count_dropped(SourceReport& source, std::uint64_t n) {
    source.stats.dropped = detail::saturating_add(source.stats.dropped, n);
}

// Keeps the events around the latest error: the latest timed error anchors every source; failing
// that, each source starts at its own last error.
void anchor_on_errors(std::vector<SourceReport>& sources, std::vector<Trim>& trims) {
    std::optional<std::int64_t> anchor_time;
    std::size_t anchor_source = 0;
    for (std::size_t s = 0; s < sources.size(); ++s)
        for (std::size_t i = trims[s].head; i < sources[s].events.size(); ++i) {
            const auto& t = trims[s].times[i];
            if (t && (!anchor_time || *t >= *anchor_time) && is_error_event(sources[s].events[i])) {
                anchor_time = *t;
                anchor_source = s;
            }
        }
    if (anchor_time) {
        sources[anchor_source].stats.error_anchor_found = true;
        for (std::size_t s = 0; s < sources.size(); ++s) {
            auto& ev = sources[s].events;
            auto& t = trims[s];
            std::vector<nlohmann::json> kept_events;
            std::vector<std::optional<std::int64_t>> kept_times;
            std::uint64_t removed = 0;
            for (std::size_t i = t.head; i < ev.size(); ++i) {
                if (t.times[i] && *t.times[i] < *anchor_time) {
                    ++removed;
                    continue;
                }
                kept_events.push_back(std::move(ev[i]));
                kept_times.push_back(t.times[i]);
            }
            ev = std::move(kept_events);
            t.times = std::move(kept_times);
            t.head = 0;
            count_dropped(sources[s], removed);
        }
        return;
    }
    for (std::size_t s = 0; s < sources.size(); ++s) {
        auto& t = trims[s];
        for (std::size_t i = sources[s].events.size(); i > t.head; --i) {
            if (is_error_event(sources[s].events[i - 1])) {
                sources[s].stats.error_anchor_found = true;
                count_dropped(sources[s], i - 1 - t.head);
                t.head = i - 1;
                break;
            }
        }
    }
}

void add_tail(SourceReport& source, std::vector<std::optional<std::int64_t>>& times, TailRead&& tail) {
    auto& st = source.stats;
    st.scanned_bytes = detail::saturating_add(st.scanned_bytes, tail.scanned_bytes);
    st.parsed = detail::saturating_add(st.parsed, tail.objects.size());
    st.malformed = detail::saturating_add(st.malformed, tail.malformed);
    for (auto& obj : tail.objects) {
        times.push_back(event_ts_ms(obj));
        source.events.push_back(std::move(obj));
    }
}

} // namespace

namespace detail {

bool text_nesting_exceeds(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

// Recursion stops one level past the limit, so it can never go deep itself.
bool nesting_exceeds(const nlohmann::json& value, std::size_t depth) {
    if (!value.is_structured())
        return false;
    if (depth + 1 > kMaxNesting)
        return true;
    for (const auto& child : value)
        if (nesting_exceeds(child, depth + 1))
            return true;
    return false;
}

} // namespace

bool value_nesting_exceeds(const nlohmann::json& value) {
    return nesting_exceeds(value, 0);
}

} // namespace detail

void redact(nlohmann::json& value, const RedactionRules& rules) {
    if (value.is_array()) {
        for (auto& item : value)
            redact(item, rules);
        return;
    }
    if (!value.is_object())
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (key_matches(detail::ascii_lower(it.key()), rules))
            it.value() = kRedactedValue;
        else
            redact(it.value(), rules);
    }
}

std::expected<TailRead, std::error_code> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
    // Non-blocking so that a FIFO put in the log's place cannot hang the reader; only regular files
    // are read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const auto ec = last_error();
        ::close(fd);
        return std::unexpected(ec);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(
            std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::system_category()));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t start = size > limit ? size - limit : 0;
    // One byte before the start tells whether the first line read is whole.
    const std::uint64_t peek = start > 0 ? 1 : 0;
    std::string buf(static_cast<std::size_t>(size - start + peek), '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n =
            ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(start - peek + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const auto ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0)
            break; // the file shrank while we read
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf.resize(got);

    TailRead out;
    out.scanned_bytes = got >= peek ? got - peek : 0;
    std::string_view view = buf;
    if (peek != 0) {
        if (!view.empty() && view.front() == '\n') {
            view.remove_prefix(1);
        } else {
            const auto nl = view.find('\n');
            view = nl == std::string_view::npos ? std::string_view{} : view.substr(nl + 1);
        }
    }
    const std::string text = detail::utf8_lossy(view);

    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (is_blank(line))
            continue;
        if (detail::text_nesting_exceeds(line)) {
            ++out.malformed;
            continue;
        }
        auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (value.is_object())
            out.objects.push_back(std::move(value));
        else
            ++out.malformed;
    }
    return out;
}

bool is_error_event(const nlohmann::json& event) {
    if (!event.is_object())
        return false;
    if (auto it = event.find("level"); it != event.end() && it->is_string() &&
                                       detail::ascii_lower(it->get_ref<const std::string&>()) == "error")
        return true;
    auto name = event.find("event");
    if (name == event.end())
        name = event.find("kind");
    if (name == event.end() || !name->is_string())
        return false;
    const std::string lower = detail::ascii_lower(name->get_ref<const std::string&>());
    return lower == "error" || lower.ends_with("_error") || lower.ends_with("_failed") ||
           lower.ends_with("_failure");
}

std::optional<std::int64_t> event_ts_ms(const nlohmann::json& event) {
    if (!event.is_object())
        return std::nullopt;
    if (auto it = event.find("ts_ms"); it != event.end()) {
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return it->get<std::int64_t>();
        } else if (it->is_number_integer()) {
            return it->get<std::int64_t>();
        }
    }
    if (auto it = event.find("timestamp"); it != event.end() && it->is_string())
        return parse_rfc3339_ms(it->get_ref<const std::string&>());
    return std::nullopt;
}

std::string_view running_os_name() {
#if defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unknown";
#endif
}

DiagnosticsReport collect_diagnostic_report(const std::filesystem::path& log_path,
                                            const CollectorSettings& settings, ReportMetadata metadata) {
    DiagnosticsReport report;
    report.metadata = std::move(metadata);
    SourceReport source;
    source.name = "app";
    source.file_name = log_path.filename().string();
    if (source.file_name.empty())
        source.file_name = "events.jsonl";
    Trim trim;

    if (settings.read_rotated) {
        const auto older_path = rotated_path(log_path);
        struct stat st {};
        if (::stat(older_path.c_str(), &st) == 0) {
            if (auto tail = read_tail(older_path, settings.tail_bytes)) {
                add_tail(source, trim.times, std::move(*tail));
                source.stats.rotated_read = true;
            } else {
                source.warnings.push_back("rotated log unreadable: " + describe(tail.error()));
            }
        }
    }
    if (auto tail = read_tail(log_path, settings.tail_bytes)) {
        add_tail(source, trim.times, std::move(*tail));
    } else if (tail.error() == std::errc::no_such_file_or_directory) {
        source.warnings.emplace_back("current log missing");
    } else {
        source.warnings.push_back("current log unreadable: " + describe(tail.error()));
    }

    report.sources.push_back(std::move(source));
    auto& sources = report.sources;
    std::vector<Trim> trims{std::move(trim)};

    // The cap: oldest first.
    while (remaining(sources, trims) > settings.max_events) {
        const auto s = *oldest_source(sources, trims);
        ++trims[s].head;
        count_dropped(sources[s], 1);
    }
    anchor_on_errors(sources, trims);
    settle(sources, trims);

    for (auto& src : sources)
        for (auto& ev : src.events)
            redact(ev, settings.redaction);
    redact(report.metadata.settings, settings.redaction);

    // The budget. Each removal changes the serialised size by a known amount (the event, its comma, and
    // the digits of the dropped counter), so the report is measured once instead of after every removal.
    std::uint64_t size = serialize_report(report).size();
    std::vector<std::vector<std::size_t>> lengths(sources.size());
    for (std::size_t s = 0; s < sources.size(); ++s)
        for (const auto& ev : sources[s].events)
            lengths[s].push_back(detail::dump_compact(ev).size());
    while (size > settings.budget_bytes) {
        const auto s = oldest_source(sources, trims);
        if (!s)
            break;
        auto& t = trims[*s];
        const bool had_comma = sources[*s].events.size() - t.head > 1;
        size -= lengths[*s][t.head] + (had_comma ? 1 : 0);
        ++t.head;
        const auto before = decimal_digits(sources[*s].stats.dropped);
        count_dropped(sources[*s], 1);
        size += decimal_digits(sources[*s].stats.dropped) - before;
    }
    settle(sources, trims);
    if (size > settings.budget_bytes)
        for (auto& src : sources)
            src.warnings.clear();
    return report;
}

std::string serialize_report(const DiagnosticsReport& report) {
    const auto& md = report.metadata;
    std::string out;
    out += "{\"schema_version\":" + std::to_string(report.schema_version);
    out += ",\"metadata\":{\"app_name\":" + quote(md.app_name);
    out += ",\"app_version\":" + quote(md.app_version);
    out += ",\"build\":" + quote(md.build);
    out += ",\"os\":" + quote(md.os);
    out += ",\"settings\":" + detail::dump_compact(md.settings);
    out += "},\"sources\":[";
    for (std::size_t s = 0; s < report.sources.size(); ++s) {
        const auto& src = report.sources[s];
        if (s != 0)
            out += ',';
        out += "{\"name\":" + quote(src.name);
        out += ",\"file_name\":" + quote(src.file_name);
        out += ",\"events\":[";
        for (std::size_t i = 0; i < src.events.size(); ++i) {
            if (i != 0)
                out += ',';
            out += detail::dump_compact(src.events[i]);
        }
        const auto& st = src.stats;
        out += "],\"stats\":{\"scanned_bytes\":" + std::to_string(st.scanned_bytes);
        out += ",\"parsed\":" + std::to_string(st.parsed);
        out += ",\"malformed\":" + std::to_string(st.malformed);
        out += ",\"dropped\":" + std::to_string(st.dropped);
        out += std::string(",\"error_anchor_found\":") + (st.error_anchor_found ? "true" : "false");
        out += std::string(",\"rotated_read\":") + (st.rotated_read ? "true" : "false");
        out += "},\"warnings\":[";
        for (std::size_t i = 0; i < src.warnings.size(); ++i) {
            if (i != 0)
                out += ',';
            out += quote(src.warnings[i]);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

} // namespace corvex_logs
