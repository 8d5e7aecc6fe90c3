/*
 * Recorded orders of toolkit signals are replayed into the drag state, and the events that come
 * out are compared as short texts. A leave is held until the main-loop turn ends, because the
 * toolkit also sends one just before a drop. The enter event waits for the list of files, so
 * motions before it stay silent.
 */
#include "platform/drag_phases.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace quillet::platform;

// One signal as the toolkit delivered it over the browser view, or the end of a main-loop turn.
struct Step {
    enum Kind { motion, data, leave, drop, turn } kind;
    // Tells drags apart; most rows replay a single drag and keep the default.
    std::uintptr_t drag = 1;
    std::vector<std::string> uris = {};
};

std::string text_of(const DragDropEvent& e) {
    switch (e.phase) {
    case DragPhase::enter:
        return "enter " + std::to_string(e.paths.size());
    case DragPhase::over:
        return "over";
    case DragPhase::drop:
        return "drop " + std::to_string(e.paths.size());
    case DragPhase::leave:
        return "leave";
    }
    return "?";
}

std::vector<std::string> feed(const std::vector<Step>& steps) {
    // One state lives through the whole row, so what a signal leaves behind affects the later
    // ones, a second drag included.
    DragPhases s;
    std::vector<std::string> out;
    for (const auto& step : steps) {
        std::vector<DragDropEvent> events;
        switch (step.kind) {
        case Step::motion:
            events = drag_motion(s, step.drag);
            break;
        case Step::data:
            events = drag_uri_list(s, step.drag, step.uris);
            break;
        case Step::leave:
            events = drag_leave(s, step.drag);
            break;
        case Step::drop:
            events = drag_drop(s, step.drag);
            break;
        case Step::turn:
            events = drag_turn_ended(s);
            break;
        }
        for (const auto& e : events)
            out.push_back(text_of(e));
    }
    return out;
}

const std::vector<std::string> kTwo = {"file:///w/a.md", "file:///w/b.md"};

// A held leave ends in one of three ways. A drop or a new motion of the same drag cancels it, the
// end of the turn sends it, and a motion of another drag sends it at once, before that drag
// enters. A drop without a list waits even past the turn, then gives enter and drop together. A
// drag that leaves without its list still gets "enter 0", so its leave has a partner.
TEST(DragPhases, RecordedSignalSequences) {
    using S = Step;
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> events;
    } cases[] = {
        {"a drop: the leave just before it is forgotten",
         {{S::motion}, {S::data, 1, kTwo}, {S::motion}, {S::motion}, {S::leave}, {S::drop}, {S::turn}},
         {"enter 2", "over", "over", "drop 2"}},
        {"over the window and away again",
         {{S::motion}, {S::data, 1, kTwo}, {S::motion}, {S::leave}, {S::turn}},
         {"enter 2", "over", "leave"}},
        {"the list arrives only after the drop",
         {{S::motion}, {S::motion}, {S::leave}, {S::drop}, {S::turn}, {S::data, 1, kTwo}},
         {"enter 2", "drop 2"}},
        {"away and back within one turn",
         {{S::motion}, {S::data, 1, kTwo}, {S::leave}, {S::motion}, {S::turn}, {S::leave}, {S::turn}},
         {"enter 2", "over", "leave"}},
        {"a drag that never brought its list",
         {{S::motion}, {S::motion}, {S::leave}, {S::turn}},
         {"enter 0", "leave"}},
        {"a second drag while the first one's leave is held",
         {{S::motion, 1},
          {S::data, 1, kTwo},
          {S::leave, 1},
          {S::motion, 2},
          {S::data, 2, {"file:///w/c.md"}},
          {S::drop, 2}},
         {"enter 2", "leave", "enter 1", "drop 1"}},
        {"a drop with nothing in it", {{S::motion}, {S::data, 1, {}}, {S::drop}}, {"enter 0", "drop 0"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed(c.steps), c.events) << c.what;
}

TEST(DragPhases, DropCarriesThePathsOfTheMotionList) {
    DragPhases s;
    drag_motion(s, 7);
    drag_uri_list(s, 7, {"file:///w/one.md", "file:///w/two%20words.md"});
    drag_leave(s, 7);
    // The drop signal brings no list of its own, so the paths must be remembered from the earlier
    // data and must outlast the held leave.
    const auto events = drag_drop(s, 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].paths, (std::vector<std::string>{"/w/one.md", "/w/two words.md"}));
}

// Entries that name another host, another scheme or a relative path are dropped without failing
// the rest, and the order is kept. Percent escapes are decoded as UTF-8 bytes, so %C3%A9 becomes
// one letter.
TEST(DragPhases, OnlyLocalFilesBecomePaths) {
    EXPECT_EQ(local_paths_of_uris({"file:///w/a.md", "file://elsewhere/w/b.md", "https://x/c.md",
                                   "file:///w/%C3%A9t%C3%A9.md", "not a uri", "file:relative.md"}),
              (std::vector<std::string>{"/w/a.md", "/w/\u00e9t\u00e9.md"}));
}

} // namespace
