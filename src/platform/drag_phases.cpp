/*
 * Keeps one drag's state in DragPhases and turns each signal into the events due at that moment.
 * Motion, the URI list and the drop may each complete a step another was waiting for. In the usual
 * order, a first motion reports nothing, the list brings enter, further motion brings over, a
 * leave is held, and the drop reports drop and clears the state. The caller must run
 * drag_turn_ended after a leave, or that leave stays unreported until another drag begins.
 */
#include "platform/drag_phases.h"

#include <glib.h>

namespace quillet::platform {

namespace {

void reset(DragPhases& s) {
    s = DragPhases{};
}

// Paths that have not arrived become an empty list.
DragDropEvent with_paths(DragPhase phase, const DragPhases& s) {
    return DragDropEvent{phase, s.paths.value_or(std::vector<std::string>{})};
}

// The held leave of an earlier drag is reported before anything of a new one.
void settle_other_drag(DragPhases& s, std::uintptr_t drag, std::vector<DragDropEvent>& out) {
    if (s.drag == 0 || s.drag == drag)
        return;
    // A drag whose enter was never reported ends silently.
    if (s.entered)
        out.push_back({DragPhase::leave, {}});
    reset(s);
}

} // namespace

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const auto& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // Both strings are freed below whether or not the path is kept; g_free accepts null.
        if (path != nullptr && host == nullptr)
            out.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return out;
}

std::vector<DragDropEvent> drag_motion(DragPhases& s, std::uintptr_t drag) {
    std::vector<DragDropEvent> out;
    settle_other_drag(s, drag, out);
    s.leave_held = false; // the pointer came back within the turn
    if (s.drag == 0) {
        s.drag = drag;
        s.enter_due = true;
    }
    if (s.enter_due && s.paths) {
        s.enter_due = false;
        s.entered = true;
        out.push_back(with_paths(DragPhase::enter, s));
    } else if (s.entered) {
        out.push_back({DragPhase::over, {}});
    }
    return out;
}

std::vector<DragDropEvent> drag_uri_list(DragPhases& s, std::uintptr_t drag,
                                         const std::vector<std::string>& uris) {
    std::vector<DragDropEvent> out;
    settle_other_drag(s, drag, out);
    if (s.drag == 0)
        s.drag = drag;
    s.paths = local_paths_of_uris(uris);
    if (s.enter_due) {
        s.enter_due = false;
        s.entered = true;
        out.push_back(with_paths(DragPhase::enter, s));
    }
    if (s.drop_due) {
        out.push_back(with_paths(DragPhase::drop, s));
        reset(s);
    }
    return out;
}

std::vector<DragDropEvent> drag_leave(DragPhases& s, std::uintptr_t drag) {
    // A late leave from another drag must not end the current one.
    if (s.drag == drag)
        s.leave_held = true;
    return {};
}

std::vector<DragDropEvent> drag_drop(DragPhases& s, std::uintptr_t drag) {
    std::vector<DragDropEvent> out;
    settle_other_drag(s, drag, out);
    s.drag = drag;
    s.leave_held = false;
    if (!s.paths) {
        // The list is still on its way; the drop is reported when it comes.
        s.drop_due = true;
        return out;
    }
    // Keeps enter ahead of drop when no enter has been reported yet.
    if (!s.entered)
        out.push_back(with_paths(DragPhase::enter, s));
    out.push_back(with_paths(DragPhase::drop, s));
    reset(s);
    return out;
}

std::vector<DragDropEvent> drag_turn_ended(DragPhases& s) {
    std::vector<DragDropEvent> out;
    if (!s.leave_held)
        return out;
    // The drag left before its list came, so enter goes out with no paths and the leave still has
    // its partner.
    if (!s.entered)
        out.push_back(with_paths(DragPhase::enter, s));
    out.push_back({DragPhase::leave, {}});
    reset(s);
    return out;
}

} // namespace quillet::platform
