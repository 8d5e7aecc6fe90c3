/*
 * Tests how a diagnostics report is built from a log file and its rotated predecessor. The tail
 * reader turns whole lines into JSON objects and counts malformed ones; the collector then joins
 * both files older first, starts at the latest error or else caps the number of events, redacts
 * sensitive members and trims the result to a size budget. Small helpers write log lines and read
 * back event names. The statistics are checked along with the events, because they tell a reader
 * what was left out.
 */
#include "corvex_logs/collect.h"
#include "corvex_logs/logger.h"
#include "state/logs.h"
#include "support/temp_env.h"

#include <limits>

#include <gtest/gtest.h>

using nlohmann::json;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// The host's settings, with the budget open to change.
corvex_logs::CollectorSettings settings(std::uint64_t budget = 524'288) {
    auto s = quillet::diagnostics_collector_settings();
    // Pins the host's own budget before it is replaced, so a change to that setting shows up in
    // each test that uses this helper.
    EXPECT_EQ(s.budget_bytes, 524'288u);
    s.budget_bytes = budget;
    return s;
}

corvex_logs::ReportMetadata metadata() {
    corvex_logs::ReportMetadata m;
    m.app_name = "Quillet";
    m.app_version = "1.2.3";
    m.build = "release";
    return m;
}

std::string event_line(std::string_view name, std::int64_t ts, std::string_view level = "info") {
    // The newline belongs to the line, so results can be joined directly into file content.
    return json{{"event", name}, {"ts_ms", ts}, {"level", level}, {"schema_version", 1}}.dump() + "\n";
}

std::vector<std::string> names(const corvex_logs::SourceReport& src) {
    std::vector<std::string> out;
    for (const auto& e : src.events)
        out.push_back(e.value("event", "?"));
    return out;
}

} // namespace

TEST(CorvexLogsTail, ReadsWholeLinesFromTheEnd) {
    const std::string a = "{\"n\":1}\n"; // 8 bytes
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t limit;
        std::vector<int> kept; // the "n" of each kept object
        std::uint64_t malformed;
    };
    // The 12 and 16 byte limits apply to three lines of 8 bytes, 24 in all. With 12, reading
    // starts at offset 12, inside the second line, so only the third is kept. With 16 it starts at
    // offset 8, where the second line begins, so that line stays. In the first case the blank line
    // counts as nothing and the carriage return does no harm, but text that is not JSON, an array
    // and a number are each malformed, since only objects are events.
    const std::vector<Case> cases = {
        {"small file, all of it",
         a + "\n  \t\n" + "{\"n\":2}\r\n" + "not json\n" + "[1]\n" + "42\n",
         1000,
         {1, 2},
         3},
        {"start inside a line drops it silently", a + "{\"n\":2}\n{\"n\":3}\n", 12, {3}, 0},
        {"start exactly at a line start keeps that line", a + "{\"n\":2}\n{\"n\":3}\n", 16, {2, 3}, 0},
        {"start inside the only line leaves nothing", "{\"n\":1,\"pad\":\"xxxxxxxxxx\"}", 5, {}, 0},
        {"cut last line counts as malformed", a + "{\"n\":2", 100, {1}, 1},
        {"limit zero reads nothing", a, 0, {}, 0},
        {"deep nesting is malformed, not a crash", std::string(100'000, '[') + "\n" + a, 1'000'000, {1}, 1},
    };
    for (const auto& c : cases) {
        TempEnv env;
        const auto path = env.work() / "events.jsonl";
        write_file(path, c.content);
        auto tail = corvex_logs::read_tail(path, c.limit);
        // A limit of zero or a file with nothing usable is still a success; the ASSERT also guards
        // the uses of `tail` below.
        ASSERT_TRUE(tail) << c.name;
        std::vector<int> kept;
        for (const auto& o : tail->objects)
            kept.push_back(o.value("n", -1));
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(tail->malformed, c.malformed) << c.name;
        // Bytes of a dropped first line count as scanned, so the figure depends only on the limit
        // and the file size.
        EXPECT_EQ(tail->scanned_bytes, std::min<std::uint64_t>(c.limit, c.content.size())) << c.name;
    }
}

TEST(CorvexLogsTail, ReplacesInvalidUtf8AndRefusesNonFiles) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // 0xFF never occurs in UTF-8, and 0xC3 needs a following byte that the closing quote is not.
    // Each is replaced by its own U+FFFD, so the line still parses.
    write_file(path, "{\"detail\":\"a\xff\xc3\"}\n");
    auto tail = corvex_logs::read_tail(path, 1000);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->objects.size(), 1u);
    EXPECT_EQ(tail->objects[0]["detail"], "a\xEF\xBF\xBD\xEF\xBF\xBD");

    auto missing = corvex_logs::read_tail(env.work() / "nope", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // A folder exists but is no log file, so it is an error and not an empty tail.
    EXPECT_FALSE(corvex_logs::read_tail(env.work(), 10));
}

TEST(CorvexLogsCollect, ErrorEvents) {
    // Level and name are compared without regard to case. save_failed, Render_Error and io_failure
    // match by their endings and "error" as a whole name, whereas "failed" without the underscore
    // and "errors" match neither way. A level that is not text is passed over.
    const std::vector<std::pair<json, bool>> cases = {
        {{{"level", "ERROR"}}, true},
        {{{"level", "warn"}, {"event", "save_failed"}}, true},
        {{{"event", "Render_Error"}}, true},
        {{{"event", "io_failure"}}, true},
        {{{"event", "error"}}, true},
        {{{"event", "failed"}}, false},
        {{{"event", "errors"}}, false},
        {{{"kind", "load_failed"}}, true},
        {{{"event", 3}, {"kind", "load_failed"}}, false}, // `event` present, so `kind` is not looked at
        {{{"level", 4}}, false},
    };
    for (const auto& [ev, expected] : cases)
        EXPECT_EQ(corvex_logs::is_error_event(ev), expected) << ev.dump();
}

TEST(CorvexLogsCollect, EventTimes) {
    using Opt = std::optional<std::int64_t>;
    // An integer `ts_ms` that fits a signed 64-bit value comes first; 1.5 is no integer, so
    // `timestamp` is used. Offsets are taken off: 19:30 at -04:30 is midnight UTC of the next day.
    // Fractions are cut, not rounded, so .1239 gives 123 ms. The leap second 23:59:60 counts as
    // the following midnight. Before 1970 the fraction still counts forward: -1000 + 999 gives -1.
    // A missing zone, an impossible date, hour 24, a bare point or a trailing space yields no
    // time.
    const std::vector<std::pair<json, Opt>> cases = {
        {{{"ts_ms", 42}}, 42},
        {{{"ts_ms", -5}}, -5},
        {{{"ts_ms", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
        {{{"ts_ms", 1.5}, {"timestamp", "2026-01-01T00:00:00Z"}}, 1'767'225'600'000},
        {{{"timestamp", "2026-01-01T00:00:00Z"}}, 1'767'225'600'000},
        {{{"timestamp", "2026-01-01t00:00:00z"}}, 1'767'225'600'000},
        {{{"timestamp", "2026-01-01 01:00:00+01:00"}}, 1'767'225'600'000},
        {{{"timestamp", "2025-12-31T19:30:00-04:30"}}, 1'767'225'600'000},
        {{{"timestamp", "2026-01-01T00:00:00.1239Z"}}, 1'767'225'600'123},
        {{{"timestamp", "2026-01-01T00:00:00.5Z"}}, 1'767'225'600'500},
        {{{"timestamp", "2016-12-31T23:59:60Z"}}, 1'483'228'800'000},
        {{{"timestamp", "1969-12-31T23:59:59.999Z"}}, -1},
        {{{"timestamp", "2024-02-29T00:00:00Z"}}, 1'709'164'800'000},
        {{{"timestamp", "2026-02-29T00:00:00Z"}}, std::nullopt},
        {{{"timestamp", "2026-01-01T00:00:00"}}, std::nullopt},
        {{{"timestamp", "2026-01-01T24:00:00Z"}}, std::nullopt},
        {{{"timestamp", "2026-01-01T00:00:00.Z"}}, std::nullopt},
        {{{"timestamp", "2026-01-01T00:00:00Z "}}, std::nullopt},
        {{{"timestamp", 1767225600000}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& [ev, expected] : cases)
        EXPECT_EQ(corvex_logs::event_ts_ms(ev), expected) << ev.dump();
}

TEST(CorvexLogsCollect, RedactsSensitiveNamesAtAnyDepth) {
    // Member names decide, never values, and case is ignored: "filePath" contains "path", and
    // "Extra_Key" matches "extra_key". A matching member loses its whole value, even an object,
    // while other objects and arrays are searched further down.
    const corvex_logs::RedactionRules rules{{"path", "url", "html", "query", "text"}, {"Extra_Key"}};
    json v = {{"Message", "hi"},
              {"user_token", {{"nested", 1}}},
              {"filePath", "/home/me/secret.md"},
              {"event", "doc:open"},
              {"extra_key", 1},
              {"list", json::array({json{{"PASSWORD_hash", "x"}, {"ok", "y"}}})},
              {"kept", {{"content", "body text"}, {"size", 3}}}};
    corvex_logs::redact(v, rules);
    const std::string r(corvex_logs::kRedactedValue);
    EXPECT_EQ(v["Message"], r);
    EXPECT_EQ(v["user_token"], r);
    EXPECT_EQ(v["filePath"], r);
    EXPECT_EQ(v["event"], "doc:open");
    EXPECT_EQ(v["extra_key"], r);
    EXPECT_EQ(v["list"][0]["PASSWORD_hash"], r);
    EXPECT_EQ(v["list"][0]["ok"], "y");
    EXPECT_EQ(v["kept"]["content"], r);
    EXPECT_EQ(v["kept"]["size"], 3);

    // Without extra rules the fixed names still apply, so the token goes and the path stays.
    json fixed_only = {{"filePath", "/x"}, {"apiToken", "t"}};
    corvex_logs::redact(fixed_only, {});
    EXPECT_EQ(fixed_only["filePath"], "/x");
    EXPECT_EQ(fixed_only["apiToken"], r);
}

TEST(CorvexLogsCollect, NoFilesGivesAWarningAndTheFixedLayout) {
    TempEnv env;
    const auto report =
        corvex_logs::collect_diagnostic_report(env.work() / "events.jsonl", settings(), metadata());
    // Comparing the whole text pins the order of the members as well as their values. A missing
    // rotated log is normal and gives no warning; only the current one does. The expected `os`
    // value ties this test to Linux.
    EXPECT_EQ(
        corvex_logs::serialize_report(report),
        R"({"schema_version":1,"metadata":{"app_name":"Quillet","app_version":"1.2.3","build":"release",)"
        R"("os":"linux","settings":{}},"sources":[{"name":"app","file_name":"events.jsonl","events":[],)"
        R"("stats":{"scanned_bytes":0,"parsed":0,"malformed":0,"dropped":0,"error_anchor_found":false,)"
        R"("rotated_read":false},"warnings":["current log missing"]}]})");
}

TEST(CorvexLogsCollect, CapKeepsTheNewest500) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    std::string text;
    // No event here is an error, so the cap decides alone: of e0 to e599 the first 100 go.
    // `parsed` still counts all 600, as it is taken before the cap.
    for (int i = 0; i < 600; ++i)
        text += event_line("e" + std::to_string(i), i);
    write_file(path, text);
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    const auto& src = report.sources.at(0);
    ASSERT_EQ(src.events.size(), 500u);
    EXPECT_EQ(src.events.front()["event"], "e100");
    EXPECT_EQ(src.stats.parsed, 600u);
    EXPECT_EQ(src.stats.dropped, 100u);
    EXPECT_FALSE(src.stats.error_anchor_found);
}

TEST(CorvexLogsCollect, ReadsTheRotatedPairOlderFirst) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // The malformed line sits in the older file, so the count below shows that statistics of both
    // files are added up.
    const std::string older = event_line("old", 1) + "garbage\n";
    const std::string current = event_line("new", 2);
    write_file(corvex_logs::rotated_path(path), older);
    write_file(path, current);
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    const auto& src = report.sources.at(0);
    EXPECT_EQ(names(src), (std::vector<std::string>{"old", "new"}));
    EXPECT_TRUE(src.stats.rotated_read);
    EXPECT_EQ(src.stats.scanned_bytes, older.size() + current.size());
    EXPECT_EQ(src.stats.malformed, 1u);
    EXPECT_TRUE(src.warnings.empty());
}

TEST(CorvexLogsCollect, UnreadableFilesBecomeWarnings) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // Folders in place of both logs make each read fail. Collection goes on regardless, and the
    // rotated log's warning comes first because that file is read first.
    std::filesystem::create_directories(corvex_logs::rotated_path(path));
    std::filesystem::create_directories(path);
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    EXPECT_EQ(report.sources.at(0).warnings,
              (std::vector<std::string>{"rotated log unreadable: is a directory",
                                        "current log unreadable: is a directory"}));
    EXPECT_FALSE(report.sources.at(0).stats.rotated_read);
}

TEST(CorvexLogsCollect, LargeLogReadsOnlyItsTail) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    std::string text;
    // The loop ends at 700,000 bytes or more, well above the 524,288 that are read, so the tail
    // starts partway through the file.
    for (int i = 0; text.size() < 700'000; ++i)
        text += event_line("e" + std::to_string(i), i);
    write_file(path, text);
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    const auto& st = report.sources.at(0).stats;
    EXPECT_EQ(st.scanned_bytes, 524'288u);
    EXPECT_EQ(st.malformed, 0u); // the cut first line is thrown away, not counted
}

TEST(CorvexLogsCollect, AnchorsOnTheLatestError) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> expected;
        std::uint64_t dropped;
    };
    // These events have no time, so only their position in the file can place them before or after
    // an error.
    const auto untimed = [](std::string_view name, std::string_view level = "info") {
        return json{{"event", name}, {"level", level}}.dump() + "\n";
    };
    // In the first case err2 at 2000 is the anchor; err1 at 1000 and info at 1500 are older and
    // go, while u1 and u2 have no time to compare and stay. The second case keeps everything
    // because events at the anchor's own time are not older. Without a timed error the cut goes by
    // position: e2 is the last error, so x, e1 and y are dropped.
    const std::vector<Case> cases = {
        {"latest timed error wins; untimed events stay",
         {untimed("u1"), event_line("err1", 1000, "error"), event_line("info", 1500), untimed("u2"),
          event_line("err2", 2000, "error"), event_line("after", 2500)},
         {"u1", "u2", "err2", "after"},
         2},
        {"equal times: the later one anchors",
         {event_line("a_failed", 1000), event_line("mid", 1000), event_line("b_failed", 1000)},
         {"a_failed", "mid", "b_failed"},
         0},
        {"untimed errors only: start at the last one",
         {untimed("x"), untimed("e1", "error"), untimed("y"), untimed("e2", "error"), untimed("z")},
         {"e2", "z"},
         3},
        {"timestamps count as times",
         {json{{"event", "old_error"}, {"timestamp", "2026-01-01T00:00:00Z"}}.dump() + "\n",
          json{{"event", "later"}, {"timestamp", "2026-01-01T00:00:01Z"}}.dump() + "\n"},
         {"old_error", "later"},
         0},
    };
    for (const auto& c : cases) {
        TempEnv env;
        const auto path = env.work() / "events.jsonl";
        std::string text;
        for (const auto& l : c.lines)
            text += l;
        write_file(path, text);
        const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
        const auto& src = report.sources.at(0);
        EXPECT_EQ(names(src), c.expected) << c.name;
        EXPECT_EQ(src.stats.dropped, c.dropped) << c.name;
        EXPECT_TRUE(src.stats.error_anchor_found) << c.name;
    }
}

TEST(CorvexLogsCollect, RedactsEventsWithTheExtraSubstrings) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // The host's settings add the substrings that catch "docUrl" and "innerHTML"; the fixed names
    // alone would let both through.
    write_file(path, R"({"event":"doc:open","docUrl":"https://x","innerHTML":"<b>","n":1})"
                     "\n");
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    const auto& ev = report.sources.at(0).events.at(0);
    EXPECT_EQ(ev["docUrl"], corvex_logs::kRedactedValue);
    EXPECT_EQ(ev["innerHTML"], corvex_logs::kRedactedValue);
    EXPECT_EQ(ev["event"], "doc:open");
    EXPECT_EQ(ev["n"], 1);
}

TEST(CorvexLogsCollect, InvalidUtf8NeverBreaksTheReport) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // The bad byte must cost neither its own event nor the one after it.
    write_file(path, "{\"event\":\"bad\xfe\",\"ts_ms\":1}\n" + event_line("good", 2));
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(), metadata());
    ASSERT_EQ(report.sources.at(0).events.size(), 2u);
    EXPECT_EQ(report.sources.at(0).events[0]["event"], "bad\xEF\xBF\xBD");
    EXPECT_TRUE(json::accept(corvex_logs::serialize_report(report)));
}

namespace {

// The budget rule measured the slow, obvious way: re-serialise after every removal.
corvex_logs::DiagnosticsReport trim_by_remeasuring(corvex_logs::DiagnosticsReport report,
                                                   std::uint64_t budget) {
    auto& src = report.sources.at(0);
    // The statistics are part of the measured text, so each removal both shortens it and may
    // lengthen it again, as when `dropped` goes from 9 to 10.
    while (corvex_logs::serialize_report(report).size() > budget && !src.events.empty()) {
        // With one source the oldest event is always its first.
        src.events.erase(src.events.begin());
        ++src.stats.dropped;
    }
    // The loop ends over budget only when no event is left, so warnings go last. Metadata and
    // statistics stay, and the report may still exceed the budget.
    if (corvex_logs::serialize_report(report).size() > budget)
        src.warnings.clear();
    return report;
}

} // namespace

TEST(CorvexLogsCollect, BudgetTrimMatchesRemeasuringAfterEveryRemoval) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    std::string text;
    // Events of varied sizes, so that a wrong size bookkeeping shows as a different cut.
    for (int i = 0; i < 120; ++i)
        text += json{{"event", "e" + std::to_string(i)},
                     {"ts_ms", i},
                     {"level", "info"},
                     {"pad", std::string(static_cast<std::size_t>(i * 37 % 200), 'x')}}
                    .dump() +
                "\n";
    write_file(path, text);
    // This report is the untrimmed starting point from which the slow rule works for every budget.
    auto unlimited = settings(std::numeric_limits<std::uint64_t>::max());
    const auto full = corvex_logs::collect_diagnostic_report(path, unlimited, metadata());
    const auto full_size = corvex_logs::serialize_report(full).size();
    // At 0 and 100 even an empty report is too large, so all events go. At full_size nothing may
    // be removed, and one byte less costs at least one event. The compared text includes
    // `scanned_bytes` and `parsed`, so the budget must not change how much is read.
    for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{1000}, full_size / 3,
                                 full_size / 2, full_size - 1, full_size, full_size + 1}) {
        const auto trimmed = corvex_logs::collect_diagnostic_report(path, settings(budget), metadata());
        EXPECT_EQ(corvex_logs::serialize_report(trimmed),
                  corvex_logs::serialize_report(trim_by_remeasuring(full, budget)))
            << budget;
    }
}

TEST(CorvexLogsCollect, BudgetTooSmallForAnyReportDropsEventsAndWarnings) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    std::filesystem::create_directories(path); // unreadable current log: one warning
    // The one event is read from the rotated log before the budget removes it, which is why
    // `dropped` is 1 below.
    write_file(corvex_logs::rotated_path(path), event_line("a", 1));
    const auto report = corvex_logs::collect_diagnostic_report(path, settings(10), metadata());
    const auto& src = report.sources.at(0);
    EXPECT_TRUE(src.events.empty());
    EXPECT_TRUE(src.warnings.empty());
    EXPECT_EQ(src.stats.dropped, 1u);
}
