// Path text from the page, through every broker operation that takes it. Runs inside a scratch folder
// holding a file, a link, a folder, a FIFO and a name that is not UTF-8, so relative inputs meet each
// kind; the broker only reads metadata, so absolute inputs elsewhere change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "files/path_broker.h"

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace quillet;

namespace {

PathBroker* g_broker = nullptr;

using fuzz::fail;

void check_key(const std::string& key, std::string_view input) {
    if (!is_valid_utf8(key))
        fail("a key is valid UTF-8", input);
    (void)nlohmann::json(key).dump(); // must not throw
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path dir = fuzz::scratch_folder();
    std::ofstream(dir / "a.md") << "a";
    std::ofstream(dir / "B.md") << "b";
    std::ofstream(dir / "bad\xff.md") << "c";
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a.md", dir / "link.md");
    fs::create_symlink(dir / "sub", dir / "dirlink");
    fs::create_symlink(dir / "loop", dir / "loop");
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::current_path(dir);
    g_broker = new PathBroker();
    (void)grant_existing_file(*g_broker, (dir / "a.md").native());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    PathBroker& broker = *g_broker;

    const auto canonical = canonical_existing_file(input);
    if (canonical) {
        const std::string& native = canonical->native();
        if (native.empty() || native.front() != '/')
            fail("a canonical path is absolute", input);
        if (!is_valid_utf8(native))
            fail("a canonical path is valid UTF-8", input);
        struct stat st {};
        if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fail("a canonical path names a regular file, not a link", input);
        const auto again = canonical_existing_file(native);
        if (!again || *again != *canonical)
            fail("canonicalisation is idempotent", input);
        check_key(normalize_key(*canonical), input);
    }

    if (auto key = require_authorized(broker, input)) {
        check_key(*key, input);
        if (!canonical || *key != normalize_key(*canonical))
            fail("the read check answers the key of the canonical path", input);
    }

    if (auto target = canonical_write_target(input)) {
        const auto name = target->filename();
        if (target->native().front() != '/' || name.empty() || name == "." || name == "..")
            fail("a write target is absolute and has a file name", input);
        check_key(normalize_key(*target), input);
    }
    (void)resolve_write_target(broker, input);

    // Tokens and revocation take any text; the grant of a.md must survive all of them except its
    // own exact key, after which it is granted again.
    (void)redeem_recent_token(broker, input);
    (void)lookup_stream_token(broker, input);
    (void)revoke_path(broker, input);
    if (auto token = issue_stream_token(broker, input)) {
        const auto found = lookup_stream_token(broker, *token);
        if (!found || !*found || !canonical || **found != *canonical)
            fail("a stream token leads back to its file", input);
    }
    (void)grant_existing_file(broker, "a.md");

    // Whatever the bytes, the key form is valid UTF-8.
    check_key(normalize_key(fs::path(std::string(input))), input);
    const std::string replaced = utf8_replace_invalid(input);
    if (!is_valid_utf8(replaced) || (is_valid_utf8(input) && replaced != input))
        fail("replacement yields valid UTF-8 and keeps valid text", input);
    return 0;
}
