#pragma once
// The clipboard import: what the clipboard holds, looked at once, so the page can open it. Copied files
// are granted and answered as path keys; a picture is written as a BMP file into the program's own
// clipboard folder, granted and answered as a path key; text is answered as it is.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.h"
#include "platform/clipboard.h"

namespace quillet {

struct PathBroker;

inline constexpr std::string_view kClipboardFolderName = "quillet-clipboard";
// Pictures older than this are deleted when a new one is written.
inline constexpr std::chrono::seconds kClipboardPictureLifetime{3600};

// What the clipboard held: kind "files" (paths), "image" (path), "text" (text) or "empty". Copied files
// whose names are not valid UTF-8 cannot be granted or carried; they are listed in `refused` (bad
// bytes as U+FFFD) so the user is told which were left out. A file list on the clipboard may have
// been put there by any page (a document's script can write one), so a copied file is granted only
// when a followed link to it would be: a document of a format Quillet opens, outside the system's
// folders. The others are listed in `denied`, as the clipboard named them.
struct ClipboardContent {
    std::string kind = "empty";
    std::vector<std::string> paths;
    std::string path;
    std::string text;
    std::vector<std::string> refused;
    std::vector<std::string> denied;
    bool operator==(const ClipboardContent&) const = default;
};

// The answer: {"kind": ...} with "paths", "path" or "text" for the kinds that carry one, and
// "refused" and "denied" for files when some were.
nlohmann::json clipboard_content_json(const ClipboardContent& content);

// A device-independent bitmap of the picture: a 40-byte header, no palette, rows from the bottom;
// 24 bits per pixel when the picture is fully opaque, else 32 with alpha. None when it is empty or too
// large for the format.
std::optional<std::string> dib_from_image(const platform::ClipboardImage& image);

// A BMP file of a device-independent bitmap: the 14-byte file header, then the bitmap unchanged. None
// when the bitmap is too short, has a bad header size or a pixel offset past its end.
std::optional<std::string> bmp_from_dib(std::string_view dib);

// "clipboard-" + nanoseconds since 1970 (0 before) + ".bmp".
std::string clipboard_picture_name(std::chrono::system_clock::time_point now);

// Deletes the folder's entries last written more than the lifetime before `now`. Failures are ignored.
void prune_clipboard_folder(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Where the import looks and writes; tests replace each part.
struct ClipboardImportEnv {
    platform::ClipboardService clipboard;
    // The picture folder, created when missing (private to the user).
    std::function<std::expected<std::filesystem::path, std::string>()> picture_folder;
    std::function<std::chrono::system_clock::time_point()> now;
};

// The desktop's clipboard and the folder `quillet-clipboard` in the private temporary folder.
ClipboardImportEnv system_clipboard_import();

// All clipboard work, in one blocking call: files, else a picture, else text, else empty. Fails with
// the clipboard's or the file system's text.
std::expected<ClipboardContent, std::string> capture_clipboard(const ClipboardImportEnv& env,
                                                               PathBroker& broker);

// `read_clipboard_content`: runs on the blocking pool.
std::expected<nlohmann::json, CommandError> read_clipboard_content(const ClipboardImportEnv& env,
                                                                   PathBroker& broker);
std::expected<nlohmann::json, CommandError> read_clipboard_content(PathBroker& broker);

} // namespace quillet
