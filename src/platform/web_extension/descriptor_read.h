#pragma once
// What the web-process extension does with a descriptor the host sent: checks it is a regular file
// (a memfd is one) and reads an exact byte range of it into memory it was given; and the sealed memory
// files that carry bytes between the two processes either way. Plain POSIX, so the same code is tested
// on its own.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fcntl.h>

#include "base/unique_fd.h"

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

// The seals that keep a memory file's bytes as they are: it can neither shrink, grow nor be written.
inline constexpr int kContentSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A memory file holding a copy of `bytes`, sealed so: what the other side reads is what was copied.
std::expected<UniqueFd, std::string> sealed_copy(std::string_view bytes);

// The size of a memory file that another process handed over, once it is proved sealed against every
// change (so no one can alter it under a read) and no larger than `cap`.
std::expected<std::uint64_t, std::string> sealed_size(int fd, std::uint64_t cap);

// The whole content of such a memory file.
std::expected<std::string, std::string> read_sealed(int fd, std::uint64_t cap);

} // namespace quillet::page_bytes
