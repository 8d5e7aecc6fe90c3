// A barrage of host calls, large and malformed, through the channel's own handling of script values
// and the dispatcher, as the app page's calls reach the host: any bytes become a call's text in a
// script value, whose text is copied out and the value let go at once; the engine's context of the
// calls is dropped and made anew now and then while calls are still unanswered (the engine does so
// after a pause); each call is dispatched over a table with one row per way a command runs and
// rejects, over every kind of argument, and answered from the main thread or from workers. Checked
// beyond "no sanitizer report": every call is answered exactly once, on the main thread, with a reply
// built in the host's own context that reads back as {"ok": <bool>, "value": <JSON>}, and the engine
// is never touched off the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "channel/runtime.h"
#include "commands/command_entry.h"
#include "fuzz_support.h"
#include "platform/channel_reply.h"
#include "platform/ipc.h"
#include "platform/main_thread.h"
#include "startup/dispatcher.h"
#include "state/app_state.h"
#include "state/app_state_members.h"

namespace quillet {

// No page here to hear the host's events (the watcher's, which never starts).
void platform::emit_event(const std::string&, const nlohmann::json&) {}

// The target's own table, in place of the program's: the dispatcher and the channel are under test,
// not the bodies.
std::span<const CommandEntry> command_table() {
    using R = Rejects;
    static const std::vector<CommandEntry> table = {
        command<R::never>("echo", Runs::at_once, [](const std::string& v) { return v; }, arg::text{"value"}),
        command<R::never>("collapsed", Runs::at_once, [](bool b) { return b; }, arg::boolean{"collapsed"}),
        command<R::text>("begin_upload", Runs::at_once, [](UploadStore& u) { return u.issue(); }, use::uploads),
        command<R::record>(
            "list", Runs::task,
            [](const std::vector<std::string>& paths,
               std::optional<std::int64_t> limit) -> std::expected<std::size_t, std::string> {
                if (limit && *limit < 0)
                    return std::unexpected(std::string("a negative limit"));
                return paths.size();
            },
            arg::text_list{"paths"}, arg::optional_integer{"limit"}),
        command<R::text>(
            "save", Runs::task_blocking,
            [](const std::string& content, const BinaryContent& bytes) -> std::expected<std::size_t, std::string> {
                return content.size() + bytes.data.size();
            },
            arg::text{"content"}, arg::binary{"bytes"}),
        command<R::text>(
            "session", Runs::task_ordered,
            [](const TabList& tabs) -> std::expected<nlohmann::json, std::string> {
                nlohmann::json out = nlohmann::json::array();
                for (const auto& [path, active] : tabs)
                    out.push_back({path, active});
                return out;
            },
            arg::tab_list{"tabs"}),
        command<R::record>(
            "throws", Runs::task,
            [](const std::optional<std::string>& why) -> std::expected<void, std::string> {
                throw std::runtime_error(why.value_or("thrown"));
            },
            arg::optional_text{"why"}),
        command<R::never>("events", Runs::at_once, [](const nlohmann::json& v) { return v.size(); },
                          arg::value_list{"events"}),
    };
    return table;
}

} // namespace quillet

namespace {

using namespace quillet;

struct Outcome {
    int answers = 0;
    bool well_formed = true;
    bool on_main = true;
};

constexpr const char* kNames[] = {"echo", "collapsed", "begin_upload", "list", "save", "session", "throws",
                                  "events", "unknown", "shell:window.show"};

JSCContext* g_message_context = nullptr; // the engine's context of calls, as the engine would hold it

// Reads a reply the way the page does: a text that is {"ok": <bool>, "value": ...}.
bool reply_reads_back(bool ok, const std::string& value_text) {
    JSCValue* v = platform::channel_reply::reply_value(ok, value_text);
    if (v == nullptr || !jsc_value_is_string(v)) {
        if (v != nullptr)
            g_object_unref(v);
        return false;
    }
    char* back = jsc_value_to_string(v);
    g_object_unref(v);
    if (back == nullptr)
        return false;
    const auto parsed = nlohmann::json::parse(back, nullptr, false);
    g_free(back);
    return parsed.is_object() && parsed.size() == 2 && parsed["ok"].is_boolean() && parsed["ok"] == ok &&
           parsed.contains("value");
}

// Makes the call text from the input: a name picked by the first byte, then the arguments; some
// inputs are blown up to a few megabytes, as one large member or as the whole argument text.
std::string call_text(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t head = size > 0 ? data[0] : 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    std::string text = std::string(kNames[head % std::size(kNames)]) + "\n";
    switch ((head >> 4) & 3) {
    case 0:
        text += rest;
        break;
    case 1: { // one large member, of the kind the command takes or of another
        std::string big;
        const std::size_t want = (256u << 10) * (1 + (head >> 6));
        while (!rest.empty() && big.size() < want)
            big += rest;
        const nlohmann::json members[] = {{{"value", big}},          {{"collapsed", big}}, {{"paths", {big, big}}},
                                          {{"content", big}, {"bytes", "aGk="}}, {{"tabs", {{big, true}}}},
                                          {{"why", big}},            {{"events", {big}}}};
        text += members[(head >> 6) % std::size(members)].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    case 2: // an upload reference where any member is
        text += nlohmann::json{{"value", {{"upload", std::string(rest)}}},
                               {"collapsed", {{"upload", std::string(rest)}}},
                               {"content", {{"upload", std::string(rest)}}}}
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    default: // an argument text past the main thread's limit, readable JSON or not
        text += "{\"value\":\"" + std::string(kAtOnceArgsTextLimit, 'x') + "\",\"rest\":";
        text += rest;
        break;
    }
    return text;
}

} // namespace

// The engine keeps allocations of its own for the life of the process (its threads' tables, its
// heap's bookkeeping); they are its, not the host's, and are not counted as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AppState* state = [] {
        platform::set_main_thread();
        return new AppState();
    }();
    if (g_message_context == nullptr)
        g_message_context = jsc_context_new();

    const std::string text = call_text(data, size);
    auto outcome = std::make_shared<Outcome>();
    // The call as a script value of the engine's context; its text is copied out and the value let go.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* message = jsc_value_new_string_from_bytes(g_message_context, bytes);
    g_bytes_unref(bytes);
    auto parts = platform::channel_reply::call_text_of(message);
    g_object_unref(message);
    // Now and then the engine drops its context and starts another while calls are unanswered.
    if (size > 1 && (data[1] & 7) == 0) {
        g_object_unref(g_message_context);
        g_message_context = jsc_context_new();
    }

    platform::Responder responder([outcome](bool ok, std::string value_text) {
        ++outcome->answers;
        outcome->on_main = outcome->on_main && platform::on_main_thread();
        outcome->well_formed = outcome->well_formed && reply_reads_back(ok, value_text);
    });
    if (!parts) {
        responder.reject("malformed host call");
    } else {
        platform::IpcCall call;
        call.window_label = "main";
        call.window = 1;
        call.name = std::move(parts->name);
        call.args_text = std::make_shared<const std::string>(std::move(parts->args));
        if (!dispatch_from(command_table(), *state, call, responder))
            responder.reject("Command not found");
    }
    responder = platform::Responder(); // the call holds its own copies now

    // Every call is answered, from the main loop where it came from a worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (outcome->answers == 0 && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // A late second answer would come from the loop too.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (outcome->answers != 1)
        fuzz::fail(outcome->answers == 0 ? "a call is answered" : "a call is answered once", input);
    if (!outcome->on_main)
        fuzz::fail("answers are delivered on the main thread", input);
    if (!outcome->well_formed)
        fuzz::fail("a reply reads back as {ok, value}", input);
    return 0;
}
