/*
 * Exercises the database code from single migrations up to the whole start-up ladder, mostly on
 * real SQLite files in a temporary folder. Tests of the lower layer open a connection and pass it
 * to configure_database, which checks the file and applies the migrations. Ladder tests call
 * open_app_database on a folder and see whether it ends on the file, on a fresh file after moving
 * a damaged one aside, on an in-memory database, or in a fatal error. Captured supplies the hooks
 * with a fixed clock and gathers messages and events, so texts, dates and file names can be
 * compared exactly.
 */
#include "store/database.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <vector>

using quillet::Db;
using quillet::DbError;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;
namespace fs = std::filesystem;
namespace sqlite = quillet::sqlite;

namespace {

// Expected strings repeat this value, both as applied_at in the migration rows and as the suffix
// of ".corrupt-1700000000" files, so they must change with it.
constexpr std::int64_t kNow = 1'700'000'000;

// Collects what would go to standard error, and the start-up events.
struct Captured {
    std::string err;
    std::vector<std::string> events; // "event|level|detail"

    // The hooks capture this object's address, so it must outlive every use of them. The same
    // holds for startup().
    quillet::DbHooks hooks() {
        return {[this](std::string_view l) { err += l; }, [] { return kNow; }, std::nullopt};
    }
    quillet::DbStartupHooks startup(quillet::DbOpener open = {}) {
        quillet::DbStartupHooks h;
        h.err = [this](std::string_view l) { err += l; };
        h.now = [] { return kNow; };
        h.startup_busy_timeout_ms = 0; // no real waiting in the tests: a held lock is held for good
        // An empty std::function tests false, and h then keeps the opener it was constructed with.
        if (open)
            h.open = std::move(open);
        h.log_event = [this](std::string_view e, std::string_view level, std::optional<std::string_view> d) {
            // A missing detail is recorded as empty text, so the entry still has both separators.
            events.push_back(std::string(e) + "|" + std::string(level) + "|" + std::string(d.value_or("")));
        };
        return h;
    }
};

sqlite::Connection open_or_die(const std::string& path, int busy_ms = quillet::kBusyTimeoutMs) {
    auto c = quillet::open_connection(path, busy_ms);
    // Throws rather than returning the error, so that a broken setup ends the test with SQLite's
    // own message.
    if (!c)
        throw std::runtime_error(c.error().text());
    return std::move(*c);
}

// Rows of a query as "a|b|c" lines.
std::vector<std::string> rows(sqlite::Connection& conn, const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    // An error comes back as a row of its own. A comparison then fails with SQLite's message in
    // the output, and callers need no separate error path.
    if (!stmt)
        return {"error: " + stmt.error().text()};
    while (true) {
        auto r = stmt->step();
        if (!r)
            return {"error: " + r.error().text()};
        // A successful step that yields false means there are no more rows.
        if (!*r)
            break;
        std::string line;
        for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
            if (i > 0)
                line += "|";
            // The pointer is null for an SQL NULL and otherwise valid only until the next step, so
            // the text is copied into the line at once.
            const auto* t = sqlite3_column_text(stmt->handle(), i);
            line += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> rows(Db& db, const std::string& sql) {
    // The query runs to its end inside with_connection. What comes out is copied strings, with
    // nothing left that refers to the connection.
    return db.with_connection([&](sqlite::Connection& c) { return rows(c, sql); });
}

std::vector<std::string> tables(sqlite::Connection& conn) {
    // Lists indexes as well as tables, so either kind of leftover from a half-applied migration
    // would show up.
    return rows(conn, "SELECT name FROM sqlite_master WHERE type IN ('table','index') ORDER BY name");
}

// Empty for an in-memory database, which is how the ladder tests recognise that start-up fell back
// to memory.
std::string db_file(Db& db) {
    return db.with_connection([](sqlite::Connection& c) { return c.filename(); });
}

} // namespace

TEST(Database, FreshFileGetsEveryMigrationOnceAndAgainChangesNothing) {
    TempEnv env;
    const auto path = (env.work() / "quillet.db").string();
    Captured cap;
    auto db = quillet::configure_database(open_or_die(path), cap.hooks());
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(rows(**db, "SELECT version, applied_at FROM _migrations ORDER BY version"),
              (std::vector<std::string>{"1|1700000000", "2|1700000000", "3|1700000000", "4|1700000000"}));
    EXPECT_EQ(rows(**db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(rows(**db, "SELECT name FROM pragma_table_info('recent_files') ORDER BY cid"),
              (std::vector<std::string>{"path", "display_name", "format", "opened_at", "last_view",
                                        "last_scroll_pos", "view_meta"}));
    // Keeps the full SQL text of each object, so the second start is compared by definition and
    // not just by name.
    const auto schema = rows(**db, "SELECT name, sql FROM sqlite_master ORDER BY name");
    EXPECT_EQ(cap.err, "");
    // Closes the first connection, so the next open is a true second start on the same file.
    db->reset();

    // A later start, an hour on: nothing is re-applied, re-dated or reported.
    quillet::DbHooks later{[&](std::string_view l) { cap.err += l; }, [] { return kNow + 3600; }};
    auto again = quillet::configure_database(open_or_die(path), later);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(rows(**again, "SELECT version, applied_at FROM _migrations ORDER BY version"),
              (std::vector<std::string>{"1|1700000000", "2|1700000000", "3|1700000000", "4|1700000000"}));
    EXPECT_EQ(rows(**again, "SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(cap.err, "");
}

TEST(Database, ExistingViewMetaColumnWithoutItsRecordPasses) {
    TempEnv env;
    const auto path = (env.work() / "quillet.db").string();
    {
        // Builds a file in which migrations 1 and 2 have both run but only 1 is recorded. Array
        // index 0 holds version 1. The block closes the connection before the file is configured.
        auto c = open_or_die(path);
        ASSERT_TRUE(c.exec(quillet::kMigrationsTable));
        ASSERT_TRUE(c.exec(quillet::kMigrations[0]));
        ASSERT_TRUE(c.exec(quillet::kMigrations[1]));
        ASSERT_TRUE(c.exec("INSERT INTO _migrations VALUES (1, 5)"));
    }
    Captured cap;
    auto db = quillet::configure_database(open_or_die(path), cap.hooks());
    ASSERT_TRUE(db) << db.error().text();
    // The odd date 5 survives, so migration 1 was not run again. Version 2 gets its record
    // although its change was already in the file.
    EXPECT_EQ(rows(**db, "SELECT version, applied_at FROM _migrations ORDER BY version"),
              (std::vector<std::string>{"1|5", "2|1700000000", "3|1700000000", "4|1700000000"}));
}

TEST(Database, QuickCheckAnswerIsComparedWithoutLetterCase) {
    struct Case {
        const char* answer;
        bool passes;
    };
    // "ok " with a trailing space and the empty answer both fail, so the whole answer is compared
    // and not just its beginning.
    for (const auto& c : {Case{"ok", true}, Case{"OK", true}, Case{"oK", true}, Case{"ok ", false},
                          Case{"", false}, Case{"*** in database main ***\nPage 3: never used", false}})
        EXPECT_EQ(quillet::quick_check_passed(c.answer), c.passes) << c.answer;
}

TEST(Database, InMemoryDatabaseIsConfiguredWithoutTheJournalModeLine) {
    Captured cap;
    // SQLite cannot put an in-memory database into WAL mode. The empty error text below shows that
    // this is not reported as a problem.
    auto db = quillet::configure_database(open_or_die(":memory:"), cap.hooks());
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(db_file(**db), "");
    EXPECT_EQ(rows(**db, "SELECT COUNT(*) FROM _migrations"), std::vector<std::string>{"4"});
}

TEST(Database, NotADatabaseFailsAtTheFirstReadBeforeAnythingIsWritten) {
    TempEnv env;
    const auto path = env.work() / "quillet.db";
    // Opening succeeds even on this file, because SQLite reads the header only when the first
    // statement needs it. The error therefore comes from configure_database and not from
    // open_or_die.
    write_file(path, std::string(4096, 'x'));
    Captured cap;
    auto db = quillet::configure_database(open_or_die(path.string()), cap.hooks());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().code, SQLITE_NOTADB);
    EXPECT_EQ(cap.err, "Quillet: database check failed: " + db.error().text() + "\n");
    // Unchanged contents show that nothing was written before the failure was noticed.
    EXPECT_EQ(read_file(path), std::string(4096, 'x'));
}

TEST(Database, FailedMigrationLeavesNoPartialChangeAndNoRecord) {
    TempEnv env;
    const auto path = (env.work() / "quillet.db").string();
    auto c = open_or_die(path);
    ASSERT_TRUE(c.exec(quillet::kMigrationsTable));
    // The first statement is valid and the second is cut short, so table a already exists when the
    // script fails and has to be undone.
    auto r = quillet::apply_migration(c, 7, "CREATE TABLE a (x); CREATE TABLE b (", [] { return kNow; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, SQLITE_ERROR);
    // A transaction left open would make the next BEGIN on this connection fail.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(tables(c), std::vector<std::string>{"_migrations"});
    EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM _migrations"), std::vector<std::string>{"0"});

    // Through configuration: migration 1 stops at its index; its two tables are rolled back with it.
    ASSERT_TRUE(c.exec("CREATE VIEW idx_recent_by_opened AS SELECT 1"));
    c.close();
    Captured cap;
    auto db = quillet::configure_database(open_or_die(path), cap.hooks());
    ASSERT_FALSE(db);
    // The named object shows that it was the clash with the view that stopped the migration, and
    // not some earlier problem.
    EXPECT_NE(db.error().text().find("idx_recent_by_opened"), std::string::npos) << db.error().text();
    auto check = open_or_die(path);
    // Read through a new connection, so this is what the file really holds and not the view of the
    // connection that failed.
    EXPECT_EQ(rows(check, "SELECT type, name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"table|_migrations", "view|idx_recent_by_opened"}));
    EXPECT_EQ(rows(check, "SELECT COUNT(*) FROM _migrations"), std::vector<std::string>{"0"});
}

TEST(Database, BusyTimeoutIsSetAsSoonAsTheConnectionOpens) {
    auto c = open_or_die(":memory:");
    EXPECT_EQ(rows(c, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
}

TEST(Database, LockIsReleasedWhenABodyThrows) {
    auto db = quillet::configure_database(open_or_die(":memory:"), Captured{}.hooks());
    ASSERT_TRUE(db);
    // The int return type is there because a lambda that only throws would otherwise return void.
    EXPECT_THROW((*db)->with_connection([](sqlite::Connection&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // Enters with_connection a second time, which could not go ahead if the throw had left the
    // lock held.
    EXPECT_EQ(rows(**db, "SELECT COUNT(*) FROM _migrations"), std::vector<std::string>{"4"});
}

TEST(Database, TransactionRollsBackOnFailureAndOnThrow) {
    auto c = open_or_die(":memory:");
    ASSERT_TRUE(c.exec("CREATE TABLE t (x)"));
    // The first insert succeeds and the second names a table that does not exist. Returning that
    // error must undo the row already inserted.
    auto failed = sqlite::run_in_transaction(c, "BEGIN", [&]() -> std::expected<void, DbError> {
        if (auto r = c.exec("INSERT INTO t VALUES (1)"); !r)
            return r;
        return c.exec("INSERT INTO nowhere VALUES (1)");
    });
    EXPECT_FALSE(failed);
    // The same with an exception: the row is rolled back and the exception still reaches the
    // caller.
    EXPECT_THROW((void)sqlite::run_in_transaction(c, "BEGIN",
                                                  [&]() -> std::expected<void, DbError> {
                                                      (void)c.exec("INSERT INTO t VALUES (2)");
                                                      throw std::runtime_error("x");
                                                  }),
                 std::runtime_error);
    EXPECT_FALSE(c.in_transaction());
    // Zero covers both attempts, as either row would have been counted.
    EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

// --- The start-up ladder ---

TEST(DatabaseLadder, CreatesAPrivateDataFolderAndOpensTheFile) {
    TempEnv env;
    // Two levels are missing here, so the parent folder has to be created as well.
    const auto dir = env.work() / "a" / "Quillet";
    Captured cap;
    auto db = quillet::open_app_database(dir, cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), (dir / "quillet.db").string());
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(cap.err, "");
    EXPECT_TRUE(cap.events.empty());
    // The default folder follows the environment set up by TempEnv. The open above was given its
    // own folder and does not depend on it.
    EXPECT_EQ(quillet::app_data_dir(), env.data_home() / "Quillet");
}

TEST(DatabaseLadder, TextFileIsMovedAsideAndReplaced) {
    TempEnv env;
    const auto dir = env.work() / "Quillet";
    const auto db_path = dir / "quillet.db";
    write_file(db_path, "this is a text file, not a database\n");

    Captured cap;
    auto db = quillet::open_app_database(dir, cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), db_path.string());
    EXPECT_EQ(rows(**db, "SELECT COUNT(*) FROM _migrations"), std::vector<std::string>{"4"});
    const std::string moved = db_path.string() + ".corrupt-1700000000";
    EXPECT_EQ(read_file(moved), "this is a text file, not a database\n");
    // Two messages in order: the check reports what it found, then the ladder says what it did
    // about it and where the old file went.
    EXPECT_EQ(cap.err, "Quillet: database check failed: file is not a database\n"
                       "Quillet: database was unreadable (file is not a database); moved it to " +
                           moved + " and started a fresh one\n");
    // Replacing an unreadable file is not logged as a start-up event; the fallback to memory is.
    EXPECT_TRUE(cap.events.empty());
}

TEST(DatabaseLadder, DamagedPagesAreCaughtByTheCheckAndMovedAside) {
    TempEnv env;
    const auto dir = env.work() / "Quillet";
    const auto db_path = dir / "quillet.db";
    fs::create_directories(dir);
    {
        auto c = open_or_die(db_path.string());
        // With a rollback journal the rows end up in the main file rather than in a -wal beside
        // it, so the bytes read below hold the whole database. Two thousand rows and an index
        // spread over enough pages to damage some in the middle.
        ASSERT_TRUE(c.exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (x TEXT); CREATE INDEX ti ON t(x);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO t SELECT printf('row %d', i) FROM n;"));
    }
    std::string bytes = read_file(db_path);
    ASSERT_GT(bytes.size(), 4u * 4096);
    // Overwrites bytes 8192 to 16383, the third and fourth pages at 4096 bytes each. The header
    // and schema on page one stay intact, so the file still opens and it takes quick_check to
    // notice the damage.
    for (std::size_t i = 2 * 4096; i < 4 * 4096; ++i)
        bytes[i] = static_cast<char>(0xA5);
    write_file(db_path, bytes);

    Captured cap;
    auto db = quillet::open_app_database(dir, cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), db_path.string());
    // The damaged file's table is gone, so this is the fresh database under the old name.
    EXPECT_EQ(rows(**db, "SELECT name FROM sqlite_master WHERE name = 't'"), std::vector<std::string>{});
    // The moved copy is the damaged file (SQLite may have rewritten its header's journal-mode bytes).
    EXPECT_EQ(fs::file_size(db_path.string() + ".corrupt-1700000000"), bytes.size());
    // rfind with position 0 tests for a prefix, which leaves the details of SQLite's finding open.
    EXPECT_EQ(cap.err.rfind("Quillet: database quick_check failed: ", 0), 0u) << cap.err;
    EXPECT_NE(
        cap.err.find("); moved it to " + db_path.string() + ".corrupt-1700000000 and started a fresh one\n"),
        std::string::npos)
        << cap.err;
}

TEST(DatabaseLadder, MoveAsideCarriesCompanionsAndNeverReplacesAnEarlierCopy) {
    TempEnv env;
    const auto db = (env.work() / "quillet.db").string();
    const std::string base = db + ".corrupt-1700000000";
    write_file(db, "broken");
    write_file(db + "-wal", "wal bytes");
    write_file(db + "-shm", "shm bytes");
    write_file(base, "earlier copy");
    // Only a companion of the ".1" name exists, with no main file. Moving the new -wal there would
    // still overwrite it, so that name counts as taken.
    write_file(base + ".1-wal", "orphaned companion of another copy");

    auto moved = quillet::move_database_aside(db, kNow);
    ASSERT_TRUE(moved) << moved.error();
    // The plain name and ".1" are both occupied in some form, so ".2" is the first that is free
    // for the file and its companions.
    EXPECT_EQ(*moved, base + ".2");
    EXPECT_EQ(read_file(base), "earlier copy");
    EXPECT_EQ(read_file(base + ".1-wal"), "orphaned companion of another copy");
    EXPECT_EQ(read_file(*moved), "broken");
    EXPECT_EQ(read_file(*moved + "-wal"), "wal bytes");
    EXPECT_EQ(read_file(*moved + "-shm"), "shm bytes");
    for (const char* gone : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(db + gone)) << gone;

    // Without companions only the file moves; a missing file is the system's text.
    write_file(db, "broken again");
    // A second later the plain name is free again, so no number is added.
    auto second = quillet::move_database_aside(db, kNow + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, db + ".corrupt-1700000001");
    EXPECT_FALSE(fs::exists(*second + "-wal"));
    // The call before has just moved the file away, so there is nothing left to move.
    auto missing = quillet::move_database_aside(db, kNow + 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(DatabaseLadder, LockedFileFallsBackToMemoryWithoutMovingIt) {
    TempEnv env;
    const auto dir = env.work() / "Quillet";
    fs::create_directories(dir);
    const auto db_path = (dir / "quillet.db").string();
    auto other = open_or_die(db_path);
    // In rollback-journal mode an exclusive lock shuts out readers too, so even the first check of
    // the file fails. In WAL mode reads would still go through.
    ASSERT_TRUE(other.exec("PRAGMA journal_mode=DELETE; CREATE TABLE mine (x); BEGIN EXCLUSIVE;"));

    Captured cap;
    // No waiting in the test: the holder never lets go.
    auto db = quillet::open_app_database(
        dir, cap.startup([](const std::string& p) { return quillet::open_connection(p, 0); }));
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), "");
    const std::string fallback = "could not open the on-disk database (database is locked); using an "
                                 "in-memory database for this session";
    EXPECT_EQ(cap.err, "Quillet: database check failed: database is locked\nQuillet: " + fallback + "\n");
    EXPECT_EQ(cap.events, std::vector<std::string>{"startup_db_fallback|warn|" + fallback});
    // A locked file may be perfectly good, so it is not treated as corrupt and keeps its name.
    EXPECT_FALSE(fs::exists(db_path + ".corrupt-1700000000"));
    // The holder can still commit, and its table is the only one there, so the attempt left
    // nothing behind in its file.
    ASSERT_TRUE(other.exec("COMMIT"));
    EXPECT_EQ(tables(other), std::vector<std::string>{"mine"});
}

TEST(DatabaseLadder, AFileThatCannotBeWrittenFallsBackToMemoryAndSaysWhy) {
    struct Case {
        const char* what;
        bool read_only;
        const char* reason;
    };
    const Case cases[] = {
        // In WAL mode another writer leaves reads free: only a write shows the file is not ours to use.
        {"write-locked by another connection", false, "the database is in use by another program"},
        {"opened read-only", true, "the database file is read-only"},
    };
    for (const auto& c : cases) {
        TempEnv env;
        const auto dir = env.work() / "Quillet";
        fs::create_directories(dir);
        const auto db_path = (dir / "quillet.db").string();
        {
            // Makes a complete, migrated database first, so the only thing wrong later is that it
            // cannot be written. It is closed again at the end of the block.
            Captured first;
            ASSERT_TRUE(quillet::open_app_database(dir, first.startup())) << c.what;
        }
        auto other = open_or_die(db_path);
        if (!c.read_only) {
            // BEGIN IMMEDIATE takes the write lock at once, and the open transaction holds it
            // until the COMMIT further down.
            ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO settings_kv VALUES ('k', 'v', 'now');"));
        }
        Captured cap;
        auto db = quillet::open_app_database(
            dir, cap.startup([&](const std::string& p) -> std::expected<sqlite::Connection, DbError> {
                // The ladder uses this same opener for its in-memory database. That one must stay
                // writable, or its migrations would fail as well.
                if (!c.read_only || p == ":memory:")
                    return quillet::open_connection(p, 0);
                sqlite3* raw = nullptr;
                sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
                return sqlite::Connection(raw);
            }));
        ASSERT_TRUE(db) << c.what;
        EXPECT_EQ(db_file(**db), "") << c.what;
        EXPECT_EQ((*db)->fallback_reason, std::optional<std::string>(c.reason)) << c.what;
        const std::string notice =
            "Recent files, the session and settings will not be kept this time: " + std::string(c.reason) + ".";
        // storage_notice leaves the notice in place, so the take on the next line still finds it.
        // The second take then gets nothing.
        EXPECT_EQ(quillet::storage_notice(**db), notice);
        EXPECT_EQ(quillet::take_storage_notice(**db), notice);
        EXPECT_EQ(quillet::take_storage_notice(**db), std::nullopt) << "told once";
        ASSERT_EQ(cap.events.size(), 1u) << c.what;
        EXPECT_FALSE(fs::exists(db_path + ".corrupt-1700000000")) << c.what;
        if (!c.read_only) {
            ASSERT_TRUE(other.exec("COMMIT"));
        }
    }
    // The file that could be used carries no notice.
    TempEnv env;
    Captured cap;
    // Uses a folder with no database in it, so start-up ends on a writable file and has no reason
    // to give a notice.
    auto db = quillet::open_app_database(env.work() / "Quillet", cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(quillet::take_storage_notice(**db), std::nullopt);
}

TEST(DatabaseLadder, FailingMigrationFallsBackToMemoryAndKeepsTheFile) {
    TempEnv env;
    const auto dir = env.work() / "Quillet";
    const auto db_path = (dir / "quillet.db").string();
    fs::create_directories(dir);
    {
        auto c = open_or_die(db_path);
        // The view occupies the name that migration 1 needs for its index.
        ASSERT_TRUE(c.exec("CREATE VIEW idx_recent_by_opened AS SELECT 1"));
    }
    Captured cap;
    auto db = quillet::open_app_database(dir, cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), "");
    ASSERT_EQ(cap.events.size(), 1u);
    // Compares just the beginning, leaving open the reason in brackets that follows.
    EXPECT_EQ(cap.events[0].rfind("startup_db_fallback|warn|could not open the on-disk database (", 0), 0u);
    EXPECT_TRUE(fs::exists(db_path));
    // A migration that fails says nothing about damage, so the file is neither moved nor replaced.
    EXPECT_FALSE(fs::exists(db_path + ".corrupt-1700000000"));
}

TEST(DatabaseLadder, AnotherProgramsDatabaseIsLeftByteForByteAsItWas) {
    struct Case {
        const char* what;
        const char* schema;
        bool wal;            // left in WAL mode with pages not yet checkpointed into the file
        const char* refusal; // what the fallback says of it
    };
    // The cases show that familiar names are not enough to claim a file: the first has two of our
    // table names but no _migrations, the second has an empty _migrations beside a foreign table,
    // and the third has nothing of ours.
    const Case cases[] = {
        {"our table names without our migrations",
         "CREATE TABLE recent_files (id INTEGER, url TEXT); CREATE TABLE settings_kv (k, v);"
         "INSERT INTO recent_files VALUES (1, 'x');",
         false, "its tables have no record of Quillet's migrations"},
        {"our tables beside one of its own",
         "CREATE TABLE _migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);"
         "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');",
         false, "it holds the tables notes"},
        {"a WAL database of its own", "CREATE TABLE cache (key, value); INSERT INTO cache VALUES (1, 2);",
         true, "it holds the tables cache"},
    };
    for (const auto& c : cases) {
        TempEnv env;
        const auto dir = env.work() / "Quillet";
        const auto db_path = dir / "quillet.db";
        const std::string wal = db_path.string() + "-wal";
        fs::create_directories(dir);
        {
            auto other = open_or_die(db_path.string());
            if (c.wal) {
                ASSERT_TRUE(other.exec("PRAGMA journal_mode=WAL"));
                // SQLite normally copies the -wal into the database and deletes it when the last
                // connection closes. Switching that off leaves pages in the -wal, as after a
                // program that did not shut down cleanly.
                sqlite3_db_config(other.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
            ASSERT_TRUE(other.exec(c.schema)) << c.what;
        }
        // Taken once the other connection has closed, so the bytes are final before start-up
        // touches the folder.
        const std::string before = read_file(db_path);
        const std::string wal_before = c.wal ? read_file(wal) : "";
        // Checks the setup itself: a -wal must be present in the WAL case and absent in the
        // others.
        ASSERT_EQ(fs::exists(wal), c.wal) << c.what;

        Captured cap;
        auto db = quillet::open_app_database(dir, cap.startup());
        ASSERT_TRUE(db) << c.what;
        EXPECT_EQ(db_file(**db), "") << c.what;
        // Closes the database that start-up returned before the files are compared, so that
        // anything done on closing is included.
        db->reset();
        EXPECT_EQ(read_file(db_path), before) << c.what;
        // For the cases without WAL this also shows that the file was not switched to that mode on
        // the way to being refused.
        EXPECT_EQ(fs::exists(wal), c.wal) << c.what;
        if (c.wal) {
            EXPECT_EQ(read_file(wal), wal_before) << c.what;
        }
        EXPECT_FALSE(fs::exists(db_path.string() + ".corrupt-1700000000")) << c.what;
        const std::string fallback =
            "could not open the on-disk database (the file is not Quillet's database: " +
            std::string(c.refusal) + "); using an in-memory database for this session";
        EXPECT_EQ(cap.events, std::vector<std::string>{"startup_db_fallback|warn|" + fallback}) << c.what;
    }
}

TEST(DatabaseLadder, DataFolderThatCannotBeMadeIsReportedThenFallsBack) {
    TempEnv env;
    // A regular file as the parent makes creating the folder fail whatever the user's permissions
    // are.
    write_file(env.work() / "file", "x");
    const auto dir = env.work() / "file" / "Quillet";
    Captured cap;
    auto db = quillet::open_app_database(dir, cap.startup());
    ASSERT_TRUE(db);
    EXPECT_EQ(db_file(**db), "");
    // Both messages are expected in this order: failing to create the folder does not end
    // start-up, which still tries to open the file and then falls back.
    EXPECT_EQ(cap.err.rfind("Quillet: could not create the data directory " + dir.string() +
                                ": Not a directory\n"
                                "Quillet: could not open the on-disk database (",
                            0),
              0u)
        << cap.err;
}

TEST(DatabaseLadder, UnusableMemoryDatabaseIsFatal) {
    TempEnv env;
    Captured all;
    // This opener fails for the file and for memory alike, each with its own code, so the ladder
    // runs out of steps. The memory error carries no message, and its text becomes "out of
    // memory", SQLite's standard wording for that code.
    auto none = quillet::open_app_database(env.work() / "Quillet", all.startup([](const std::string& p) {
        return std::expected<sqlite::Connection, DbError>(std::unexpected(
            p == ":memory:" ? DbError{SQLITE_NOMEM, SQLITE_NOMEM, std::nullopt}
                            : DbError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file"}));
    }));
    ASSERT_FALSE(none);
    const std::string fallback =
        "could not open the on-disk database (unable to open database file); using an "
        "in-memory database for this session";
    const std::string fatal = "could not open the in-memory database (out of memory); exiting safely";
    // The failure is returned to the caller with the same text that was reported;
    // open_app_database does not end the process itself.
    EXPECT_EQ(none.error().message, fatal);
    EXPECT_EQ(all.err, "Quillet: " + fallback + "\nQuillet: " + fatal + "\n");
    // The fallback is recorded as a warning before the attempt at memory fails, so a fatal start
    // leaves two events.
    EXPECT_EQ(all.events, (std::vector<std::string>{"startup_db_fallback|warn|" + fallback,
                                                    "startup_db_fatal|error|" + fatal}));
}
