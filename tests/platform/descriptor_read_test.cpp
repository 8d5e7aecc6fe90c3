#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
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
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    test::write_file(file, bytes);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(check_regular(fd.get()));

    std::array<std::byte, 100> out{};
    ASSERT_TRUE(pread_exact(fd.get(), 1000, out));
    EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 1000, out.size()), 0);
    EXPECT_TRUE(pread_exact(fd.get(), 4096, std::span<std::byte>{}));

    // Truncated after the host granted the range: an error, never a fault or stale bytes.
    ASSERT_EQ(::truncate(file.c_str(), 1050), 0);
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

} // namespace
} // namespace quillet::page_bytes
