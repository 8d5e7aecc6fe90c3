/*
 * Each report of window activity either resumes the view at once or starts a timer that may
 * suspend it later. The timer carries the generation it was started with, and
 * suspend_if_still_idle compares that with the shared counter before it looks at the window again.
 * Everything outside the counter goes through IdleShell, so the same decisions run over real
 * windows or substitutes.
 */
#include "startup/webview_idle.h"

#include <cstdio>

#include "platform/main_thread.h"

namespace quillet {

void on_window_activity(const std::string& label, WebviewIdleState& state, const IdleShell& shell) {
    // A failed query counts as not minimised, respectively visible.
    const bool minimized = shell.is_minimized(label).value_or(false);
    const bool visible = shell.is_visible(label).value_or(true);
    if (!minimized && visible) {
        resume_webview_now(label, state, shell);
        return;
    }
    // If one trigger yields 4 and the next 5, the timer holding 4 finds 5 and does nothing, so the
    // delay counts from the latest trigger.
    const unsigned long long generation = ++state.generation;
    // The label and generation are copied, but `state` and `shell` are held by reference and must
    // outlive the delay.
    shell.after(kIdleSuspendDelay, [label, generation, &state, &shell] {
        suspend_if_still_idle(label, generation, state, shell);
    });
}

void resume_webview_now(const std::string& label, WebviewIdleState& state, const IdleShell& shell) {
    // Advancing the counter without starting a timer is what cancels the pending suspensions,
    // whichever window they were for.
    ++state.generation;
    // The query serves only as a test that the window still exists; its answer is not used.
    if (shell.is_minimized(label).has_value())
        shell.resume(label);
}

void suspend_if_still_idle(const std::string& label, unsigned long long generation, WebviewIdleState& state,
                           const IdleShell& shell) {
    if (state.generation.load() != generation)
        return; // a newer trigger supersedes this one
    const auto minimized = shell.is_minimized(label);
    if (!minimized.has_value())
        return; // the window is gone
    // A failed query counts as not minimised, respectively not hidden.
    const bool hidden = !shell.is_visible(label).value_or(true);
    // A matching generation is not enough: a window that is in sight when the timer fires keeps
    // its view running.
    if (!*minimized && !hidden)
        return;
    const platform::SuspendOutcome outcome = shell.try_suspend(label);
    if (outcome.error)
        shell.write_stderr("Quillet: WebView2 TrySuspend failed: " + *outcome.error + "\n");
    else if (!outcome.suspended)
        shell.write_stderr("Quillet: WebView2 declined idle suspension\n");
}

const IdleShell& desktop_idle_shell() {
    // Built on the first call and kept until the program exits, so pending timers can hold a
    // reference to it.
    static const IdleShell shell = [] {
        IdleShell s;
        s.is_minimized = [](const std::string& label) -> std::optional<bool> {
            const auto id = platform::window_by_label(label);
            return id ? platform::window_is_minimized(*id) : std::nullopt;
        };
        s.is_visible = [](const std::string& label) -> std::optional<bool> {
            const auto id = platform::window_by_label(label);
            return id ? platform::window_is_visible(*id) : std::nullopt;
        };
        s.try_suspend = [](const std::string& label) {
            const auto id = platform::window_by_label(label);
            return id ? platform::window_try_suspend(*id) : platform::SuspendOutcome{};
        };
        s.resume = [](const std::string& label) {
            if (const auto id = platform::window_by_label(label))
                platform::window_resume(*id);
        };
        s.after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
            platform::post_to_main_after(delay, std::move(fn));
        };
        s.write_stderr = [](const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); };
        return s;
    }();
    return shell;
}

} // namespace quillet
