/*
 * Checks the stream that carries sealed pieces of content from a giver to a taker. The giver adds
 * pieces at their offsets, then ends with a total or fails with a reason, while the taker calls
 * next until it gets an empty result or an error. Counts of open descriptors taken before and
 * after show that pieces nobody takes are closed too.
 */
#include "base/piece_stream.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/web_extension/descriptor_read.h"
#include "support/pieces.h"
#include "support/temp_env.h"

namespace quillet {
namespace {

using test::give_piece;
using test::open_descriptors;

// A failed read is recorded here and then counts as an empty string, so the joined text comes out
// too short as well.
std::string read_piece(const PieceStream::Piece& piece) {
    auto bytes = page_bytes::read_sealed(piece.fd.get(), piece.size);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or("");
}

// Every piece the taker gets, joined, or the reason it got instead.
std::string take_all(PieceStream& stream) {
    std::string out;
    for (;;) {
        auto next = stream.next();
        if (!next)
            return "failed: " + next.error();
        // The result has two layers: an error means the stream failed, an empty optional means it
        // ended well, and only a value holds a piece.
        if (!*next)
            return out;
        out += read_piece(**next);
    }
}

TEST(PieceStream, PiecesComeInOrderAndEndWithTheirTotal) {
    // Counted before the stream exists and compared after its block ends, so its own descriptors
    // must be gone as well.
    const std::size_t baseline = open_descriptors();
    {
        PieceStream stream(1 << 20);
        give_piece(stream, "first ");
        give_piece(stream, "");
        give_piece(stream, "second ");
        give_piece(stream, "third");
        // 6 + 0 + 7 + 5 = 18 bytes; the empty piece adds nothing to the total.
        stream.end(18);
        EXPECT_EQ(take_all(stream), "first second third");
        // Once over, a piece is closed unread and a word ignored.
        give_piece(stream, "late");
        stream.fail("too late to fail");
        auto after = stream.next();
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after);
    }
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST(PieceStream, AStreamThatCannotGoOnSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(PieceStream&)> give;
        std::string reason;
    };
    const Case cases[] = {
        {"a piece out of order",
         [](PieceStream& s) {
             give_piece(s, "abc");
             auto sealed = page_bytes::sealed_copy("xyz");
             s.add(1, std::move(*sealed), 3);
         },
         "the content's pieces came out of order (one at byte 1, after 3 bytes)"},
        {"a piece past the cap", [](PieceStream& s) { give_piece(s, std::string(17, 'x')); },
         "the content is larger than one upload may carry (16 bytes)"},
        {"an end with another total",
         [](PieceStream& s) {
             give_piece(s, "abc");
             s.end(4);
         },
         "the content ended at 4 bytes, but 3 were handed over"},
        // What was given before the giver gave up is never taken.
        {"the giver giving up",
         [](PieceStream& s) {
             give_piece(s, "abc");
             s.fail("the page gave the save up before its end");
         },
         "the page gave the save up before its end"},
    };
    const std::size_t baseline = open_descriptors();
    for (const Case& c : cases) {
        PieceStream stream(16);
        // The giver is finished before the taker starts, so in the last case a good piece is
        // already waiting when the failure comes.
        c.give(stream);
        EXPECT_EQ(take_all(stream), "failed: " + c.reason) << c.what;
        EXPECT_EQ(open_descriptors(), baseline) << c.what;
    }
}

TEST(PieceStream, ATakerThatHearsNothingGivesUp) {
    PieceStream stream(16, std::chrono::milliseconds(1));
    EXPECT_EQ(take_all(stream), "failed: the page stopped handing over the content");
    // The giver's later pieces are closed unread.
    const std::size_t baseline = open_descriptors();
    give_piece(stream, "late");
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST(PieceStream, PiecesGivenFromAnotherThreadArriveWhole) {
    PieceStream stream(1 << 24);
    std::string expected;
    // The lengths vary from 1 byte (i = 0) to 603 (i = 104: three digits and 6 * 100 letters). The
    // giver below works out the same lengths again, so both formulas must change together.
    for (int i = 0; i < 200; ++i)
        expected += std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 100, 'p');
    std::thread giver([&] {
        std::size_t at = 0;
        for (int i = 0; i < 200; ++i) {
            const std::size_t n = std::to_string(i).size() + static_cast<std::size_t>(i % 7) * 100;
            give_piece(stream, std::string_view(expected).substr(at, n));
            at += n;
        }
        stream.end(at);
    });
    const std::string taken = take_all(stream);
    giver.join();
    EXPECT_EQ(taken, expected);
}

} // namespace
} // namespace quillet
