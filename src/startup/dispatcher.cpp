#include "startup/dispatcher.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "channel/runtime.h"
#include "channel/uploads.h"

namespace quillet {

namespace {

using platform::IpcCall;
using platform::Responder;

// Decodes the arguments where the body is about to run and swaps the members that came as uploads for
// their bytes. Answers the rejection text when an upload cannot be had.
std::optional<std::string> settle_args(AppState& state, const CommandEntry& entry, IpcCall& call) {
    platform::decode_call_args(call);
    if (!call.args.is_object())
        return std::nullopt;
    for (auto& [key, member] : call.args.items()) {
        if (std::find(entry.upload_keys.begin(), entry.upload_keys.end(), key) == entry.upload_keys.end())
            continue;
        const auto token = upload_reference(member);
        if (!token)
            continue;
        if (!state.uploads)
            return "the content of `" + key + "` for command `" + call.name + "` cannot be received here";
        auto body = state.uploads->take(*token);
        if (!body)
            return "the content of `" + key + "` for command `" + call.name + "`: " + body.error();
        if (body->pieces)
            call.upload_pieces.insert_or_assign(key, std::move(body->pieces));
        else
            call.uploads.insert_or_assign(key, std::move(body->bytes));
    }
    return std::nullopt;
}

// Takes the arguments and state, then runs the body here or hands it to the blocking pool.
void start(AppState& state, const CommandEntry& entry, IpcCall call, const Responder& responder) {
    try {
        // A text too long for the command is refused by its length: decoding it would already cost what
        // the limit is there to spare.
        if (auto oversized = refuse_oversized_args(call, args_text_limit(entry.runs))) {
            responder.reject(nlohmann::json(std::move(*oversized)));
            return;
        }
        if (auto refused = settle_args(state, entry, call)) {
            reject_in_form(entry.rejects, responder, std::move(*refused));
            return;
        }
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

std::size_t args_text_limit(Runs runs) {
    return runs == Runs::at_once ? kAtOnceArgsTextLimit : kTaskArgsTextLimit;
}

std::optional<std::string> refuse_oversized_args(const IpcCall& call, std::size_t limit) {
    if (!call.args_text || call.args_text->size() <= limit)
        return std::nullopt;
    return utf8_safe("invalid args for command `" + utf8_cut(call.name, kEchoedTextLimit) + "`: the argument text is " +
                     std::to_string(call.args_text->size()) + " bytes, more than the " + std::to_string(limit) +
                     " this command takes");
}

bool window_may_call(std::string_view window_label, std::string_view command) {
    if (window_label == "main")
        return true;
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
    if (entry->runs == Runs::at_once) {
        start(state, *entry, call, responder);
        return true;
    }
    if (!state.runtime) {
        reject_in_form(entry->rejects, responder, "command " + call.name + " cannot start: no task runtime");
        return true;
    }
    try {
        // The ordered lane takes its calls straight from here, so they run in the order they came.
        auto& pool = entry->runs == Runs::task_ordered ? state.runtime->ordered : state.runtime->workers;
        pool.submit([&state, entry, call, responder] { start(state, *entry, call, responder); });
    } catch (const std::exception& e) {
        reject_in_form(entry->rejects, responder, "command " + call.name + " cannot start: " + e.what());
    }
    return true;
}

bool dispatch_command(AppState& state, const IpcCall& call, const Responder& responder) {
    return dispatch_from(command_table(), state, call, responder);
}

} // namespace quillet
