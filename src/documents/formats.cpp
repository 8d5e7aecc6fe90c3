/*
 * Decides what a document is from its path alone, and opens, reads and fingerprints files for
 * callers. Format lookups go from the path to its extension, then to the first matching row of a
 * table that is parsed once from compiled-in text and not changed after that. Reading takes two
 * steps: a file is opened and checked through its descriptor, then read up to a cap from that same
 * descriptor, with the size found at opening serving only as a hint.
 */
#include "documents/formats.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "documents/encoding.h"

namespace quillet {

extern const std::string_view kFormatTableText; // generated from the front end's table at build time

// Blank lines and "#" lines give no row. The line "png", TAB, "image", TAB, "image/png" gives
// extension "png", format "image" and that MIME type; anything after a third TAB is ignored.
std::vector<FormatEntry> parse_format_table(std::string_view text) {
    std::vector<FormatEntry> rows;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Only a CR that stood before an LF is part of the line end; on a last line without LF it
        // stays in the field.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t t1 = line.find('\t');
        if (t1 == std::string_view::npos)
            throw std::logic_error("format entry format");
        FormatEntry e;
        e.extension = std::string(line.substr(0, t1));
        std::string_view rest = line.substr(t1 + 1);
        std::size_t t2 = rest.find('\t');
        e.format = std::string(rest.substr(0, t2));
        // Without a second TAB the MIME type stays unset, which differs from a third field that is
        // present but empty.
        if (t2 != std::string_view::npos) {
            std::string_view mime = rest.substr(t2 + 1);
            e.mime = std::string(mime.substr(0, mime.find('\t')));
        }
        rows.push_back(std::move(e));
    }
    return rows;
}

std::span<const FormatEntry> format_table() {
    // Built on the first call, so it doesn't depend on the order in which globals are initialised.
    // If parsing throws, the table stays unbuilt and the next call parses again.
    static const std::vector<FormatEntry> table = parse_format_table(kFormatTableText);
    return table;
}

// The answer is a view into the caller's path and must not outlive it. For "docs/a.tar.gz/./" the
// loop skips the empty part and ".", stops at "a.tar.gz", and the last dot gives "gz".
std::optional<std::string_view> path_extension(std::string_view path) {
    // Trailing separators and "." components do not name a file; ".." leaves no file name.
    std::string_view name;
    while (!path.empty()) {
        std::size_t sep = path.find_last_of("/\\");
        std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
        path = sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep);
        if (last.empty() || last == ".")
            continue;
        name = last;
        break;
    }
    if (name.empty() || name == "..")
        return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext))
        return std::nullopt;
    return ext;
}

namespace {

// Only the asked extension is lowered, so a table row with capitals would never match. The first
// row wins if an extension appears twice.
const FormatEntry* find_row(std::string_view ext) {
    std::string lower = ascii_lowercase(ext);
    for (const FormatEntry& e : format_table())
        if (e.extension == lower)
            return &e;
    return nullptr;
}

} // namespace

std::string format_for_path(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext)
        return "txt";
    const FormatEntry* row = find_row(*ext);
    return row ? row->format : "unknown";
}

// An "image" row that carries no MIME type also gives none.
std::optional<std::string> image_mime_for_path(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext)
        return std::nullopt;
    const FormatEntry* row = find_row(*ext);
    if (!row || row->format != "image")
        return std::nullopt;
    return row->mime;
}

std::expected<std::string, std::string> require_image_mime(const std::optional<std::string>& mime) {
    if (!mime)
        return std::unexpected(std::string("unsupported image format"));
    return *mime;
}

FileFingerprint fingerprint_from_time(std::int64_t seconds, std::int64_t nanoseconds, std::uint64_t size) {
    FileFingerprint fp;
    fp.size = size;
    // A time before 1970 keeps the default 0. Fractions are cut, not rounded: 1 s and 500,999,999
    // ns give 1500 ms.
    if (seconds >= 0 && nanoseconds >= 0)
        fp.mtime_ms =
            static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
    return fp;
}

FileFingerprint file_fingerprint_of(const struct stat& st) {
    return fingerprint_from_time(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                 static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                 static_cast<std::uint64_t>(st.st_size));
}

OpenedFile open_regular_file(const std::filesystem::path& path) {
    OpenedFile f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) {
        f.error = errno;
        return f;
    }
    const bool stat_failed = ::fstat(f.fd, &f.st) != 0;
    if (stat_failed || !S_ISREG(f.st.st_mode)) {
        // errno is taken before close, which may overwrite it.
        f.error = stat_failed ? errno : 0;
        ::close(f.fd);
        f.fd = -1;
    }
    return f;
}

CappedRead read_capped(int fd, std::uint64_t size_hint, std::uint64_t cap) {
    CappedRead out;
    std::string& bytes = out.bytes;
    std::size_t got = 0;
    // The extra byte lets an unchanged file finish in one pass: with a hint of 10 the room is 11,
    // so after 10 bytes there is still space for the read that answers 0 and marks the end.
    std::size_t room = static_cast<std::size_t>(std::min(size_hint, cap)) + 1;
    // The buffer grows without being cleared first: only what the reads filled is kept.
    while (out.error == 0 && !(got > cap)) {
        bool ended = false;
        bytes.resize_and_overwrite(room, [&](char* data, std::size_t size) {
            while (got < size) {
                const ssize_t n = ::read(fd, data + got, size - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    out.error = n < 0 ? errno : 0;
                    ended = true;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            // The string is cut to what was read so far; bytes from earlier passes survive the
            // next, larger resize.
            return got;
        });
        if (ended)
            break;
        // Room roughly doubles but stops one byte past the cap, which is enough to prove the file
        // too large. With a hint of 10, a cap of 100 and a file that has grown far beyond it, the
        // rooms are 11, 23, 47, 95 and 101.
        room = static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, got * 2 + 1));
    }
    out.over_cap = got > cap;
    // A partial read is never handed out as if it were the content.
    if (out.error != 0 || out.over_cap)
        bytes.clear();
    return out;
}

nlohmann::ordered_json fingerprint_json(const FileFingerprint& fp) {
    nlohmann::ordered_json j;
    j["mtime_ms"] = fp.mtime_ms;
    j["size"] = fp.size;
    return j;
}

} // namespace quillet
