#pragma once
// Handing addresses and files to the desktop: the default handler of a URI's scheme, and the file
// manager. Nothing here goes through a shell: URIs and paths travel as single values to GIO and D-Bus.
//
// The commands take these through `DesktopLauncher`, so tests can stand in fakes and never start
// anything.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillet::platform {

struct DesktopLauncher {
    // Starts the default handler for the URI's scheme and does not wait for it.
    std::function<std::expected<void, std::string>(const std::string& uri)> open_uri;
    // Asks the session's file manager to show the file selected in its folder. Fails at once when no
    // file manager answers on the session bus; a later failure of the request opens the folder.
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)> show_in_file_manager;
    // Opens a folder with its default handler.
    std::function<std::expected<void, std::string>(const std::filesystem::path& folder)> open_folder;
};

// The "file://" URI of an absolute path (characters escaped as URIs require).
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path);

// The desktop's own: GIO's default handlers and org.freedesktop.FileManager1 on the session bus.
// Callable from any thread. Each may wait on the session bus or on a program starting, so the commands
// call them from a worker, never from the main thread; the file manager's answer arrives on the main
// loop.
const DesktopLauncher& desktop_launcher();

} // namespace quillet::platform
