#include "documents/save.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "files/private_files.h"

namespace quillet {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// One save at a time per target path, process-wide.
struct SaveLocks {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> busy;
};

SaveLocks& save_locks() {
    static SaveLocks locks;
    return locks;
}

class PathSaveLock {
  public:
    explicit PathSaveLock(std::string key) : key_(std::move(key)) {
        SaveLocks& l = save_locks();
        std::unique_lock lock(l.mutex);
        l.released.wait(lock, [&] { return !l.busy.contains(key_); });
        l.busy.insert(key_);
    }
    ~PathSaveLock() {
        SaveLocks& l = save_locks();
        {
            std::lock_guard lock(l.mutex);
            l.busy.erase(key_);
        }
        l.released.notify_all();
    }
    PathSaveLock(const PathSaveLock&) = delete;
    PathSaveLock& operator=(const PathSaveLock&) = delete;

  private:
    std::string key_;
};

// The mode a newly created file gets from the process's umask, read without changing the umask
// (umask(2) cannot be read without setting it, which would race with other threads).
mode_t new_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("Umask:")) {
                mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
                break;
            }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Creates a side file exclusively, never following a link. A leftover of that name (from a crashed
// save of a process that had our id) is unlinked, not opened; if one reappears at once, give up.
int create_side_file(int dirfd, const std::string& name, int& err) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        err = errno;
        if (err != EEXIST || attempt == 1)
            return -1;
        if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            err = errno;
            return -1;
        }
    }
    return -1;
}

// Copies one open file into another by the kernel where it can, else through a small buffer.
bool copy_contents(int from, int to, int& err) {
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        err = errno;
        return false;
    }
    std::string buf(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        if (!write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n)), err))
            return false;
    }
}

int injected(const SaveFaultHook& fault, SaveStep step) {
    return fault ? fault(step) : 0;
}

// The process id in a side file's name: the digits after the prefix, nothing else.
std::optional<pid_t> side_file_pid(std::string_view entry, std::string_view prefix) {
    if (!entry.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = entry.substr(prefix.size());
    if (digits.empty() || digits.front() == '0')
        return std::nullopt;
    long long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// When a live process started, in seconds since the epoch, from its start in clock ticks after boot.
std::optional<double> process_start_time(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The state is the 3rd field and the start time the 22nd.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    std::ifstream proc_stat("/proc/stat");
    unsigned long long boot = 0;
    while (std::getline(proc_stat, line))
        if (line.starts_with("btime ")) {
            std::from_chars(line.data() + 6, line.data() + line.size(), boot);
            break;
        }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot == 0 || hz <= 0)
        return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

// The boot time is read to the second and the clock may be set meanwhile: a process counts as having
// started after a file only by more than this.
constexpr double kStartSlackSeconds = 10;

// A side file written this recently may be a running save's in a sandbox whose processes this one
// cannot see (its own process ids), so it is left alone whatever its id says.
constexpr double kRecentSeconds = 60;

// Whether the process a side file names may still be writing it: the file is recent, or the process
// lives and did not start after the file was last written (else its id was reused after the process
// that wrote the file had gone).
bool may_still_be_saving(pid_t pid, const struct stat& st) {
    const double written =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (written > now - kRecentSeconds)
        return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const auto started = process_start_time(pid);
    if (!started)
        return true;
    return *started <= written + kStartSlackSeconds;
}

// Removes the side files of one kind (`infix`) that a save of `file_name` in another process left
// behind when that process died: only our own regular files named exactly so, and never one whose
// process may still be saving. Our own id's are left to `create_side_file`.
void remove_stale_side_files(int dirfd, std::string_view file_name, std::string_view infix) {
    std::string prefix = ".";
    prefix += file_name;
    prefix += infix;
    const int listing = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        const auto pid = side_file_pid(name, prefix);
        if (!pid || *pid == ::getpid())
            continue;
        struct stat st {};
        if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (!may_still_be_saving(*pid, st))
            stale.emplace_back(name);
    }
    ::closedir(folder);
    for (const auto& name : stale)
        ::unlinkat(dirfd, name.c_str(), 0);
}

bool write_from_start(int fd, std::string_view bytes, int& err) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes, err) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
        if (err == 0)
            err = errno;
        return false;
    }
    return true;
}

// Writes the new bytes into a target that has further hard links, so that every name keeps seeing one
// file. The backup is already whole on disk: should the write fail, the old bytes are copied back from
// it and it stays; should the process die meanwhile, it is there for the user.
std::expected<void, std::string> write_linked(int dirfd, const std::string& name, const struct stat& old_st,
                                              const std::string& backup_name, std::string_view bytes,
                                              const SaveFaultHook& fault) {
    Fd target(::openat(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.fd < 0)
        return std::unexpected(errno_text(errno));
    struct stat now {};
    if (::fstat(target.fd, &now) != 0)
        return std::unexpected(errno_text(errno));
    if (now.st_dev != old_st.st_dev || now.st_ino != old_st.st_ino) {
        // Another file took the name while the backup was made; leave it alone.
        return std::unexpected(std::string("the file was replaced while it was being saved"));
    }
    int err = injected(fault, SaveStep::write_linked);
    if (err == 0 && write_from_start(target.fd, bytes, err))
        return {};
    Fd backup(::openat(dirfd, backup_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    int ignored = 0;
    if (backup.fd >= 0 && ::lseek(target.fd, 0, SEEK_SET) == 0 &&
        copy_contents(backup.fd, target.fd, ignored)) {
        ::ftruncate(target.fd, old_st.st_size);
        ::fsync(target.fd);
    }
    return std::unexpected(errno_text(err));
}

} // namespace

std::string save_side_file_name(std::string_view file_name, std::string_view infix) {
    std::string name = ".";
    name += file_name;
    name += infix;
    name += std::to_string(::getpid());
    return name;
}

std::filesystem::path join_file_name(const std::filesystem::path& folder, std::string_view file_name) {
    return folder / std::filesystem::path(std::string(file_name));
}

std::expected<void, std::string> save_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes) {
    return save_atomically(target, bytes, SaveFaultHook{});
}

std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const SaveFaultHook& fault) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return std::unexpected(std::string("path has no file name"));
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    auto fail = [](int err) { return std::unexpected(errno_text(err)); };

    PathSaveLock path_lock(target.lexically_normal().string());

    // Everything below works relative to the folder, so a folder renamed meanwhile cannot send side
    // files elsewhere, and nothing is opened through a link.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return fail(errno);
    const std::string temp_name = save_side_file_name(name, kTempInfix);
    const std::string backup_name = save_side_file_name(name, kBackupInfix);
    // A dead save's temporary file holds nothing the target lacks; it goes before this save needs room.
    remove_stale_side_files(dir.fd, name, kTempInfix);

    struct stat old_st {};
    bool existed = false;
    if (::fstatat(dir.fd, name.c_str(), &old_st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old_st.st_mode))
            return std::unexpected(std::string("path is not a regular file"));
        existed = true;
    } else if (errno != ENOENT) {
        return fail(errno);
    }

    bool backup_made = false;
    auto remove_backup = [&] {
        if (backup_made)
            ::unlinkat(dir.fd, backup_name.c_str(), 0);
    };

    int err = 0;
    if (existed) {
        if ((err = injected(fault, SaveStep::copy_backup)) != 0)
            return fail(err);
        Fd old_fd(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (old_fd.fd < 0)
            return fail(errno);
        if (::fstat(old_fd.fd, &old_st) != 0)
            return fail(errno);
        if (!S_ISREG(old_st.st_mode))
            return std::unexpected(std::string("path is not a regular file"));
        Fd backup(create_side_file(dir.fd, backup_name, err));
        if (backup.fd < 0)
            return fail(err);
        backup_made = true;
        if (!copy_contents(old_fd.fd, backup.fd, err)) {
            remove_backup();
            return fail(err);
        }
        if (old_st.st_nlink > 1) {
            if (::fsync(backup.fd) != 0) {
                err = errno;
                remove_backup();
                return fail(err);
            }
            ::fsync(dir.fd);
            auto r = write_linked(dir.fd, name, old_st, backup_name, bytes, fault);
            if (r) {
                remove_backup();
                remove_stale_side_files(dir.fd, name, kBackupInfix);
            }
            return r;
        }
    }

    if ((err = injected(fault, SaveStep::create_temp)) != 0) {
        remove_backup();
        return fail(err);
    }
    Fd temp(create_side_file(dir.fd, temp_name, err));
    if (temp.fd < 0) {
        remove_backup();
        return fail(err);
    }
    auto abandon_temp = [&](int e) {
        ::close(temp.release());
        ::unlinkat(dir.fd, temp_name.c_str(), 0);
        remove_backup();
        return fail(e);
    };

    if ((err = injected(fault, SaveStep::write_temp)) != 0 || !write_all(temp.fd, bytes, err))
        return abandon_temp(err);
    // The saved file keeps the old one's owner (where we may set it) and mode; a new file gets the
    // mode that creating it normally would. The owner goes first: changing it can clear set-id bits.
    if (existed) {
        if ((old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid()) &&
            ::fchown(temp.fd, old_st.st_uid, old_st.st_gid) != 0 && errno != EPERM)
            return abandon_temp(errno);
    }
    if (::fchmod(temp.fd, existed ? (old_st.st_mode & 07777) : new_file_mode()) != 0)
        return abandon_temp(errno);

    if ((err = injected(fault, SaveStep::flush_temp)) != 0 || ::fsync(temp.fd) != 0) {
        if (err == 0)
            err = errno;
        return abandon_temp(err);
    }
    if (::close(temp.release()) != 0) {
        err = errno;
        ::unlinkat(dir.fd, temp_name.c_str(), 0);
        remove_backup();
        return fail(err);
    }

    if ((err = injected(fault, SaveStep::rename_temp)) == 0 &&
        ::renameat(dir.fd, temp_name.c_str(), dir.fd, name.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(dir.fd, temp_name.c_str(), 0);
        // A failed rename leaves the target alone; should it have vanished all the same, put the old
        // content back from the backup and keep the backup.
        struct stat now {};
        if (backup_made && ::fstatat(dir.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            Fd from(::openat(dir.fd, backup_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            Fd to(::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           old_st.st_mode & 07777));
            int copy_err = 0;
            if (from.fd >= 0 && to.fd >= 0 && copy_contents(from.fd, to.fd, copy_err))
                ::fsync(to.fd);
            return fail(err);
        }
        remove_backup();
        return fail(err);
    }

    // Make the rename itself durable. Some file systems cannot sync a folder; the save has happened.
    ::fsync(dir.fd);
    remove_backup();
    // A dead save's backup may be the one copy of what its target held; it goes once the target
    // holds this save's content for good.
    remove_stale_side_files(dir.fd, name, kBackupInfix);
    return {};
}

} // namespace quillet
