#pragma once
// What kind of document a path holds, and a file's fingerprint. Every decision about viewers, text
// versus streamed bytes, size caps, MIME types and dialog filters is taken from the one format table,
// which the front end shares (frontend/src/formatTable.json).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace quillet {

// One row of the format table.
struct FormatEntry {
    std::string extension; // lower case, without the dot
    std::string format;    // "md", "mdx", "txt", "pdf", "html", "docx" or "image"
    std::optional<std::string> mime;
};

// Size caps, inclusive maxima in bytes.
inline constexpr std::uint64_t kTextDocumentCap = 20'971'520;  // 20 MiB, read and write
inline constexpr std::uint64_t kImageDocumentCap = 52'428'800; // 50 MiB
inline constexpr std::uint64_t kWordDocumentCap = 157'286'400; // 150 MiB
inline constexpr std::uint64_t kStreamedPdfCap = 157'286'400;  // 150 MiB, applied by the stream scheme

// The parsed table, in table order; parsed once on first use (thread-safe), then shared read-only.
std::span<const FormatEntry> format_table();

// Parses table text: CR LF or LF line ends, "#" comment lines, TAB-separated fields. A row without a
// second field is a broken invariant of the compiled-in table (throws std::logic_error).
std::vector<FormatEntry> parse_format_table(std::string_view text);

// The extension of a path's last component (separators "/" and "\"), or none: no dot, only a leading
// dot, no last component, or not valid UTF-8. A name ending in "." has an empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// "md", "mdx", "txt", "pdf", "html", "docx", "image" or "unknown". A path without an extension is "txt".
std::string format_for_path(std::string_view path);

// The row's MIME type when the path's row is an "image" row, otherwise none.
std::optional<std::string> image_mime_for_path(std::string_view path);

// The MIME type, or "unsupported image format".
std::expected<std::string, std::string> require_image_mime(const std::optional<std::string>& mime);

// A file's last-write time in whole Unix milliseconds (0 before 1970) and its size in bytes.
struct FileFingerprint {
    std::uint64_t mtime_ms = 0;
    std::uint64_t size = 0;
    bool operator==(const FileFingerprint&) const = default;
};

FileFingerprint fingerprint_from_time(std::int64_t seconds, std::int64_t nanoseconds, std::uint64_t size);
FileFingerprint file_fingerprint_of(const struct stat& st);

// Opens a file for reading only when it is a regular file, judged by what was opened (so a FIFO or
// device put in its place is refused, and opening never blocks on one). Answers the descriptor (the
// caller closes it) with its metadata; `error` is an errno, or 0 with `fd` -1 for "not a regular file".
struct OpenedFile {
    int fd = -1;
    int error = 0;
    struct stat st {};
};
OpenedFile open_regular_file(const std::filesystem::path& path);

// Reads an open file to its end, but never more than `cap` + 1 bytes: a file may have grown since its
// size (`size_hint`) was read. `over_cap` says that more than `cap` bytes were there; `error` is the
// errno of a failed read.
struct CappedRead {
    std::string bytes;
    bool over_cap = false;
    int error = 0;
};
CappedRead read_capped(int fd, std::uint64_t size_hint, std::uint64_t cap);

// {"mtime_ms": ..., "size": ...} in that order.
nlohmann::ordered_json fingerprint_json(const FileFingerprint& fp);

} // namespace quillet
