#pragma once
// Reading the desktop's clipboard: copied files, a copied picture, copied text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

// A picture: rows from the top, four bytes per pixel in the order red, green, blue, alpha (alpha not
// premultiplied).
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Each asks the clipboard once and answers what it holds in that form (none or empty when nothing), or
// the clipboard's failure as a text. Called from a worker thread, never the main thread.
struct ClipboardService {
    // The local file paths of copied files (a "text/uri-list"), in clipboard order; other URIs are left out.
    std::function<std::expected<std::vector<std::string>, std::string>()> file_paths;
    std::function<std::expected<std::optional<ClipboardImage>, std::string>()> image;
    std::function<std::expected<std::optional<std::string>, std::string>()> text;
};

// The desktop's clipboard, read by the main thread.
ClipboardService system_clipboard();

} // namespace quillet::platform
