// Snapshot text, through the frame check, the loader and the save. The check is compared with a plain
// JSON reading of the same text; the loader reads the text from the snapshot file in a private scratch
// folder and must hand back exactly those bytes, granting only regular files.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "files/path_broker.h"
#include "store/setup_recovery.h"

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace quillet;

namespace {

fs::path g_file;

using fuzz::fail;

// The document paths as a plain reading sees them, or none when the text breaks the frame.
std::optional<std::vector<std::string>> plain_paths(std::string_view input, std::uint64_t& version) {
    const auto doc = nlohmann::json::parse(input, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("version") || !doc.contains("documents"))
        return std::nullopt;
    const auto& v = doc["version"];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255 || !doc["documents"].is_array())
        return std::nullopt;
    version = v.get<std::uint64_t>();
    std::vector<std::string> paths;
    for (const auto& entry : doc["documents"]) {
        if (!entry.is_object() || !entry.contains("document") || !entry["document"].is_object())
            return std::nullopt;
        const auto& d = entry["document"];
        if (!d.contains("path") || !d["path"].is_string())
            return std::nullopt;
        paths.push_back(d["path"].get<std::string>());
    }
    return paths;
}

// Whether any object of the text names one member twice. A plain reading keeps the last copy, while
// the snapshot's reader refuses the frame, maybe for the first copy's type before it meets the second.
struct RepeatFinder : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::vector<std::string>> keys;
    bool repeated = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        auto& seen = keys.back();
        if (std::find(seen.begin(), seen.end(), k) != seen.end())
            repeated = true;
        seen.push_back(k);
        return true;
    }
    bool end_object() override {
        keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }
};

bool repeats_a_member(std::string_view input) {
    RepeatFinder finder;
    return nlohmann::json::sax_parse(input.begin(), input.end(), &finder) && finder.repeated;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path dir = fuzz::scratch_folder();
    fs::create_directory(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    fs::create_directory(dir / "runtime" / "Quillet");
    ::chmod((dir / "runtime" / "Quillet").c_str(), 0700);
    g_file = dir / "runtime" / "Quillet" / kSetupRecoveryFileName;
    std::ofstream(dir / "a.md") << "a";
    fs::create_directory(dir / "sub");
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::current_path(dir); // relative paths in snapshots meet these
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto parsed = parse_recovery_snapshot(input);
    std::uint64_t version = 0;
    const auto plain = plain_paths(input, version);
    if (parsed) {
        if (!plain || version != 1 || *plain != *parsed)
            fail("an accepted snapshot reads the same as plain JSON, version 1", input);
    } else {
        if (parsed.error().size() > 400)
            fail("a refusal stays short", input);
        if (parsed.error() == kRecoveryUnsupportedVersion && (!plain || version == 1))
            fail("only a sound frame of another version is unsupported", input);
        if (plain && version == 1 && !repeats_a_member(input))
            fail("a sound version-1 frame is refused only when it repeats a member", input);
    }

    // The loader, from the file.
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    PathBroker broker;
    const auto loaded = load_setup_recovery(broker);
    if (loaded) {
        if (!*loaded || **loaded != input || !parsed || !is_valid_utf8(input))
            fail("a load answers exactly the stored text of a valid snapshot", input);
        for (const auto& p : *parsed) {
            if (p.starts_with(kUntitledPrefix))
                continue;
            auto canonical = canonical_existing_file(p);
            auto allowed = canonical ? is_path_allowed(broker, *canonical) : BrokerResult<bool>(false);
            if (canonical && (!allowed || !*allowed))
                fail("every existing file of the snapshot is granted", input);
        }
    } else if (parsed && is_valid_utf8(input)) {
        fail("a valid snapshot loads", input);
    }

    // The save, with only untitled documents and granted files passing.
    if (parsed) {
        (void)grant_existing_file(broker, "a.md");
        if (save_setup_recovery(broker, input)) {
            std::ifstream in(g_file, std::ios::binary);
            const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (stored != input)
                fail("a save stores the text unchanged", input);
        }
    }
    return 0;
}
