/*
 * Checks how a running instance takes over the arguments of a later launch. Paths wait in
 * PendingOpenPaths until the page takes the queue; from then on each launch sends its paths out at
 * once as events. The Launches fixture supplies real files and a broker, and its Effects member
 * turns every hook call into a line of text, so a test can compare what happened and in which
 * order. One test runs launches and the first take on two threads to check the switch from
 * queueing to sending. The last test needs no fixture and covers only how paths are resolved.
 */
#include "startup/second_instance.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "commands/library.h"
#include "files/path_broker.h"
#include "state/pending_open_paths.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// What the hand-over did outside the queue, as lines such as "forward" and "open-file /x".
struct Effects {
    std::mutex lock;
    std::vector<std::string> log;

    // The hooks capture this, so the Effects object must outlive them. A null payload leaves just
    // the event name, a string is appended without quotes, and anything else is appended as JSON.
    SecondInstanceEffects hooks() {
        SecondInstanceEffects e;
        e.bring_main_forward = [this] { add("forward"); };
        e.emit = [this](const std::string& event, const nlohmann::json& payload) {
            add(payload.is_null()     ? event
                : payload.is_string() ? event + " " + payload.get<std::string>()
                                      : event + " " + payload.dump());
        };
        return e;
    }
    // The lock covers only the adding. Tests read and clear the log without it, so they must do so
    // while no launch is running on another thread.
    void add(std::string line) {
        std::lock_guard g(lock);
        log.push_back(std::move(line));
    }
};

// Builds the expected line with the same dump() that the emit hook uses, so key order and escaping
// agree.
std::string refusal(const std::string& path, const std::string& reason) {
    return "open-path-refused " + nlohmann::json{{"path", path}, {"reason", reason}}.dump();
}

struct Launches : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    fs::path dir;
    Effects effects;

    void SetUp() override {
        dir = fs::canonical(env.work());
        write_file(dir / "a.md", "a");
        write_file(dir / "b.md", "b");
        // The byte E9 followed by a dot is not valid UTF-8, which gives a real file whose name
        // cannot be sent as text.
        write_file(dir / "caf\xE9.md", "c");
        fs::create_directories(dir / "folder");
    }
    std::string p(const char* name) const { return (dir / name).native(); }
    void launch(PendingOpenPaths& pending, std::vector<std::string> args, const std::string& cwd = "/") {
        // The hand-over skips the first argument as the program path, so one is put in front and
        // the tests list only what follows it.
        args.insert(args.begin(), "/usr/bin/quillet");
        handle_second_instance(pending, broker, args, cwd, effects.hooks());
    }
};

} // namespace

TEST_F(Launches, FlagsWinOverPathsAndTheWindowAlwaysComesForward) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> log;
    };
    // In the second case prepare-setup wins although restore-setup comes first, and a.md is not
    // opened. In the mixed case the empty argument leaves no line at all, while the refusals keep
    // their place between the opened files.
    const std::vector<Case> cases = {
        {{}, {"forward"}},
        {{"--restore-setup", "--prepare-setup", p("a.md")}, {"forward", "prepare-setup"}},
        {{p("a.md"), "--restore-setup"}, {"forward", "restore-setup"}},
        {{"--Prepare-Setup", "--restore-setup=1", "-x"}, {"forward"}}, // neither flags nor paths
        // What is not a file is told by name and why, the rest still opens.
        {{p("a.md"), p("folder"), p("missing.md"), "", "/dev/zero", p("b.md")},
         {"forward", "open-file " + p("a.md"), refusal(p("folder"), "is a folder, not a file"),
          refusal(p("missing.md"), "does not exist"), refusal("/dev/zero", "is a device, not a file"),
          "open-file " + p("b.md")}},
        // A name that is not text cannot be sent; the page is told which file it was instead.
        {{p("caf\xE9.md"), p("a.md")},
         {"forward", "open-name-refused " + p("caf\uFFFD.md"), "open-file " + p("a.md")}},
    };
    for (const auto& c : cases) {
        // Each case gets its own queue, taken before the launch. Without that take the paths would
        // wait in the queue and the log would hold only "forward".
        PendingOpenPaths pending;
        ASSERT_TRUE(take_pending_paths(pending)); // the page has taken the queue
        effects.log.clear();
        launch(pending, c.args);
        EXPECT_EQ(effects.log, c.log) << (c.args.empty() ? "(none)" : c.args.front());
    }
    // The program path itself is never a flag.
    PendingOpenPaths pending;
    effects.log.clear();
    // Called directly, because launch() would put a program path in front and the flag would then
    // count.
    handle_second_instance(pending, broker, {"--prepare-setup"}, "/", effects.hooks());
    EXPECT_EQ(effects.log, std::vector<std::string>{"forward"});
}

TEST_F(Launches, PathsWaitInTheQueueUntilThePageTakesIt) {
    // The queue starts with a.md, as if from the first launch. The later launch adds b.md and a.md
    // again: the duplicate is kept, order is kept, and the folder does not reach the page.
    PendingOpenPaths pending({p("a.md")});
    launch(pending, {"b.md", "folder", p("a.md")}, dir.native()); // relative to the later launch's folder
    EXPECT_EQ(effects.log, std::vector<std::string>{"forward"});
    auto keys = initial_open_paths(pending, broker);
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{p("a.md"), p("b.md"), p("a.md")}));

    effects.log.clear();
    // The queue has now been taken, so the same kind of launch sends an event instead, and a
    // second take succeeds with an empty list.
    launch(pending, {"./b.md"}, dir.native());
    EXPECT_EQ(effects.log, (std::vector<std::string>{"forward", "open-file " + p("b.md")}));
    keys = initial_open_paths(pending, broker);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->empty());
}

TEST_F(Launches, AFailedQueueLockDropsTheLaunchQuietly) {
    PendingOpenPaths pending;
    (void)pending.state.with([](PendingQueue&) -> int { throw std::runtime_error("holder failed"); });
    // After the throw inside with(), the queue can no longer be used. The window still comes
    // forward, but a.md is neither opened nor reported as refused.
    launch(pending, {p("a.md")});
    EXPECT_EQ(effects.log, std::vector<std::string>{"forward"});
}

// Each path must arrive exactly once, either in the list the page takes or as an open-file event.
TEST_F(Launches, ALaunchRacingTheFirstTakeLosesNoPathAndSendsNoneTwice) {
    constexpr int kFiles = 200;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back((dir / ("r" + std::to_string(i) + ".md")).native());
        write_file(files.back(), "x");
    }
    for (int round = 0; round < 20; ++round) {
        PendingOpenPaths pending;
        effects.log.clear();
        std::vector<std::string> taken;
        std::thread later([&] {
            for (const auto& f : files)
                launch(pending, {f});
        });
        std::thread page([&] {
            // Take the queue somewhere in the middle of the launches.
            while (true) {
                // Waits for the first queued path, so the take cannot come before the launches.
                // The loop ends because nothing else empties the queue. A failed access counts as
                // nothing queued.
                const bool queued =
                    pending.state.with([](PendingQueue& q) { return !q.queue.empty(); }).value_or(false);
                if (queued)
                    break;
                std::this_thread::yield();
            }
            taken = initial_open_paths(pending, broker).value();
        });
        later.join();
        page.join();

        // Both threads have been joined, so taken and the log can be read without a lock.
        std::vector<std::string> seen = taken;
        for (const auto& line : effects.log)
            if (line.starts_with("open-file "))
                seen.push_back(line.substr(10));
        // Sorting removes the order, which depends on timing. Equal lists then rule out both a
        // lost path and one delivered twice, since a duplicate would make seen longer.
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> expected = files;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(seen, expected) << "round " << round;
    }
}

TEST(LaterLaunchPaths, RelativePathsAreTakenFromTheLaunchFolder) {
    const std::vector<std::string> args = {"quillet", "notes.md", "/abs/x.md", "", "-flag", "../up.md"};
    // The program name and -flag are dropped. The empty argument stays empty instead of becoming
    // the folder itself, and ".." is kept as written, since paths compare by their text.
    EXPECT_EQ(later_launch_paths(args, "/home/u/docs"),
              (std::vector<fs::path>{"/home/u/docs/notes.md", "/abs/x.md", "", "/home/u/docs/../up.md"}));
    // With no launch folder, relative paths stay relative.
    EXPECT_EQ(later_launch_paths(args, ""), (std::vector<fs::path>{"notes.md", "/abs/x.md", "", "../up.md"}));
}
