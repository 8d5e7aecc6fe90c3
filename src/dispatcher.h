#pragma once
// The one entry point of the host channel: finds a command by name, takes its arguments and state,
// and answers (at once, or from a task).

#include "app_state.h"
#include "platform/ipc.h"

namespace quillet {

// Answers true for every known command name (it has answered, or started the task that will answer,
// before it returns) and false for any other name, leaving the call untouched.
bool dispatch_command(AppState& state, const platform::IpcCall& call, const platform::Responder& responder);

} // namespace quillet
