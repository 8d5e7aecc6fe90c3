/*
 * Thin wrappers over POSIX calls: a loop that writes a whole buffer, a create-and-fill step built
 * on it that unlinks its file on failure, and a folder flush, with failures handed back as errno
 * values.
 */
#include "files/private_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quillet {

bool write_all(int fd, std::string_view bytes, int& err) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        // A write may take only part: with 10 bytes left and n = 4, p moves on by 4 and 6 remain.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int write_new_private_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    bool ok = write_all(fd, bytes, err);
    if (ok && flush && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    // An earlier error wins over one from close.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(path.c_str());
        return err;
    }
    return 0;
}

int sync_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Read before close, which may overwrite errno.
    const int err = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    ::close(fd);
    return err;
}

} // namespace quillet
