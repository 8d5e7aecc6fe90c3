/*
 * Drives the default GLib main context from the calling thread so that asynchronous answers can
 * arrive in tests, and builds the calls.
 */
#include "support/answers.h"

#include <chrono>
#include <thread>

#include <glib.h>

namespace quillet::test {

void pump_main_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool AnswerProbe::wait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!delivered()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // An iteration that does not block lets the ten-second deadline be checked even when no
        // event comes.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::yield();
    }
    return true;
}

platform::IpcCall make_call(std::string name, nlohmann::json args, std::string window) {
    platform::IpcCall call;
    call.window_label = std::move(window);
    call.name = std::move(name);
    call.args = std::move(args);
    return call;
}

} // namespace quillet::test
