#include "platform/web_extension/descriptor_read.h"

#include "platform/web_extension/protocol.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quillet::page_bytes {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

} // namespace

std::expected<ReadRange, std::string> cut_read(std::uint64_t total, std::uint64_t offset,
                                               std::uint64_t length) {
    if (offset > total)
        return std::unexpected("the read starts at byte " + std::to_string(offset) + ", past the end (" +
                               std::to_string(total) + " bytes)");
    const std::uint64_t left = total - offset;
    const std::uint64_t count = length == kToTheEnd || length > left ? left : length;
    if (count > kReadCap)
        return std::unexpected("one read may carry at most " + std::to_string(kReadCap) +
                               " bytes; ask for a range");
    return ReadRange{offset, count};
}

std::expected<void, std::string> check_regular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected("the descriptor cannot be read: " + errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::string("the descriptor is not a regular file"));
    return {};
}

std::expected<void, std::string> pread_exact(int fd, std::uint64_t offset, std::span<std::byte> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected("reading the file failed: " + errno_text(errno));
        if (n == 0)
            return std::unexpected("the file changed while it was read (" + std::to_string(got) + " of " +
                                   std::to_string(into.size()) + " bytes were there)");
        got += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace quillet::page_bytes
