#include "platform/main_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include <glib.h>

namespace quillet::platform {

namespace {
std::thread::id g_main_thread;
// Tasks queued by post_to_main that have not begun to run.
std::atomic<long> g_queued{0};

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quillet: task on the main thread failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Quillet: task on the main thread failed\n");
    }
    delete fn;
    return G_SOURCE_REMOVE;
}

// Counted out before it runs, so what it queues or answers sees only the tasks behind it.
gboolean run_queued(gpointer data) {
    --g_queued;
    return run_posted(data);
}
} // namespace

void post_to_main(std::function<void()> fn) {
    // Always queued, never run inline, so a caller on the main thread is not re-entered.
    ++g_queued;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), nullptr);
}

bool main_tasks_queued() {
    return g_queued.load() > 0;
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

void set_main_thread() {
    g_main_thread = std::this_thread::get_id();
}

} // namespace quillet::platform
