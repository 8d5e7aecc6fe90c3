#pragma once
// Turns the toolkit's drag signals over a browser view into the four phases the host handles: enter
// (with the dragged paths), over, drop (with the dropped paths) and leave.
//
// The toolkit has no enter signal: the first motion of a drag is its enter. It ends every drop with a
// leave just before the drop itself, so a leave is held for one turn of the main loop and forgotten
// when a drop follows. The dragged list comes as text/uri-list, fetched by the engine while the
// pointer moves; it is kept for the drop. Only local files become paths: a "file:" URI naming a host,
// or any other scheme, is left out.
//
// Free of toolkit types, so that recorded signal sequences can be fed to it. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

enum class DragPhase { enter, over, drop, leave };

struct DragDropEvent {
    DragPhase phase = DragPhase::over;
    std::vector<std::string> paths; // enter and drop only, in the drag's order
};

// The local paths of a URI list, in order; anything that is not a local file is left out.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

// One window's drags. `drag` identifies one drag (the toolkit's drag context).
struct DragPhases {
    std::uintptr_t drag = 0; // 0: no drag under way
    bool enter_due = false;  // the first motion came, the list has not
    bool entered = false;    // enter was reported
    bool leave_held = false; // a leave waits for the next main-loop turn
    bool drop_due = false;   // dropped before the list came
    std::optional<std::vector<std::string>> paths;
};

// Each answers the events to report now, in order.
std::vector<DragDropEvent> drag_motion(DragPhases& s, std::uintptr_t drag);
std::vector<DragDropEvent> drag_uri_list(DragPhases& s, std::uintptr_t drag,
                                         const std::vector<std::string>& uris);
// A leave is reported by `drag_turn_ended`, unless a drop (or the pointer's return) comes first.
std::vector<DragDropEvent> drag_leave(DragPhases& s, std::uintptr_t drag);
std::vector<DragDropEvent> drag_drop(DragPhases& s, std::uintptr_t drag);
// The main loop turned once since the last leave.
std::vector<DragDropEvent> drag_turn_ended(DragPhases& s);

} // namespace quillet::platform
