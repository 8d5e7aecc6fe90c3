#pragma once
// Bytes handed over in pieces while the one who takes them is already at work on them: a save writes
// a document's first bytes while the page is still encoding the rest, so the two overlap instead of
// following each other. The giver adds pieces in order (each a memory file that can no longer
// change, checked so before it gets here) and then ends the stream, either with the total it gave or
// giving up; the taker waits for each piece in turn.
//
// Ownership: the taker holds the one strong reference once it has the stream; whoever routes the
// giver's pieces holds a weak one, so a taker that stops (its save failed) lets the stream go, and
// later pieces are dropped unread as they come. Every member may be called from any thread; the
// stream's own lock guards its queue and is never held while a piece is read.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace quillet {

// How long a taker waits for the giver's next word before it gives the stream up: the page hands a
// piece over every few milliseconds, so this much silence means it has stopped (or is gone).
inline constexpr std::chrono::milliseconds kPieceStall{30000};

class PieceStream {
  public:
    struct Piece {
        UniqueFd fd;
        std::uint64_t size = 0;
    };

    // `cap`: the most bytes the stream may carry in all; `stall`: see kPieceStall.
    explicit PieceStream(std::uint64_t cap, std::chrono::milliseconds stall = kPieceStall);
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;

    // The giver's side. A piece must start where the last one ended; one out of order, or one past
    // the cap, fails the stream. Once the stream is over, pieces are closed unread and words ignored.
    void add(std::uint64_t offset, UniqueFd fd, std::uint64_t size);
    // Every piece has been given: `total` bytes in all (a different count fails the stream).
    void end(std::uint64_t total);
    // The giver stops before the end; the taker gets `why`.
    void fail(std::string why);

    // The taker's side: the next piece, or none once the stream has ended with every piece taken, or
    // why it cannot go on (failed, or no word from the giver within the stall time).
    std::expected<std::optional<Piece>, std::string> next();

    // Bytes given so far, for tests and for the taker's own count.
    std::uint64_t given() const;
    // Whether the giver's side is over: ended, or failed.
    bool over() const;

  private:
    void fail_locked(std::string why);

    const std::uint64_t cap_;
    const std::chrono::milliseconds stall_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;            // guarded by mutex_
    std::uint64_t given_ = 0;            // guarded by mutex_
    bool ended_ = false;                 // guarded by mutex_
    std::optional<std::string> failure_; // guarded by mutex_
};

} // namespace quillet
