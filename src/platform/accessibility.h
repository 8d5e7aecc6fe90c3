#pragma once
// The accessibility bus, settled before the toolkit starts. GTK's accessibility bridge and the browser
// engine each ask the session bus for the accessibility bus's address with a blocking call of their own,
// so a session whose accessibility bus does not answer (its launcher hangs or starts slowly) would hold
// the window back for the D-Bus timeout, twice. The program asks once, in the background while the rest
// of start-up runs and with a short limit, and passes the answer on through the environment variable
// both read before asking.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace quillet::platform {

enum class AccessibilityPlan {
    given,   // AT_SPI_BUS_ADDRESS names the bus: nothing to ask
    off,     // NO_AT_BRIDGE=1 or GTK_A11Y=none: nothing may talk to the bus
    look_up, // ask the session bus where the accessibility bus is
};

// What the environment (read through `env`, getenv's shape) already decides.
AccessibilityPlan accessibility_plan(const std::function<const char*(const char*)>& env);

// Asks the session bus at `bus_address` (empty: the process's session bus) for the accessibility bus's
// address, waiting at most `limit`. Nothing when there is no session bus, no accessibility bus, or no
// answer in time.
std::optional<std::string> look_up_accessibility_bus(const std::string& bus_address,
                                                     std::chrono::milliseconds limit);

// A lookup under way; owned by start-up, which settles it before the toolkit starts.
struct AccessibilityLookup {
    AccessibilityPlan plan = AccessibilityPlan::given;
    std::future<std::optional<std::string>> address; // valid only when the plan is look_up
};

// Starts the lookup the environment calls for, on a thread of its own that ends within `limit`.
AccessibilityLookup start_accessibility_lookup(std::chrono::milliseconds limit);

// Waits for the lookup and sets the environment: the bus's address when it answered; otherwise, or
// when accessibility is off, an address that fails at once, and no address for the web processes, so
// that neither GTK nor the engine waits on the bus this run. Call on the main thread before the toolkit
// starts.
void settle_accessibility(AccessibilityLookup& lookup);

} // namespace quillet::platform
