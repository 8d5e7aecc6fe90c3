/*
 * Checks the diagnostic log end to end: where its file lives, what one event's JSON line holds,
 * how a fatal error is recorded, and how the log is written, collected and cleared through the
 * host commands. Each test first creates a TempEnv, under whose state folder the log path then
 * falls, so tests do not see one another's events. In the death tests a child process writes the
 * log and dies, and the parent reads the file it left behind.
 */
#include "state/logs.h"
#include "support/temp_env.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/stat.h>

using nlohmann::json;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// Parses the log's single event. A wrong line count is recorded as a failure but does not stop the
// function, which goes on to parse the first line. Empty text makes json::parse throw.
json only_line(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return json::parse(text.substr(0, text.find('\n')));
}

// Ends the process through std::terminate with an exception in flight.
[[noreturn]] void throw_through_noexcept(std::exception_ptr e) noexcept {
    // The exception cannot leave a noexcept function, so std::terminate runs while it is still the
    // current exception and a terminate handler can inspect it.
    std::rethrow_exception(e);
}

} // namespace

TEST(Logs, LogFileLivesUnderLocalDataAndStartsPrivate) {
    TempEnv env;
    const auto path = quillet::diagnostic_log_path();
    EXPECT_EQ(path, env.state_home() / "Quillet" / "logs" / "events.jsonl");
    // 4 MiB, that is 4 * 1024 * 1024 bytes.
    EXPECT_EQ(quillet::diagnostic_logger().max_bytes, 4'194'304u);

    quillet::log_event("app_started", corvex_logs::EventLevel::info);
    const auto ev = only_line(path);
    EXPECT_EQ(ev["event"], "app_started");
    EXPECT_EQ(ev["level"], "info");
    EXPECT_EQ(ev["schema_version"], 1);
    // Without a detail the key is left out altogether, not written as null.
    EXPECT_FALSE(ev.contains("detail"));
    // The bound tells milliseconds from seconds: a present-day time in seconds is near 1.7
    // thousand million, a thousand times too small to pass.
    EXPECT_GT(ev["ts_ms"].get<std::int64_t>(), 1'700'000'000'000);
    struct stat st {};
    ASSERT_EQ(stat((env.state_home() / "Quillet").c_str(), &st), 0);
    // The mask drops the file-type bits, leaving the permissions: access for the owner and nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Logs, LogEventCarriesDetailAndNeverFailsItsCaller) {
    TempEnv env;
    quillet::log_event("startup_db_fallback", corvex_logs::EventLevel::warn, "could not open");
    EXPECT_EQ(only_line(quillet::diagnostic_log_path())["detail"], "could not open");

    std::filesystem::remove_all(env.state_home() / "Quillet" / "logs");
    // A regular file where the folder should be makes the append fail with "Not a directory".
    // Unlike removed permissions, this also works when the tests run as root.
    write_file(env.state_home() / "Quillet" / "logs", "a file in the way");
    testing::internal::CaptureStderr();
    quillet::log_event("app_started", corvex_logs::EventLevel::info);
    // The message ends with the event's name, so an event that could not be stored can still be
    // identified.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[corvex-logs] append to " +
                                                          quillet::diagnostic_log_path().string() +
                                                          " failed (Not a directory); event=app_started\n");
}

TEST(Logs, FatalReportWritesTheCrashEventAndThePanicLine) {
    TempEnv env;
    testing::internal::CaptureStderr();
    // Returns to its caller, so it can be checked in this process; fatal_error below needs a death
    // test.
    quillet::report_fatal("state lost", "src/x.cpp:12");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillet: PANIC: state lost at src/x.cpp:12\n");
    const auto ev = only_line(quillet::diagnostic_log_path());
    EXPECT_EQ(ev["event"], quillet::kCrashEvent);
    EXPECT_EQ(ev["level"], "error");
    EXPECT_EQ(ev["detail"], "state lost at src/x.cpp:12");
}

TEST(LogsDeathTest, FatalErrorNamesItsCaller) {
    TempEnv env;
    // Holds the line of the fatal_error call, so the EXPECT_DEATH must stay directly below it.
    const int line = __LINE__ + 1;
    EXPECT_DEATH(quillet::fatal_error("broken invariant"),
                 "Quillet: PANIC: broken invariant at .*logs_test\\.cpp:[0-9]+");
    // The child has died by now. Finding the event here shows that it reached the file before the
    // process ended.
    const auto ev = only_line(quillet::diagnostic_log_path());
    EXPECT_EQ(ev["event"], quillet::kCrashEvent);
    const std::string detail = ev["detail"];
    EXPECT_TRUE(detail.ends_with("logs_test.cpp:" + std::to_string(line))) << detail;
}

TEST(LogsDeathTest, TerminateHookReportsTheException) {
    struct Case {
        std::exception_ptr thrown;
        std::string message;
    };
    // One case for each kind of payload: a std::exception reports its what(), a thrown string
    // reports itself, and another type gets a fixed text.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire"},
        {std::make_exception_ptr(std::string("plain text")), "plain text"},
        {std::make_exception_ptr(42), "unknown panic payload"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, because only_line expects one event and a shared log would
        // hold two by the second case.
        TempEnv env;
        // The hook is installed inside the statement, hence in the child process, and the test
        // runner's own terminate handler stays as it was.
        EXPECT_DEATH(
            {
                quillet::install_fatal_hook();
                throw_through_noexcept(c.thrown);
            },
            "Quillet: PANIC: " + c.message + " at unknown");
        EXPECT_EQ(only_line(quillet::diagnostic_log_path())["detail"], c.message + " at unknown");
    }
}

TEST(Logs, HostCommandsWorkOnTheHostsFile) {
    TempEnv env;
    const json ev = {{"event", "doc:open"},
                     {"level", "error"},
                     {"schema_version", 1},
                     {"ts_ms", 5},
                     {"docPath", "/home/me/a.md"}};
    ASSERT_TRUE(quillet::logs_write(json::array({ev})));

    const std::string text = quillet::logs_collect();
    // An ordered parse keeps the keys as they stand in the text. Plain json would sort them,
    // putting metadata before schema_version, and the order check below would mean nothing.
    const auto report = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "metadata", "sources"}));
    EXPECT_EQ(report["metadata"]["app_name"], "Quillet");
    EXPECT_EQ(report["metadata"]["app_version"], QUILLET_VERSION);
    EXPECT_EQ(report["metadata"]["os"], "linux");
    const auto& src = report["sources"][0];
    EXPECT_EQ(src["file_name"], "events.jsonl");
    ASSERT_EQ(src["events"].size(), 1u);
    EXPECT_EQ(src["events"][0]["docPath"], "[redacted:diagnostics]"); // the report's own extra rules
    EXPECT_TRUE(src["stats"]["error_anchor_found"]);

    // Clearing removes the file itself and does not just empty it.
    ASSERT_TRUE(quillet::logs_clear());
    EXPECT_FALSE(std::filesystem::exists(quillet::diagnostic_log_path()));
}
