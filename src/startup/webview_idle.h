#pragma once
// Idle suspension: a window that has been minimised or hidden for a while does not need a running
// browser view. 45 seconds after a window was last seen going out of sight its view is asked to
// suspend, and it is resumed as soon as the window is seen again or gains the focus.
//
// Every trigger advances one generation shared by all windows; a pending suspension carries the
// generation its trigger produced and is carried out only if no trigger has come since. The wait is a
// timer of the main loop, and the window queries and the suspension itself run there too.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell.h"
#include "state/app_state.h"

namespace quillet {

inline constexpr std::chrono::seconds kIdleSuspendDelay{45};

// What idle suspension needs of the shell, by window label; the shell's own, or fakes under test.
struct IdleShell {
    // None when there is no window with the label (any more).
    std::function<std::optional<bool>(const std::string& label)> is_minimized;
    std::function<std::optional<bool>(const std::string& label)> is_visible;
    std::function<platform::SuspendOutcome(const std::string& label)> try_suspend;
    std::function<void(const std::string& label)> resume;
    // Runs `fn` on the main loop once `delay` has passed.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after;
    // One line on standard error, line break included.
    std::function<void(const std::string& line)> write_stderr;
};

// The window was resized or lost the focus: resume it when it is in sight, else start the wait.
void on_window_activity(const std::string& label, WebviewIdleState& state, const IdleShell& shell);
// The window gained the focus (or is in sight again): cancel every pending suspension and resume it.
void resume_webview_now(const std::string& label, WebviewIdleState& state, const IdleShell& shell);
// The wait of generation `generation` is over.
void suspend_if_still_idle(const std::string& label, unsigned long long generation, WebviewIdleState& state,
                           const IdleShell& shell);

// The shell's own windows, timers and standard error.
const IdleShell& desktop_idle_shell();

} // namespace quillet
