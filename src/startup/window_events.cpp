/*
 * Turns the shell's drag-and-drop and window events into effects. A drop is traced, each path is
 * offered to the broker, and the granted keys go out as events, while resize and focus events feed
 * the idle suspension of the webview. The handlers reach the outside through the effects object or
 * idle shell they are given, and desktop_drop_effects builds the real set for drops.
 */
#include "startup/window_events.h"

#include <cstdio>
#include <vector>

#include "files/path_broker.h"
#include "state/app_state_members.h"
#include "state/pending_open_paths.h"

namespace quillet {

namespace {

std::string count_text(std::size_t n) {
    return std::to_string(n) + " path(s)";
}

} // namespace

// emit and write_stderr are called unchecked, so both must be set; broker and skipped may be
// empty.
void on_drag_drop(const platform::DragDropEvent& event, const DropEffects& effects) {
    using platform::DragPhase;
    switch (event.phase) {
    case DragPhase::enter:
        effects.emit("drop-debug", "enter: " + count_text(event.paths.size()));
        return;
    case DragPhase::over:
        return;
    case DragPhase::leave:
        effects.emit("drop-debug", "leave");
        return;
    case DragPhase::drop:
        break;
    }
    const std::string trace = "DROP: " + count_text(event.paths.size());
    effects.write_stderr("[quillet][dragdrop] " + trace + "\n");
    effects.emit("drop-debug", trace);
    if (effects.broker == nullptr)
        return;
    // Every path is granted before any is sent, so the page opens them in the order they were dropped.
    std::vector<std::string> keys;
    // A refused path goes to skipped and the loop carries on, so three dropped paths with a folder
    // in the middle still send two keys.
    for (const auto& path : event.paths) {
        auto key = grant_existing_file(*effects.broker, path);
        if (key)
            keys.push_back(std::move(*key));
        else if (effects.skipped)
            effects.skipped(path, key.error());
    }
    for (const auto& key : keys)
        effects.emit("open-file", key);
}

void on_window_event(const platform::WindowEvent& event, WebviewIdleState& idle, const IdleShell& shell) {
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
    case Kind::resized:
    case Kind::focus_lost:
        on_window_activity(event.label, idle, shell);
        break;
    case Kind::focus_gained:
        resume_webview_now(event.label, idle, shell);
        break;
    }
}

// The broker pointer is borrowed and read once here, so the result must not outlive state or a
// later replacement of its broker.
DropEffects desktop_drop_effects(AppState& state) {
    DropEffects effects;
    effects.broker = state.broker.get();
    effects.emit = [](const std::string& event, const nlohmann::json& payload) {
        platform::emit_event(event, payload);
    };
    effects.write_stderr = [](const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); };
    effects.skipped = [](const std::filesystem::path& path, std::string_view reason) {
        log_skipped_open("drop", path, reason);
    };
    return effects;
}

} // namespace quillet
