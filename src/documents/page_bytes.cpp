/*
 * Keeps copies of text in memory files until the page asks for them, and turns a token into a
 * descriptor plus the range to read. Staging makes the copy, then files it in the shared map under
 * a fresh token; a later ask takes the entry out, checks that its path is still allowed, cuts the
 * range and reopens the copy read-only. Stream tokens bypass the map and open their file anew on
 * each ask. The mutex guards just the map: entries are moved out under it and their descriptors
 * close after it is released.
 */
#include "documents/page_bytes.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/formats.h"
#include "files/path_broker.h"
#include "platform/web_extension/descriptor_read.h"
#include "platform/web_extension/protocol.h"

namespace quillet {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// Takes the expired entries, and the oldest beyond the limit, out of the map; their descriptors close
// when the caller drops what this answers, after the lock is let go.
std::vector<PageBytes::Staged> take_stale(std::map<std::string, PageBytes::Staged>& staged,
                                          PageBytesClock::time_point now) {
    std::vector<PageBytes::Staged> out;
    for (auto it = staged.begin(); it != staged.end();) {
        // An entry exactly 120 seconds old already counts as expired.
        if (now - it->second.staged_at >= kStagedBytesLifetime) {
            out.push_back(std::move(it->second));
            it = staged.erase(it);
        } else {
            ++it;
        }
    }
    // With nine entries left, the one staged earliest goes and eight stay. The scan is linear
    // because the map is ordered by token, not by age.
    while (staged.size() > kStagedBytesLimit) {
        auto oldest = staged.begin();
        for (auto it = staged.begin(); it != staged.end(); ++it)
            if (it->second.staged_at < oldest->second.staged_at)
                oldest = it;
        out.push_back(std::move(oldest->second));
        staged.erase(oldest);
    }
    return out;
}

// A read-only descriptor of its own on an open file (staged bytes stay staged for no one else).
std::expected<UniqueFd, std::string> reopen_read_only(int fd) {
    // Opening through /proc creates a new open file description with its own access mode and
    // position. A dup would share the original's, and so stay writable.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    UniqueFd out(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!out)
        return std::unexpected("cannot hand the bytes to the page: " + errno_text(errno));
    return out;
}

// Owns the descriptor from the call on, so it closes if the range is refused.
std::expected<PageBytesGrant, std::string> cut_range(UniqueFd fd, std::uint64_t total, std::uint64_t offset,
                                                     std::uint64_t length) {
    auto range = page_bytes::cut_read(total, offset, length);
    if (!range)
        return std::unexpected(std::move(range.error()));
    PageBytesGrant grant;
    grant.fd = std::move(fd);
    grant.offset = range->offset;
    grant.length = range->length;
    // The size of the whole content, not of the cut range, so the page can tell how much there is
    // beyond this read.
    grant.total = total;
    return grant;
}

// The entry leaves the map before the path and range are checked, so a refused ask uses the token
// up as well; the copy then closes with the local that holds it.
std::expected<PageBytesGrant, std::string> grant_staged(PageBytes& bytes, PathBroker& broker,
                                                        std::string_view token, std::uint64_t offset,
                                                        std::uint64_t length,
                                                        PageBytesClock::time_point now) {
    PageBytes::Staged taken;
    bool found = false;
    std::vector<PageBytes::Staged> stale;
    {
        std::lock_guard lock(bytes.mutex);
        // Expired entries go before the lookup, so a token past its lifetime is not found even if
        // nothing swept the map since it was staged.
        stale = take_stale(bytes.staged, now);
        if (auto it = bytes.staged.find(std::string(token)); it != bytes.staged.end()) {
            taken = std::move(it->second);
            bytes.staged.erase(it);
            found = true;
        }
    }
    if (!found)
        return std::unexpected(std::string("unknown, expired or already-read bytes token"));
    // The grant may have been revoked between staging and this ask, so it is checked again now.
    // This runs outside the lock, as the map is no longer needed.
    auto allowed = is_path_allowed(broker, taken.path_key);
    if (!allowed)
        return std::unexpected(std::move(allowed.error()));
    if (!*allowed)
        return std::unexpected(std::string(kPathNotAuthorizedOpen));
    // The staged copy itself goes to the page; the host keeps nothing of it.
    return cut_range(std::move(taken.fd), taken.length, offset, length);
}

std::expected<PageBytesGrant, std::string> grant_stream(PathBroker& broker, std::string_view token,
                                                        std::uint64_t offset, std::uint64_t length) {
    auto found = lookup_stream_token(broker, token);
    // Two different failures: here the lookup itself failed, while an empty result below means
    // that no such token stands.
    if (!found)
        return std::unexpected(std::move(found.error()));
    if (!*found)
        return std::unexpected(std::string("unknown or revoked stream token"));
    const std::filesystem::path path = std::move(**found);
    // Judged by extension through the format table, before the file is opened. Text formats are
    // refused here.
    const std::string format = format_for_path(path.native());
    if (format != "pdf" && format != "docx" && format != "image")
        return std::unexpected(std::string("the stream token's file is not a binary document"));
    // The file is opened on each ask, so the size used for the range is the current one, and a
    // file replaced between two asks is read in its new state.
    OpenedFile opened = open_regular_file(path);
    if (opened.fd < 0)
        return std::unexpected(opened.error != 0 ? "cannot open the file: " + errno_text(opened.error)
                                                 : std::string(kPathNotAFile));
    // Ownership of the raw descriptor passes to a UniqueFd here, which closes it on every way out
    // of the cut.
    return cut_range(UniqueFd(opened.fd), static_cast<std::uint64_t>(opened.st.st_size), offset, length);
}

} // namespace

std::expected<std::string, std::string> stage_page_bytes(PageBytes& bytes, std::string_view path_key,
                                                         std::string_view contents,
                                                         PageBytesClock::time_point now) {
    // Sealed, the bytes are what the command decided on, whoever else holds the descriptor.
    auto fd = page_bytes::sealed_copy(contents);
    if (!fd)
        return std::unexpected("cannot stage the bytes for the page: " + fd.error());
    std::string token = random_token(kStagedBytesPrefix);
    // An empty string is how a failed draw shows. The sealed copy closes on this return, and
    // nothing has entered the map yet.
    if (token.empty())
        return std::unexpected(std::string("cannot draw a token for the page's bytes"));
    PageBytes::Staged entry;
    entry.fd = std::move(*fd);
    entry.length = contents.size();
    entry.path_key = std::string(path_key);
    entry.staged_at = now;
    // Declared outside the locked block so that the dropped descriptors close after the mutex is
    // free.
    std::vector<PageBytes::Staged> stale;
    {
        std::lock_guard lock(bytes.mutex);
        bytes.staged.insert_or_assign(token, std::move(entry));
        // The new entry is already in the map and counts towards the limit: with eight unexpired
        // entries waiting, staging a ninth drops the oldest.
        stale = take_stale(bytes.staged, now);
    }
    return token;
}

std::expected<PageBytesGrant, std::string> grant_page_bytes(PageBytes& bytes, PathBroker& broker,
                                                            std::string_view token, std::uint64_t offset,
                                                            std::uint64_t length,
                                                            PageBytesClock::time_point now) {
    // The prefix alone picks the route. A failed staged ask returns at once and is not tried as a
    // stream token.
    if (token.starts_with(kStagedBytesPrefix)) {
        auto grant = grant_staged(bytes, broker, token, offset, length, now);
        if (!grant)
            return grant;
        // The page gets a read-only descriptor; the writable one that made the copy closes here.
        auto read_only = reopen_read_only(grant->fd.get());
        if (!read_only)
            return std::unexpected(std::move(read_only.error()));
        grant->fd = std::move(*read_only);
        return grant;
    }
    // The staged route sweeps the map itself; this does it for stream tokens and unknown ones too,
    // so uncollected copies also go while the page reads only binary files.
    expire_page_bytes(bytes, now);
    if (token.starts_with(kStreamTokenPrefix))
        return grant_stream(broker, token, offset, length);
    return std::unexpected(std::string("unknown bytes token"));
}

void expire_page_bytes(PageBytes& bytes, PageBytesClock::time_point now) {
    // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
    // released first and the descriptors close after it.
    std::vector<PageBytes::Staged> stale;
    std::lock_guard lock(bytes.mutex);
    stale = take_stale(bytes.staged, now);
}

// Does not sweep, so entries past their lifetime count until the next stage, grant or expiry call.
std::size_t staged_page_bytes(PageBytes& bytes) {
    std::lock_guard lock(bytes.mutex);
    return bytes.staged.size();
}

} // namespace quillet
