#pragma once
// Handing addresses and files to the desktop: the default handler of a URI's scheme, the file
// manager, and the paint program. Nothing here goes through a shell: URIs and paths travel as single values
// to GIO and D-Bus.
//
// The commands take these through `DesktopLauncher`, so tests can stand in fakes and never start
// anything.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillet::platform {

struct DesktopLauncher {
    // Starts the default handler for the URI's scheme and does not wait for it.
    std::function<std::expected<void, std::string>(const std::string& uri)> open_uri;
    // Asks the session's file manager to show the file selected in its folder. Fails at once when no
    // file manager answers on the session bus; a later failure of the request opens the folder.
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)> show_in_file_manager;
    // Opens a folder with its default handler.
    std::function<std::expected<void, std::string>(const std::filesystem::path& folder)> open_folder;
    // Starts the desktop's paint program for an image: the first program registered for the file's
    // content type whose desktop entry files it under raster graphics, with the file as its one
    // argument. Fails when there is none or it cannot be started; does not wait for it.
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)> open_in_paint_program;
};

// Whether a desktop entry's Categories value ("Graphics;RasterGraphics;") names `category`.
bool has_desktop_category(std::string_view categories, std::string_view category);

// The "file://" URI of an absolute path (characters escaped as URIs require).
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path);

// The desktop's own: GIO's default handlers and org.freedesktop.FileManager1 on the session bus.
// Callable from any thread. Each may wait on the session bus or on a program starting, so the commands
// call them from a worker, never from the main thread; the file manager's answer arrives on the main
// loop.
const DesktopLauncher& desktop_launcher();

} // namespace quillet::platform
