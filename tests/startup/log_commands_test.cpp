// The diagnostic-log commands through the command table: both names of each alias pair answer alike,
// and the report goes out with its members in their fixed order.

#include "startup/dispatcher.h"
#include "state/app_state.h"
#include "support/answers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quillet::AppState;
using quillet::dispatch_command;
using quillet::test::AnswerProbe;
using quillet::test::make_call;

namespace {

AnswerProbe call(AppState& state, const std::string& name, json args = json::object()) {
    AnswerProbe probe;
    EXPECT_TRUE(dispatch_command(state, make_call(name, std::move(args)), probe.responder)) << name;
    EXPECT_TRUE(probe.wait()) << name;
    return probe;
}

// The message is a marker: the collect test looks for its replacement to show that the text of an
// event does not leave in the report.
json event(const std::string& name, const std::string& level = "info") {
    return {{"schema_version", 1}, {"ts_ms", 1000}, {"level", level}, {"event", name}, {"message", "secret"}};
}

} // namespace

TEST(LogCommands, WriteCollectAndClearThroughBothNames) {
    quillet::test::TempEnv env;
    AppState state;
    auto written = call(state, "corvex_logs_write", {{"events", json::array({event("ui:opened")})}});
    ASSERT_TRUE(written.answer->ok) << written.answer->text;
    EXPECT_TRUE(written.answer->value.is_null());

    // Collecting leaves the log as it is, so the second name must still find the one event written
    // above.
    for (const char* name : {"corvex_logs_collect", "collect_diagnostics"}) {
        auto report = call(state, name);
        ASSERT_TRUE(report.answer->ok);
        // Checks the raw text, because a parsed nlohmann::json object sorts its keys and would
        // hide a change in member order. Searching backwards from position 0 can match only at the
        // start, so this is a prefix test.
        EXPECT_EQ(
            report.answer->text.rfind("{\"schema_version\":1,\"metadata\":{\"app_name\":\"Quillet\"", 0), 0u)
            << report.answer->text;
        const auto& events = report.answer->value["sources"][0]["events"];
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["message"], "[redacted:diagnostics]");
    }

    // A refused event is still an answered command: dispatch succeeds, and the refusal arrives as
    // a plain string with ok false.
    auto bad = call(state, "corvex_logs_write", {{"events", json::array({event("x", "fatal")})}});
    EXPECT_FALSE(bad.answer->ok);
    ASSERT_TRUE(bad.answer->value.is_string());
    EXPECT_EQ(bad.answer->value.get<std::string>().rfind("invalid diagnostic event: ", 0), 0u);

    // The second name clears a log that is already gone, and that must succeed as well.
    for (const char* name : {"corvex_logs_clear", "clear_diagnostic_logs"}) {
        auto cleared = call(state, name);
        EXPECT_TRUE(cleared.answer->ok) << name;
    }
    auto empty = call(state, "collect_diagnostics");
    EXPECT_TRUE(empty.answer->value["sources"][0]["events"].empty());
    EXPECT_EQ(empty.answer->value["sources"][0]["warnings"], json::array({"current log missing"}));
}
