/*
 * Moves the process environment onto a fresh temporary tree and back again. The constructor notes
 * each variable in kVars as saved or unset and then overrides it; the destructor replays both
 * lists before deleting the tree. The environment belongs to the whole process, so overlapping
 * objects must end in reverse order of creation. The free functions write, read and list files for
 * the tests.
 */
#include "support/temp_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quillet::test {

namespace {
// A variable the constructor sets or clears must be listed here, or the destructor would not put
// it back.
const char* const kVars[] = {
    "HOME",           "XDG_DATA_HOME", "XDG_STATE_HOME",           "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME", "TMPDIR",        "WEBVIEW2_USER_DATA_FOLDER"};
}

TempEnv::TempEnv() {
    // Must come before TMPDIR is changed below, since temp_directory_path reads it. mkdtemp fills
    // in the X's inside tmpl itself, so root_ is taken only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* v : kVars) {
        if (const char* old = std::getenv(v))
            saved_.emplace_back(v, old);
        else
            unset_.emplace_back(v);
    }
    for (const char* sub : {"home", "data", "state", "runtime", "config", "cache", "tmp", "work"})
        std::filesystem::create_directories(root_ / sub);
    // The XDG specification wants the runtime folder open to its owner alone.
    chmod((root_ / "runtime").c_str(), 0700);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_STATE_HOME", state_home().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    unsetenv("WEBVIEW2_USER_DATA_FOLDER");
}

TempEnv::~TempEnv() {
    for (const auto& [k, v] : saved_)
        setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : unset_)
        unsetenv(k.c_str());
    // The error_code overloads keep a filesystem failure from throwing out of the destructor.
    std::error_code ec;
    // Make everything removable again (tests may have made folders unwritable).
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(root_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    // The iterator's own descriptor is counted too, once in each call, so the difference between
    // two calls still holds.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quillet::test
