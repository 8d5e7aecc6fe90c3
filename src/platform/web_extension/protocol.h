#pragma once
// The messages between the host and the web-process extension for bytes bound for the page. The page
// asks the extension to read a token's bytes; the extension asks the host, which checks the token and
// answers with a read-only descriptor and the exact range to read, or an error text.

#include <cstdint>

#include "base/unique_fd.h"

namespace quillet::page_bytes {

// Extension to host: "(stt)" token, offset, length (kToTheEnd for everything from offset on).
inline constexpr const char* kReadMessage = "page-bytes.read";
// Host to extension, one descriptor attached: "(ttt)" offset, length, the file's total size.
inline constexpr const char* kGrantReply = "page-bytes.fd";
// Host to extension: "(s)" what went wrong.
inline constexpr const char* kErrorReply = "page-bytes.error";

// The other way, bulk bytes from the page for a command (a save's content): extension to host, "(s)"
// an upload token from `begin_upload`, one sealed memory file attached; the host answers with
// kUploadedReply "()" once it holds the bytes under that token, or with kErrorReply.
inline constexpr const char* kUploadMessage = "page-bytes.upload";
inline constexpr const char* kUploadedReply = "page-bytes.uploaded";
// Content in pieces, for an upload token issued for pieces (a save's text, handed over while the page
// still encodes the rest, so the host writes while the page works): extension to host, kPieceMessage
// "(st)" the token and where the piece starts in the whole, one sealed memory file attached; then
// kEndMessage "(stb)" the token, the total handed over and whether that is all of it (false: the page
// gave up, and the save must leave its file as it was). Neither is answered: the command that takes
// the upload answers for them.
inline constexpr const char* kPieceMessage = "page-bytes.piece";
inline constexpr const char* kEndMessage = "page-bytes.end";
// The most one upload may carry: the largest member a command takes (a recovery snapshot).
inline constexpr std::uint64_t kUploadCap = 256ull * 1024 * 1024;

inline constexpr std::uint64_t kToTheEnd = UINT64_MAX;
// The most one read hands the page, so that no ask can make the web process allocate without bound.
inline constexpr std::uint64_t kReadCap = 256ull * 1024 * 1024;

// A binary document's descriptor (a "stream-" token's) stays with the extension for this long after the
// host granted it, so that the ranges a viewer reads one after another need no round trip each; after
// that the host is asked, and checks the token and its grant, again.
inline constexpr const char* kLeasedPrefix = "stream-";
inline constexpr unsigned kLeaseMs = 1000;

// The one origin whose main frame may read.
inline constexpr const char* kAppOrigin = "quillet://app";

// What the host answers a read with: a read-only descriptor of the page's own and the range to read.
struct Grant {
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t total = 0; // the whole file's size when the grant was made
};

} // namespace quillet::page_bytes
