/*
 * Passes pieces from a giver to a waiting taker through a queue under one mutex. Each accepted
 * piece, the end and the first failure wake the taker. Ending and failing exclude each other, and
 * whichever comes first is final.
 */
#include "base/piece_stream.h"

#include <utility>

namespace quillet {

PieceStream::PieceStream(std::uint64_t cap, std::chrono::milliseconds stall) : cap_(cap), stall_(stall) {}

// The caller must hold mutex_, which is not recursive; that is why add, end and next call this and
// not fail.
void PieceStream::fail_locked(std::string why) {
    if (ended_ || failure_)
        return;
    failure_ = std::move(why);
    queue_.clear(); // nothing more of it will be written
    changed_.notify_all();
}

void PieceStream::add(std::uint64_t offset, UniqueFd fd, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    if (ended_ || failure_)
        return; // `fd` closes here, unread
    if (offset != given_) {
        fail_locked("the content's pieces came out of order (one at byte " + std::to_string(offset) +
                    ", after " + std::to_string(given_) + " bytes)");
        return;
    }
    // given_ never exceeds cap_, so this subtraction cannot wrap, while given_ + size could. With
    // a cap of 10 and 8 given, a piece of 3 fails because only 2 remain.
    if (size > cap_ - given_) {
        fail_locked("the content is larger than one upload may carry (" + std::to_string(cap_) + " bytes)");
        return;
    }
    given_ += size;
    if (size > 0)
        queue_.push_back(Piece{std::move(fd), size});
    changed_.notify_all();
}

void PieceStream::end(std::uint64_t total) {
    std::lock_guard lock(mutex_);
    if (ended_ || failure_)
        return;
    if (total != given_) {
        fail_locked("the content ended at " + std::to_string(total) + " bytes, but " +
                    std::to_string(given_) + " were handed over");
        return;
    }
    ended_ = true;
    changed_.notify_all();
}

void PieceStream::fail(std::string why) {
    std::lock_guard lock(mutex_);
    fail_locked(std::move(why));
}

std::expected<std::optional<PieceStream::Piece>, std::string> PieceStream::next() {
    std::unique_lock lock(mutex_);
    // The result of the wait is not needed, as the checks below read the state itself. Their order
    // matters: a failure wins over everything, and queued pieces are handed out before the end is
    // reported.
    changed_.wait_for(lock, stall_, [&] { return !queue_.empty() || ended_ || failure_.has_value(); });
    if (failure_)
        return std::unexpected(*failure_);
    if (!queue_.empty()) {
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        return piece;
    }
    if (ended_)
        return std::nullopt;
    // Reached only when the wait timed out with nothing to report. Neither ending nor failure is
    // set, so this call does set failure_, and later pieces are refused.
    fail_locked("the page stopped handing over the content");
    return std::unexpected(*failure_);
}

bool PieceStream::over() const {
    std::lock_guard lock(mutex_);
    return ended_ || failure_.has_value();
}

std::uint64_t PieceStream::given() const {
    std::lock_guard lock(mutex_);
    return given_;
}

} // namespace quillet
