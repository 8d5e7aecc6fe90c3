#pragma once
// Running work on the main (event-loop) thread.

#include <chrono>
#include <functional>

namespace quillet::platform {

// Queues `fn` to run on the main thread's event loop. Callable from any thread. Exceptions thrown by
// `fn` are caught and reported as a fatal error, never unwound through the loop.
void post_to_main(std::function<void()> fn);

// True while a task queued by post_to_main has yet to begin. Tasks run in the order they were queued.
bool main_tasks_queued();

// Queues `fn` to run on the main thread's event loop once `delay` has passed (a timer of the loop, not
// a thread). Callable from any thread; exceptions are handled as for post_to_main.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

// True when the caller runs on the thread that owns the event loop.
bool on_main_thread();

// Marks the calling thread as the main thread; done once at start-up.
void set_main_thread();

} // namespace quillet::platform
