#include "documents/save.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/piece_stream.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "files/private_files.h"

namespace quillet {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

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

int injected(const SaveFaultHook& fault, SaveStep step) {
    return fault ? fault(step) : 0;
}

// Copies and writes go in pieces of this size, so that a save can be cut between any two of them in
// tests, as a kill would cut it.
constexpr std::size_t kPiece = 1 << 20;

// Creates a side file exclusively, never following a link, and locks it: a save holds its side files
// locked until it has removed them, which is how a save in any process (one out of sight in another
// process-id space too) tells another that it still runs. A leftover of that name (from a crashed save
// of a process that had our id) is unlinked, not opened; if one reappears at once, give up.
UniqueFd create_side_file(int dirfd, const std::string& name, int& err) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            // Locking is advisory and some file systems cannot do it; only another holder is a failure.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                err = errno;
                ::unlinkat(dirfd, name.c_str(), 0);
                return {};
            }
            return fd;
        }
        err = errno;
        if (err != EEXIST || attempt == 1)
            return {};
        if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            err = errno;
            return {};
        }
    }
    return {};
}

// Copies one open file, from its position on, into another, by the kernel where it can, else through
// a buffer; a piece at a time, with the fault hook asked between two pieces.
bool copy_contents(int from, int to, int& err, const SaveFaultHook& fault = {}) {
    bool first = true;
    for (;;) {
        if (!first && (err = injected(fault, SaveStep::progress)) != 0)
            return false;
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kPiece, 0);
        if (n > 0) {
            first = false;
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        err = errno;
        return false;
    }
    std::string buf(kPiece, '\0');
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
        if (!first && (err = injected(fault, SaveStep::progress)) != 0)
            return false;
        first = false;
        if (!write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n)), err))
            return false;
    }
}

// Sends a range just written on its way to the disk without waiting for it, so that the flush at the
// end of the save finds most of the file written already. A file system that cannot is left to the flush.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Writes bytes at the descriptor's position a piece at a time, with the fault hook asked between two.
bool write_pieces(int fd, std::string_view bytes, int& err, const SaveFaultHook& fault) {
    std::size_t at = 0;
    do {
        if (at > 0 && (err = injected(fault, SaveStep::progress)) != 0)
            return false;
        const std::string_view piece = bytes.substr(at, kPiece);
        if (!write_all(fd, piece, err))
            return false;
        start_writeback(fd, at, piece.size());
        at += kPiece;
    } while (at < bytes.size());
    return true;
}

// Appends the whole of a memory file of `size` bytes (one piece of a content that comes in pieces)
// at the descriptor's position: by the kernel where it can, else through a buffer.
bool append_piece(int from, std::uint64_t size, int to, int& err) {
    off_t at = 0;
    while (static_cast<std::uint64_t>(at) < size) {
        const ssize_t n =
            ::sendfile(to, from, &at, static_cast<std::size_t>(size - static_cast<std::uint64_t>(at)));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break;
        err = n == 0 ? EIO : errno; // the piece cannot end early: it is sealed at its size
        return false;
    }
    std::string buf;
    while (static_cast<std::uint64_t>(at) < size) {
        buf.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - static_cast<std::uint64_t>(at))));
        const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n == 0 ? EIO : errno;
            return false;
        }
        if (!write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n)), err))
            return false;
        at += n;
    }
    return true;
}

// Copies the first `length` bytes of one file over another from their starts, a piece at a time with
// the fault hook asked between two, by the kernel where it can, else through a buffer.
bool copy_length(int from, off_t length, int to, int& err, const SaveFaultHook& fault) {
    off_t in = 0, out = 0;
    std::string buf;
    bool by_kernel = true;
    while (in < length) {
        if (in > 0 && (err = injected(fault, SaveStep::progress)) != 0)
            return false;
        const auto want = static_cast<std::size_t>(std::min<off_t>(length - in, static_cast<off_t>(kPiece)));
        const off_t end = in + static_cast<off_t>(want);
        while (in < end) {
            ssize_t n = -1;
            if (by_kernel) {
                n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - in), 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    by_kernel = false;
                    continue;
                }
            } else {
                buf.resize(static_cast<std::size_t>(end - in));
                n = ::pread(from, buf.data(), buf.size(), in);
                if (n > 0) {
                    std::size_t done = 0;
                    while (done < static_cast<std::size_t>(n)) {
                        const ssize_t w = ::pwrite(to, buf.data() + done, static_cast<std::size_t>(n) - done,
                                                   out + static_cast<off_t>(done));
                        if (w < 0 && errno == EINTR)
                            continue;
                        if (w <= 0) {
                            err = w == 0 ? EIO : errno;
                            return false;
                        }
                        done += static_cast<std::size_t>(w);
                    }
                    in += n;
                    out += n;
                }
            }
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            err = n == 0 ? EIO : errno; // shorter than it was: it changed under the copy
            return false;
        }
    }
    return true;
}

// Copies one whole file over another in place (so every name of it sees the copy), then flushes it.
bool copy_over(int from, off_t from_size, int to, int& err, const SaveFaultHook& fault = {}) {
    if (!copy_length(from, from_size, to, err, fault))
        return false;
    if (::ftruncate(to, from_size) != 0 || ::fsync(to) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// ---- the side files of saves in processes that are gone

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

// Whether the process a side file names may still be writing it: it lives and did not start after
// the file was last written (else its id was reused after the process that wrote the file had gone).
bool may_still_be_saving(pid_t pid, const struct stat& st) {
    const double written =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const auto started = process_start_time(pid);
    if (!started)
        return true;
    return *started <= written + kStartSlackSeconds;
}

// A side file of a dead save, opened and locked for settling.
struct Claimed {
    enum State { absent, live, claimed } state = absent;
    std::string name;
    UniqueFd fd;
    struct stat st {};
};

// Opens a side file for settling when it is a regular file of ours whose save is over: its process
// is gone (or its id was reused), and no save holds it locked. Anything else counts as absent (not a
// save's, left alone) or live (a save that may still run, whose files are all left alone).
Claimed claim_side_file(int dirfd, const std::string& name, pid_t pid) {
    Claimed c;
    c.name = name;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return c;
    if (may_still_be_saving(pid, st)) {
        c.state = Claimed::live;
        return c;
    }
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &c.st) != 0 || c.st.st_ino != st.st_ino || c.st.st_dev != st.st_dev)
        return c;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        c.state = Claimed::live;
        return c;
    }
    c.fd = std::move(fd);
    c.state = Claimed::claimed;
    return c;
}

// Reads up to `len` bytes at `off`; short only at the end of the file. -1 on failure.
ssize_t read_at(int fd, char* buf, std::size_t len, off_t off) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, buf + got, len - got, off + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Whether the first `length` bytes of two files are the same; false when either cannot be read.
bool same_bytes(int a, int b, off_t length) {
    std::string x(kPiece, '\0'), y(kPiece, '\0');
    for (off_t at = 0; at < length; at += static_cast<off_t>(kPiece)) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - at, kPiece));
        if (read_at(a, x.data(), want, at) != static_cast<ssize_t>(want) ||
            read_at(b, y.data(), want, at) != static_cast<ssize_t>(want) ||
            std::memcmp(x.data(), y.data(), want) != 0)
            return false;
    }
    return true;
}

bool same_file_contents(int a, off_t a_size, int b, off_t b_size) {
    return a_size == b_size && same_bytes(a, b, a_size);
}

// Whether a file is what an in-place write of `fresh` over `old` leaves when it is cut short: every
// byte is the new file's or the old file's at its place, and it is as long as the write leaves it
// (the old length or more while it writes, the new length once it has cut the file to it).
bool cut_between(int target, off_t target_size, int fresh, off_t fresh_size, int old, off_t old_size) {
    if (target_size > std::max(fresh_size, old_size) || (target_size < old_size && target_size != fresh_size))
        return false;
    std::string t(kPiece, '\0'), f(kPiece, '\0'), o(kPiece, '\0');
    for (off_t at = 0; at < target_size; at += static_cast<off_t>(kPiece)) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(target_size - at, kPiece));
        const off_t piece = static_cast<off_t>(want);
        const auto in_fresh = static_cast<std::size_t>(std::clamp<off_t>(fresh_size - at, 0, piece));
        const auto in_old = static_cast<std::size_t>(std::clamp<off_t>(old_size - at, 0, piece));
        if (read_at(target, t.data(), want, at) != static_cast<ssize_t>(want) ||
            read_at(fresh, f.data(), in_fresh, at) != static_cast<ssize_t>(in_fresh) ||
            read_at(old, o.data(), in_old, at) != static_cast<ssize_t>(in_old))
            return false;
        for (std::size_t i = 0; i < want; ++i)
            if (!(i < in_fresh && t[i] == f[i]) && !(i < in_old && t[i] == o[i]))
                return false;
    }
    return true;
}

int severity(SaveRecoveryOutcome o) {
    switch (o) {
    case SaveRecoveryOutcome::none:
        return 0;
    case SaveRecoveryOutcome::finished:
        return 1;
    case SaveRecoveryOutcome::not_reached:
        return 2;
    case SaveRecoveryOutcome::restored_new:
        return 3;
    case SaveRecoveryOutcome::restored_old:
        return 4;
    case SaveRecoveryOutcome::backup_kept:
        return 5;
    }
    return 0;
}

// Settles what one dead save (its temporary file and backup, either perhaps absent) left beside the
// target `name`, removing every side file but a backup that is the one whole copy of its content.
SaveRecovery settle_dead_save(int dirfd, const std::string& name, Claimed& temp, Claimed& backup) {
    const bool has_temp = temp.state == Claimed::claimed;
    const bool has_backup = backup.state == Claimed::claimed;
    auto drop = [&](Claimed& c) {
        if (c.state == Claimed::claimed)
            ::unlinkat(dirfd, c.name.c_str(), 0);
    };
    auto keep_backup = [&] {
        drop(temp);
        return SaveRecovery{SaveRecoveryOutcome::backup_kept, backup.name};
    };

    UniqueFd target(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!target) {
        if (errno != ENOENT)
            return {}; // not ours to judge: everything stays
        if (has_backup)
            return keep_backup();
        drop(temp);
        return {};
    }
    if (::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const off_t size = st.st_size;

    if (has_temp && has_backup) {
        SaveRecoveryOutcome outcome = SaveRecoveryOutcome::none;
        if (same_file_contents(target.get(), size, temp.fd.get(), temp.st.st_size))
            outcome = SaveRecoveryOutcome::finished;
        else if (same_file_contents(target.get(), size, backup.fd.get(), backup.st.st_size))
            outcome = SaveRecoveryOutcome::not_reached;
        else if (cut_between(target.get(), size, temp.fd.get(), temp.st.st_size, backup.fd.get(),
                             backup.st.st_size)) {
            // The temporary file was whole on disk before the write into the target began, so it is
            // what goes back; should that fail (a full disk), the old content, which fits where it was.
            UniqueFd into(::openat(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat now {};
            int err = 0;
            if (!into || ::fstat(into.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
                return {SaveRecoveryOutcome::backup_kept, backup.name};
            if (copy_over(temp.fd.get(), temp.st.st_size, into.get(), err))
                outcome = SaveRecoveryOutcome::restored_new;
            else if (copy_over(backup.fd.get(), backup.st.st_size, into.get(), err))
                outcome = SaveRecoveryOutcome::restored_old;
            else
                return {SaveRecoveryOutcome::backup_kept, backup.name}; // both copies stay
        } else if (st.st_nlink > 1) {
            // Changed since by something else: what it held before the save lives only in the backup.
            return keep_backup();
        }
        // Otherwise a file with one name, changed since the save by something else: it is whole (it
        // is only ever renamed into place), and the side files are of a save that never reached it.
        drop(backup);
        drop(temp);
        ::fsync(dirfd);
        return {outcome, {}};
    }
    if (has_backup) {
        // With no temporary file the save either never began writing (the target is untouched, the
        // backup perhaps cut short) or had renamed its file into place (a file with one name, whole).
        const bool untouched =
            backup.st.st_size <= size && same_bytes(backup.fd.get(), target.get(), backup.st.st_size);
        if (!untouched && st.st_nlink > 1)
            return keep_backup();
        drop(backup);
        return {};
    }
    // A temporary file alone: the save had not renamed it yet, or had written it into a linked
    // target and flushed that before removing its backup. Either way the target is whole.
    drop(temp);
    return {};
}

// Settles the side files beside the target `name` that saves in processes now gone left behind.
SaveRecovery settle_dead_saves(int dirfd, const std::string& name) {
    const std::string temp_prefix = "." + name + std::string(kTempInfix);
    const std::string backup_prefix = "." + name + std::string(kBackupInfix);
    std::map<pid_t, std::pair<bool, bool>> saves; // process id -> (temporary file, backup) seen
    {
        const int listing = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return {};
        DIR* folder = ::fdopendir(listing);
        if (folder == nullptr) {
            ::close(listing);
            return {};
        }
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view n = entry->d_name;
            if (const auto temp_pid = side_file_pid(n, temp_prefix); temp_pid && *temp_pid != self)
                saves[*temp_pid].first = true;
            else if (const auto backup_pid = side_file_pid(n, backup_prefix);
                     backup_pid && *backup_pid != self)
                saves[*backup_pid].second = true;
        }
        ::closedir(folder);
    }
    SaveRecovery worst;
    for (const auto& [pid, seen] : saves) {
        Claimed temp, backup;
        if (seen.first)
            temp = claim_side_file(dirfd, temp_prefix + std::to_string(pid), pid);
        if (seen.second)
            backup = claim_side_file(dirfd, backup_prefix + std::to_string(pid), pid);
        if (temp.state == Claimed::live || backup.state == Claimed::live)
            continue;
        if (temp.state != Claimed::claimed && backup.state != Claimed::claimed)
            continue;
        SaveRecovery r = settle_dead_save(dirfd, name, temp, backup);
        if (severity(r.outcome) > severity(worst.outcome))
            worst = std::move(r);
    }
    return worst;
}

bool valid_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && is_valid_utf8(name);
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Writes the new bytes (the temporary file's) into a target that has further hard links, so that every
// name keeps seeing one file. The backup and the temporary file are both whole on disk by now: should
// the write fail, the old bytes are copied back from the backup, which stays; should the process die
// meanwhile, the next save or open of the file puts one of them back whole.
std::expected<void, std::string> write_linked(int dirfd, const std::string& name, const struct stat& old_st,
                                              int backup_fd, int temp_fd, off_t size,
                                              const SaveFaultHook& fault) {
    UniqueFd target(::openat(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!target)
        return std::unexpected(errno_text(errno));
    struct stat now {};
    if (::fstat(target.get(), &now) != 0)
        return std::unexpected(errno_text(errno));
    if (now.st_dev != old_st.st_dev || now.st_ino != old_st.st_ino) {
        // Another file took the name while the side files were made; leave it alone.
        return std::unexpected(std::string("the file was replaced while it was being saved"));
    }
    int err = injected(fault, SaveStep::write_linked);
    if (err == 0 && copy_over(temp_fd, size, target.get(), err, fault))
        return {};
    int ignored = 0;
    copy_over(backup_fd, old_st.st_size, target.get(), ignored);
    return std::unexpected(errno_text(err));
}

} // namespace

SaveWriter bytes_writer(std::string_view bytes) {
    return [bytes](int fd, const SaveFaultHook& fault) -> std::expected<std::uint64_t, std::string> {
        int err = 0;
        if (!write_pieces(fd, bytes, err, fault))
            return std::unexpected(errno_text(err));
        return bytes.size();
    };
}

SaveWriter pieces_writer(PieceStream& pieces, std::uint64_t cap, std::string too_large) {
    return [&pieces, cap,
            too_large](int fd, const SaveFaultHook& fault) -> std::expected<std::uint64_t, std::string> {
        std::uint64_t at = 0;
        for (;;) {
            auto next = pieces.next();
            if (!next)
                return std::unexpected(next.error());
            if (!*next)
                return at;
            const PieceStream::Piece& piece = **next;
            if (piece.size > cap - at)
                return std::unexpected(too_large);
            int err = at > 0 ? injected(fault, SaveStep::progress) : 0;
            if (err == 0 && !append_piece(piece.fd.get(), piece.size, fd, err))
                return std::unexpected(errno_text(err));
            if (err != 0)
                return std::unexpected(errno_text(err));
            start_writeback(fd, at, piece.size);
            at += piece.size;
        }
    };
}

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

std::string_view save_recovery_name(SaveRecoveryOutcome outcome) {
    switch (outcome) {
    case SaveRecoveryOutcome::none:
        return "none";
    case SaveRecoveryOutcome::not_reached:
        return "not_reached";
    case SaveRecoveryOutcome::finished:
        return "finished";
    case SaveRecoveryOutcome::restored_new:
        return "restored_new";
    case SaveRecoveryOutcome::restored_old:
        return "restored_old";
    case SaveRecoveryOutcome::backup_kept:
        return "backup_kept";
    }
    return "none";
}

SaveRecovery recover_interrupted_saves(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    if (!valid_file_name(name))
        return {};
    PathSaveLock path_lock(target.lexically_normal().string());
    UniqueFd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return {};
    return settle_dead_saves(dir.get(), name);
}

std::expected<void, std::string> save_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes) {
    return save_atomically(target, bytes, SaveFaultHook{});
}

std::expected<void, std::string> save_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const SaveFaultHook& fault, SaveRecovery* recovered) {
    return save_atomically_from(target, bytes_writer(bytes), fault, recovered);
}

std::expected<void, std::string> save_atomically_from(const std::filesystem::path& target,
                                                      const SaveWriter& write, const SaveFaultHook& fault,
                                                      SaveRecovery* recovered) {
    const std::string name = target.filename().string();
    if (!valid_file_name(name))
        return std::unexpected(std::string("path has no file name"));
    auto fail = [](int err) { return std::unexpected(errno_text(err)); };

    PathSaveLock path_lock(target.lexically_normal().string());

    // Everything below works relative to the folder, so a folder renamed meanwhile cannot send side
    // files elsewhere, and nothing is opened through a link.
    UniqueFd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return fail(errno);
    const std::string temp_name = save_side_file_name(name, kTempInfix);
    const std::string backup_name = save_side_file_name(name, kBackupInfix);
    // A dead save's files go before this save needs room; a torn target is made whole first, so that
    // the backup this save makes is of whole content.
    SaveRecovery found = settle_dead_saves(dir.get(), name);
    if (recovered)
        *recovered = found;

    struct stat old_st {};
    bool existed = false;
    if (::fstatat(dir.get(), name.c_str(), &old_st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old_st.st_mode))
            return std::unexpected(std::string("path is not a regular file"));
        existed = true;
    } else if (errno != ENOENT) {
        return fail(errno);
    }

    // Both side files stay open, and so locked, until they are removed.
    UniqueFd backup;
    auto remove_backup = [&] {
        if (backup) {
            ::unlinkat(dir.get(), backup_name.c_str(), 0);
            backup.reset();
        }
    };

    int err = 0;
    bool linked = false;
    if (existed) {
        if ((err = injected(fault, SaveStep::copy_backup)) != 0)
            return fail(err);
        UniqueFd old_fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!old_fd)
            return fail(errno);
        if (::fstat(old_fd.get(), &old_st) != 0)
            return fail(errno);
        if (!S_ISREG(old_st.st_mode))
            return std::unexpected(std::string("path is not a regular file"));
        backup = create_side_file(dir.get(), backup_name, err);
        if (!backup)
            return fail(err);
        if (!copy_contents(old_fd.get(), backup.get(), err, fault)) {
            remove_backup();
            return fail(err);
        }
        linked = old_st.st_nlink > 1;
        // A linked target is written into: the backup must be on disk before that begins.
        if (linked && ::fsync(backup.get()) != 0) {
            err = errno;
            remove_backup();
            return fail(err);
        }
    }

    if ((err = injected(fault, SaveStep::create_temp)) != 0) {
        remove_backup();
        return fail(err);
    }
    UniqueFd temp = create_side_file(dir.get(), temp_name, err);
    if (!temp) {
        remove_backup();
        return fail(err);
    }
    auto abandon_temp_for = [&](std::string why) {
        temp.reset();
        ::unlinkat(dir.get(), temp_name.c_str(), 0);
        remove_backup();
        return std::unexpected(std::move(why));
    };
    auto abandon_temp = [&](int e) { return abandon_temp_for(errno_text(e)); };

    if ((err = injected(fault, SaveStep::write_temp)) != 0)
        return abandon_temp(err);
    const auto written = write(temp.get(), fault);
    if (!written)
        return abandon_temp_for(written.error());
    // The saved file keeps the old one's owner (where we may set it) and mode; a new file gets the
    // mode that creating it normally would. The owner goes first: changing it can clear set-id bits.
    if (existed) {
        if ((old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid()) &&
            ::fchown(temp.get(), old_st.st_uid, old_st.st_gid) != 0 && errno != EPERM)
            return abandon_temp(errno);
    }
    if (::fchmod(temp.get(), existed ? (old_st.st_mode & 07777) : new_file_mode()) != 0)
        return abandon_temp(errno);

    if ((err = injected(fault, SaveStep::flush_temp)) != 0 || ::fsync(temp.get()) != 0) {
        if (err == 0)
            err = errno;
        return abandon_temp(err);
    }

    if (linked) {
        // Both side files' names must be on disk too before the target is cut into.
        ::fsync(dir.get());
        auto r = write_linked(dir.get(), name, old_st, backup.get(), temp.get(), static_cast<off_t>(*written),
                              fault);
        if (!r) {
            // The target holds its old bytes again; the backup stays beside it all the same.
            temp.reset();
            ::unlinkat(dir.get(), temp_name.c_str(), 0);
            return r;
        }
        // The backup goes first: a temporary file found alone then says the target was written whole.
        injected(fault, SaveStep::remove_backup);
        remove_backup();
        injected(fault, SaveStep::remove_temp);
        ::unlinkat(dir.get(), temp_name.c_str(), 0);
        ::fsync(dir.get());
        return {};
    }

    if ((err = injected(fault, SaveStep::rename_temp)) == 0 &&
        ::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0)
        err = errno;
    if (err != 0) {
        temp.reset();
        ::unlinkat(dir.get(), temp_name.c_str(), 0);
        // A failed rename leaves the target alone; should it have vanished all the same, put the old
        // content back from the backup and keep the backup.
        struct stat now {};
        if (backup && ::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            UniqueFd to(::openat(dir.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 old_st.st_mode & 07777));
            int copy_err = 0;
            if (to && ::lseek(backup.get(), 0, SEEK_SET) == 0 &&
                copy_contents(backup.get(), to.get(), copy_err))
                ::fsync(to.get());
            return fail(err);
        }
        remove_backup();
        return fail(err);
    }

    // Make the rename itself durable. Some file systems cannot sync a folder; the save has happened.
    ::fsync(dir.get());
    temp.reset();
    injected(fault, SaveStep::remove_backup);
    remove_backup();
    return {};
}

} // namespace quillet
