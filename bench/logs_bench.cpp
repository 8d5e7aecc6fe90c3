// The diagnostic log's costs, each as a ratio to the same bytes written by the plainest loop the
// system allows (open with O_APPEND, one write, close, per line):
//   append: 100,000 events in batches of 500 through the write command's body;
//   collect: the report from a full pair of log files (4 MiB current + 4 MiB older generation),
//            beside writing the bytes it scans.
// Usage: logs_bench [events] [collect rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "corvex_logs/commands.h"
#include "state/logs.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    // Converting to a floating-point duration keeps the fraction of a second, and the steady clock
    // is not moved by changes to the system time.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void plain_append(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Opening inside the loop is part of the baseline: every line costs one open, one write
        // and one close. A short write ends the program like a failed one, so a printed ratio
        // never rests on missing bytes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::perror("plain append");
            std::exit(1);
        }
        ::close(fd);
    }
}

// The event depends only on `i`, so runs are repeatable: 100 gives "warn", a duration of 100/7 and
// tab 4. No level or name here counts as an error event, so the collector finds no error to anchor
// on.
nlohmann::json sample_event(std::size_t i) {
    return {{"event", "doc:open"}, {"level", i % 50 == 0 ? "warn" : "info"},
            {"schema_version", 1}, {"ts_ms", static_cast<std::int64_t>(1'767'225'600'000 + i)},
            {"format", "md"},      {"duration_ms", static_cast<double>(i % 997) / 7.0},
            {"tab", i % 12}};
}

std::string line_for(const nlohmann::json& event) {
    // Both results are dereferenced unchecked, so the event must carry the four required members
    // with valid types, as those of sample_event do.
    return *corvex_logs::serialize_event_line(*corvex_logs::event_record_from_json(event));
}

// Lines of sample events until `bytes` are reached.
std::vector<std::string> lines_of_size(std::size_t bytes, std::size_t& next) {
    std::vector<std::string> lines;
    std::size_t total = 0;
    // The last line may pass `bytes`, by less than its own length. `next` is left at the first
    // unused index for the following call.
    while (total < bytes) {
        lines.push_back(line_for(sample_event(next++)));
        total += lines.back().size();
    }
    return lines;
}

void write_all(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-logs-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside `tmpl` itself, so the path may be copied into `dir` only
    // after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = tmpl;

    // Appending.
    std::vector<nlohmann::json> batches;
    std::vector<std::string> lines;
    // Batches stay within the command's limit, beyond which it would discard older events: 1,200
    // events become 500, 500 and 200.
    for (std::size_t i = 0; i < events; i += corvex_logs::kMaxBatchEvents) {
        auto batch = nlohmann::json::array();
        for (std::size_t k = i; k < std::min(events, i + corvex_logs::kMaxBatchEvents); ++k) {
            batch.push_back(sample_event(k));
            // Serialised before any clock starts, so the plain loop is timed on writing alone.
            lines.push_back(line_for(batch.back()));
        }
        batches.push_back(std::move(batch));
    }
    const corvex_logs::Logger logger{dir / "events.jsonl", quillet::kDiagnosticLogMaxBytes};
    auto start = Clock::now();
    // The time 0 would only stamp a "logs_dropped" line, which batches of this size never cause.
    for (const auto& batch : batches)
        if (auto r = corvex_logs::write_diagnostic_events(logger, batch, 0); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
    const double ours_append = seconds_since(start);
    start = Clock::now();
    plain_append(dir / "plain.jsonl", lines);
    const double plain_append_s = seconds_since(start);
    std::printf("append %zu events in batches of %zu: %.2fx the plain append loop\n", events,
                corvex_logs::kMaxBatchEvents, ours_append / plain_append_s);

    // Collecting from a full pair of files.
    const auto current = dir / "full" / "events.jsonl";
    std::filesystem::create_directories(current.parent_path());
    std::size_t next = 0;
    // Built first from the shared counter, so the older generation holds the earlier timestamps.
    const auto older_lines = lines_of_size(quillet::kDiagnosticLogMaxBytes, next);
    const auto current_lines = lines_of_size(quillet::kDiagnosticLogMaxBytes, next);
    write_all(corvex_logs::rotated_path(current), older_lines);
    write_all(current, current_lines);
    const auto settings = quillet::diagnostics_collector_settings();
    // What one collection scans: the tail of each file.
    std::vector<std::string> scanned;
    for (const auto* src : {&older_lines, &current_lines}) {
        std::size_t total = 0;
        auto it = src->end();
        // Whole lines are taken from the end until they reach the limit: with 100-byte lines and a
        // limit of 250, three lines or 300 bytes.
        while (it != src->begin() && total < settings.tail_bytes) {
            --it;
            total += it->size();
        }
        scanned.insert(scanned.end(), it, src->end());
    }
    // The fastest round of each side is kept, so a passing disturbance does not count. The huge
    // start value gives way to the first round.
    double best_collect = 1e9, best_plain = 1e9;
    std::size_t report_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        start = Clock::now();
        report_bytes =
            corvex_logs::collect_diagnostics_json(current, settings, quillet::diagnostics_report_metadata())
                .size();
        best_collect = std::min(best_collect, seconds_since(start));
        // Removed before the clock restarts, so each round appends to a new file and the deletion
        // is not timed.
        std::filesystem::remove(dir / "scanned.jsonl");
        start = Clock::now();
        plain_append(dir / "scanned.jsonl", scanned);
        best_plain = std::min(best_plain, seconds_since(start));
    }
    std::printf(
        "collect from 4 MiB + 4 MiB (report %zu bytes): %.2fx the plain append loop over the %zu lines "
        "it scans\n",
        report_bytes, best_collect / best_plain, scanned.size());

    std::error_code ec;
    // With the error code passed, a failed cleanup does not throw after the results are printed.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
