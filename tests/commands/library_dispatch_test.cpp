// The library commands as the page reaches them: through the command table, in their answer forms.

#include <gtest/gtest.h>

#include "channel/dispatcher.h"
#include "channel/runtime.h"
#include "startup/app_state_members.h"
#include "support/answers.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using nlohmann::json;
using quillet::test::AnswerProbe;
using quillet::test::make_call;

namespace {

struct Dispatched : ::testing::Test {
    quillet::test::TempEnv env;
    AppState state;
    fs::path dir;

    void SetUp() override {
        auto conn = open_connection(":memory:");
        ASSERT_TRUE(conn);
        auto db = configure_database(std::move(*conn), {[](std::string_view) {}, unix_now_secs});
        ASSERT_TRUE(db);
        state.db = std::move(*db);
        state.broker = std::make_unique<PathBroker>();
        state.pending = std::make_unique<PendingOpenPaths>();
        state.runtime = std::make_unique<Runtime>();
        dir = fs::canonical(env.work());
    }

    test::Answer call(const std::string& name, json args) {
        AnswerProbe probe;
        EXPECT_TRUE(dispatch_command(state, make_call(name, std::move(args)), probe.responder)) << name;
        EXPECT_TRUE(probe.wait()) << name;
        return *probe.answer;
    }
};

} // namespace

TEST_F(Dispatched, AnswersKeepTheirFormsAndMemberOrder) {
    quillet::test::write_file(dir / "page.html", "<p>");
    quillet::test::write_file(dir / "style.css", "p{}");
    const std::string page = (dir / "page.html").native();
    ASSERT_TRUE(grant_existing_file(*state.broker, page));

    EXPECT_EQ(call("record_recent", {{"path", page}, {"displayName", "Page"}, {"format", "x"}}).value,
              nullptr);
    auto recent = call("list_recent", json::object());
    ASSERT_TRUE(recent.ok);
    EXPECT_EQ(recent.text.find(R"([{"path":"known:)"), 0u) << recent.text;
    EXPECT_NE(recent.text.find(R"(,"display_name":"Page","format":"html"}])"), std::string::npos)
        << recent.text;

    auto asset = call("read_relative_asset", {{"docPath", page}, {"rel", "style.css"}});
    EXPECT_EQ(asset.text, R"({"mime":"text/css","base64":"cHt9"})");

    auto blocked = call("open_external", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.value,
              json({{"code", "other"}, {"message", "blocked: only http(s)/mailto links open externally"}}));

    // The setup-recovery commands reject with a plain text.
    auto invalid = call("save_setup_recovery", {{"snapshot", "[]"}});
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.value.is_string());
    EXPECT_EQ(call("load_setup_recovery", json::object()).value, nullptr);

    EXPECT_EQ(call("initial_open_paths", json::object()).value, json::array());
    EXPECT_EQ(call("is_setup_restore_active", json::object()).value, false);
    EXPECT_EQ(call("settings_get", {{"key", "ql.settings.v1"}}).value, nullptr);
}
