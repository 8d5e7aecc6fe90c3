#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/piece_stream.h"
#include "documents/save.h"
#include "support/pieces.h"
#include "support/temp_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::folder_names;
using test::open_descriptors;
using test::read_file;
using test::write_file;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicSave, ReplacesAnExistingFileAndLeavesNoSideFile) {
    test::TempEnv env;
    fs::path target = env.work() / "report.md";
    write_file(target, "old");
    ASSERT_TRUE(save_atomically(target, "new bytes").has_value());
    EXPECT_EQ(read_file(target), "new bytes");
    EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"report.md"});
}

TEST(AtomicSave, CreatesANewFileWithTheUsualModeAndNoBackup) {
    test::TempEnv env;
    fs::path target = env.work() / "new.txt";
    mode_t old_mask = ::umask(022);
    auto r = save_atomically(target, "hello");
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_file(target), "hello");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"new.txt"});
}

TEST(AtomicSave, SideFileNamesKeepTheWholeNameAndTheProcessId) {
    std::string pid = std::to_string(::getpid());
    EXPECT_EQ(save_side_file_name("report.md", kTempInfix), ".report.md.ql-tmp-" + pid);
    EXPECT_EQ(save_side_file_name("report.md", kBackupInfix), ".report.md.ql-bak-" + pid);
}

TEST(AtomicSave, KeepsTheModeOfTheFileItReplaces) {
    test::TempEnv env;
    for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
        fs::path target = env.work() / ("f" + std::to_string(mode));
        write_file(target, "old");
        ::chmod(target.c_str(), mode);
        ASSERT_TRUE(save_atomically(target, "new").has_value());
        EXPECT_EQ(mode_of(target), mode);
    }
}

TEST(AtomicSave, KeepsTheOwnerWhereItMaySetIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may give a file to another owner";
    test::TempEnv env;
    fs::path target = env.work() / "theirs.md";
    write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(save_atomically(target, "new").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicSave, RefusesWhatIsNotARegularFileAndANameless) {
    test::TempEnv env;
    fs::path real = env.work() / "real.md";
    write_file(real, "keep");
    fs::path link = env.work() / "link.md";
    fs::create_symlink(real, link);
    EXPECT_FALSE(save_atomically(link, "x").has_value());
    EXPECT_EQ(read_file(real), "keep");
    EXPECT_TRUE(fs::is_symlink(link));

    fs::path fifo = env.work() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(save_atomically(fifo, "x").has_value());
    EXPECT_FALSE(save_atomically(env.work() / "dir.md/", "x").has_value());

    EXPECT_EQ(save_atomically(env.work() / "bad\xFFname.md", "x").error(), "path has no file name");
    EXPECT_EQ(save_atomically(env.work() / "..", "x").error(), "path has no file name");
}

TEST(AtomicSave, APlantedLinkAtASideFileNameIsNeverFollowed) {
    test::TempEnv env;
    fs::path target = env.work() / "doc.md";
    write_file(target, "old");
    fs::path victim = env.work() / "victim";
    write_file(victim, "precious");
    for (auto infix : {kTempInfix, kBackupInfix})
        fs::create_symlink(victim, env.work() / save_side_file_name("doc.md", infix));
    ASSERT_TRUE(save_atomically(target, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{"doc.md", "victim"}));
}

TEST(AtomicSave, AStaleTemporaryFileFromACrashedSaveIsReplaced) {
    test::TempEnv env;
    fs::path target = env.work() / "report.md";
    write_file(target, "old");
    write_file(env.work() / save_side_file_name("report.md", kTempInfix), "half written garbage");
    ASSERT_TRUE(save_atomically(target, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"report.md"});
}

// The id of a process that has ended: a child that exits at once, reaped.
std::string dead_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    EXPECT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

void set_mtime(const fs::path& p, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// What a save of report.md does with the side files beside it: a dead save's are removed, anything
// that may be a running save's, or is not a save's of this file, or not ours, stays. Side files are
// an hour old unless a case says otherwise.
TEST(AtomicSave, SideFilesOfADeadSaveAreRemovedAndNothingElse) {
    test::TempEnv env;
    const fs::path dir = env.work();
    const fs::path target = dir / "report.md";
    write_file(target, "old");
    write_file(dir / "decoy", "precious");
    const std::string dead[] = {dead_pid(), dead_pid(), dead_pid(), dead_pid(), dead_pid()};
    const std::string live = std::to_string(::getppid());
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    enum Kind { file, link, folder, foreign };
    struct Case {
        std::string name;
        Kind kind;
        std::time_t mtime;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".report.md.ql-tmp-" + dead[0], file, hour_ago, true},
        {".report.md.ql-bak-" + dead[0], file, hour_ago, true},
        // The id lives, but that process (the first one) started long after the file was written:
        // the id was reused. (A save's two side files are judged together: the living process's
        // own pair is taken as one that may still run.)
        {".report.md.ql-tmp-1", file, 86400, true},
        // Written while the living process ran.
        {".report.md.ql-bak-" + live, file, std::time(nullptr), false},
        // A dead process's, written a moment ago: gone at once all the same.
        {".report.md.ql-bak-" + dead[4], file, std::time(nullptr) - 5, true},
        {".report.md.ql-tmp-" + dead[1], link, hour_ago, false},
        {".report.md.ql-bak-" + dead[1], folder, hour_ago, false},
        {".report.md.ql-bak-" + dead[2], foreign, hour_ago, false},
        {".report.md.ql-bak-0" + dead[3], file, hour_ago, false},
        {".report.md.ql-bak-" + dead[3] + "x", file, hour_ago, false},
        {".report.md.ql-bak-", file, hour_ago, false},
        {".report.md.ql-bak-99999999999", file, hour_ago, false},
        {"report.md.ql-bak-" + dead[3], file, hour_ago, false},
        {".report.mdx.ql-bak-" + dead[3], file, hour_ago, false},
        {".other.md.ql-tmp-" + dead[3], file, hour_ago, false},
        {".report.md.ql-old-" + dead[3], file, hour_ago, false},
    };
    const bool may_give_away = ::geteuid() == 0;
    std::vector<std::string> kept = {"decoy", "report.md"};
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        if (c.kind == link)
            fs::create_symlink(dir / "decoy", p);
        else if (c.kind == folder)
            fs::create_directory(p);
        else
            write_file(p, "side");
        if (c.kind == foreign) {
            if (!may_give_away)
                continue;
            ASSERT_EQ(::lchown(p.c_str(), 12345, 12345), 0);
        }
        set_mtime(p, c.mtime);
        if (!c.removed)
            kept.push_back(c.name);
    }
    if (!may_give_away)
        fs::remove(dir / (".report.md.ql-bak-" + dead[2]));
    std::sort(kept.begin(), kept.end());

    ASSERT_TRUE(save_atomically(target, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir / "decoy"), "precious");
    EXPECT_EQ(folder_names(dir), kept);
}

// A dead save's side files go before the save writes anything, its backup too: the target has one
// name and is only ever renamed into place, so it is whole and the backup no longer needed.
TEST(AtomicSave, ADeadSavesSideFilesGoEvenWhenTheSaveFails) {
    test::TempEnv env;
    const fs::path target = env.work() / "report.md";
    write_file(target, "old");
    const std::string pid = dead_pid();
    const std::string temp = ".report.md.ql-tmp-" + pid;
    const std::string backup = ".report.md.ql-bak-" + pid;
    write_file(env.work() / temp, "half");
    write_file(env.work() / backup, "older");
    auto failed =
        save_atomically(target, "new", [](SaveStep s) { return s == SaveStep::write_temp ? ENOSPC : 0; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{"report.md"}));
    EXPECT_EQ(read_file(target), "old");
}

// A failure injected at each step leaves the target whole and no stray side file.
TEST(AtomicSave, AFailureAtAnyStepLeavesTheTargetAsItWas) {
    const SaveStep steps[] = {SaveStep::copy_backup, SaveStep::create_temp, SaveStep::write_temp,
                              SaveStep::flush_temp, SaveStep::rename_temp};
    for (SaveStep failing : steps) {
        test::TempEnv env;
        fs::path target = env.work() / "report.md";
        write_file(target, "old content");
        const std::size_t baseline = open_descriptors();
        auto r =
            save_atomically(target, "new content", [&](SaveStep s) { return s == failing ? ENOSPC : 0; });
        ASSERT_FALSE(r.has_value()) << static_cast<int>(failing);
        EXPECT_EQ(open_descriptors(), baseline) << static_cast<int>(failing);
        EXPECT_EQ(r.error(), "No space left on device");
        EXPECT_EQ(read_file(target), "old content") << static_cast<int>(failing);
        EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"report.md"})
            << static_cast<int>(failing);
    }
}

TEST(AtomicSave, AFailedFirstSaveLeavesNothingBehind) {
    test::TempEnv env;
    fs::path target = env.work() / "fresh.md";
    auto r = save_atomically(target, "x", [](SaveStep s) { return s == SaveStep::rename_temp ? EIO : 0; });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(folder_names(env.work()).empty());
}

// Should the old file vanish while the rename fails, the backup is copied back and kept.
TEST(AtomicSave, TheBackupRestoresATargetThatVanishedDuringAFailedRename) {
    test::TempEnv env;
    fs::path target = env.work() / "report.md";
    write_file(target, "old content");
    ::chmod(target.c_str(), 0640);
    auto r = save_atomically(target, "new", [&](SaveStep s) {
        if (s != SaveStep::rename_temp)
            return 0;
        fs::remove(target);
        return EIO;
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(mode_of(target), 0640u);
    std::string backup = save_side_file_name("report.md", kBackupInfix);
    EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{backup, "report.md"}));
    EXPECT_EQ(read_file(env.work() / backup), "old content");
}

// A rename would leave the file's other names on the old bytes: a file with further links is written
// into, and the backup of the old bytes stays only when that write failed.
TEST(AtomicSave, AFileWithFurtherHardLinksStaysOneFile) {
    struct Case {
        const char* name;
        int fail_errno;
    };
    for (const Case c : {Case{"saved", 0}, Case{"write fails", EIO}}) {
        test::TempEnv env;
        fs::path target = env.work() / "notes.txt";
        fs::path other = env.work() / "other-name.txt";
        write_file(target, "old content that is longer");
        ::chmod(target.c_str(), 0640);
        ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        const std::size_t baseline = open_descriptors();
        auto r = save_atomically(target, "new",
                                 [&](SaveStep s) { return s == SaveStep::write_linked ? c.fail_errno : 0; });
        EXPECT_EQ(open_descriptors(), baseline) << c.name;
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(target.c_str(), &a), 0);
        ASSERT_EQ(::stat(other.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << c.name;
        EXPECT_EQ(a.st_nlink, 2u) << c.name;
        EXPECT_EQ(mode_of(target), 0640u) << c.name;
        std::string backup = save_side_file_name("notes.txt", kBackupInfix);
        if (c.fail_errno == 0) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(read_file(other), "new");
            EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{"notes.txt", "other-name.txt"}));
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), "Input/output error");
            EXPECT_EQ(read_file(other), "old content that is longer");
            EXPECT_EQ(read_file(env.work() / backup), "old content that is longer");
        }
    }
}

TEST(AtomicSave, AnUnwritableFolderFailsWithTheSystemText) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    test::TempEnv env;
    fs::path dir = env.work() / "ro";
    fs::create_directories(dir);
    write_file(dir / "a.md", "old");
    ::chmod(dir.c_str(), 0500);
    auto r = save_atomically(dir / "a.md", "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Permission denied");
    EXPECT_EQ(read_file(dir / "a.md"), "old");
}

TEST(AtomicSave, SavesOfOnePathRunOneAtATime) {
    test::TempEnv env;
    fs::path target = env.work() / "shared.md";
    write_file(target, "start");
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto hook = [&](SaveStep s) {
        if (s == SaveStep::create_temp) {
            int now = ++inside;
            most = std::max(most.load(), now);
            std::this_thread::yield();
        } else if (s == SaveStep::rename_temp) {
            --inside;
        }
        return 0;
    };
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k)
                if (!save_atomically(target, std::string(1000, static_cast<char>('a' + i)), hook))
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(most, 1);
    std::string final_bytes = read_file(target);
    EXPECT_EQ(final_bytes.size(), 1000u);
    EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"shared.md"});
}

// Bytes that differ from the other content's at every place, so that any cut shows.
std::string patterned(std::size_t size, char from, int period) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(from + static_cast<int>(i % static_cast<std::size_t>(period)));
    return s;
}

// A save of a file with a second hard link is killed at every point the fault hook is asked about
// (each step and between any two pieces of a copy); the next open then finds the target whole, old or
// new, as one file under both names, no side file left, and the user told what was found whenever
// the save had begun on the file.
TEST(AtomicSave, AKilledSaveOfALinkedFileIsMadeWholeByTheNextOpen) {
    struct Sizes {
        const char* name;
        std::size_t old_size, new_size;
    };
    for (const Sizes c : {Sizes{"growing", (5u << 20) / 2, (7u << 20) / 2},
                          Sizes{"shrinking", (7u << 20) / 2, (5u << 20) / 2}}) {
        const std::string old_bytes = patterned(c.old_size, 'a', 26);
        const std::string new_bytes = patterned(c.new_size, 'A', 7);
        std::vector<SaveStep> points;
        {
            test::TempEnv env;
            const fs::path target = env.work() / "notes.txt";
            write_file(target, old_bytes);
            ASSERT_EQ(::link(target.c_str(), (env.work() / "other-name.txt").c_str()), 0);
            ASSERT_TRUE(save_atomically(target, new_bytes, [&](SaveStep s) {
                points.push_back(s);
                return 0;
            }));
        }
        ASSERT_GT(points.size(), 12u) << c.name;

        using O = SaveRecoveryOutcome;
        bool temp_made = false, writing = false;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const SaveStep at = points[k];
            // What the killed save had done by then, and so what the next open must find.
            O expected = O::none;
            bool now_new = false;
            if (at == SaveStep::remove_temp)
                now_new = true;
            else if (at == SaveStep::remove_backup)
                expected = O::finished, now_new = true;
            else if (writing)
                expected = O::restored_new, now_new = true;
            else if (temp_made)
                expected = O::not_reached;
            if (at == SaveStep::create_temp)
                temp_made = true;
            if (at == SaveStep::write_linked)
                writing = true;

            test::TempEnv env;
            const fs::path target = env.work() / "notes.txt";
            const fs::path other = env.work() / "other-name.txt";
            write_file(target, old_bytes);
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::size_t call = 0;
                (void)save_atomically(target, new_bytes, [&](SaveStep) {
                    if (call++ == k)
                        ::raise(SIGKILL);
                    return 0;
                });
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " point " << k;

            const SaveRecovery found = recover_interrupted_saves(target);
            const std::string where = std::string(c.name) + " killed at point " + std::to_string(k);
            EXPECT_EQ(found.outcome, expected) << where;
            EXPECT_TRUE(read_file(target) == (now_new ? new_bytes : old_bytes)) << where;
            struct stat a {
            }, b{};
            ASSERT_EQ(::stat(target.c_str(), &a), 0);
            ASSERT_EQ(::stat(other.c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino) << where;
            EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{"notes.txt", "other-name.txt"}))
                << where;
        }
    }
}

// What a dead save left beside a file, settled by the next open: the backup stays only as the one
// whole copy of what the file held, and a save that may still run is left alone.
TEST(AtomicSave, TheNextOpenSettlesWhatADeadSaveLeft) {
    using O = SaveRecoveryOutcome;
    struct Case {
        const char* name;
        const char* target; // nullptr: no file there any more
        bool linked;
        const char* temp;   // nullptr: none
        const char* backup; // nullptr: none
        bool locked;        // a save holds its side files locked
        O outcome;
        const char* after; // the target's content afterwards
        bool backup_stays, temp_stays;
    };
    const Case cases[] = {
        {"cut part-way, linked", "NEWold", true, "NEW", "oldold", false, O::restored_new, "NEW", false,
         false},
        {"not reached, linked", "oldold", true, "NEW", "oldold", false, O::not_reached, "oldold", false,
         false},
        {"written, linked", "NEW", true, "NEW", "oldold", false, O::finished, "NEW", false, false},
        {"not reached, one name", "oldold", false, "NE", "oldold", false, O::not_reached, "oldold", false,
         false},
        {"changed by hand since, linked", "by hand", true, "NEW", "oldold", false, O::backup_kept, "by hand",
         true, false},
        {"changed by hand since, one name", "by hand", false, "NEW", "oldold", false, O::none, "by hand",
         false, false},
        {"backup cut short", "oldold", true, nullptr, "old", false, O::none, "oldold", false, false},
        {"backup alone, file renamed into place", "NEW", false, nullptr, "oldold", false, O::none, "NEW",
         false, false},
        {"backup alone beside a linked file it does not match", "NEW", true, nullptr, "oldold", false,
         O::backup_kept, "NEW", true, false},
        {"temporary file alone", "NEW", true, "NEW", nullptr, false, O::none, "NEW", false, false},
        {"file gone", nullptr, false, "NEW", "oldold", false, O::backup_kept, nullptr, true, false},
        {"still held by a running save", "NEWold", true, "NEW", "oldold", true, O::none, "NEWold", true,
         true},
    };
    for (const Case& c : cases) {
        test::TempEnv env;
        const fs::path dir = env.work();
        const fs::path target = dir / "notes.txt";
        const std::string pid = dead_pid();
        const std::string temp = ".notes.txt.ql-tmp-" + pid;
        const std::string backup = ".notes.txt.ql-bak-" + pid;
        std::vector<std::string> kept;
        if (c.target) {
            write_file(target, c.target);
            kept.push_back("notes.txt");
            if (c.linked) {
                ASSERT_EQ(::link(target.c_str(), (dir / "other").c_str()), 0);
                kept.push_back("other");
            }
        } else {
            write_file(dir / "other", "unrelated");
            kept.push_back("other");
        }
        if (c.temp)
            write_file(dir / temp, c.temp);
        if (c.backup)
            write_file(dir / backup, c.backup);
        std::vector<int> held;
        if (c.locked)
            for (const auto& side : {temp, backup}) {
                held.push_back(::open((dir / side).c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
            }
        if (c.backup_stays)
            kept.push_back(backup);
        if (c.temp_stays)
            kept.push_back(temp);
        std::sort(kept.begin(), kept.end());

        const SaveRecovery found = recover_interrupted_saves(target);
        for (int fd : held)
            ::close(fd);
        EXPECT_EQ(found.outcome, c.outcome) << c.name;
        EXPECT_EQ(found.backup_name, c.outcome == O::backup_kept ? backup : "") << c.name;
        if (c.after) {
            EXPECT_EQ(read_file(target), c.after) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.name;
        }
        EXPECT_EQ(folder_names(dir), kept) << c.name;
    }
}

// A content in pieces is written as its pieces come, while the giver is still at work: a save that
// ends whole holds every piece, one whose pieces stop, run past the cap or cannot be written leaves
// the target as it was and nothing beside it.
TEST(AtomicSave, AContentInPiecesIsWrittenAsItComes) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        // What ends the stream once its pieces are given: its total, or a failure.
        std::function<void(PieceStream&)> end;
        std::string error = {}; // empty: the save succeeds
        std::uint64_t cap = 32u << 20;
        std::chrono::milliseconds stall = kPieceStall;
        int fault_between_pieces = 0; // an errno the step between two written pieces fails with
    };
    const auto whole = [](PieceStream& s) { s.end(s.given()); };
    const Case cases[] = {
        {"whole", {"new ", "content ", std::string(3u << 20, 'b'), "in pieces"}, whole},
        {"no piece at all", {}, whole},
        {"given up",
         {"new ", "cont"},
         [](PieceStream& s) { s.fail("the page gave the save up before its end"); },
         "the page gave the save up before its end"},
        {"stopped",
         {"new "},
         [](PieceStream&) {},
         "the page stopped handing over the content",
         32u << 20,
         std::chrono::milliseconds(1)},
        {"past the cap", {"new ", std::string(64, 'x')}, whole, "too large", 16},
        {"a piece that cannot be written",
         {"new ", "content"},
         whole,
         "No space left on device",
         32u << 20,
         kPieceStall,
         ENOSPC},
    };
    for (const Case& c : cases) {
        test::TempEnv env;
        fs::path target = env.work() / "report.md";
        write_file(target, "old content");
        ::chmod(target.c_str(), 0640);
        const std::size_t baseline = open_descriptors();
        std::string expected;
        for (const auto& p : c.pieces)
            expected += p;
        {
            PieceStream stream(1u << 24, c.stall);
            // The first piece is there before the save starts, the rest come while it runs.
            if (!c.pieces.empty())
                test::give_piece(stream, c.pieces.front());
            std::thread giver([&] {
                for (std::size_t i = 1; i < c.pieces.size(); ++i)
                    test::give_piece(stream, c.pieces[i]);
                c.end(stream);
            });
            bool writing = false;
            auto r = save_atomically_from(target, pieces_writer(stream, c.cap, "too large"), [&](SaveStep s) {
                writing = writing || s == SaveStep::write_temp;
                return writing && s == SaveStep::progress ? c.fault_between_pieces : 0;
            });
            giver.join();
            if (c.error.empty()) {
                ASSERT_TRUE(r) << c.what << ": " << r.error();
                EXPECT_TRUE(read_file(target) == expected) << c.what;
                EXPECT_EQ(mode_of(target), 0640u) << c.what;
            } else {
                ASSERT_FALSE(r) << c.what;
                EXPECT_EQ(r.error(), c.error) << c.what;
                EXPECT_EQ(read_file(target), "old content") << c.what;
            }
        }
        EXPECT_EQ(folder_names(env.work()), std::vector<std::string>{"report.md"}) << c.what;
        EXPECT_EQ(open_descriptors(), baseline) << c.what;
    }
}

// A file with further hard links gets a content in pieces as it gets bytes at hand: in place.
TEST(AtomicSave, ALinkedFileTakesAContentInPiecesInPlace) {
    test::TempEnv env;
    fs::path target = env.work() / "notes.txt";
    fs::path other = env.work() / "other-name.txt";
    write_file(target, "old content that is longer");
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    PieceStream stream(1u << 20);
    test::give_piece(stream, "new ");
    test::give_piece(stream, "bytes");
    stream.end(stream.given());
    auto r = save_atomically_from(target, pieces_writer(stream, 1u << 20, "too large"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(other), "new bytes");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(target.c_str(), &a), 0);
    ASSERT_EQ(::stat(other.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(folder_names(env.work()), (std::vector<std::string>{"notes.txt", "other-name.txt"}));
}

TEST(AtomicSave, JoinFileNameAppendsOneComponent) {
    EXPECT_EQ(join_file_name("/tmp/q", "clip.bmp"), fs::path("/tmp/q/clip.bmp"));
}

} // namespace
} // namespace quillet
