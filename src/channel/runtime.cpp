/*
 * Runs queued jobs on threads that start on demand and end when idle. submit, the threads and the
 * destructor share the queue, the thread handles and the idle count under one mutex, while jobs
 * and joins run outside it so that they cannot block the pool.
 */
#include "channel/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quillet {

// A limit of zero would leave jobs queued with no thread to run them, so at least one is allowed.
ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(1, max_threads)),
      idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<std::thread> to_join;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        for (auto& [id, t] : threads_)
            to_join.push_back(std::move(t));
        threads_.clear();
        for (auto& t : finished_)
            to_join.push_back(std::move(t));
        finished_.clear();
    }
    wake_.notify_all();
    dropped.clear(); // outside the lock: a job's destructor may answer its call
    for (auto& t : to_join) {
        if (t.joinable())
            t.join();
    }
}

void ThreadPool::submit(std::move_only_function<void()> job) {
    std::vector<std::thread> to_join;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // `job` goes with this frame, outside the lock
        queue_.push_back(std::move(job));
        to_join.swap(finished_);
        // A woken thread counts as idle until it holds the lock, but its job is then still queued
        // too, so the comparison holds: one idle thread and two queued jobs start a second thread.
        if (idle_ < queue_.size() && threads_.size() < max_threads_) {
            // The new thread waits for the mutex held here, so its handle is in threads_ before it
            // can look for it.
            std::thread t([this] { run_thread(); });
            const auto id = t.get_id();
            threads_.emplace(id, std::move(t));
        }
    }
    wake_.notify_one();
    for (auto& t : to_join)
        t.join();
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadPool::run_thread() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woke =
            wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Tested before the queue, so no further job starts once stopping has begun.
        if (stopping_)
            return;
        // The predicate was false under the lock, so the queue is empty and leaving strands no
        // job.
        if (!woke) {
            // Idle too long: hand this thread's handle over to be joined by a later submit or the end.
            auto it = threads_.find(std::this_thread::get_id());
            if (it != threads_.end()) {
                finished_.push_back(std::move(it->second));
                threads_.erase(it);
            }
            return;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Quillet: a job on the %s pool failed: %s\n", name_.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "Quillet: a job on the %s pool failed\n", name_.c_str());
        }
        job = nullptr; // a job's captures (a responder, say) go before the lock is taken again
        lock.lock();
    }
}

namespace {
std::size_t worker_count() {
    // The system may report 0 when the count is unknown; two workers are used then.
    const unsigned n = std::thread::hardware_concurrency();
    return std::max<std::size_t>(2, n);
}
} // namespace

Runtime::Runtime()
    : workers("worker", worker_count(), std::chrono::seconds(60)),
      blocking("blocking", 64, std::chrono::seconds(10)), ordered("ordered", 1, std::chrono::seconds(10)) {}

} // namespace quillet
