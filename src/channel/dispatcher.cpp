/*
 * Routes an IPC call to its entry in a command table and checks that the calling window may use it
 * before the command's own code runs. dispatch_from finds the entry, checks the window and chooses
 * the thread; start then prepares the arguments and runs or queues the body. Refusals are answered
 * through the responder, so a false result means only that the name is not in the table.
 */
#include "channel/dispatcher.h"

#include <exception>
#include <utility>

#include "base/utf8.h"
#include "channel/runtime.h"

namespace quillet {

namespace {

using platform::IpcCall;
using platform::Responder;

// Takes the arguments and state, then runs the body here or hands it to the blocking pool.
void start(AppState& state, const CommandEntry& entry, const IpcCall& call, const Responder& responder) {
    try {
        // Preparing comes before the hand-over, so bad arguments are answered without taking a
        // blocking thread. The catch blocks below cover this step, a failing submit and a body run
        // here; a body on the blocking pool throws into that pool's own handler.
        auto prepared = entry.prepare(state, call, responder);
        if (!prepared) {
            // The shell's own form: always a plain text, whatever the command's form.
            responder.reject(std::move(prepared.error()));
            return;
        }
        if (entry.runs == Runs::task_blocking)
            state.runtime->blocking.submit(std::move(*prepared));
        else
            (*prepared)();
    } catch (const std::exception& e) {
        reject_in_form(entry.rejects, responder,
                       "command " + std::string(entry.name) + " failed: " + e.what());
    } catch (...) {
        reject_in_form(entry.rejects, responder, "command " + std::string(entry.name) + " failed");
    }
}

} // namespace

void reject_in_form(Rejects form, const Responder& responder, std::string text) {
    if (form == Rejects::record)
        responder.reject(serialize_command_error(command_error_from_message(std::move(text))));
    else
        responder.reject(nlohmann::json(utf8_safe(std::move(text))));
}

bool window_may_call(std::string_view window_label, std::string_view command) {
    if (window_label == "main")
        return true;
    // The preview window gets a fixed list, and a label not named here gets nothing.
    if (window_label == "print-preview")
        return command == "take_print_preview_payload" || command == "print_current_webview" ||
               command == "corvex_logs_write";
    return false;
}

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

bool dispatch_from(std::span<const CommandEntry> table, AppState& state, const IpcCall& call,
                   const Responder& responder) {
    const CommandEntry* entry = find_command(table, call.name);
    if (entry == nullptr)
        return false;
    if (!window_may_call(call.window_label, entry->name)) {
        reject_in_form(entry->rejects, responder,
                       "command " + call.name + " is not allowed from window " + call.window_label);
        return true;
    }
    // These commands run on the calling thread and so work without a runtime.
    if (entry->runs == Runs::at_once) {
        start(state, *entry, call, responder);
        return true;
    }
    if (!state.runtime) {
        reject_in_form(entry->rejects, responder, "command " + call.name + " cannot start: no task runtime");
        return true;
    }
    // The job may outlive this call, so it copies the call and responder; state and the table
    // behind entry are only referred to and must last until it has run. Submitting can throw when
    // a thread cannot be started.
    try {
        state.runtime->workers.submit(
            [&state, entry, call, responder] { start(state, *entry, call, responder); });
    } catch (const std::exception& e) {
        reject_in_form(entry->rejects, responder, "command " + call.name + " cannot start: " + e.what());
    }
    return true;
}

bool dispatch_command(AppState& state, const IpcCall& call, const Responder& responder) {
    return dispatch_from(command_table(), state, call, responder);
}

} // namespace quillet
