#pragma once
// What the web-process extension does with a descriptor the host sent: checks it is a regular file
// (a memfd is one) and reads an exact byte range of it into memory it was given. Plain POSIX, so the
// same code is tested on its own.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quillet::page_bytes {

// The part of a file of `total` bytes that a read of `length` bytes (kToTheEnd: all) from `offset`
// gets: cut at the end, refused when it starts past the end or carries more than one read may.
struct ReadRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
std::expected<ReadRange, std::string> cut_read(std::uint64_t total, std::uint64_t offset,
                                               std::uint64_t length);

// Fails unless `fd` is open on a regular file.
std::expected<void, std::string> check_regular(int fd);

// Reads exactly `into.size()` bytes from `offset` with pread, never mapping the file: a file that was
// truncated meanwhile gives a clear error instead of a fault. Retries interrupted and short reads.
std::expected<void, std::string> pread_exact(int fd, std::uint64_t offset, std::span<std::byte> into);

} // namespace quillet::page_bytes
