// Path text of a followed link, through the check that decides whether it may be granted. Runs inside
// a scratch folder holding documents, links to system files under document names, a folder, a FIFO and
// a configuration file, so relative inputs meet each kind; the check only reads metadata.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/linked_target.h"
#include "documents/formats.h"

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace quillet;

using fuzz::fail;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path dir = fuzz::scratch_folder();
    std::ofstream(dir / "a.md") << "a";
    std::ofstream(dir / ".env") << "SECRET=1";
    std::ofstream(dir / "notes") << "n";
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "b.txt") << "b";
    fs::create_symlink("/etc/passwd", dir / "passwd.md");
    fs::create_symlink("/proc/self/environ", dir / "environ.txt");
    fs::create_symlink(dir / ".env", dir / "env.md");
    fs::create_symlink(dir / "sub", dir / "dirlink");
    fs::create_symlink(dir / "loop", dir / "loop");
    mkfifo((dir / "fifo.md").c_str(), 0600);
    fs::current_path(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto target = linked_document_target(input);
    const auto canonical = canonical_existing_file(input);
    if (!target) {
        if (canonical && !in_system_area(*canonical) && linked_name_openable(canonical->native()))
            fail("a document outside the system areas is granted", input);
        return 0;
    }
    if (!canonical || *canonical != *target)
        fail("the granted path is the canonical file", input);
    const std::string& native = target->native();
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        fail("a granted path names a regular file, not a link", input);
    if (in_system_area(*target))
        fail("nothing below /proc, /sys, /dev or /etc is granted", input);
    for (std::string_view area : {"/proc/", "/sys/", "/dev/", "/etc/"})
        if (native.starts_with(area))
            fail("the system-area test sees every system path", input);
    if (format_for_path(native) == "unknown" || !linked_name_openable(native))
        fail("a granted path has a format Quillet opens", input);
    if (native == "/etc/passwd" || target->filename() == ".env")
        fail("a system or configuration file is never granted", input);
    return 0;
}
