/*
 * Tests file watching at three levels. LoopFixture drives watch_event_loop with a scripted source
 * on a virtual clock, so batch times can be checked to the millisecond. NotifierFixture performs
 * real file operations under a real notifier, stops it, and then runs the same loop over the
 * reports left in the channel. WatchCommandFixture goes through watch_files and watch_file with a
 * PathBroker, and makes the held batch come out by replacing or emptying the watched set. The last
 * two rely on that order, operate, stop, then look, instead of sleeping.
 */
#include "files/watcher.h"

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace std::chrono_literals;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

using Ms = std::chrono::milliseconds;

ChangeReport modified(const fs::path& p) {
    return ChangeReport{ChangeKind::modification, {p}, false};
}

// A timeline of reports on a virtual clock: waiting never sleeps, it moves the clock.
struct Script {
    struct Arrival {
        int at_ms;
        ChangeReport report;
    };
    std::vector<Arrival> arrivals;
    std::optional<int> close_at_ms; // none: the channel never closes
    std::size_t next = 0;
    WatchClock::time_point t0{};
    WatchClock::time_point now{};

    // The returned callbacks hold a pointer to this Script, so it must stay in place while the
    // loop runs. Each wait moves the clock to whichever comes first, the next arrival or the
    // deadline; the second callback lets the loop read that same clock.
    ReportSource source() {
        return ReportSource{[this](std::optional<WatchClock::time_point> deadline) -> Waited {
                                if (next < arrivals.size()) {
                                    const auto at = t0 + Ms(arrivals[next].at_ms);
                                    // An arrival exactly at the deadline still counts as in time.
                                    // With a deadline of 100, a report at 100 is delivered, while
                                    // one at 101 gives a timeout at 100.
                                    if (!deadline || at <= *deadline) {
                                        // The maximum keeps the clock from running backwards when
                                        // an arrival is scheduled before the time already reached.
                                        now = std::max(now, at);
                                        return Waited{Waited::What::report, arrivals[next++].report};
                                    }
                                    // A timeout leaves next alone, so the same arrival is offered
                                    // again on the following wait.
                                    now = *deadline;
                                    return Waited{Waited::What::timeout, {}};
                                }
                                // Closing is considered only once the arrivals are used up, as a
                                // channel hands out what it holds before it says closed.
                                if (close_at_ms && (!deadline || t0 + Ms(*close_at_ms) <= *deadline)) {
                                    now = std::max(now, t0 + Ms(*close_at_ms));
                                    return Waited{Waited::What::closed, {}};
                                }
                                // With no deadline there is no time to move the clock to, so
                                // closing is what lets the loop return. With a deadline the clock
                                // jumps there instead, and a batch still held runs out in the
                                // ordinary way.
                                if (!deadline)
                                    return Waited{Waited::What::closed, {}}; // the test is over
                                now = *deadline;
                                return Waited{Waited::What::timeout, {}};
                            },
                            [this] { return now; }};
    }
};

struct Emitted {
    std::string text;
    long at_ms;
    bool operator==(const Emitted&) const = default;
};

// GoogleTest uses this when an EXPECT_EQ fails, so a mismatch reads as text:a.md@550 and not as a
// dump of bytes.
std::ostream& operator<<(std::ostream& os, const Emitted& e) {
    return os << e.text << "@" << e.at_ms;
}

// Files in a scratch folder, the targets of one watcher and a sink recording what it reports.
struct LoopFixture : ::testing::Test {
    TempEnv env;
    fs::path dir;
    WatchTargets targets;
    std::unordered_set<std::string> revoked;
    Script script;
    std::vector<Emitted> emitted;

    // Targets are keyed by path text, so the folder is resolved first; a temporary folder reached
    // through a symbolic link would otherwise give keys that differ from the resolved paths.
    void SetUp() override { dir = fs::canonical(env.work()); }

    // Creates the file on disk in either case, as the loop leaves out files that are gone. With
    // watched false it stays out of the targets, which gives a real file whose changes must be
    // ignored.
    fs::path file(const std::string& name, bool watched = true) {
        write_file(dir / name, "x");
        if (watched) {
            targets.watched_paths.insert((dir / name).string());
            targets.path_texts[(dir / name).string()] = "text:" + name;
        }
        return dir / name;
    }

    // Runs the loop on the calling thread until the script says closed. The sink's first callback
    // answers whether a path may still be reported; the second stamps each text with the virtual
    // time, which is the moment the batch ended.
    void run() {
        const WatchSink sink{[this](const fs::path& p) { return !revoked.contains(p.string()); },
                             [this](const std::string& text) {
                                 emitted.push_back(Emitted{
                                     text, std::chrono::duration_cast<Ms>(script.now - script.t0).count()});
                             }};
        watch_event_loop(script.source(), targets, sink);
    }

    // Sorted, so tests do not depend on the order of files within a batch. Duplicates are kept, so
    // a file reported twice still fails the comparison.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : emitted)
            out.push_back(e.text);
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(LoopFixture, ReportsLessThanAQuietPeriodApartAreOneBatch) {
    const fs::path a = file("a.md");
    // Ten changes 50 ms apart, then a pause, then one more.
    for (int i = 0; i < 10; ++i)
        script.arrivals.push_back({i * 50, modified(a)});
    script.arrivals.push_back({1000, modified(a)});
    run();
    // The ten changes end at 9 * 50 = 450 and no gap reaches 100 ms, so they come out together at
    // 550. The change at 1000 falls after that and forms its own batch, out at 1100.
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"text:a.md", 450 + 100}, {"text:a.md", 1000 + 100}}));
}

TEST_F(LoopFixture, AReportJustInsideTheQuietPeriodExtendsTheBatch) {
    const fs::path a = file("a.md");
    // The report at 100 meets the first deadline exactly and moves it to 200. The one at 201
    // misses that by 1 ms, so the first batch ends at 200 and the second at 301.
    script.arrivals = {{0, modified(a)}, {100, modified(a)}, {201, modified(a)}};
    run();
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"text:a.md", 200}, {"text:a.md", 301}}));
}

TEST_F(LoopFixture, OneEventPerChangedWatchedFile) {
    const fs::path a = file("a.md");
    const fs::path b = file("b.txt");
    const fs::path other = file("other.md", false);
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "a.md", "x");
    // All five reports fall within 40 ms and so form one batch. It names a.md three times, once by
    // another spelling, yet one event is expected; sub/a.md shares only the file name and must not
    // match.
    script.arrivals = {{0, ChangeReport{ChangeKind::modification, {a, other}, false}},
                       {10, ChangeReport{ChangeKind::creation, {b}, false}},
                       {20, modified(dir / "sub" / "a.md")},
                       {30, modified(dir / "." / "a.md")}, // another spelling of a watched file
                       {40, modified(a)}};
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{"text:a.md", "text:b.txt"}));
}

TEST_F(LoopFixture, GoneOrRevokedFilesAreNotReported) {
    const fs::path a = file("a.md");
    const fs::path gone = file("gone.md");
    const fs::path closed = file("closed.md");
    // The path stays in the watched set, so it is the missing file that keeps it from being
    // reported. The revoked file below still exists, and there the sink's answer decides.
    fs::remove(gone);
    revoked.insert(closed.string());
    script.arrivals = {{0, modified(a)}, {1, modified(gone)}, {2, modified(closed)}};
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{"text:a.md"}));
}

TEST_F(LoopFixture, WithoutThePageTextTheKeyIsReported) {
    const fs::path a = file("a.md");
    targets.path_texts.clear();
    script.arrivals = {{0, modified(a)}};
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{a.string()}));
}

TEST_F(LoopFixture, TheHeldBatchIsReportedWhenTheChannelCloses) {
    const fs::path a = file("a.md");
    script.arrivals = {{0, modified(a)}, {30, modified(a)}};
    // Left alone, the batch would end at 30 + 100 = 130. Closing at 60 must bring it out at once
    // instead of dropping it.
    script.close_at_ms = 60;
    run();
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"text:a.md", 60}}));
}

TEST_F(LoopFixture, LostReportsMeanEveryWatchedFileMayHaveChanged) {
    file("a.md");
    file("b.md");
    const fs::path gone = file("gone.md");
    fs::remove(gone);
    // This report names no path, so the overflow flag alone has to widen the batch to the whole
    // watched set. Files that no longer exist are still left out, as gone.md shows.
    ChangeReport overflow;
    overflow.overflow = true;
    script.arrivals = {{0, overflow}};
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{"text:a.md", "text:b.md"}));
}

TEST(WatchForwarding, OnlyCreationsModificationsAndLostReportsGoOn) {
    ReportChannel channel;
    for (const auto kind : {ChangeKind::creation, ChangeKind::modification, ChangeKind::removal,
                            ChangeKind::access, ChangeKind::unknown, ChangeKind::other})
        forward_watch_event(channel, ChangeReport{kind, {"/x"}, false});
    // The same kind was just dropped without the flag, so it is the overflow flag that lets this
    // one through.
    forward_watch_event(channel, ChangeReport{ChangeKind::other, {}, true});
    // Closing before reading shows that queued reports outlive the close. It also ends the loop
    // below, whose waits have no deadline.
    channel.close();
    std::vector<ChangeKind> got;
    for (Waited w = channel.wait(std::nullopt); w.what == Waited::What::report;
         w = channel.wait(std::nullopt))
        got.push_back(w.report.kind);
    EXPECT_EQ(got,
              (std::vector<ChangeKind>{ChangeKind::creation, ChangeKind::modification, ChangeKind::other}));
}

// ---- the system's reports ------------------------------------------------------------------------

namespace {

// Runs file operations under a real notifier, stops it (which forwards everything the system queued),
// then runs the event loop over what arrived.
struct NotifierFixture : ::testing::Test {
    TempEnv env;
    fs::path dir;
    std::shared_ptr<ReportChannel> channel = std::make_shared<ReportChannel>();

    void SetUp() override {
        dir = fs::canonical(env.work());
        write_file(dir / "doc.md", "one");
        write_file(dir / "other.md", "other");
    }

    // The notifier must be running before the operations and stopped before the loop starts.
    // Nothing here closes the channel, so the loop's return depends on the stop having done so.
    std::vector<std::string> changed_after(const std::function<void()>& operations) {
        auto notifier = start_folder_notifier({dir}, channel);
        EXPECT_TRUE(notifier);
        operations();
        stop_folder_notifier(**notifier);
        WatchTargets targets;
        // The whole folder is under the notifier but only doc.md is a target, so reports about its
        // neighbours do arrive and have to be filtered out by the loop.
        targets.watched_paths.insert((dir / "doc.md").string());
        targets.path_texts[(dir / "doc.md").string()] = "doc";
        std::vector<std::string> out;
        watch_event_loop(channel_source(channel), targets,
                         WatchSink{[](const fs::path&) { return true; },
                                   [&](const std::string& text) { out.push_back(text); }});
        return out;
    }
};

} // namespace

TEST_F(NotifierFixture, SavesAndEditsAreReportedOnce) {
    using Ops = std::function<void()>;
    struct Case {
        const char* what;
        Ops ops;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"written in place", [&] { write_file(dir / "doc.md", "two"); }, {"doc"}},
        {"written ten times",
         [&] {
             // The loop starts after the notifier has stopped, so the reports of all ten writes
             // are already waiting and fall into one batch.
             for (int i = 0; i < 10; ++i)
                 write_file(dir / "doc.md", std::to_string(i));
         },
         {"doc"}},
        {"saved through a temporary file renamed over it",
         [&] {
             // Nothing writes to doc.md itself here. The rename has to come through as a creation
             // or modification of the target name, since other kinds are not forwarded.
             write_file(dir / ".doc.md.tmp", "three");
             fs::rename(dir / ".doc.md.tmp", dir / "doc.md");
         },
         {"doc"}},
        {"deleted and created again",
         [&] {
             // The removal alone would report nothing, as the "deleted" case shows. Here the file
             // exists again by the time the loop looks.
             fs::remove(dir / "doc.md");
             write_file(dir / "doc.md", "four");
         },
         {"doc"}},
        {"moved away, the old one moved back",
         [&] {
             fs::rename(dir / "doc.md", dir / "doc.md~");
             write_file(dir / "doc.md", "five");
         },
         {"doc"}},
        {"made read-only", [&] { ::chmod((dir / "doc.md").c_str(), 0400); }, {"doc"}},
        {"deleted", [&] { fs::remove(dir / "doc.md"); }, {}},
        {"read", [&] { (void)quillet::test::read_file(dir / "doc.md"); }, {}},
        {"another file written", [&] { write_file(dir / "other.md", "changed"); }, {}},
        {"a file in a subfolder written", [&] { write_file(dir / "sub" / "doc.md", "x"); }, {}},
    };
    for (const auto& c : cases) {
        // Puts both files back as they were, since a case may have deleted or changed them, and
        // does so before the notifier starts so that these writes are not seen. The mode is
        // restored after each case so that this write can succeed.
        SetUp();
        // The previous case's channel is closed by now, so each case needs a new one.
        channel = std::make_shared<ReportChannel>();
        EXPECT_EQ(changed_after(c.ops), c.expected) << c.what;
        ::chmod((dir / "doc.md").c_str(), 0600);
    }
}

TEST_F(NotifierFixture, FoldersThatCannotBeWatchedAreSkipped) {
    // A missing folder and a path that is a plain file are passed over without failing the start,
    // which leaves one folder out of three.
    auto notifier = start_folder_notifier({dir, dir / "missing", dir / "doc.md"}, channel);
    ASSERT_TRUE(notifier);
    EXPECT_EQ(watched_folder_count(**notifier), 1u);
}

// ---- the commands --------------------------------------------------------------------------------

namespace {

struct WatchCommandFixture : ::testing::Test {
    TempEnv env;
    PathBroker broker; // declared before the state: the watcher's threads use it until stopped
    WatcherState state;
    fs::path dir;
    std::mutex mutex;
    std::vector<std::string> emitted; // guarded by mutex

    void SetUp() override {
        dir = fs::canonical(env.work());
        // Called from the watcher's threads, hence the lock. It uses members of this fixture, so
        // watching has to end before the fixture goes; each test finishes by setting an empty or
        // wholly refused set.
        state.emit = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            emitted.push_back(text);
        };
        // Batches end only when a watcher stops, so nothing here waits for the clock.
        state.quiet_period = std::chrono::hours(1);
    }

    // The file is written first because the grant is for an existing file. A refused grant makes
    // value() throw, which fails the test at this point. The returned text serves both as the path
    // to watch and as the text expected back.
    std::string grant(const std::string& name) {
        write_file(dir / name, "x");
        return grant_existing_file(broker, (dir / name).string()).value();
    }

    // Returns what was reported since the last call and starts afresh. The clear is needed because
    // a moved-from vector has no guaranteed content.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        auto out = std::move(emitted);
        emitted.clear();
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(WatchCommandFixture, ReplacingTheSetReportsTheHeldBatchFirst) {
    const std::string a = grant("a.md");
    const std::string b = grant("b.md");
    ASSERT_TRUE(watch_files(state, broker, {a, b}));
    // Folders are counted, not files: a.md and b.md share one.
    EXPECT_EQ(active_watched_folders(state), 1u);

    write_file(a, "changed just before the set changed");
    // The old watcher has to be stopped and its batch sent out under the old set, so a is reported
    // although the new set no longer holds it.
    ASSERT_TRUE(watch_files(state, broker, {b}));
    EXPECT_EQ(take(), std::vector<std::string>{a});

    write_file(a, "no longer watched");
    write_file(b, "still watched");
    ASSERT_TRUE(watch_files(state, broker, {}));
    EXPECT_EQ(take(), std::vector<std::string>{b});
    EXPECT_EQ(active_watched_folders(state), 0u);

    write_file(b, "after the stop");
    ASSERT_TRUE(watch_files(state, broker, {}));
    EXPECT_TRUE(take().empty());
}

TEST_F(WatchCommandFixture, RefusedPathsAreDroppedSilentlyByTheListForm) {
    const std::string a = grant("a.md");
    write_file(dir / "never.md", "x");
    fs::create_directory(dir / "folder");
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "c.md", "x");
    const std::string c = grant_existing_file(broker, (dir / "elsewhere" / "c.md").string()).value();

    // The same file twice, under two spellings: watched and reported once.
    ASSERT_TRUE(watch_files(
        state, broker,
        {a, (dir / "." / "a.md").string(), (dir / "never.md").string(), (dir / "folder").string(), c}));
    // One folder for a.md and one for elsewhere/c.md; the refused paths add none.
    EXPECT_EQ(active_watched_folders(state), 2u);
    write_file(a, "1");
    write_file(dir / "never.md", "1");
    write_file(c, "1");
    ASSERT_TRUE(watch_files(state, broker, {(dir / "never.md").string(), (dir / "folder").string()}));
    // The write to never.md happened in a folder that is being watched, so its absence shows that
    // the target set filters it and not the choice of folders.
    EXPECT_EQ(take(), (std::vector<std::string>{a, c}));
    EXPECT_EQ(active_watched_folders(state), 0u); // only refused paths: watching stopped
}

TEST_F(WatchCommandFixture, TheSingleFormRejectsRefusedPaths) {
    fs::create_directory(dir / "folder");
    write_file(dir / "never.md", "x");
    struct Case {
        std::string path;
        CommandErrorKind kind;
    };
    // A folder gives the same error as a missing file. Only an existing file without a grant is
    // reported as denied by the broker.
    const Case cases[] = {{(dir / "folder").string(), CommandErrorKind::file_not_found},
                          {(dir / "missing.md").string(), CommandErrorKind::file_not_found},
                          {(dir / "never.md").string(), CommandErrorKind::broker_denied}};
    for (const auto& c : cases) {
        const auto r = watch_file(state, broker, c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().kind, c.kind) << c.path;
    }
    const std::string a = grant("a.md");
    ASSERT_TRUE(watch_file(state, broker, a));
    write_file(a, "1");
    ASSERT_TRUE(watch_files(state, broker, {}));
    EXPECT_EQ(take(), std::vector<std::string>{a});
}

TEST_F(WatchCommandFixture, ARevokedFileIsNoLongerReported) {
    const std::string a = grant("a.md");
    ASSERT_TRUE(watch_files(state, broker, {a}));
    // This changes the broker and not the watcher, so the file remains a target. Its batch is
    // still held until the stop below, and the permission has to be asked for when reporting, not
    // just when watching began.
    ASSERT_TRUE(revoke_path(broker, a));
    write_file(a, "changed after the document closed");
    ASSERT_TRUE(watch_files(state, broker, {}));
    EXPECT_TRUE(take().empty());
}
