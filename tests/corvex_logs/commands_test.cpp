/*
 * Tests writing batches of diagnostic events to a log file and clearing it again. A batch is first
 * shortened to its newest 500 elements, with a logs_dropped line for the rest; then each event is
 * validated, redacted and appended in turn, so a bad one leaves the earlier ones written. Most
 * tests share a fixture with a temporary folder and a Logger, and read the file back as JSON
 * lines.
 */
#include "corvex_logs/commands.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

json event(std::string_view name, std::string_view level = "info") {
    return {{"event", name}, {"level", level}, {"schema_version", 1}, {"ts_ms", 1000}};
}

std::vector<json> lines(const std::filesystem::path& path) {
    std::vector<json> out;
    const std::string text = read_file(path);
    // Relies on every line, the last one included, ending in a newline: `nl + 1` is then the start
    // of the next line or the end of the text.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto nl = text.find('\n', pos);
        out.push_back(json::parse(text.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    return out;
}

// Members are initialised in the order they are declared: `path` needs `env`, and `logger` needs
// `path`.
struct CorvexLogsBatch : testing::Test {
    TempEnv env;
    std::filesystem::path path = env.work() / "logs" / "events.jsonl";
    corvex_logs::Logger logger{path, 4'194'304};
};

} // namespace

TEST_F(CorvexLogsBatch, OverLongBatchDropsTheOldestUnread) {
    json events = json::array();
    events.push_back("not an event at all"); // discarded before it is ever read
    // With the text above this makes 501 elements, one more than a batch may hold. The oldest is
    // discarded by position alone, so its being invalid causes no error.
    for (int i = 2; i <= 501; ++i)
        events.push_back(event("e" + std::to_string(i)));
    ASSERT_TRUE(corvex_logs::write_diagnostic_events(logger, events, 77));
    const auto written = lines(path);
    ASSERT_EQ(written.size(), 501u);
    // The notice comes first and carries the 77 passed to the call as its time.
    EXPECT_EQ(written[0], json::parse(R"({"dropped_count":1,"event":"logs_dropped","level":"warn",)"
                                      R"("schema_version":1,"ts_ms":77})"));
    EXPECT_EQ(written[1]["event"], "e2");
    EXPECT_EQ(written[500]["event"], "e501");
}

TEST_F(CorvexLogsBatch, FullAndEmptyBatches) {
    ASSERT_TRUE(corvex_logs::write_diagnostic_events(logger, json::array(), 1));
    // An empty batch succeeds without even creating the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    json events = json::array();
    for (int i = 0; i < 500; ++i)
        events.push_back(event("e"));
    ASSERT_TRUE(corvex_logs::write_diagnostic_events(logger, events, 1));
    const auto written = lines(path);
    ASSERT_EQ(written.size(), 500u);
    EXPECT_EQ(written[0]["event"], "e");
}

TEST(CorvexLogsBatchEvents, InvalidEventStopsTheBatch) {
    struct Case {
        const char* name;
        json bad;
    };
    json big_version = event("v");
    big_version["schema_version"] = 70000;
    json text_time = event("t");
    text_time["ts_ms"] = "1000";
    json no_event = event("n");
    no_event.erase("event");
    json deep = json::array();
    // Each turn wraps the array in another one, giving more than 200 levels.
    for (int i = 0; i < 200; ++i)
        deep = json::array({deep});
    json too_deep = event("d");
    too_deep["nested"] = deep;
    const std::vector<Case> cases = {
        {"level fatal", event("x", "fatal")},
        {"level in capitals", event("x", "Info")},
        {"schema version out of range", big_version},
        {"time as text", text_time},
        {"no event name", no_event},
        {"not an object", json::array({1})},
        {"nested too deep", too_deep},
    };
    for (const auto& c : cases) {
        TempEnv env;
        const auto p = env.work() / "events.jsonl";
        auto r = corvex_logs::write_diagnostic_events(
            {p, 0}, json::array({event("before"), c.bad, event("after")}), 1);
        ASSERT_FALSE(r) << c.name;
        // rfind with position 0 matches only at the start, so the text after the prefix is left
        // open.
        EXPECT_EQ(r.error().rfind("invalid diagnostic event: ", 0), 0u) << c.name << ": " << r.error();
        const auto written = lines(p);
        // The batch is not all or nothing: "before" is already on disk when the bad event is met,
        // and "after" is never reached.
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0]["event"], "before") << c.name;
    }
}

// Writing applies the fixed names only, so `filePath` stays in the log, unlike in a collected
// report. The sender's version 3 and time -4 are not overwritten.
TEST_F(CorvexLogsBatch, RedactsOnlyTheFixedNamesAndKeepsTheSendersMembers) {
    json e = event("doc:open");
    e["message"] = "user text";
    e["filePath"] = "/home/me/a.md";
    e["schema_version"] = 3;
    e["ts_ms"] = -4;
    ASSERT_TRUE(corvex_logs::write_diagnostic_events(logger, json::array({e}), 1));
    EXPECT_EQ(read_file(path), R"({"event":"doc:open","filePath":"/home/me/a.md","level":"info",)"
                               R"("message":"[redacted:diagnostics]","schema_version":3,"ts_ms":-4})"
                               "\n");
}

TEST_F(CorvexLogsBatch, WriteFailuresAreReported) {
    // A plain file where a folder is needed makes the write fail whatever the user's permissions.
    write_file(env.work() / "blocker", "x");
    const corvex_logs::Logger blocked{env.work() / "blocker" / "events.jsonl", 0};
    auto r = corvex_logs::write_diagnostic_events(blocked, json::array({event("a")}), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "write diagnostic log: Not a directory");
    // With 501 events the logs_dropped notice is written first, so this covers a failure of that
    // write too.
    json many = json::array();
    for (int i = 0; i < 501; ++i)
        many.push_back(event("a"));
    r = corvex_logs::write_diagnostic_events(blocked, many, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "write diagnostic log: Not a directory");
}

TEST_F(CorvexLogsBatch, ClearDeletesBothFilesOrSaysWhy) {
    // Nothing has been written yet, so having no files to delete counts as success.
    EXPECT_TRUE(corvex_logs::clear_diagnostic_logs(path));
    ASSERT_TRUE(corvex_logs::write_diagnostic_events(logger, json::array({event("a")}), 1));
    write_file(corvex_logs::rotated_path(path), "old\n");
    ASSERT_TRUE(corvex_logs::clear_diagnostic_logs(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(corvex_logs::rotated_path(path)));

    write_file(path / "inside", "x"); // a folder where the log should be
    write_file(corvex_logs::rotated_path(path), "old\n");
    auto r = corvex_logs::clear_diagnostic_logs(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "clear diagnostic logs: Is a directory");
    EXPECT_TRUE(std::filesystem::exists(corvex_logs::rotated_path(path))); // not tried after the failure
}
