/*
 * Passes the developer-tools request to the platform shell; collapsing the sidebar changes
 * nothing.
 */
#include "commands/window_commands.h"

#include "platform/shell.h"

namespace quillet {

void open_devtools(const Caller& caller) {
    platform::window_open_devtools(caller.window);
}

void set_window_collapsed(TrafficLightState&, const Caller&, bool) {}

} // namespace quillet
