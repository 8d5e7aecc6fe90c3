/*
 * Checks the event log writer from record to file: how a record becomes one JSON line, when the
 * file is moved aside to its .1 name, and what a caller sees when a folder, a rotation or an
 * append fails. The record tests pin the line format literally; the writer tests then use the
 * serializer itself to work out the file contents they expect. Rotation is driven by file size
 * alone, so the tests set up files of chosen sizes. Failures come from real obstacles in a
 * temporary directory, such as a folder where a file should go.
 */
#include "corvex_logs/logger.h"
#include "support/temp_env.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

using corvex_logs::EventLevel;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// The timestamp defaults to a fixed value, so two calls with the same event serialize to the same
// bytes. The writer tests rely on this when they compare a file with line_of(record()).
corvex_logs::EventRecord record(std::string event = "x", std::int64_t ts = 5) {
    return corvex_logs::new_event_record(std::move(event), EventLevel::info, ts);
}

// The returned line includes its newline. A serialization error is recorded as a test failure and
// gives an empty string, so the calling test runs on.
std::string line_of(const corvex_logs::EventRecord& r) {
    auto line = corvex_logs::serialize_event_line(r);
    EXPECT_TRUE(line) << line.error();
    return line.value_or("");
}

std::size_t count_lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Byte order puts upper case before the underscore and the underscore before lower case (0x41,
// 0x5F, 0x61), hence Alpha, _u, event and, at the end, zeta.
TEST(CorvexLogsRecord, LineFormatSortsMembersByteWise) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, nlohmann::json>> fields;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no fields", {}, R"({"event":"x","level":"info","schema_version":1,"ts_ms":5})"},
        {"detail first",
         {{"detail", "d"}},
         R"({"detail":"d","event":"x","level":"info","schema_version":1,"ts_ms":5})"},
        {"upper case sorts before lower",
         {{"zeta", 1}, {"Alpha", 2}, {"_u", 3}},
         R"({"Alpha":2,"_u":3,"event":"x","level":"info","schema_version":1,"ts_ms":5,"zeta":1})"},
        {"non-finite numbers become null",
         {{"a", NAN}, {"b", INFINITY}},
         R"({"a":null,"b":null,"event":"x","level":"info","schema_version":1,"ts_ms":5})"},
        {"control characters escaped, bad UTF-8 replaced",
         {{"a", std::string("q\"\\\x01\n\xff")}},
         "{\"a\":\"q\\\"\\\\\\u0001\\n\xEF\xBF\xBD\",\"event\":\"x\",\"level\":\"info\",\"schema_version\":1,"
         "\"ts_ms\":5}"},
        {"a field cannot shadow the record's own members",
         {{"event", "other"}, {"level", 9}},
         R"({"event":"x","level":"info","schema_version":1,"ts_ms":5})"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps the fields of one case out of the next.
        auto r = record();
        for (const auto& [k, v] : c.fields)
            corvex_logs::event_record_insert(r, k, v);
        EXPECT_EQ(line_of(r), c.expected + "\n") << c.name;
    }
}

TEST(CorvexLogsRecord, InsertReplacesAndLevelsAreExactNames) {
    auto r = record();
    corvex_logs::event_record_insert(r, "k", 1);
    corvex_logs::event_record_insert(r, "k", 2);
    EXPECT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields["k"], 2);
    // Each level must survive the trip to its name and back; a name that failed to parse would
    // compare unequal to the level.
    for (auto level :
         {EventLevel::trace, EventLevel::debug, EventLevel::info, EventLevel::warn, EventLevel::error})
        EXPECT_EQ(corvex_logs::parse_level(corvex_logs::level_name(level)), level);
    // Parsing is case-sensitive and takes no aliases: "ERROR" and "warning" are refused although
    // error and warn exist.
    for (const char* bad : {"Info", "fatal", "ERROR", "", "warning"})
        EXPECT_FALSE(corvex_logs::parse_level(bad)) << bad;
}

TEST(CorvexLogsWriter, RotatedPathAppendsDotOne) {
    EXPECT_EQ(corvex_logs::rotated_path("/a/events.jsonl"), "/a/events.jsonl.1");
    // A path that ends in a slash has no file name, so events.jsonl is filled in before the suffix
    // is added.
    EXPECT_EQ(corvex_logs::rotated_path("/a/"), "/a/events.jsonl.1");
    EXPECT_EQ(corvex_logs::rotated_path("log"), "log.1");
}

// The size is tested before the line is written and the limit is inclusive. A file of 4,194,304
// bytes rotates first; one of 4,194,303 bytes does not, although the 58-byte line then carries it
// past the limit.
TEST(CorvexLogsWriter, RotatesOnlyAtTheThreshold) {
    constexpr std::uintmax_t kMax = 4'194'304;
    struct Case {
        std::uintmax_t size;
        bool older_exists;
        bool rotates;
    };
    for (const Case c : {Case{kMax, false, true}, Case{kMax, true, true}, Case{kMax - 1, false, false},
                         Case{kMax + 10, true, true}}) {
        TempEnv env;
        const auto path = env.work() / "events.jsonl";
        const auto older = corvex_logs::rotated_path(path);
        write_file(path, "");
        // Growing an empty file reaches 4 MiB without writing the contents out. The file must
        // exist first, which is why it is created just above.
        std::filesystem::resize_file(path, c.size);
        if (c.older_exists)
            write_file(older, "old generation\n");
        ASSERT_TRUE(corvex_logs::append({path, kMax}, record()));
        const std::string line = line_of(record());
        if (c.rotates) {
            // The size also shows that an existing older generation was replaced: the text written
            // there before was only 15 bytes long.
            EXPECT_EQ(std::filesystem::file_size(older), c.size) << c.size;
            EXPECT_EQ(read_file(path), line);
        } else {
            EXPECT_EQ(std::filesystem::file_size(path), c.size + line.size());
            EXPECT_FALSE(std::filesystem::exists(older));
        }
    }
}

// Zero switches rotation off. Taken as an ordinary limit it would rotate this file of 101 bytes.
TEST(CorvexLogsWriter, ZeroThresholdNeverRotates) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    write_file(path, std::string(100, 'a') + "\n");
    ASSERT_TRUE(corvex_logs::append({path, 0}, record()));
    EXPECT_FALSE(std::filesystem::exists(corvex_logs::rotated_path(path)));
}

TEST(CorvexLogsWriter, CreatesMissingFoldersPrivately) {
    TempEnv env;
    const auto path = env.work() / "Quillet" / "logs" / "events.jsonl";
    ASSERT_TRUE(corvex_logs::append({path, 4'194'304}, record()));
    EXPECT_EQ(read_file(path), line_of(record()));
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The outer folder is checked as well, since both levels were missing and each one created
    // must be closed to other users.
    ASSERT_EQ(stat((env.work() / "Quillet").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CorvexLogsWriter, FailedRotationDoesNotSilenceTheLog) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    const auto older = corvex_logs::rotated_path(path);
    // An older generation that can be neither removed nor replaced.
    write_file(older / "stuck", "x");
    // 1023 letters and a newline make exactly 1024 bytes, so the first append already has to try a
    // rotation, and so does the second.
    write_file(path, std::string(1023, 'a') + "\n");
    const corvex_logs::Logger logger{path, 1024};

    testing::internal::CaptureStderr();
    ASSERT_TRUE(corvex_logs::append(logger, record("first")));
    ASSERT_TRUE(corvex_logs::append(logger, record("second")));
    const std::string warnings = testing::internal::GetCapturedStderr();
    // Two failed attempts give one warning: a failure that repeats is not reported again.
    EXPECT_EQ(count_lines(warnings), 1u) << warnings;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(warnings.rfind("[corvex-logs] rotate " + path.string() + " failed (", 0), 0u) << warnings;
    const std::string current = read_file(path);
    EXPECT_NE(current.find("\"first\""), std::string::npos);
    EXPECT_NE(current.find("\"second\""), std::string::npos);

    // Once the obstacle is gone the next append rotates as usual.
    std::filesystem::remove_all(older);
    ASSERT_TRUE(corvex_logs::append(logger, record("third")));
    // The moved file must equal the earlier contents byte for byte, so the lines kept while
    // rotation was stuck are not lost.
    EXPECT_EQ(read_file(older), current);
    EXPECT_EQ(read_file(path), line_of(record("third")));
}

TEST(CorvexLogsWriter, StuckRotationStopsTheFileAtTwiceTheThreshold) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    const auto older = corvex_logs::rotated_path(path);
    write_file(older / "stuck", "x");
    // A whole number of lines makes the final size exact. One line is 61 bytes, so the threshold
    // is 244 and the cap of 488 is reached after eight lines; the other 32 appends add nothing yet
    // still report success.
    const std::uint64_t threshold = 4 * line_of(record("line")).size();
    const corvex_logs::Logger logger{path, threshold};

    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(corvex_logs::append(logger, record("line")));
    const std::string warnings = testing::internal::GetCapturedStderr();
    // Appending went on past the threshold, up to twice it, and no further.
    EXPECT_EQ(std::filesystem::file_size(path), 2 * threshold);
    // One warning is for the failed rotation and one for reaching the cap; later appends repeat
    // neither.
    EXPECT_EQ(count_lines(warnings), 2u) << warnings;
    EXPECT_NE(warnings.find("[corvex-logs] rotate " + path.string() + " failed ("), std::string::npos);
    EXPECT_NE(warnings.find("[corvex-logs] " + path.string() + " reached " + std::to_string(2 * threshold) +
                            " bytes and cannot be rotated; dropping new lines\n"),
              std::string::npos)
        << warnings;

    // Once rotation works again, lines are kept as before.
    std::filesystem::remove_all(older);
    ASSERT_TRUE(corvex_logs::append(logger, record("after")));
    EXPECT_EQ(read_file(path), line_of(record("after")));
    EXPECT_EQ(std::filesystem::file_size(older), 2 * threshold);
}

TEST(CorvexLogsWriter, AppendOrWarnReportsAndCarriesOn) {
    TempEnv env;
    // A regular file takes the place of the parent folder, so the folder cannot be created and the
    // system's own error text comes back.
    write_file(env.work() / "blocker", "a file where the folder should be");
    const auto path = env.work() / "blocker" / "events.jsonl";
    const corvex_logs::Logger logger{path, 4'194'304};
    auto failed = corvex_logs::append(logger, record());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Not a directory");

    testing::internal::CaptureStderr();
    corvex_logs::append_or_warn(logger, record("app_started"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvex-logs] append to " + path.string() + " failed (Not a directory); event=app_started\n");
}

TEST(CorvexLogsWriter, LockIsReentrantAndLinesNeverMix) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    {
        // The same thread appending while it holds the lock (a fatal error mid-append) must not wait on
        // itself.
        auto held = corvex_logs::lock_log_file(path);
        // Threshold 0 keeps rotation out of this test, so that every line stays in the one file
        // that is counted below.
        ASSERT_TRUE(corvex_logs::append({path, 0}, record("inner")));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&path, t] {
            auto r = record("thread");
            // The padding runs from 500 to 507 letters, giving each thread its own line length.
            corvex_logs::event_record_insert(r, "pad", std::string(static_cast<std::size_t>(500 + t), 'p'));
            // A failed assertion here returns from the lambda only, so it ends this thread's loop
            // and not the test.
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE(corvex_logs::append({path, 0}, r));
        });
    for (auto& th : threads)
        th.join();
    const std::string text = read_file(path);
    std::size_t lines = 0;
    // Each piece up to a newline must parse as JSON by itself, and the text must end in a newline;
    // a torn or interleaved line breaks one or the other.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_TRUE(nlohmann::json::accept(text.substr(pos, nl - pos)));
        pos = nl + 1;
        ++lines;
    }
    // Eight threads with 100 lines each, and the one line written under the held lock.
    EXPECT_EQ(lines, 801u);
}

TEST(CorvexLogsWriter, ClearRemovesBothGenerations) {
    TempEnv env;
    const auto path = env.work() / "events.jsonl";
    // Clearing is idempotent: missing files count as success.
    EXPECT_TRUE(corvex_logs::clear_log_files(path)); // nothing there
    write_file(path, "a\n");
    write_file(corvex_logs::rotated_path(path), "b\n");
    ASSERT_TRUE(corvex_logs::clear_log_files(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(corvex_logs::rotated_path(path)));
}
