#pragma once
// The runtime that task commands run on: a pool of workers for the tasks themselves and a separate
// blocking pool for their file, clipboard and directory work, so that slow disk work never holds up
// the main thread or starves the other tasks.
//
// Owned by the managed state (`AppState::runtime`), created before the first call and destroyed after
// the last: destruction lets running jobs finish, drops jobs still queued (a dropped command's
// responder then rejects on its own) and joins every thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillet {

// Threads started on demand up to a limit; one that stays idle for `idle_timeout` ends. Jobs never
// throw out of a thread: an exception is caught and reported on standard error.
class ThreadPool {
  public:
    ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; callable from any thread, jobs included. Dropped once the pool is stopping.
    void submit(std::move_only_function<void()> job);

    // Threads alive now (for tests and diagnostics).
    std::size_t thread_count() const;

  private:
    void run_thread();

    const std::string name_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;        // guarded by mutex_
    std::unordered_map<std::thread::id, std::thread> threads_; // guarded by mutex_
    std::vector<std::thread> finished_;                        // ended by idleness, to join; mutex_
    std::size_t idle_ = 0;                                     // guarded by mutex_
    bool stopping_ = false;                                    // guarded by mutex_
};

struct Runtime {
    ThreadPool workers;
    ThreadPool blocking;
    // One thread: what is queued here runs in the order it was queued, one job at a time.
    ThreadPool ordered;

    Runtime();
};

} // namespace quillet
