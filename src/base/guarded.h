#pragma once
// A value behind its own lock, with a mark for "a holder failed while holding it".
//
// A C++ mutex is never poisoned, but shared state may be half-changed when a body throws while it
// holds the lock. `Guarded` catches that, marks the lock failed and from then on refuses every use, so
// the owner can answer its own "lock poisoned" text instead of working on broken data. Nothing here
// ends the process.

#include <cstdio>
#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

namespace quillet {

// The lock was marked failed, now or by an earlier holder.
struct LockFailed {};

template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs `body(value)` while holding the lock and answers what it returns. Answers LockFailed without
    // running it when the lock is marked failed; when the body throws, marks the lock failed and
    // answers LockFailed (the exception goes no further).
    template <class F>
    auto with(F&& body) -> std::expected<std::invoke_result_t<F, T&>, LockFailed> {
        using R = std::invoke_result_t<F, T&>;
        std::lock_guard lock(mutex_);
        if (failed_)
            return std::unexpected(LockFailed{});
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(body)(value_);
                return {};
            } else {
                return std::forward<F>(body)(value_);
            }
        } catch (const std::exception& e) {
            failed_ = true;
            std::fprintf(stderr, "Quillet: a lock's holder failed, the lock is now refused: %s\n", e.what());
        } catch (...) {
            failed_ = true;
            std::fprintf(stderr, "Quillet: a lock's holder failed, the lock is now refused\n");
        }
        return std::unexpected(LockFailed{});
    }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    mutable std::mutex mutex_;
    bool failed_ = false; // guarded by mutex_
    T value_;             // guarded by mutex_
};

} // namespace quillet
