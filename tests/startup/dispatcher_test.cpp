/*
 * Tests the way from a command call to its one answer: finding the table entry, checking the
 * window and the arguments, running the body at once or on a task, and shaping its result or
 * failure as JSON. Some tests call an entry's argument check directly, without state or a running
 * body. Others dispatch through the real command table, or through small tables of their own whose
 * bodies block, throw or return chosen values. An AnswerProbe supplies the responder, and its
 * wait() must succeed before the answer is read.
 */
#include "startup/dispatcher.h"

#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/path_broker.h"
#include "state/app_state_members.h"
#include "support/answers.h"
#include "support/temp_env.h"

using namespace quillet;
using nlohmann::json;
using quillet::test::AnswerProbe;
using quillet::test::make_call;

namespace {

// The frame shared by argument errors. Tests compare the full text, so a change of wording in the
// dispatcher has to be made here as well.
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Names the command twice, once in the frame and once in the reason: for `path` of read_document
// the reason reads "command read_document missing required key path".
std::string missing(const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
}

// The rejection text of the first argument that cannot be taken, or "" when all can.
std::string argument_error(const std::string& name, const json& args) {
    // Only the entry's argument check is run, never its body, so the rows need no AppState, files
    // or grants.
    const CommandEntry* entry = find_command(command_table(), name);
    if (entry == nullptr)
        return "no such command";
    // The check answers an empty optional when the arguments are accepted; that becomes "" so that
    // accepted and refused rows compare alike.
    return entry->check_args(make_call(name, args)).value_or("");
}

} // namespace

TEST(Dispatcher, ArgumentRulesAcrossCommands) {
    struct Case {
        const char* command;
        json args;
        std::string error; // "" when the arguments are accepted
    };
    // Rows use json::array where braces would mislead: nlohmann::json turns a braced list into an
    // object when each element is a pair starting with a string. Without it, the tab list [["a",
    // true], ["b", 1]] would become {"a": true, "b": 1} and test the wrong thing.
    const std::vector<Case> cases = {
        // Required text: missing, null, other types; camelCase keys only; extra keys ignored.
        {"toggle_pin", {{"path", "/a"}, {"format", "md"}}, missing("displayName", "toggle_pin")},
        {"toggle_pin", {{"path", "/a"}, {"displayName", "a"}, {"format", "md"}, {"extra", 1}}, ""},
        {"record_recent",
         {{"path", "/a"}, {"display_name", "a"}, {"format", "md"}},
         missing("displayName", "record_recent")},
        {"read_document", json::object(), missing("path", "read_document")},
        {"read_document", nullptr, missing("path", "read_document")},
        {"read_document",
         {{"path", nullptr}},
         invalid("path", "read_document", "invalid type: null, expected a string")},
        {"read_document",
         {{"path", 5}},
         invalid("path", "read_document", "invalid type: integer `5`, expected a string")},
        {"revoke_path",
         {{"path", json::array()}},
         invalid("path", "revoke_path", "invalid type: sequence, expected a string")},
        {"settings_set",
         {{"key", "k"}, {"value", {{"a", 1}}}},
         invalid("value", "settings_set", "invalid type: map, expected a string")},
        {"read_document", json::array({"x"}),
         invalid("path", "read_document", "invalid type: sequence, expected a map")},
        // Keys are taken in order: the first bad one is reported.
        {"record_recent", json::object(), missing("path", "record_recent")},
        {"grant_relative_file", {{"docPath", "/d"}}, missing("rel", "grant_relative_file")},
        {"grant_relative_file",
         {{"docPath", "/d"}, {"rel", "x"}, {"rootPath", false}},
         invalid("rootPath", "grant_relative_file", "invalid type: boolean `false`, expected a string")},
        // Optional text: absent and null are none.
        {"open_linked_document", {{"target", "/t"}}, ""},
        {"open_linked_document", {{"from", nullptr}, {"target", "/t"}}, ""},
        {"open_linked_document",
         {{"from", 5}},
         invalid("from", "open_linked_document", "invalid type: integer `5`, expected a string")},
        {"open_linked_document", {{"from", "/f"}}, missing("target", "open_linked_document")},
        {"save_file_dialog", json::object(), ""},
        // Optional integer.
        {"list_recent", json::object(), ""},
        {"list_recent", {{"limit", nullptr}}, ""},
        {"list_recent", {{"limit", -3}}, ""},
        {"list_recent", {{"limit", 9223372036854775807LL}}, ""},
        {"list_recent",
         {{"limit", 2.5}},
         invalid("limit", "list_recent", "invalid type: floating point `2.5`, expected i64")},
        {"list_recent",
         {{"limit", 20.0}},
         invalid("limit", "list_recent", "invalid type: floating point `20.0`, expected i64")},
        {"list_recent",
         {{"limit", "20"}},
         invalid("limit", "list_recent", "invalid type: string \"20\", expected i64")},
        {"list_recent",
         {{"limit", 9223372036854775808ULL}},
         invalid("limit", "list_recent", "invalid value: integer `9223372036854775808`, expected i64")},
        // Boolean.
        {"set_window_collapsed", {{"collapsed", true}}, ""},
        {"set_window_collapsed",
         {{"collapsed", "true"}},
         invalid("collapsed", "set_window_collapsed", "invalid type: string \"true\", expected a boolean")},
        {"set_window_collapsed", json::object(), missing("collapsed", "set_window_collapsed")},
        // List of text.
        {"watch_files", {{"paths", json::array()}}, ""},
        {"watch_files",
         {{"paths", {"a", 2}}},
         invalid("paths", "watch_files", "invalid type: integer `2`, expected a string")},
        {"watch_files",
         {{"paths", "a"}},
         invalid("paths", "watch_files", "invalid type: string \"a\", expected a sequence")},
        // Tab list: every element exactly [string, boolean].
        {"save_session", {{"tabs", json::array()}}, ""},
        {"save_session",
         {{"tabs", json::array({json::array({"known:1", true}), json::array({"known:2", false})})}},
         ""},
        {"save_session",
         {{"tabs", {{"known:1"}}}},
         invalid("tabs", "save_session", "invalid length 1, expected a tuple of size 2")},
        {"save_session",
         {{"tabs", {{"a", true, false}}}},
         invalid("tabs", "save_session", "invalid length 3, expected a tuple of size 2")},
        {"save_session",
         {{"tabs", json::array({json::array({"a", true}), json::array({"b", 1})})}},
         invalid("tabs", "save_session", "invalid type: integer `1`, expected a boolean")},
        {"save_session",
         {{"tabs", {{1, true}}}},
         invalid("tabs", "save_session", "invalid type: integer `1`, expected a string")},
        {"save_session",
         {{"tabs", {"a"}}},
         invalid("tabs", "save_session", "invalid type: string \"a\", expected a tuple of size 2")},
        {"save_session",
         {{"tabs", nullptr}},
         invalid("tabs", "save_session", "invalid type: null, expected a sequence")},
        // List of values (diagnostic events are read by their own command).
        {"corvex_logs_write", {{"events", {1, "x", {{"a", 1}}}}}, ""},
        {"corvex_logs_write",
         {{"events", json::object()}},
         invalid("events", "corvex_logs_write", "invalid type: map, expected a sequence")},
        // The print-preview record.
        {"open_print_preview_window", {{"payload", {{"html", "<p>"}}}}, ""},
        {"open_print_preview_window",
         {{"payload", {{"html", "<p>"}, {"shadowHtml", nullptr}, {"x", 1}}}},
         ""},
        {"open_print_preview_window",
         {{"payload", json::object()}},
         invalid("payload", "open_print_preview_window", "missing field `html`")},
        {"open_print_preview_window",
         {{"payload", {{"html", "<p>"}, {"shadowHtml", 3}}}},
         invalid("payload", "open_print_preview_window", "invalid type: integer `3`, expected a string")},
        {"open_print_preview_window",
         {{"payload", "<p>"}},
         invalid("payload", "open_print_preview_window",
                 "invalid type: string \"<p>\", expected struct PrintPreviewPayload")},
        // Commands without arguments ignore whatever comes.
        {"list_system_fonts", {{"anything", 1}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(argument_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

TEST(Dispatcher, LongStringsAreQuotedOnlyInPartInTypeErrors) {
    // The text is far longer than the 200 bytes allowed for the whole message, so the error can
    // pass only if the quoted value is cut. The second check looks for the mark of that cut, a
    // closing quote followed by three dots.
    const std::string long_text(10000, 'x');
    const std::string error = argument_error("list_recent", {{"limit", long_text}});
    EXPECT_LT(error.size(), 200u);
    EXPECT_NE(error.find("\"..., expected i64"), std::string::npos) << error;
}

TEST(Dispatcher, AnUnreadableArgumentTextNamesTheArgumentThatSpoilsIt) {
    // The parser's reasons for a lone high and a lone low surrogate. They are expected word for
    // word after the argument's frame.
    const std::string high = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    const std::string low = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
    struct Case {
        const char* command;
        const char* text; // the argument object's JSON text, as the page sends it
        std::string error;
    };
    const Case cases[] = {
        {"write_document", R"({"path":"/a","content":"x\ud800y"})",
         invalid("content", "write_document", high)},
        {"write_document", R"({"content":"\udc00","path":"/a"})", invalid("content", "write_document", low)},
        {"save_session", R"({"tabs":[["/a",true],["\ud83d",false]]})", invalid("tabs", "save_session", high)},
        // A fault outside every value is reported for the first argument asked for.
        {"read_document", R"({"path":"/a",})", invalid("path", "read_document", "")},
        // A well-formed pair is one character, and is taken.
        {"read_document", R"({"path":"/\ud83d\ude00.md"})", ""},
    };
    for (const auto& c : cases) {
        auto call = make_call(c.command, nullptr);
        // Either the decoded arguments or the fault is stored in the call, never both. With a
        // fault, args stays null, and the argument check has to report the fault rather than a
        // missing key.
        if (auto args = read_json_text(c.text))
            call.args = std::move(*args);
        else
            call.args_fault = std::move(args.error());
        const auto error = find_command(command_table(), c.command)->check_args(call).value_or("");
        // An expected text ending in ": " has no reason in it, as invalid("path", "read_document",
        // "") gives for the trailing comma. Such a row fixes only the beginning and asks that some
        // reason follow, which leaves the parser's own wording open.
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
            EXPECT_GT(error.size(), c.error.size()) << c.text << ": a reason is given";
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(Dispatcher, BytesPayloadIsRefusedForTheFirstKey) {
    auto call = make_call("write_document_base64", nullptr);
    // Marks the call as carrying raw bytes instead of an argument object. No key can be read from
    // it, so the error names the first one the command asks for.
    call.bytes_payload = true;
    const CommandEntry* entry = find_command(command_table(), call.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(
        entry->check_args(call),
        invalid("path", "write_document_base64",
                "command write_document_base64 expected a value for key path but the IPC call used a bytes "
                "payload"));
    // The same payload is accepted by a command that takes no arguments, since no key is ever
    // asked for.
    call.name = "list_system_fonts";
    EXPECT_EQ(find_command(command_table(), call.name)->check_args(call), std::nullopt);
}

TEST(Dispatcher, ArgumentErrorsAreAnsweredAsPlainTextFromTasksToo) {
    AppState state;
    // With a broker in place, the answer for a missing PathBroker cannot be mistaken for the
    // argument error under test.
    state.broker = std::make_unique<PathBroker>();
    for (const char* name : {"revoke_path", "read_document", "list_sibling_images"}) {
        AnswerProbe probe;
        ASSERT_TRUE(dispatch_command(state, make_call(name, json::object()), probe.responder));
        ASSERT_TRUE(probe.wait()) << name;
        EXPECT_FALSE(probe.answer->ok);
        // The answer is a bare string even for revoke_path, whose other refusals are records with
        // a code and a message. Argument errors do not follow the command's own rejection form.
        EXPECT_EQ(probe.answer->value, json(missing("path", name)));
    }
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownOnesAreLeftToTheShell) {
    AppState state;
    for (const char* name : {"Revoke_path", "REVOKE_PATH", " revoke_path", "revoke_path ", "", "revoke-path",
                             "minimize", "Command"}) {
        AnswerProbe probe;
        // False means the name is not in the table. The responder must still be unanswered then,
        // so that the caller can pass the call on and have it answered elsewhere. Case, spaces and
        // hyphens all count: nothing is trimmed or folded.
        EXPECT_FALSE(dispatch_command(state, make_call(name, {{"path", "/x"}}), probe.responder)) << name;
        EXPECT_FALSE(probe.responder.answered()) << name;
    }
}

TEST(Dispatcher, TableNamesAreDistinctAndAliasPairsAgree) {
    std::set<std::string_view> names;
    // insert() reports false in `second` for a name already in the set, which makes a duplicate
    // fail with its name. A duplicate would leave one of the two entries out of reach of a lookup
    // by name.
    for (const auto& entry : command_table())
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    for (auto [a, b] : {std::pair{"collect_diagnostics", "corvex_logs_collect"},
                        std::pair{"clear_diagnostic_logs", "corvex_logs_clear"}}) {
        const CommandEntry* x = find_command(command_table(), a);
        const CommandEntry* y = find_command(command_table(), b);
        ASSERT_TRUE(x && y);
        // Both names of a pair must run in the same way and reject in the same form, or callers
        // would see a difference depending on the name they use.
        EXPECT_EQ(x->runs, y->runs);
        EXPECT_EQ(x->rejects, y->rejects);
    }
}

TEST(Dispatcher, WindowsOtherThanMainCallOnlyWhatTheyNeed) {
    AppState state;
    state.broker = std::make_unique<PathBroker>();
    struct Case {
        const char* window;
        const char* command;
        json args;
        bool allowed;
        json refusal;
    };
    // A refusal takes the rejection form of the command: revoke_path and read_document give a
    // record with code "other", while corvex_logs_clear gives plain text. Both the preview window
    // and an unknown one are refused, and an empty window name is not taken for main.
    const std::vector<Case> cases = {
        {"print-preview",
         "revoke_path",
         {{"path", "/x"}},
         false,
         {{"code", "other"}, {"message", "command revoke_path is not allowed from window print-preview"}}},
        {"print-preview", "corvex_logs_clear", json::object(), false,
         "command corvex_logs_clear is not allowed from window print-preview"},
        {"print-preview", "take_print_preview_payload", json::object(), true, nullptr},
        {"print-preview", "corvex_logs_write", {{"events", json::array()}}, true, nullptr},
        {"print-preview",
         "read_document",
         {{"path", "/x"}},
         false,
         {{"code", "other"}, {"message", "command read_document is not allowed from window print-preview"}}},
        {"print-preview",
         "open_print_preview_window",
         {{"payload", {{"html", "x"}}}},
         false,
         "command open_print_preview_window is not allowed from window print-preview"},
        {"stranger",
         "corvex_logs_write",
         {{"events", json::array()}},
         false,
         "command corvex_logs_write is not allowed from window stranger"},
        {"", "list_system_fonts", json::object(), false,
         "command list_system_fonts is not allowed from window "},
        {"main", "revoke_path", {{"path", "/x"}}, true, nullptr},
    };
    for (const auto& c : cases) {
        AnswerProbe probe;
        // Dispatch returns true for a refused call too, because the name is known and the refusal
        // itself is the answer.
        ASSERT_TRUE(dispatch_command(state, make_call(c.command, c.args, c.window), probe.responder));
        ASSERT_TRUE(probe.wait());
        if (c.allowed) {
            // An allowed command may still fail, as the state holds nothing but a broker. So only
            // the absence of the window refusal is checked, not success.
            EXPECT_EQ(probe.answer->value.dump().find("not allowed"), std::string::npos)
                << c.window << " " << c.command << ": " << probe.answer->value.dump();
        } else {
            EXPECT_FALSE(probe.answer->ok);
            EXPECT_EQ(probe.answer->value, c.refusal) << c.window << " " << c.command;
        }
    }
}

TEST(Dispatcher, ThePreviewWindowCallsOnlyWhatPrintingNeeds) {
    // The full set of commands the preview window may call. The loop walks the whole real table,
    // so a command newly opened to that window fails here until it is added to this set.
    const std::set<std::string_view> preview = {"take_print_preview_payload", "print_current_webview",
                                                "corvex_logs_write"};
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(window_may_call("main", entry.name)) << entry.name;
        EXPECT_EQ(window_may_call("print-preview", entry.name), preview.contains(entry.name)) << entry.name;
        // Window names must match exactly; sharing the prefix "print-preview" gives no rights.
        EXPECT_FALSE(window_may_call("print-preview-2", entry.name)) << entry.name;
    }
}

TEST(Dispatcher, WindowCommandsAnswerNullAndChangeNothing) {
    // A default state is enough, with no broker or upload store, so these commands must also
    // answer when nothing has been registered.
    AppState state;
    struct Case {
        const char* command;
        json args;
    };
    // Twice each: the second request finds the tools open, or the sidebar as the first left it.
    const Case cases[] = {{"open_devtools", nullptr},
                          {"open_devtools", nullptr},
                          {"set_window_collapsed", {{"collapsed", true}}},
                          {"set_window_collapsed", {{"collapsed", false}}}};
    for (const auto& c : cases) {
        AnswerProbe probe;
        ASSERT_TRUE(dispatch_command(state, make_call(c.command, c.args), probe.responder)) << c.command;
        ASSERT_TRUE(probe.wait()) << c.command;
        EXPECT_TRUE(probe.answer->ok) << c.command;
        EXPECT_EQ(probe.answer->value, json(nullptr)) << c.command;
    }
}

TEST(Dispatcher, RevokePathWithdrawsTheGrant) {
    quillet::test::TempEnv env;
    // The folder is resolved first, so a symlink in the temporary path cannot make the name that
    // is granted differ from the real one.
    const auto file = std::filesystem::canonical(env.work()) / "doc.md";
    quillet::test::write_file(file, "x");
    AppState state;
    state.broker = std::make_unique<PathBroker>();
    // The grant has to succeed first; otherwise the refusal checked after the revoke would prove
    // nothing.
    ASSERT_TRUE(grant_existing_file(*state.broker, file.native()));

    AnswerProbe probe;
    ASSERT_TRUE(
        dispatch_command(state, make_call("revoke_path", {{"path", file.native()}}), probe.responder));
    EXPECT_TRUE(probe.wait());
    EXPECT_TRUE(probe.answer->ok);
    EXPECT_EQ(probe.answer->value, nullptr);
    EXPECT_EQ(require_authorized(*state.broker, file.native()),
              std::unexpected(std::string(kPathNotAuthorizedOpen)));

    // A failed lock is the record with the broker's text.
    EXPECT_FALSE(state.broker->allowed.with([](auto&) { throw std::runtime_error("boom"); }));
    // The exception thrown under the lock leaves the broker poisoned for later users, so this step
    // must stay last in the test. Revoking now fails inside the command, and the failure comes as
    // a record, unlike an argument error.
    AnswerProbe poisoned;
    ASSERT_TRUE(
        dispatch_command(state, make_call("revoke_path", {{"path", file.native()}}), poisoned.responder));
    EXPECT_TRUE(poisoned.wait());
    EXPECT_EQ(poisoned.answer->value, json({{"code", "other"}, {"message", "path broker lock poisoned"}}));
}

TEST(Dispatcher, MissingStateIsAnsweredNotDereferenced) {
    AppState state; // no broker registered
    AnswerProbe probe;
    ASSERT_TRUE(dispatch_command(state, make_call("revoke_path", {{"path", "/x"}}), probe.responder));
    ASSERT_TRUE(probe.wait());
    // The arguments here are valid, so the answer is about the state alone. It is plain text
    // although revoke_path otherwise rejects with a record.
    EXPECT_EQ(probe.answer->value, json("managed state PathBroker is not registered"));
}

// ---- running and answering, over a table of test rows ----------------------------------------------

namespace {

// Holds task bodies back until the test opens it. The future is shared so that several bodies can
// wait on it. `open` must stay declared before `opened`, whose initializer uses it, and it can be
// set only once.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

// Returns a plain text error from a command declared to reject with records. The dispatcher has to
// derive the code from the text: "path is not authorized: /p" becomes a record with code
// "broker_denied".
std::expected<std::string, std::string> fails_with_text(std::string path) {
    return std::unexpected("path is not authorized: " + path);
}

} // namespace

TEST(Dispatcher, AnAtOnceCommandIsAnsweredWhileALongTaskRuns) {
    AppState state;
    // Shared ownership lets the bodies in the table keep the gate alive for as long as they exist.
    auto gate = std::make_shared<Gate>();
    std::thread::id task_thread;
    std::thread::id blocking_thread;
    const std::vector<CommandEntry> table = {
        command<Rejects::never>("slow", Runs::task,
                                [gate, &task_thread] {
                                    // Written before the body blocks and read by the test only
                                    // after the answer has arrived, so the plain variable needs no
                                    // lock of its own.
                                    task_thread = std::this_thread::get_id();
                                    gate->opened.wait();
                                    return std::string("slow done");
                                }),
        command<Rejects::never>("slow_file", Runs::task_blocking,
                                [gate, &blocking_thread] {
                                    blocking_thread = std::this_thread::get_id();
                                    gate->opened.wait();
                                    return 7;
                                }),
        command<Rejects::never>(
            "quick", Runs::at_once, [](bool flag) { return !flag; }, arg::boolean{"flag"}),
    };

    AnswerProbe slow;
    AnswerProbe slow_file;
    AnswerProbe quick;
    // Both long commands are started before the quick one, and neither can finish until the gate
    // opens. If either body ran on the calling thread, its dispatch would never return.
    ASSERT_TRUE(dispatch_from(table, state, make_call("slow", nullptr), slow.responder));
    ASSERT_TRUE(dispatch_from(table, state, make_call("slow_file", nullptr), slow_file.responder));
    ASSERT_TRUE(dispatch_from(table, state, make_call("quick", {{"flag", false}}), quick.responder));
    ASSERT_TRUE(quick.wait());
    EXPECT_EQ(quick.answer->value, true);
    // These must be checked before the gate opens, since afterwards either answer may arrive at
    // any moment.
    EXPECT_FALSE(slow.delivered());
    EXPECT_FALSE(slow_file.delivered());

    gate->open.set_value();
    ASSERT_TRUE(slow.wait() && slow_file.wait());
    EXPECT_EQ(slow.answer->value, "slow done");
    EXPECT_EQ(slow_file.answer->value, 7);
    // Neither long body may run on the calling thread, and a blocking task must get a different
    // thread from an ordinary one.
    EXPECT_NE(task_thread, std::this_thread::get_id());
    EXPECT_NE(blocking_thread, std::this_thread::get_id());
    EXPECT_NE(blocking_thread, task_thread);
}

TEST(Dispatcher, EveryCallIsAnsweredOnceWhateverTheBodyDoes) {
    AppState state;
    auto throws = [](std::string) -> std::expected<int, std::string> { throw std::runtime_error("boom"); };
    // Throws an int, which has no what() to quote. The answer therefore ends at "command never_now
    // failed", while a runtime_error adds ": boom". It also shows that a command declared never to
    // reject still answers when its body throws.
    auto throws_never = [](std::string) -> int { throw 42; };
    const arg::text path{"path"};
    const std::vector<CommandEntry> table = {
        command<Rejects::record>("record_now", Runs::at_once, throws, path),
        command<Rejects::record>("record_task", Runs::task, throws, path),
        command<Rejects::text>("text_blocking", Runs::task_blocking, throws, path),
        command<Rejects::never>("never_now", Runs::at_once, throws_never, path),
        command<Rejects::record>("classified", Runs::task, fails_with_text, path),
        command<Rejects::record>(
            "record_error", Runs::at_once,
            [](std::string) -> std::expected<void, CommandError> {
                // An error that is already a CommandError must keep its own code, "persistence",
                // instead of being classified from its text.
                return std::unexpected(persistence_command_error("disk full"));
            },
            path),
        command<Rejects::text>(
            "empty_ok", Runs::task_blocking,
            [](std::string) -> std::expected<std::optional<std::string>, std::string> {
                // An empty optional is a success and is answered with null; it must not be taken
                // for a failure.
                return std::nullopt;
            },
            path),
    };
    struct Case {
        const char* name;
        bool ok;
        json value;
    };
    const std::vector<Case> cases = {
        {"record_now", false, {{"code", "other"}, {"message", "command record_now failed: boom"}}},
        {"record_task", false, {{"code", "other"}, {"message", "command record_task failed: boom"}}},
        {"text_blocking", false, "command text_blocking failed: boom"},
        {"never_now", false, "command never_now failed"},
        {"classified", false, {{"code", "broker_denied"}, {"message", "path is not authorized: /p"}}},
        {"record_error", false, {{"code", "persistence"}, {"message", "disk full"}}},
        {"empty_ok", true, nullptr},
    };
    std::vector<AnswerProbe> probes(cases.size());
    // All calls are sent before the first wait, so answers from tasks and from at-once bodies can
    // overlap and each must still reach its own probe.
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(
            dispatch_from(table, state, make_call(cases[i].name, {{"path", "/p"}}), probes[i].responder));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(probes[i].wait()) << cases[i].name;
        EXPECT_EQ(probes[i].answer->ok, cases[i].ok) << cases[i].name;
        EXPECT_EQ(probes[i].answer->value, cases[i].value) << cases[i].name;
    }
    // A second delivery could still be queued on the main context after the first one has ended
    // the wait. Draining the context lets it land before the deliveries are counted.
    quillet::test::pump_main_context();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(probes[i].answer->deliveries, 1) << cases[i].name;
}

TEST(Dispatcher, AnswersKeepMemberOrderWhenTheBodyAsks) {
    AppState state;
    const std::vector<CommandEntry> table = {
        command<Rejects::never>("ordered", Runs::at_once,
                                [] {
                                    // Plain nlohmann::json sorts its keys, which would put
                                    // "content" before "path". The ordered type keeps them as
                                    // inserted, and the dispatcher must not convert it on the way
                                    // out.
                                    nlohmann::ordered_json out;
                                    out["path"] = "/p";
                                    out["content"] = "x";
                                    return out;
                                }),
        command<Rejects::record>(
            "raw", Runs::task,
            []() -> std::expected<JsonText, CommandError> { return JsonText{R"({"z":1,"a":[true]})"}; }),
    };
    AnswerProbe ordered;
    AnswerProbe raw;
    ASSERT_TRUE(dispatch_from(table, state, make_call("ordered", nullptr), ordered.responder));
    ASSERT_TRUE(dispatch_from(table, state, make_call("raw", nullptr), raw.responder));
    ASSERT_TRUE(ordered.wait() && raw.wait());
    // The answer's text is compared rather than its value, because equality of plain JSON objects
    // ignores member order. The raw answer must also come out as written, with "z" ahead of "a".
    EXPECT_EQ(ordered.answer->text, R"({"path":"/p","content":"x"})");
    EXPECT_EQ(raw.answer->text, R"({"z":1,"a":[true]})");
}

TEST(Dispatcher, AnUploadReferenceCountsOnlyWhereTheCommandTakesTextOrBytes) {
    // A member the command reads as a boolean is read as it stands: an upload reference there is the
    // wrong type, refused in the argument error's own words, and never looked up.
    AppState state;
    // An upload store is registered, so a lookup would be possible; the refusal cannot come from
    // the store being absent.
    state.uploads = std::make_unique<UploadStore>();
    AnswerProbe probe;
    ASSERT_TRUE(dispatch_command(
        state, make_call("set_window_collapsed", {{"collapsed", {{"upload", std::string(300, 'z')}}}}),
        probe.responder));
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.answer->ok);
    EXPECT_EQ(probe.answer->value,
              invalid("collapsed", "set_window_collapsed", "invalid type: map, expected a boolean"));
}

TEST(Dispatcher, AnOversizedArgumentTextIsRefusedByItsLengthUndecoded) {
    AppState state;
    struct Case {
        const char* command;
        std::size_t size;
        bool refused;
    };
    // Not JSON at all: a text that were decoded would be refused as unreadable instead.
    const Case cases[] = {
        {"settings_set", kAtOnceArgsTextLimit + 1, true},
        {"begin_upload", kAtOnceArgsTextLimit * 3, true},
        {"set_window_collapsed", kAtOnceArgsTextLimit + 1, true},
        {"settings_set", 1024, false},
    };
    for (const auto& c : cases) {
        platform::IpcCall call = make_call(c.command, nullptr);
        // A run of '[' is never complete JSON, so each row fails one way or another. The wording
        // of the failure is what shows whether the text was decoded.
        call.args_text = std::make_shared<const std::string>(std::string(c.size, '['));
        AnswerProbe probe;
        ASSERT_TRUE(dispatch_command(state, call, probe.responder)) << c.command;
        ASSERT_TRUE(probe.wait()) << c.command;
        EXPECT_FALSE(probe.answer->ok) << c.command;
        // A plain text rejection is read from the value, which has no JSON escaping. A record is
        // searched in its serialized form, so the check works for both forms.
        const std::string text = probe.answer->value.is_string() ? probe.answer->value.get<std::string>()
                                                                  : probe.answer->text;
        // The message gives the real length: the 1024-byte row must not contain "the argument text
        // is 1024 bytes", because it is under the limit and fails as unreadable instead.
        EXPECT_EQ(text.find("the argument text is " + std::to_string(c.size) + " bytes") != std::string::npos,
                  c.refused)
            << c.command << ": " << text.substr(0, 200);
    }
    // The limit depends on how the command runs, so moving a command from at-once to a task also
    // changes how much argument text it accepts.
    EXPECT_EQ(args_text_limit(Runs::at_once), kAtOnceArgsTextLimit);
    EXPECT_EQ(args_text_limit(Runs::task_blocking), kTaskArgsTextLimit);
    // Tasks check the same way, on their worker, against their own limit.
    platform::IpcCall big = make_call("write_document", nullptr);
    big.args_text = std::make_shared<const std::string>(std::string(64, ' '));
    // The limit is inclusive: 64 bytes pass a limit of 64 and are refused at 63. The text is only
    // spaces, so the decision rests on length and not on content.
    EXPECT_FALSE(refuse_oversized_args(big, 64));
    EXPECT_TRUE(refuse_oversized_args(big, 63));
}
