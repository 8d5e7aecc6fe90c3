#pragma once
// The two commands that act on the calling window.

#include "commands/command_entry.h"
#include "state/app_state.h"

namespace quillet {

// Opens the developer tools of the calling window's browser view, when this build has them.
void open_devtools(const Caller& caller);

// The page draws its own caption buttons on this platform, so whether its sidebar is collapsed changes
// nothing here; the command takes its argument and answers.
void set_window_collapsed(TrafficLightState& state, const Caller& caller, bool collapsed);

} // namespace quillet
