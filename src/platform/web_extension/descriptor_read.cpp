/*
 * Cuts requested byte ranges to what exists and carries bytes through file descriptors, above all
 * through sealed memory files. `sealed_copy` makes such a file; `read_sealed` takes one in,
 * passing it through `sealed_size` (which starts with `check_regular`) before `pread_exact` fills
 * the string. No state is kept between calls, and failures come back as text. Descriptors passed
 * as plain ints stay open and remain the caller's.
 */
#include "platform/web_extension/descriptor_read.h"

#include "platform/web_extension/protocol.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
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
    // An offset equal to `total` passes and gives an empty range; anything larger would make the
    // subtraction below wrap.
    if (offset > total)
        return std::unexpected("the read starts at byte " + std::to_string(offset) + ", past the end (" +
                               std::to_string(total) + " bytes)");
    const std::uint64_t left = total - offset;
    // Comparing with `left` avoids adding offset and length, which could overflow. With total 100,
    // offset 90 and length 50, `left` is 10 and so is the count.
    const std::uint64_t count = length == kToTheEnd || length > left ? left : length;
    // Tested after the cut, so a huge length near the end still passes, while too long a remainder
    // is refused, not shortened.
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
        // Reads at an explicit position, so the descriptor's own offset, which `sealed_copy`
        // leaves at the end, doesn't matter.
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

std::expected<UniqueFd, std::string> sealed_copy(std::string_view bytes) {
    // Without MFD_ALLOW_SEALING the seals added below would be refused.
    UniqueFd fd(::memfd_create("quillet-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return std::unexpected("cannot make a memory file for the bytes: " + errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected("cannot copy the bytes into a memory file: " + errno_text(errno));
        done += static_cast<std::size_t>(n);
    }
    // Sealed only once all bytes are written; F_SEAL_SEAL then fixes the set of seals itself.
    if (::fcntl(fd.get(), F_ADD_SEALS, kContentSeals | F_SEAL_SEAL) != 0)
        return std::unexpected("cannot seal the memory file: " + errno_text(errno));
    return fd;
}

std::expected<std::uint64_t, std::string> sealed_size(int fd, std::uint64_t cap) {
    if (auto regular = check_regular(fd); !regular)
        return std::unexpected(std::move(regular.error()));
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // The sign test must come first: -1 has all bits set and would pass the mask test.
    if (seals < 0 || (seals & kContentSeals) != kContentSeals)
        return std::unexpected(std::string("the bytes were not handed over sealed"));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected("the descriptor cannot be read: " + errno_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > cap)
        return std::unexpected("the bytes are larger than one upload may carry (" + std::to_string(cap) +
                               " bytes)");
    return size;
}

std::expected<std::string, std::string> read_sealed(int fd, std::uint64_t cap) {
    auto sized = sealed_size(fd, cap);
    if (!sized)
        return std::unexpected(std::move(sized.error()));
    const std::uint64_t size = *sized;
    std::string out;
    std::expected<void, std::string> read;
    // Every byte is overwritten by the read, so none is cleared first.
    out.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t n) {
        // The callback can only return a length, so the error leaves through `read` and the string
        // is cut to empty.
        read = pread_exact(fd, 0, std::span<std::byte>(reinterpret_cast<std::byte*>(data), n));
        return read ? n : 0;
    });
    if (!read)
        return std::unexpected(std::move(read.error()));
    return out;
}

} // namespace quillet::page_bytes
