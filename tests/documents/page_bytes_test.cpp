/*
 * Exercises the hand-over of file bytes to the page through tokens that are exchanged for an open
 * descriptor with an offset, a length and a total. Two kinds of token go through the same grant
 * call: one for bytes staged in memory by the caller, good for a single collection, and one for a
 * file on disk, which may be asked for range after range. Both depend on the path still being
 * authorized in the broker when the grant is asked for. The fixture shares one broker and one byte
 * store per test and compares the count of open descriptors before and after, so a leak in any
 * case fails it.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "documents/page_bytes.h"
#include "files/path_broker.h"
#include "support/temp_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::open_descriptors;

// Reads with pread at the grant's own offset, so the descriptor's file position plays no part. A
// short read fails the test, and a grant of length 0 gives an empty string.
std::string read_all(const page_bytes::Grant& g) {
    std::string out(g.length, '\0');
    EXPECT_EQ(::pread(g.fd.get(), out.data(), out.size(), static_cast<off_t>(g.offset)),
              static_cast<ssize_t>(out.size()));
    return out;
}

class PageBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(env.work());
        text = env.work() / "a.md";
        test::write_file(text, "on disk");
        // The file must exist before this call. The key it returns is what the tests stage under
        // and revoke by.
        key = *grant_existing_file(broker, text.string());
        // Taken last, so that anything the setup itself opened is part of the count.
        baseline = open_descriptors();
    }
    // Every case ends with no descriptor left behind once nothing waits to be collected.
    void TearDown() override {
        // Later than any time a case staged at.
        expire_page_bytes(bytes, PageBytesClock::now() + 2 * kStagedBytesLifetime);
        // The byte store and the broker are still alive here, so descriptors must have been closed
        // by collection or expiry, not by their destructors.
        EXPECT_EQ(open_descriptors(), baseline);
    }

    // Declared first and so destroyed last, after the broker and the byte store that work on its
    // files.
    test::TempEnv env;
    PathBroker broker;
    PageBytes bytes;
    fs::path text;
    std::string key;
    std::size_t baseline = 0;
};

TEST_F(PageBytesTest, StagedBytesAreHandedOutOnceReadOnlyAndExact) {
    // The accented letters take more than one byte each, so a total counted in characters would
    // not match.
    const std::string contents = "décodé\n" + std::string(100'000, 'x');
    auto token = stage_page_bytes(bytes, key, contents);
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(token->starts_with(kStagedBytesPrefix));
    {
        auto grant = grant_page_bytes(bytes, broker, *token, 0, page_bytes::kToTheEnd);
        ASSERT_TRUE(grant) << grant.error();
        EXPECT_EQ(grant->total, contents.size());
        EXPECT_EQ(read_all(*grant), contents);
        // The page's descriptor cannot change what it reads.
        EXPECT_LT(::write(grant->fd.get(), "y", 1), 0);
        EXPECT_EQ(::ftruncate(grant->fd.get(), 1), -1);
    }
    // The first grant is already closed by the end of the block above, so the refusal comes from
    // the token being used up and not from a descriptor still open.
    auto again = grant_page_bytes(bytes, broker, *token, 0, page_bytes::kToTheEnd);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already-read"), std::string::npos);
}

TEST_F(PageBytesTest, RevokedGrantBetweenTheCommandAndTheReadIsRefused) {
    auto token = stage_page_bytes(bytes, key, "secret");
    ASSERT_TRUE(token);
    // The token was valid when issued; the grant call must ask the broker again, and the refused
    // copy must also leave the store.
    ASSERT_TRUE(revoke_path(broker, key));
    auto grant = grant_page_bytes(bytes, broker, *token, 0, page_bytes::kToTheEnd);
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error(), kPathNotAuthorizedOpen);
    EXPECT_EQ(staged_page_bytes(bytes), 0u);
}

TEST_F(PageBytesTest, BytesThePageNeverCollectsAreDropped) {
    // Times are passed in explicitly from here on, so expiry is tested without waiting. Reaching
    // the lifetime exactly already counts as expired.
    const auto t0 = PageBytesClock::now();
    auto old = stage_page_bytes(bytes, key, "old", t0);
    ASSERT_TRUE(old);
    // Past its lifetime the staged copy is gone, and its descriptor with it.
    expire_page_bytes(bytes, t0 + kStagedBytesLifetime);
    EXPECT_EQ(staged_page_bytes(bytes), 0u);
    EXPECT_EQ(open_descriptors(), baseline);
    auto late = grant_page_bytes(bytes, broker, *old, 0, page_bytes::kToTheEnd, t0 + kStagedBytesLifetime);
    EXPECT_FALSE(late);

    // And no more than the limit wait at once: the oldest gives way.
    std::vector<std::string> tokens;
    // Stages one more than the limit, each a millisecond after the last, which makes the first
    // token plainly the oldest.
    for (std::size_t i = 0; i <= kStagedBytesLimit; ++i)
        tokens.push_back(*stage_page_bytes(bytes, key, "n", t0 + std::chrono::milliseconds(i)));
    EXPECT_EQ(staged_page_bytes(bytes), kStagedBytesLimit);
    // Asked at t0, when no lifetime has run out, so only the limit can explain the refusal.
    EXPECT_FALSE(grant_page_bytes(bytes, broker, tokens.front(), 0, page_bytes::kToTheEnd, t0));
    EXPECT_TRUE(grant_page_bytes(bytes, broker, tokens.back(), 0, page_bytes::kToTheEnd, t0));
}

TEST_F(PageBytesTest, RacingAsksForOneTokenGetItOnce) {
    auto token = stage_page_bytes(bytes, key, "once");
    ASSERT_TRUE(token);
    std::atomic<int> granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Each thread drops its grant when the lambda returns. Results are only counted here
            // and checked after the joins.
            auto g = grant_page_bytes(bytes, broker, *token, 0, page_bytes::kToTheEnd);
            (g ? granted : refused)++;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(granted.load(), 1);
    EXPECT_EQ(refused.load(), 7);
}

TEST_F(PageBytesTest, StreamTokensGiveRangesOfTheFileCutAtItsEnd) {
    const fs::path pdf = env.work() / "b.pdf";
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a range read from a slightly wrong
    // offset shows up as different content.
    std::string file(1000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7);
    test::write_file(pdf, file);
    ASSERT_TRUE(grant_existing_file(broker, pdf.string()));
    auto token = issue_stream_token(broker, pdf.string());
    ASSERT_TRUE(token);
    struct Case {
        std::uint64_t offset, length, expect_offset, expect_length;
    };
    // A length past the end is cut: at offset 997 of 1000, asking for 100 gives 3. Offset 1000 is
    // still valid and gives an empty range, while 1001 is refused below.
    for (const Case c : {Case{0, page_bytes::kToTheEnd, 0, 1000}, Case{10, 5, 10, 5}, Case{997, 100, 997, 3},
                         Case{1000, 10, 1000, 0}}) {
        auto grant = grant_page_bytes(bytes, broker, *token, c.offset, c.length);
        ASSERT_TRUE(grant) << grant.error();
        EXPECT_EQ(grant->offset, c.expect_offset);
        EXPECT_EQ(grant->length, c.expect_length);
        EXPECT_EQ(grant->total, 1000u);
        EXPECT_EQ(read_all(*grant), file.substr(c.expect_offset, c.expect_length));
    }
    EXPECT_FALSE(grant_page_bytes(bytes, broker, *token, 1001, 1));
    // Revoking takes the normalized key of the canonical path, not the path string the grant was
    // made with. The token issued earlier must stop working too.
    ASSERT_TRUE(revoke_path(broker, normalize_key(fs::canonical(pdf))));
    auto revoked = grant_page_bytes(bytes, broker, *token, 0, 1);
    ASSERT_FALSE(revoked);
    EXPECT_NE(revoked.error().find("revoked"), std::string::npos);
}

TEST_F(PageBytesTest, RefusesWhatIsNoBinaryDocumentOrTooLargeForOneRead) {
    const fs::path big = env.work() / "big.pdf";
    {
        test::write_file(big, "");
        const int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Sets a size 10 bytes over the cap without writing that much data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page_bytes::kReadCap + 10)), 0); // sparse
        ::close(fd);
    }
    ASSERT_TRUE(grant_existing_file(broker, big.string()));
    auto big_token = issue_stream_token(broker, big.string());
    ASSERT_TRUE(big_token);
    // The cap applies to one read, not to the file: the whole is refused, but a range of 1 MiB
    // from the same token is granted.
    EXPECT_FALSE(grant_page_bytes(bytes, broker, *big_token, 0, page_bytes::kToTheEnd));
    EXPECT_TRUE(grant_page_bytes(bytes, broker, *big_token, 0, 1 << 20));

    auto text_token = issue_stream_token(broker, text.string());
    ASSERT_TRUE(text_token);
    // A stream token can be issued for a Markdown file; it is the grant that refuses it.
    EXPECT_FALSE(grant_page_bytes(bytes, broker, *text_token, 0, 1));
    for (const char* token : {"", "bytes-", "stream-00", "known:abc", "other"})
        EXPECT_FALSE(grant_page_bytes(bytes, broker, token, 0, 1)) << token;
}

} // namespace
} // namespace quillet
