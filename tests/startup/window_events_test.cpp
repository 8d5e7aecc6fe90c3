/*
 * Drives drag-and-drop handling and idle suspension of the window against in-memory doubles, then
 * compares the ordered log that each scenario leaves. For drops, DropWorld hands on_drag_drop a
 * set of effects that append to one log and ask a real PathBroker what has been granted so far.
 * For idling, IdleWorld hands on_window_event a shell backed by a map of windows and a queue of
 * timers. Its clock stands still until a test calls advance_to, so long delays cost no real time.
 * Both worlds hand out lambdas that capture their own address, so a world must stay in place while
 * its effects or shell are in use.
 */
#include "startup/window_events.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace {

using namespace quillet;
using platform::DragDropEvent;
using platform::DragPhase;
using platform::WindowEvent;

// ---- drops ------------------------------------------------------------------------------------------

struct DropWorld {
    test::TempEnv env;
    // Reads env, so it must stay declared after it: members are initialised in declaration order.
    // The canonical form has symlinks resolved, which keeps expected path strings equal to emitted
    // ones even if a handler resolves what it is given.
    std::filesystem::path work = std::filesystem::canonical(env.work());
    PathBroker broker;
    std::vector<std::string> log; // stderr lines, events and skipped paths, in order

    // Creates a one-byte file and returns its full path as a string, which serves both as the
    // dropped path and as part of the expected log line.
    std::string file(const char* name) {
        test::write_file(work / name, "x");
        return (work / name).native();
    }
    // The broker comes in as a pointer so that a case can pass null and check a drop without one.
    DropEffects effects(PathBroker* b) {
        DropEffects e;
        e.broker = b;
        e.emit = [this](const std::string& event, const nlohmann::json& payload) {
            // get<std::string>() throws on any other JSON type, so this also checks that each
            // payload is a plain string.
            std::string line = event + " " + payload.get<std::string>();
            // The page opens dropped files in drop order, so every grant is made before the first one.
            if (event == "open-file")
                line += granted_count() == 2 ? " (all granted)" : " (grants missing)";
            log.push_back(line);
        };
        e.write_stderr = [this](const std::string& line) { log.push_back("stderr " + line); };
        // Logs the file name without its folder, because the temporary folder's path differs from
        // run to run.
        e.skipped = [this](const std::filesystem::path& p, std::string_view reason) {
            log.push_back("skipped " + p.filename().native() + ": " + std::string(reason));
        };
        return e;
    }
    // Counts how many of the two fixed names the broker lets through now. An error from the check
    // counts as not allowed. The emit effect compares the result with 2, so a test that expects
    // "(all granted)" has to drop exactly these two files.
    int granted_count() {
        int n = 0;
        for (const char* name : {"a.md", "b.txt"})
            if (is_path_allowed(broker, work / name).value_or(false))
                ++n;
        return n;
    }
};

TEST(DragDrop, ThreeDroppedPathsWithAFolderOpenTheTwoFilesInOrder) {
    DropWorld w;
    const std::string a = w.file("a.md"), b = w.file("b.txt");
    std::filesystem::create_directory(w.work / "folder");
    on_drag_drop({DragPhase::drop, {a, (w.work / "folder").native(), b}}, w.effects(&w.broker));
    EXPECT_EQ(w.log, (std::vector<std::string>{
                         "stderr [quillet][dragdrop] DROP: 3 path(s)\n", "drop-debug DROP: 3 path(s)",
                         "skipped folder: path is not a file", "open-file " + a + " (all granted)",
                         "open-file " + b + " (all granted)"}));
}

TEST(DragDrop, PhasesAndTheirTraces) {
    const struct {
        const char* what;
        std::vector<DragDropEvent> events;
        // When false, on_drag_drop gets a null broker. The log then ends after the two trace
        // lines, with neither an open-file nor a skipped entry.
        bool with_broker;
        // The whole expected log, in order. In the first case enter logs its path count, over adds
        // no line and leave logs no count.
        std::vector<std::string> log;
    } cases[] = {
        {"over the window and away",
         {{DragPhase::enter, {"/w/a.md", "/w/b.md"}}, {DragPhase::over, {}}, {DragPhase::leave, {}}},
         true,
         {"drop-debug enter: 2 path(s)", "drop-debug leave"}},
        {"a drop with no paths",
         {{DragPhase::drop, {}}},
         true,
         {"stderr [quillet][dragdrop] DROP: 0 path(s)\n", "drop-debug DROP: 0 path(s)"}},
        {"a missing file",
         {{DragPhase::drop, {"/nowhere/gone.md"}}},
         true,
         {"stderr [quillet][dragdrop] DROP: 1 path(s)\n", "drop-debug DROP: 1 path(s)",
          "skipped gone.md: No such file or directory"}},
        {"no broker: traced, nothing granted",
         {{DragPhase::drop, {"/w/a.md"}}},
         false,
         {"stderr [quillet][dragdrop] DROP: 1 path(s)\n", "drop-debug DROP: 1 path(s)"}},
    };
    for (const auto& c : cases) {
        DropWorld w;
        // The effects are rebuilt for each event but write to the same world, so one log spans the
        // whole sequence.
        for (const auto& e : c.events)
            on_drag_drop(e, w.effects(c.with_broker ? &w.broker : nullptr));
        EXPECT_EQ(w.log, c.log) << c.what;
        EXPECT_EQ(w.granted_count(), 0) << c.what;
    }
}

// ---- idle suspension ----------------------------------------------------------------------------

// Windows by label, a main-loop timer over a clock the test moves, and what was asked of the views.
struct IdleWorld {
    struct Win {
        bool minimized = false;
        bool visible = true;
    };
    // Two windows, so that a case can send an event from one while the other has a suspension
    // pending. Both start in sight.
    std::map<std::string, Win> windows{{"main", {}}, {"other", {}}};
    // Virtual time since the start of the test, which is why log entries can name exact
    // milliseconds.
    std::chrono::milliseconds now{0};
    // Keyed by due time. A multimap keeps timers with the same due time, in the order they were
    // added.
    std::multimap<std::chrono::milliseconds, std::function<void()>> timers;
    std::vector<std::string> log;
    // What try_suspend answers. Left at this default, it leads to the "declined idle suspension"
    // line; a case may replace it before the timer fires.
    platform::SuspendOutcome outcome{};
    // Passed to every event of this world, so a later event can void a timer that an earlier one
    // set.
    WebviewIdleState state;
    IdleShell shell;

    IdleWorld() {
        // Returns null for a label that is no longer in the map. The two probes below turn that
        // into nullopt, which keeps a closed window apart from one that is merely not minimised or
        // not visible.
        const auto find = [this](const std::string& label) -> Win* {
            auto it = windows.find(label);
            return it == windows.end() ? nullptr : &it->second;
        };
        shell.is_minimized = [find](const std::string& l) -> std::optional<bool> {
            if (Win* w = find(l))
                return w->minimized;
            return std::nullopt;
        };
        shell.is_visible = [find](const std::string& l) -> std::optional<bool> {
            if (Win* w = find(l))
                return w->visible;
            return std::nullopt;
        };
        shell.try_suspend = [this](const std::string& l) {
            log.push_back("suspend " + l + " at " + std::to_string(now.count()));
            return outcome;
        };
        shell.resume = [this](const std::string& l) {
            log.push_back("resume " + l + " at " + std::to_string(now.count()));
        };
        // Only queues the callback, due relative to the virtual clock: a call at 20000 with a
        // delay of 45000 is due at 65000.
        shell.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            timers.emplace(now + delay, std::move(fn));
        };
        shell.write_stderr = [this](const std::string& line) { log.push_back(line); };
    }
    void event(const char* label, WindowEvent::Kind kind) { on_window_event({kind, label, 0}, state, shell); }
    // Moves the clock on, running every timer that falls due on the way, in order.
    void advance_to(std::chrono::milliseconds t) {
        // The first entry is looked up again on each pass, because a callback may queue further
        // timers that are also due by t.
        while (!timers.empty() && timers.begin()->first <= t) {
            // Taken out of the map before it runs, so the callback can change the queue without
            // touching the entry being executed.
            auto node = timers.extract(timers.begin());
            // Sets the clock to the due time rather than to t. An advance to 200000 therefore
            // still logs a suspension at 45000.
            now = node.key();
            node.mapped()();
        }
        now = t;
    }
};

using std::chrono::milliseconds;
using Kind = WindowEvent::Kind;
// The expected logs spell this delay out as 45000, so those strings have to change along with the
// constant.
constexpr milliseconds kDelay = kIdleSuspendDelay;

TEST(IdleSuspension, MinimisedAndLeftAloneIsSuspendedOnceAfterTheDelay) {
    IdleWorld w;
    w.windows["main"].minimized = true;
    w.event("main", Kind::resized);
    w.advance_to(kDelay - milliseconds(1));
    EXPECT_TRUE(w.log.empty());
    // Goes on to 135000, three delays in, to show that a declined suspension is not tried again.
    w.advance_to(kDelay * 3);
    EXPECT_EQ(w.log, (std::vector<std::string>{"suspend main at 45000",
                                               "Quillet: WebView2 declined idle suspension\n"}));
}

TEST(IdleSuspension, SequencesOfTriggers) {
    const struct {
        const char* what;
        std::function<void(IdleWorld&)> run;
        std::vector<std::string> log;
    } cases[] = {
        {"restored within the delay: the pending suspension does nothing",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             w.advance_to(milliseconds(10000));
             w.windows["main"].minimized = false;
             // The timer from the first resize stays queued and still fires at 45000, but adds
             // nothing to the log.
             w.event("main", Kind::resized);
         },
         {"resume main at 10000"}},
        {"another window's resize drops the first one's pending suspension",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             w.advance_to(milliseconds(5000));
             // The window "main" is still minimised at 45000 and yet is not suspended, so the
             // pending suspension is shared state and not kept per window.
             w.event("other", Kind::resized);
         },
         {"resume other at 5000"}},
        {"two resizes while minimised: only the later one's timer suspends",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             w.advance_to(milliseconds(20000));
             // Restarts the wait: the timer due at 45000 does nothing, and the one due at 20000 +
             // 45000 = 65000 suspends.
             w.event("main", Kind::resized);
         },
         {"suspend main at 65000", "Quillet: WebView2 declined idle suspension\n"}},
        {"hidden and losing the focus",
         [](IdleWorld& w) {
             // Being hidden counts as out of sight just as being minimised does.
             w.windows["main"].visible = false;
             w.event("main", Kind::focus_lost);
         },
         {"suspend main at 45000", "Quillet: WebView2 declined idle suspension\n"}},
        {"focus lost while in sight resumes at once",
         [](IdleWorld& w) { w.event("main", Kind::focus_lost); },
         {"resume main at 0"}},
        {"focus gained resumes at once, and cancels the pending suspension",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             w.advance_to(milliseconds(1000));
             // The window stays minimised here, so it is the event that voids the timer and not a
             // later look at the window.
             w.event("main", Kind::focus_gained);
         },
         {"resume main at 1000"}},
        {"a window closed before its timer fires is simply not found",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             // When the timer fires, both probes answer nullopt and no suspension is attempted.
             w.windows.erase("main");
         },
         {}},
        {"back in sight when the timer fires, though no event said so",
         [](IdleWorld& w) {
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
             // Changed without sending an event, so the timer has to ask for the window's state
             // again when it fires.
             w.windows["main"].minimized = false;
         },
         {}},
        {"a failed suspension is reported",
         [](IdleWorld& w) {
             w.outcome = platform::SuspendOutcome{"busy", false};
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
         },
         {"suspend main at 45000", "Quillet: WebView2 TrySuspend failed: busy\n"}},
        {"a suspension that succeeds says nothing",
         [](IdleWorld& w) {
             w.outcome = platform::SuspendOutcome{std::nullopt, true};
             w.windows["main"].minimized = true;
             w.event("main", Kind::resized);
         },
         {"suspend main at 45000"}},
    };
    for (const auto& c : cases) {
        IdleWorld w;
        c.run(w);
        // Well past 65000, the latest due time in the table, so a line missing from a log means
        // the timer fired and did nothing.
        w.advance_to(milliseconds(200000));
        EXPECT_EQ(w.log, c.log) << c.what;
    }
}

} // namespace
