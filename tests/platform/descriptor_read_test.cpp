/*
 * Bytes handed over by file descriptor are read here through real files, pipes and memory files.
 * One part reads exact ranges of a regular file and reports when it shrank. The other makes a
 * sealed memory copy and reads it back, and the reader accepts only what carries the seals such a
 * copy has.
 */
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "platform/web_extension/descriptor_read.h"
#include "support/temp_env.h"

namespace quillet::page_bytes {
namespace {

namespace fs = std::filesystem;

TEST(DescriptorRead, ReadsExactRangesAndSaysWhenTheFileWasCutShort) {
    test::TempEnv env;
    const fs::path file = env.work() / "f.bin";
    std::string bytes(4096, '\0');
    // A period of 251 does not line up with blocks of 256 or 4096, so a read at a wrong offset
    // shows. Offset 1000 starts with 247, while a read 256 bytes too early would start with 242.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    test::write_file(file, bytes);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(check_regular(fd.get()));

    std::array<std::byte, 100> out{};
    ASSERT_TRUE(pread_exact(fd.get(), 1000, out));
    EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 1000, out.size()), 0);
    // An empty range right at the end of the file succeeds, since no byte is missing.
    EXPECT_TRUE(pread_exact(fd.get(), 4096, std::span<std::byte>{}));

    // Truncated after the host granted the range: an error, never a fault or stale bytes.
    ASSERT_EQ(::truncate(file.c_str(), 1050), 0);
    // The descriptor still refers to the same file, which now ends at 1050, so 50 of the 100 bytes
    // from offset 1000 are left.
    auto cut = pread_exact(fd.get(), 1000, out);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("changed while it was read (50 of 100"), std::string::npos) << cut.error();
}

TEST(DescriptorRead, RefusesWhatIsNoRegularFile) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd r(pipe_fds[0]), w(pipe_fds[1]);
    EXPECT_FALSE(check_regular(r.get()));
    EXPECT_FALSE(check_regular(-1));
}

TEST(DescriptorRead, ASealedCopyReadsBackWhole) {
    // The explicit length keeps the zero byte and the "b" after it; built from the literal alone,
    // the string would end at "a".
    for (const std::string& bytes : {std::string(), std::string("a\0b", 3), std::string(3 << 20, 'x')}) {
        auto fd = sealed_copy(bytes);
        ASSERT_TRUE(fd) << fd.error();
        // Sealed for good: it can be neither written, grown, cut nor unsealed.
        EXPECT_LT(::write(fd->get(), "z", 1), 0);
        EXPECT_NE(::ftruncate(fd->get(), static_cast<off_t>(bytes.size() + 1)), 0);
        // Cutting an empty file to 0 changes nothing and would not be refused, so it proves
        // nothing about the seals.
        if (!bytes.empty()) {
            EXPECT_NE(::ftruncate(fd->get(), 0), 0);
        }
        EXPECT_NE(::fcntl(fd->get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
        // The cap is inclusive: a file of exactly that size is read, even with a cap of 0.
        auto back = read_sealed(fd->get(), bytes.size());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, bytes);
    }
}

// What another process may hand over instead of a sealed memory file: each is refused with a reason,
// before any of it is read.
TEST(DescriptorRead, ReadsOnlySealedMemoryFilesWithinTheCap) {
    // The bytes go in before the seals, because a write seal would refuse them. Without
    // MFD_ALLOW_SEALING no seal could be added later.
    auto memfd = [](std::string_view bytes, int seals) {
        UniqueFd fd(::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (seals != 0) {
            EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
        }
        return fd;
    };
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd r(pipe_fds[0]), w(pipe_fds[1]);
    const struct {
        const char* what;
        int fd;
        std::uint64_t cap;
        const char* reason;
    } cases[] = {
        {"unsealed", memfd("abc", 0).release(), 10, "not handed over sealed"},
        {"writable still", memfd("abc", F_SEAL_SHRINK | F_SEAL_GROW).release(), 10, "not handed over sealed"},
        {"growable still", memfd("abc", F_SEAL_SHRINK | F_SEAL_WRITE).release(), 10, "not handed over sealed"},
        {"over the cap", memfd("abcd", kContentSeals).release(), 3, "larger than one upload"},
        {"a pipe", r.release(), 10, "not a regular file"},
    };
    for (const auto& c : cases) {
        // Each row holds a bare descriptor given up by its owner, so it is taken over again here
        // and closed at the end of the round.
        UniqueFd owned(c.fd);
        auto got = read_sealed(owned.get(), c.cap);
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error().find(c.reason), std::string::npos) << c.what << ": " << got.error();
    }
}

} // namespace
} // namespace quillet::page_bytes
