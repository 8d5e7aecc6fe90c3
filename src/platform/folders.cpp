/*
 * Works out the folders for lasting and temporary files from the environment, with fallbacks, and
 * creates folders closed to other users. The two data-folder functions compute a path and touch
 * nothing on disk, while `private_temp_dir` also creates and checks its fallback folder.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::platform {

namespace {

// An empty result means neither source gave an absolute path; `xdg_dir` tests for that.
std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/')
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        return pw->pw_dir;
    return {};
}

// XDG base-directory rule: the variable when it holds an absolute path, else the fallback under home.
std::filesystem::path xdg_dir(const char* var, const char* fallback) {
    // Unset, empty and relative values all fail the first-character test and lead to the fallback.
    if (const char* v = std::getenv(var); v != nullptr && *v == '/')
        return v;
    const auto home = home_dir();
    if (home.empty())
        return ".";
    return home / fallback;
}

// A folder we may keep private files in: a real directory (not a link), owned by us, mode 0700.
bool is_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    // `lstat` judges a link itself rather than its target, so a link fails the directory test
    // below.
    if (lstat(dir.c_str(), &st) != 0)
        return false;
    // The mask keeps the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::filesystem::path roaming_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path local_data_dir() {
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

std::expected<std::filesystem::path, std::string> private_temp_dir() {
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt == '/' && is_private_dir(rt))
        return std::filesystem::path(rt);
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    const auto dir = base / ("quillet-" + std::to_string(getuid()));
    // A folder left by an earlier run is fine here; the check below decides whether it can be
    // used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::string("could not create ") + dir.string() + ": " + std::strerror(errno));
    if (!is_private_dir(dir))
        return std::unexpected(dir.string() + " is not a private folder of this user");
    return dir;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty())
        return {};
    struct stat st {};
    // `stat` follows links, so a link to a folder counts as present. Folders already there keep
    // their mode.
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(std::string(std::strerror(ENOTDIR)));
    }
    // Parents come first: for /a/b/c with /a present, the calls descend to /a, then make b and c.
    // The root is its own parent, hence the second test.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = create_private_dirs(dir.parent_path()); !r)
            return r;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

} // namespace quillet::platform
