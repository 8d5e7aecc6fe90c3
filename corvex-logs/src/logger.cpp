#include "corvex_logs/logger.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace corvex_logs {

namespace {

// What the process knows about one log file. Guarded by its own mutex.
struct FileState {
    std::recursive_mutex mutex;
    bool rotation_failing = false; // a rotation failed and has not succeeded since (warned once)
    bool dropping_warned = false;  // lines were dropped at the size ceiling (warned once per process)
};

struct Registry {
    // Re-entrant as well: a fatal-error handler may run while this thread is inside the lookup.
    std::recursive_mutex mutex;
    std::map<std::string, std::unique_ptr<FileState>> files;
};

FileState& file_state(const std::filesystem::path& path) {
    // A writer usually appends to the same file over and over: remember the last one per thread.
    // Entries are never removed, so the pointer stays valid.
    thread_local std::string cached_path;
    thread_local FileState* cached = nullptr;
    if (cached != nullptr && cached_path == path.native())
        return *cached;
    // Never destroyed: a fatal error during exit may still write its line.
    static Registry* const registry = new Registry;
    std::error_code ec;
    auto key = std::filesystem::absolute(path, ec);
    if (ec)
        key = path;
    std::lock_guard guard(registry->mutex);
    auto& slot = registry->files[key.lexically_normal().string()];
    if (!slot)
        slot = std::make_unique<FileState>();
    cached_path = path.native();
    cached = slot.get();
    return *slot;
}

std::expected<void, std::string> errno_failure(int err) {
    return std::unexpected(detail::errno_text(err));
}

// Creates a folder and its missing ancestors; new folders are private to the user.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
    if (dir.empty())
        return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::expected<void, std::string>{} : errno_failure(ENOTDIR);
    if (errno != ENOENT)
        return errno_failure(errno);
    if (const auto parent = dir.parent_path(); !parent.empty() && parent != dir)
        if (auto r = make_dirs(parent); !r)
            return r;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno_failure(errno);
    return {};
}

std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno_failure(errno);
    return {};
}

std::expected<void, std::string> rotate(const std::filesystem::path& path) {
    const auto older = rotated_path(path);
    if (auto r = remove_if_present(older); !r)
        return r;
    if (::rename(path.c_str(), older.c_str()) != 0)
        return errno_failure(errno);
    return {};
}

// Writes all of `data`, retrying after a signal; answers 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A failure here has nowhere left to go.
void write_stderr(const std::string& text) {
    write_all(STDERR_FILENO, text);
}

// How long the current file may grow while its rotation keeps failing.
std::uint64_t ceiling(std::uint64_t max_bytes) {
    return max_bytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * max_bytes;
}

int open_for_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

std::expected<void, std::string> append_line(const std::filesystem::path& path, const std::string& line) {
    int fd = open_for_append(path);
    // Missing folders are created only when the open says so, which spares a check per line.
    if (fd < 0 && errno == ENOENT) {
        if (auto r = make_dirs(path.parent_path()); !r)
            return r;
        fd = open_for_append(path);
    }
    if (fd < 0)
        return errno_failure(errno);
    // The whole line goes in one write so that another writer (say a second process starting up)
    // never lands in the middle of it. Only a short write, which means the disk is full or a limit
    // was reached, makes write_all write the rest separately.
    if (const int err = write_all(fd, line); err != 0) {
        ::close(fd);
        return errno_failure(err);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return errno_failure(errno);
    return {};
}

} // namespace

namespace detail {

std::string errno_text(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

} // namespace detail

std::unique_lock<std::recursive_mutex> lock_log_file(const std::filesystem::path& path) {
    return std::unique_lock(file_state(path).mutex);
}

std::filesystem::path rotated_path(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty())
        name = "events.jsonl";
    return path.parent_path() / (name + ".1");
}

std::expected<void, std::string> append(const Logger& logger, const EventRecord& record) {
    const auto line = serialize_event_line(record);
    if (!line)
        return std::unexpected(line.error());

    FileState& state = file_state(logger.path);
    std::lock_guard guard(state.mutex);
    if (logger.max_bytes != 0) {
        struct stat st {};
        // A size that cannot be read means no rotation: the append below will tell what is wrong.
        if (::stat(logger.path.c_str(), &st) == 0) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            if (size >= logger.max_bytes) {
                if (auto r = rotate(logger.path); r) {
                    state.rotation_failing = false;
                } else {
                    if (!state.rotation_failing) {
                        // Keep writing to the current file: refusing the line would refuse every later
                        // line too, since each of them finds the file just as full.
                        state.rotation_failing = true;
                        write_stderr("[corvex-logs] rotate " + logger.path.string() + " failed (" +
                                     r.error() + "); appending to the current file\n");
                    }
                    // ...but only up to twice the threshold, so a rotation that keeps failing cannot fill
                    // the disk. Lines past that are dropped; the log says so once per process.
                    if (size + line->size() > ceiling(logger.max_bytes)) {
                        if (!state.dropping_warned) {
                            state.dropping_warned = true;
                            write_stderr("[corvex-logs] " + logger.path.string() + " reached " +
                                         std::to_string(ceiling(logger.max_bytes)) +
                                         " bytes and cannot be rotated; dropping new lines\n");
                        }
                        return {};
                    }
                }
            }
        }
    }
    return append_line(logger.path, *line);
}

void append_or_warn(const Logger& logger, const EventRecord& record) {
    if (auto r = append(logger, record); !r)
        write_stderr("[corvex-logs] append to " + logger.path.string() + " failed (" + r.error() +
                     "); event=" + record.event + "\n");
}

std::expected<void, std::string> clear_log_files(const std::filesystem::path& path) {
    auto guard = lock_log_file(path);
    if (auto r = remove_if_present(path); !r)
        return r;
    return remove_if_present(rotated_path(path));
}

} // namespace corvex_logs
