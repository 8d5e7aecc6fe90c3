#pragma once
// Where the program keeps its files on this platform.

#include <expected>
#include <filesystem>
#include <string>

namespace quillet::platform {

// Roaming application data: $XDG_DATA_HOME, else ~/.local/share; "." when neither can be found.
std::filesystem::path roaming_data_dir();

// Local application data: $XDG_STATE_HOME, else ~/.local/state; "." when neither can be found.
std::filesystem::path local_data_dir();

// A private per-user temporary folder: $XDG_RUNTIME_DIR when usable, else "quillet-<uid>" in the
// system temporary folder, created 0700 and checked to be a real folder owned by us (not a link).
std::expected<std::filesystem::path, std::string> private_temp_dir();

// Creates a folder and its missing parents; new folders get mode 0700.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

} // namespace quillet::platform
