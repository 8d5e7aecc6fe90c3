#pragma once
// Bytes bound for the page that never travel as JSON text. A command stages what it would have sent
// (a document's decoded text) in a sealed memory file and answers a one-time "bytes-" token instead;
// binary documents are read by their "stream-" token. When the page's web-process extension asks for a
// token's bytes, `grant_page_bytes` checks the token and its file's grant and answers a read-only
// descriptor with the exact range to read; the extension preads it into the page's memory.
//
// Staged bytes are handed out once, and those the page never collects are dropped after
// `kStagedBytesLifetime` or when more than `kStagedBytesLimit` wait, so no descriptor outlives its use.
// Safe to call from any thread; no file-system call runs under the lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "platform/web_extension/protocol.h"

namespace quillet {

struct PathBroker;

inline constexpr std::string_view kStagedBytesPrefix = "bytes-";
inline constexpr std::chrono::seconds kStagedBytesLifetime{120};
inline constexpr std::size_t kStagedBytesLimit = 8;

using PageBytesClock = std::chrono::steady_clock;

struct PageBytes {
    struct Staged {
        UniqueFd fd;
        std::uint64_t length = 0;
        std::string path_key; // whose grant must still stand when the page reads
        PageBytesClock::time_point staged_at;
    };
    std::mutex mutex;
    std::map<std::string, Staged> staged; // guarded by mutex
};

using PageBytesGrant = page_bytes::Grant;

// Copies `bytes` into a sealed memory file and answers its one-time token. `path_key` is the granted
// file the bytes came from.
std::expected<std::string, std::string>
stage_page_bytes(PageBytes& bytes, std::string_view path_key, std::string_view contents,
                 PageBytesClock::time_point now = PageBytesClock::now());

// Checks an ask of the page and answers what to read. A "bytes-" token is used up by the ask (a second
// ask answers that it is unknown), a "stream-" token may be asked again; `length` kToTheEnd means
// everything from `offset` on, and a range past the end is cut at the end. Fails with a clear text
// when the token is unknown, used or expired, the grant was revoked, the file is gone, or the range is
// outside the file or larger than one read may carry.
std::expected<PageBytesGrant, std::string>
grant_page_bytes(PageBytes& bytes, PathBroker& broker, std::string_view token, std::uint64_t offset,
                 std::uint64_t length, PageBytesClock::time_point now = PageBytesClock::now());

// Drops staged bytes older than their lifetime (also done by every stage and grant).
void expire_page_bytes(PageBytes& bytes, PageBytesClock::time_point now = PageBytesClock::now());

// How many staged bytes wait to be collected.
std::size_t staged_page_bytes(PageBytes& bytes);

} // namespace quillet
