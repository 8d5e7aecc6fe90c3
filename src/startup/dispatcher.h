#pragma once
// The one entry point of the host channel: finds a command by name, takes its arguments and state,
// and answers (at once, or from a task).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_entry.h"
#include "platform/ipc.h"
#include "state/app_state.h"

namespace quillet {

// Answers true for every known command name (it has answered, or started the task that will answer,
// before it returns) and false for any other name, leaving the call untouched. Names match exactly.
// Call on the main thread.
bool dispatch_command(AppState& state, const platform::IpcCall& call, const platform::Responder& responder);

// The same over any table; the rows must outlive every task they start.
bool dispatch_from(std::span<const CommandEntry> table, AppState& state, const platform::IpcCall& call,
                   const platform::Responder& responder);

// Every command the page may call, one row each (the two alias pairs included).
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Whether a window may call a command: "main" calls every one, "print-preview" only what its page
// needs, every other window none.
bool window_may_call(std::string_view window_label, std::string_view command);

} // namespace quillet
