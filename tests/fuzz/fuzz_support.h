// What the fuzz targets share: a property that fails ends the run saying which, and a scratch folder of
// the run's own under the temporary folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace quillet::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "property failed: %s for input of %zu bytes\n", what, input.size());
    std::abort();
}

// A fresh folder (created exclusively, so never one someone else made), by its real path.
inline std::filesystem::path scratch_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-fuzz-XXXXXX").native();
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    return std::filesystem::canonical(tmpl);
}

} // namespace quillet::fuzz
