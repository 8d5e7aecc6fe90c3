/*
 * One queue holds launch paths until the first take; the `taken` flag, read and set in the same
 * `with` call as the queue, decides whether later paths are still accepted.
 */
#include "startup/pending_open_paths.h"

#include <iterator>

namespace quillet {

PendingOpenPaths::PendingOpenPaths(const std::vector<std::string>& launch_paths)
    : state(
          PendingQueue{std::deque<std::filesystem::path>(launch_paths.begin(), launch_paths.end()), false}) {}

std::expected<std::vector<std::filesystem::path>, LockFailed> take_pending_paths(PendingOpenPaths& pending) {
    return pending.state.with([](PendingQueue& q) {
        // Set even when the queue is empty and not cleared again here, so later queue_until_taken
        // calls answer false and leave delivery to their caller.
        q.taken = true;
        std::vector<std::filesystem::path> out(std::make_move_iterator(q.queue.begin()),
                                               std::make_move_iterator(q.queue.end()));
        q.queue.clear();
        return out;
    });
}

std::expected<bool, LockFailed> queue_until_taken(PendingOpenPaths& pending,
                                                  const std::vector<std::filesystem::path>& paths) {
    return pending.state.with([&](PendingQueue& q) {
        if (q.taken)
            return false;
        q.queue.insert(q.queue.end(), paths.begin(), paths.end());
        return true;
    });
}

} // namespace quillet
