#pragma once
// Asking the main thread for something and waiting for the answer from another thread.
//
// Toolkit objects (dialogs, the clipboard) live on the main thread only. A command running on a worker
// posts the work there and blocks until the answer comes back. The waiting thread holds no lock while
// it waits, so the main thread can never be kept from answering by it.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/main_thread.h"

namespace quillet::platform {

// The main thread's side: delivers the answer once; later calls are ignored. Callable from any thread.
template <class T>
using Deliver = std::function<void(T)>;

struct MainWaitLimits {
    // The main thread must have begun the work within this time, or its loop is taken to have ended.
    std::chrono::milliseconds start = std::chrono::seconds(30);
    // After it began, the answer must come within this time; none waits for as long as it takes
    // (a dialog waits for its user).
    std::optional<std::chrono::milliseconds> answer;
};

// Runs `begin(deliver)` on the main thread and waits for what it delivers, now or from a later
// callback. When a limit passes first, or when called on the main thread itself (which would wait for
// itself), answers `fail(reason)` instead.
template <class T>
T run_on_main_and_wait(std::function<void(Deliver<T>)> begin, const std::function<T(std::string)>& fail,
                       MainWaitLimits limits = {}) {
    if (on_main_thread())
        return fail("this cannot be asked for from the main thread");
    struct Slot {
        std::mutex mutex;
        std::condition_variable changed;
        bool begun = false;     // guarded by mutex
        std::optional<T> value; // guarded by mutex
    };
    auto slot = std::make_shared<Slot>();
    const Deliver<T> deliver = [slot](T value) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->value)
                return;
            slot->value.emplace(std::move(value));
        }
        slot->changed.notify_all();
    };
    post_to_main([slot, begin = std::move(begin), deliver, fail] {
        {
            std::lock_guard lock(slot->mutex);
            slot->begun = true;
        }
        slot->changed.notify_all();
        try {
            begin(deliver);
        } catch (const std::exception& e) {
            deliver(fail(e.what()));
        } catch (...) {
            deliver(fail("the request failed on the main thread"));
        }
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->changed.wait_for(lock, limits.start, [&] { return slot->begun || slot->value.has_value(); }))
        return fail("the main thread did not take the request");
    if (limits.answer) {
        if (!slot->changed.wait_for(lock, *limits.answer, [&] { return slot->value.has_value(); }))
            return fail("no answer came in time");
    } else {
        slot->changed.wait(lock, [&] { return slot->value.has_value(); });
    }
    return std::move(*slot->value);
}

} // namespace quillet::platform
