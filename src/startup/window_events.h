#pragma once
// What the host does with the shell's window events: files dropped onto a window are granted and
// handed to the page as "open-file" events, with a trace of every drag phase; a resize or a change of
// focus drives idle suspension. A resize or a focus change sends nothing to the page.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell.h"
#include "startup/webview_idle.h"
#include "state/app_state.h"

namespace quillet {

// What a drop does outside the handler. Failures of any of them are ignored.
struct DropEffects {
    PathBroker* broker = nullptr; // none: a drop is traced and grants nothing
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit; // to every window
    std::function<void(const std::string& line)> write_stderr;                         // line break included
    // A dropped path that is not opened (a folder, a missing file, one the broker refuses), and why.
    std::function<void(const std::filesystem::path& path, std::string_view reason)> skipped;
};

void on_drag_drop(const platform::DragDropEvent& event, const DropEffects& effects);

void on_window_event(const platform::WindowEvent& event, WebviewIdleState& idle, const IdleShell& shell);

// The desktop's own: the shell's events, standard error and the diagnostic log.
DropEffects desktop_drop_effects(AppState& state);

} // namespace quillet
