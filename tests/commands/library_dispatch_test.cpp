// The library commands as the page reaches them: through the command table, in their answer forms.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "channel/runtime.h"
#include "commands/library.h"
#include "startup/dispatcher.h"
#include "state/app_state_members.h"
#include "support/answers.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using nlohmann::json;
using quillet::test::AnswerProbe;
using quillet::test::make_call;

namespace {

// Each test gets its own in-memory database and temporary folder, so nothing carries over between
// tests. Members are destroyed in reverse order, so state goes before env. A file command needs
// its file written first and, as the tests below do, its path granted to state.broker.
// state.dialogs stays unset here; a test that opens dialogs has to install its own.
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
        // Symbolic links in the temporary path are resolved once here, so the path strings built
        // from dir can be compared with the ones commands send back.
        dir = fs::canonical(env.work());
    }

    // Blocks until the answer has arrived, so a test reads as a plain sequence of calls. The
    // checks are EXPECT because the fatal ASSERT forms compile only in functions returning void.
    test::Answer call(const std::string& name, json args) {
        AnswerProbe probe;
        EXPECT_TRUE(dispatch_command(state, make_call(name, std::move(args)), probe.responder)) << name;
        EXPECT_TRUE(probe.wait()) << name;
        return *probe.answer;
    }
};

} // namespace

// Member order is checked on the raw text, since json objects compare equal whatever order their
// members were written in. Where only the value matters, the parsed form is compared.
TEST_F(Dispatched, AnswersKeepTheirFormsAndMemberOrder) {
    quillet::test::write_file(dir / "page.html", "<p>");
    quillet::test::write_file(dir / "style.css", "p{}");
    const std::string page = (dir / "page.html").native();
    ASSERT_TRUE(grant_existing_file(*state.broker, page));

    // The format sent is "x", but the list below has to say "html": the caller's word for the
    // format is not what gets listed.
    EXPECT_EQ(call("record_recent", {{"path", page}, {"displayName", "Page"}, {"format", "x"}}).value,
              nullptr);
    auto recent = call("list_recent", json::object());
    ASSERT_TRUE(recent.ok);
    // Position 0 means the text begins with this. The path is listed in a "known:" form instead of
    // the file path that was sent, and what follows the prefix is left open.
    EXPECT_EQ(recent.text.find(R"([{"path":"known:)"), 0u) << recent.text;
    EXPECT_NE(recent.text.find(R"(,"display_name":"Page","format":"html"}])"), std::string::npos)
        << recent.text;

    auto asset = call("read_relative_asset", {{"docPath", page}, {"rel", "style.css"}});
    // Only the page was granted; the style sheet is reached through docPath. Its three bytes "p{}"
    // make exactly four base64 characters, "cHt9", with no padding.
    EXPECT_EQ(asset.text, R"({"mime":"text/css","base64":"cHt9"})");

    auto blocked = call("open_external", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.value,
              json({{"code", "other"}, {"message", "blocked: only http(s)/mailto links open externally"}}));

    // The setup-recovery commands reject with a plain text.
    auto invalid = call("save_setup_recovery", {{"snapshot", "[]"}});
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.value.is_string());
    // The refused save left nothing behind, and having nothing to load is a null answer, not an
    // error.
    EXPECT_EQ(call("load_setup_recovery", json::object()).value, nullptr);

    // With nothing stored or waiting, each command still succeeds in its own empty form: an empty
    // array, false or null.
    EXPECT_EQ(call("initial_open_paths", json::object()).value, json::array());
    EXPECT_EQ(call("is_setup_restore_active", json::object()).value, false);
    EXPECT_EQ(call("settings_get", {{"key", "ql.settings.v1"}}).value, nullptr);
}

// All cases run against one state, in order, so the reads after the loop see what the kept calls
// left and would also show traces of a refused one.
TEST_F(Dispatched, StoredValuesHaveALimitAndEchoedTextIsCut) {
    quillet::test::write_file(dir / "doc.md", "x");
    const std::string doc = (dir / "doc.md").native();
    ASSERT_TRUE(grant_existing_file(*state.broker, doc));
    // Two limits apply: the small one to single fields such as viewMeta, lastView, displayName,
    // format and a settings key, the record one to a settings value and to the tabs of a session.
    const std::size_t small = kStoredValueLimit;
    const std::size_t record = kStoredRecordLimit;
    const auto of = [](std::size_t size) { return std::string(size, 'x'); };
    const auto too_large = [](const char* what, std::size_t size, std::size_t limit) {
        return std::string(what) + " is too large to keep: " + std::to_string(size) + " bytes, at most " +
               std::to_string(limit);
    };

    struct Case {
        const char* command;
        json args;
        std::string refusal; // "" when the value is kept
    };
    // Both limits are inclusive: a value of exactly the limit is kept, and one byte more is
    // refused with a message giving the real size and the limit.
    const std::vector<Case> cases = {
        {"save_view_state", {{"path", doc}, {"lastView", "source"}, {"viewMeta", of(small)}}, ""},
        {"save_view_state",
         {{"path", doc}, {"lastView", "split"}, {"viewMeta", of(small + 1)}},
         too_large("viewMeta", small + 1, small)},
        {"save_view_state",
         {{"path", doc}, {"lastView", of(small + 1)}},
         too_large("lastView", small + 1, small)},
        {"record_recent",
         {{"path", doc}, {"displayName", of(small + 1)}, {"format", "md"}},
         too_large("displayName", small + 1, small)},
        {"record_recent",
         {{"path", doc}, {"displayName", "doc"}, {"format", of(small + 1)}},
         too_large("format", small + 1, small)},
        {"toggle_pin",
         {{"path", doc}, {"displayName", of(small + 1)}, {"format", "md"}},
         too_large("displayName", small + 1, small)},
        {"settings_set", {{"key", of(small + 1)}, {"value", "v"}}, too_large("key", small + 1, small)},
        {"settings_set", {{"key", "kept"}, {"value", of(record)}}, ""},
        {"settings_set",
         {{"key", "refused"}, {"value", of(record + 1)}},
         too_large("value", record + 1, record)},
        {"save_session",
         {{"tabs", json::array({json::array({doc, true}), json::array({of(record), false})})}},
         too_large("tabs", doc.size() + record, record)},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        if (c.refusal.empty()) {
            // Answers can carry very long values, so a failure prints only the first 200
            // characters.
            EXPECT_TRUE(answer.ok) << c.command << ": " << answer.text.substr(0, 200);
        } else {
            EXPECT_FALSE(answer.ok) << c.command;
            EXPECT_EQ(answer.value, json({{"code", "other"}, {"message", c.refusal}})) << c.command;
        }
    }
    // Nothing of a refused call was kept.
    EXPECT_EQ(call("settings_get", {{"key", "refused"}}).value, nullptr);
    EXPECT_EQ(call("settings_get", {{"key", "kept"}}).value, of(record));
    const auto recent = call("list_recent", json::object()).value; // the row the kept view state made
    ASSERT_EQ(recent.size(), 1u);
    // The name comes from the file. A "doc" here would mean that the call refused for its format
    // had still stored its display name.
    EXPECT_EQ(recent[0]["display_name"], "doc.md");
    EXPECT_EQ(call("is_pinned_path", {{"path", doc}}).value, false);
    // The long tab path alone is just within the limit. The refusal came from the sum: with a
    // 20-byte doc path the tabs count as record + 20 bytes.
    EXPECT_EQ(call("load_session", json::object()).value, json::array());
    const auto read = call("read_document", {{"path", doc}});
    ASSERT_TRUE(read.ok) << read.text.substr(0, 200);
    // This is the value of the first case; the later, oversized viewMeta did not replace it.
    EXPECT_EQ(read.value["view_meta"], of(small));

    // A value the caller sent comes back in an error only in part.
    const auto bad_encoding =
        call("write_document", {{"path", doc}, {"content", "y"}, {"encoding", std::string(1 << 20, 'e')}});
    EXPECT_FALSE(bad_encoding.ok);
    // A missing message becomes an empty string, which fails the next check instead of throwing.
    const std::string message = bad_encoding.value.value("message", "");
    EXPECT_EQ(message.rfind("unknown text encoding: eee", 0), 0u) << message.substr(0, 100);
    // The encoding sent was 1048576 characters long, so this bound holds only if the echoed name
    // is cut.
    EXPECT_LE(message.size(), 300u);
    // The refusal came before the file was touched.
    EXPECT_EQ(quillet::test::read_file(dir / "doc.md"), "x");
}

// If a waiting dialog kept a worker, the ones opened here would use up all workers and the read
// and write in the middle would never be answered.
TEST_F(Dispatched, DialogsWaitingForTheirUserHoldNoWorker) {
    // Dialogs that stay open until the test answers them, as a user would, much later.
    std::vector<platform::DialogDone> open;
    std::vector<platform::PrintDialogDone> printing;
    // Open and save dialogs share one list, so open[i] belongs to the i-th dispatched call. The
    // callbacks refer to locals of this test while state outlives them, so every dialog must be
    // shown within the test body.
    state.dialogs = std::make_unique<platform::DialogService>(
        platform::DialogService{[&open](const platform::FileDialogAsk&, platform::DialogDone done) {
                                    open.push_back(std::move(done));
                                },
                                [&open](const platform::FileDialogAsk&, platform::DialogDone done) {
                                    open.push_back(std::move(done));
                                },
                                [&printing](platform::WindowId, platform::PrintDialogDone done) {
                                    printing.push_back(std::move(done));
                                },
                                {}});
    quillet::test::write_file(dir / "doc.md", "text");
    const std::string doc = (dir / "doc.md").native();
    ASSERT_TRUE(grant_existing_file(*state.broker, doc));

    // More dialogs of each kind than the runtime has workers.
    const std::size_t shown = 2 * std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::vector<AnswerProbe> dialogs(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        // Even indexes open and odd ones save. The answers and the expected values further down
        // rely on the same split.
        const auto name = i % 2 == 0 ? "open_file_dialog" : "save_file_dialog";
        ASSERT_TRUE(dispatch_command(state, make_call(name, json::object()), dialogs[i].responder));
    }
    // No wait is needed: the dialog has been asked for by the time dispatch_command returns. This
    // is an ASSERT because open[i] is indexed later.
    ASSERT_EQ(open.size(), shown);
    std::vector<AnswerProbe> prints(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto from = i % 2 == 0 ? "main" : "print-preview";
        ASSERT_TRUE(dispatch_command(state, make_call("print_current_webview", json::object(), from),
                                     prints[i].responder));
    }
    ASSERT_EQ(printing.size(), shown);

    // Meanwhile documents are read and written.
    const auto read = call("read_document", {{"path", doc}});
    ASSERT_TRUE(read.ok) << read.text.substr(0, 200);
    EXPECT_EQ(read.value["content"], "text");
    EXPECT_TRUE(call("write_document", {{"path", doc}, {"content", "saved"}}).ok);
    for (const auto& d : dialogs)
        EXPECT_FALSE(d.delivered()) << "a dialog answers only when its user does";
    for (const auto& p : prints)
        EXPECT_FALSE(p.delivered()) << "a print dialog answers only when its user does";

    // The users answer: an open dialog picks the document, a save dialog is cancelled.
    for (std::size_t i = 0; i < shown; ++i)
        open[i](i % 2 == 0 ? std::optional<fs::path>(dir / "doc.md") : std::optional<fs::path>{});
    for (std::size_t i = 0; i < shown; ++i) {
        ASSERT_TRUE(dialogs[i].wait()) << i;
        EXPECT_EQ(dialogs[i].answer->deliveries, 1) << i;
        // Cancelling is a successful answer with a null value, not an error.
        EXPECT_TRUE(dialogs[i].answer->ok) << dialogs[i].answer->text;
        EXPECT_EQ(dialogs[i].answer->value, i % 2 == 0 ? json(doc) : json(nullptr)) << i;
    }
    // A print is done, or fails.
    for (std::size_t i = 0; i < shown; ++i)
        printing[i](i % 2 == 0 ? std::expected<void, std::string>{}
                               : std::unexpected(std::string("the printer is gone")));
    for (std::size_t i = 0; i < shown; ++i) {
        ASSERT_TRUE(prints[i].wait()) << i;
        EXPECT_EQ(prints[i].answer->deliveries, 1) << i;
        // Even prints ended without an error; the odd ones were given one, which must reach the
        // caller as a failed answer.
        EXPECT_EQ(prints[i].answer->ok, i % 2 == 0) << prints[i].answer->text;
    }
}
