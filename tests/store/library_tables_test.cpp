/*
 * Runs the library's table functions against an in-memory SQLite database and checks both what
 * they return and what the tables then hold. Tests that need a database build their own Tables,
 * whose hand-set clock is passed to the calls that stamp rows, so times are exact numbers. Changes
 * mostly go through the functions under test, while raw SQL sets up special states such as
 * refusing triggers and mistyped columns. Results are read back through the matching read
 * function, as flat text rows, or both.
 */
#include "store/library_tables.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

using quillet::Db;
using quillet::RecentRow;
using quillet::SessionRow;
namespace sqlite = quillet::sqlite;

namespace {

// A configured in-memory database and a clock the test moves by hand.
struct Tables {
    std::int64_t clock = 1000;
    std::unique_ptr<Db> db;
    // The lambda reads clock through this, so a Tables must stay where it was built; a moved one
    // would go on reading the old object's clock.
    quillet::UnixClock now = [this] { return clock; };

    Tables() {
        auto conn = quillet::open_connection(":memory:");
        if (!conn)
            throw std::runtime_error(conn.error().text());
        auto configured = quillet::configure_database(std::move(*conn), {[](std::string_view) {}, now});
        if (!configured)
            throw std::runtime_error(configured.error().text());
        db = std::move(*configured);
    }

    void exec(const std::string& sql) {
        auto r = db->with_connection([&](sqlite::Connection& c) { return c.exec(sql); });
        if (!r)
            throw std::runtime_error(r.error().text());
    }

    // Rows as "a|b|c" lines, NULL spelled out.
    std::vector<std::string> rows(const std::string& sql) {
        return db->with_connection([&](sqlite::Connection& c) {
            std::vector<std::string> out;
            auto stmt = c.prepare(sql);
            if (!stmt)
                throw std::runtime_error(stmt.error().text());
            while (*stmt->step()) {
                std::string line;
                // Each value is read as text whatever its stored type, so the integer 1001
                // compares as "1001"; a query without rows gives an empty vector.
                for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
                    const auto* t = sqlite3_column_text(stmt->handle(), i);
                    line += (i > 0 ? "|" : "") +
                            std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
                }
                out.push_back(line);
            }
            return out;
        });
    }

    std::vector<std::string> recent_paths(int count = 50) {
        auto list = quillet::list_recent_rows(*db, count);
        if (!list)
            throw std::runtime_error(list.error().text());
        std::vector<std::string> out;
        for (const auto& r : *list)
            out.push_back(r.path);
        return out;
    }
};

} // namespace

TEST(RecentFiles, RowCountDefaultsTo20AndIsClampedTo1Through50) {
    struct Case {
        std::optional<std::int64_t> limit;
        int count;
    };
    // Zero and negative limits rise to 1 and large ones drop to 50. The largest int64 catches
    // narrowing before clamping: cut to 32 bits it would become -1 and yield 1 instead of 50. The
    // -999 only labels the absent limit in a failure message.
    for (const auto& c : {Case{std::nullopt, 20}, Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{37, 37},
                          Case{50, 50}, Case{1000, 50}, Case{std::numeric_limits<std::int64_t>::min(), 1},
                          Case{std::numeric_limits<std::int64_t>::max(), 50}})
        EXPECT_EQ(quillet::recent_row_count(c.limit), c.count) << c.limit.value_or(-999);
}

TEST(RecentFiles, RecordingAgainRefreshesDateAndNameButKeepsFormatAndViewState) {
    Tables t;
    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/d/a.md", "a.md", "md", t.now));
    t.clock = 1001;
    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/d/b.txt", "b.txt", "txt", t.now));
    // The row already exists, so this fills its view columns without touching opened_at: a.md
    // stays at 1000 and is listed after b.txt at 1001.
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/d/a.md", "md", "source", std::string(R"({"scroll":3})"),
                                             t.now));
    EXPECT_EQ(t.recent_paths(), (std::vector<std::string>{"/d/b.txt", "/d/a.md"}));

    t.clock = 1002;
    // The new name and time are taken, but the pdf argument is ignored because the row keeps the
    // format it was first recorded with.
    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/d/a.md", "renamed", "pdf", t.now));
    auto list = quillet::list_recent_rows(*t.db, 20);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].path, "/d/a.md");
    EXPECT_EQ((*list)[0].display_name, "renamed");
    EXPECT_EQ((*list)[0].format, "md");
    EXPECT_EQ(t.rows("SELECT opened_at, last_view, view_meta FROM recent_files WHERE path = '/d/a.md'"),
              std::vector<std::string>{R"(1002|source|{"scroll":3})"});
}

TEST(RecentFiles, TableKeepsThe200NewestAndListsAtMostTheCount) {
    Tables t;
    // Opening times run from 1000 to 1200, one per row. The 201st insert pushes the table past
    // 200, so /f/0 at 1000 is pruned and the minimum becomes 1001.
    for (int i = 0; i < 201; ++i) {
        t.clock = 1000 + i;
        ASSERT_TRUE(quillet::record_recent_row(*t.db, "/f/" + std::to_string(i), "n", "txt", t.now));
    }
    EXPECT_EQ(t.rows("SELECT COUNT(*), MIN(opened_at) FROM recent_files"),
              std::vector<std::string>{"200|1001"});
    EXPECT_EQ(t.rows("SELECT COUNT(*) FROM recent_files WHERE path = '/f/0'"), std::vector<std::string>{"0"});
    const auto newest = t.recent_paths(3);
    EXPECT_EQ(newest, (std::vector<std::string>{"/f/200", "/f/199", "/f/198"}));
    EXPECT_EQ(t.recent_paths(quillet::recent_row_count(1000)).size(), 50u);
}

TEST(RecentFiles, FailedRecordingLeavesTheTableAsItWas) {
    Tables t;
    for (int i = 0; i < 200; ++i) {
        t.clock = 1000 + i;
        ASSERT_TRUE(quillet::record_recent_row(*t.db, "/f/" + std::to_string(i), "n", "txt", t.now));
    }
    // The upsert succeeds; the prune that must follow it fails.
    t.exec(
        "CREATE TRIGGER no_delete BEFORE DELETE ON recent_files BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // A time far above 1199 would show up in MAX(opened_at) if the upsert outlived the failed
    // prune.
    t.clock = 5000;
    auto r = quillet::record_recent_row(*t.db, "/f/new", "n", "txt", t.now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "refused");
    EXPECT_EQ(t.rows("SELECT COUNT(*), MAX(opened_at) FROM recent_files"),
              std::vector<std::string>{"200|1199"});
    EXPECT_FALSE(t.db->with_connection([](sqlite::Connection& c) { return c.in_transaction(); }));
}

TEST(RecentFiles, MistypedRowFailsTheWholeList) {
    Tables t;
    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/d/a.md", "a.md", "md", t.now));
    // A blob literal stays a blob even in a text column, so format has the wrong type. The valid
    // a.md row is not returned on its own; the caller gets an error instead of a partial list.
    t.exec("INSERT INTO recent_files (path, display_name, format, opened_at) VALUES ('/d/x', 'x', X'41', 1)");
    auto list = quillet::list_recent_rows(*t.db, 20);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().code, SQLITE_MISMATCH);
}

TEST(RecentFiles, ClearForgetsViewStateAndKeepsPins) {
    Tables t;
    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/d/a.md", "a.md", "md", t.now));
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/d/a.md", "md", "split", std::nullopt, t.now));
    // Pins live in pinned_files, apart from recent_files, so clearing the latter removes the view
    // state with its row but leaves this pin.
    ASSERT_TRUE(quillet::toggle_pin_row(*t.db, "/d/a.md", "a.md", "md", t.now));
    ASSERT_TRUE(quillet::clear_recent_rows(*t.db));
    EXPECT_TRUE(t.recent_paths().empty());
    const auto state = quillet::read_view_state(*t.db, "/d/a.md");
    EXPECT_FALSE(state.last_view);
    EXPECT_EQ(quillet::is_pinned(*t.db, "/d/a.md"), true);
}

TEST(PinnedFiles, ToggleAppendsAfterTheLargestOrderAndNeverRenumbers) {
    Tables t;
    struct Step {
        const char* path;
        bool pinned_after;
        std::vector<std::string> table; // path|sort_order|pinned_at
    };
    // A new pin gets the largest sort_order plus one, or 1 in an empty table. /a is pinned again
    // at 1002 with order 1, then removed at 1004; /c still gets 3, since /b holds 2 and the gap at
    // 1 is not reused.
    const std::vector<Step> steps = {
        {"/a", true, {"/a|1|1000"}},  {"/a", false, {}},
        {"/a", true, {"/a|1|1002"}},  {"/b", true, {"/a|1|1002", "/b|2|1003"}},
        {"/a", false, {"/b|2|1003"}}, {"/c", true, {"/b|2|1003", "/c|3|1005"}},
    };
    for (const auto& s : steps) {
        auto r = quillet::toggle_pin_row(*t.db, s.path, "name", "md", t.now);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, s.pinned_after) << s.path << " at " << t.clock;
        EXPECT_EQ(quillet::is_pinned(*t.db, s.path), s.pinned_after);
        EXPECT_EQ(t.rows("SELECT path, sort_order, pinned_at FROM pinned_files ORDER BY sort_order"), s.table)
            << s.path << " at " << t.clock;
        ++t.clock;
    }
    EXPECT_EQ(quillet::is_pinned(*t.db, "/never"), false);
}

TEST(Session, SaveReplacesTheWholeSessionInOrder) {
    Tables t;
    // The same path may appear twice, several tabs may be active, and a relative path is stored as
    // given; the position in the list becomes sort_order, from 0.
    const std::vector<SessionRow> tabs = {{"/d/a.md", false}, {"rel/B.txt", true}, {"/d/a.md", true}};
    ASSERT_TRUE(quillet::save_session_rows(*t.db, tabs));
    EXPECT_EQ(t.rows("SELECT sort_order, path, active FROM session_tabs ORDER BY sort_order"),
              (std::vector<std::string>{"0|/d/a.md|0", "1|rel/B.txt|1", "2|/d/a.md|1"}));
    auto loaded = quillet::load_session_rows(*t.db);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 3u);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        EXPECT_EQ((*loaded)[i].path, tabs[i].path);
        EXPECT_EQ((*loaded)[i].active, tabs[i].active);
    }

    ASSERT_TRUE(quillet::save_session_rows(*t.db, {{"/only", false}}));
    EXPECT_EQ(t.rows("SELECT sort_order, path, active FROM session_tabs"),
              std::vector<std::string>{"0|/only|0"});
    ASSERT_TRUE(quillet::save_session_rows(*t.db, {}));
    EXPECT_TRUE(quillet::load_session_rows(*t.db)->empty());

    ASSERT_TRUE(quillet::save_session_rows(*t.db, {{"/x", true}}));
    ASSERT_TRUE(quillet::clear_session_rows(*t.db));
    EXPECT_TRUE(quillet::load_session_rows(*t.db)->empty());
}

TEST(Session, FailedSaveKeepsThePreviousSessionAndNonZeroFlagsLoadAsActive) {
    Tables t;
    ASSERT_TRUE(quillet::save_session_rows(*t.db, {{"/keep", true}}));
    t.exec("CREATE TRIGGER boom BEFORE INSERT ON session_tabs WHEN NEW.path = '/boom' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses only /boom, yet /fine must not remain and /keep must not be lost: the
    // replacement happens completely or not at all.
    EXPECT_FALSE(quillet::save_session_rows(*t.db, {{"/fine", false}, {"/boom", false}}));
    EXPECT_EQ(t.rows("SELECT sort_order, path, active FROM session_tabs"),
              std::vector<std::string>{"0|/keep|1"});

    // Loading treats the flag as zero or non-zero, so 7 reads as true.
    t.exec("UPDATE session_tabs SET active = 7");
    auto loaded = quillet::load_session_rows(*t.db);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->at(0).active);
}

TEST(ViewState, NewPathEntersTheRecentListAndExistingRowKeepsItsOwnFields) {
    Tables t;
    t.clock = 2000;
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/docs/Notes.md", "md", "preview",
                                             std::string(R"({"y":1})"), t.now));
    EXPECT_EQ(t.rows("SELECT path, display_name, format, opened_at, last_view, view_meta FROM recent_files"),
              std::vector<std::string>{R"(/docs/Notes.md|Notes.md|md|2000|preview|{"y":1})"});
    EXPECT_EQ(t.recent_paths(), std::vector<std::string>{"/docs/Notes.md"});

    ASSERT_TRUE(quillet::record_recent_row(*t.db, "/docs/other.md", "Shown name", "md", t.now));
    t.clock = 3000;
    // For a stored row only last_view and view_meta change: txt and the time 3000 are ignored. The
    // next call passes no metadata, which clears the earlier value to NULL instead of keeping it.
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/docs/other.md", "txt", "source", std::nullopt, t.now));
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/docs/Notes.md", "md", "split", std::nullopt, t.now));
    EXPECT_EQ(t.rows("SELECT path, display_name, format, opened_at, last_view, view_meta FROM recent_files "
                     "ORDER BY path"),
              (std::vector<std::string>{"/docs/Notes.md|Notes.md|md|2000|split|NULL",
                                        "/docs/other.md|Shown name|md|2000|source|NULL"}));
}

TEST(ViewState, ReadNeverFailsAndReportsADatabaseError) {
    Tables t;
    std::string err;
    const auto sink = [&](std::string_view l) { err += l; };
    ASSERT_TRUE(quillet::save_view_state_row(*t.db, "/d/a.md", "md", "source", std::string("{}"), t.now));

    auto stored = quillet::read_view_state(*t.db, "/d/a.md", sink);
    EXPECT_EQ(stored.last_view, "source");
    EXPECT_EQ(stored.view_meta, "{}");
    auto missing = quillet::read_view_state(*t.db, "/d/none.md", sink);
    EXPECT_FALSE(missing.last_view);
    EXPECT_FALSE(missing.view_meta);
    EXPECT_EQ(err, "");

    // A blob in view_meta makes the read fail. The valid last_view is withheld too, and the error
    // goes to the sink because the returned state does not carry it.
    t.exec("UPDATE recent_files SET view_meta = X'00'");
    auto broken = quillet::read_view_state(*t.db, "/d/a.md", sink);
    EXPECT_FALSE(broken.last_view);
    EXPECT_FALSE(broken.view_meta);
    EXPECT_EQ(err.rfind("Quillet: could not read view state for /d/a.md: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST(ViewState, DisplayNameIsTheKeysLastComponent) {
    struct Case {
        const char* key;
        const char* name;
    };
    // A trailing slash is skipped, so /home/u/dir/ gives dir. Keys without a usable last
    // component, such as / and /a/.., are returned whole.
    for (const auto& c : {Case{"/home/u/notes.md", "notes.md"}, Case{"/home/u/dir/", "dir"}, Case{"/", "/"},
                          Case{"plain", "plain"}, Case{"", ""}, Case{"/a/..", "/a/.."}})
        EXPECT_EQ(quillet::display_name_of(c.key), c.name) << c.key;
}

TEST(Settings, MissingKeyIsNullAndEmptyTextsAreOrdinary) {
    Tables t;
    // The outer value says that the read worked and the inner optional whether the key exists, so
    // a stored empty text differs from a missing key.
    EXPECT_EQ(quillet::settings_get_value(*t.db, "ql.settings.v1").value(), std::optional<std::string>());
    ASSERT_TRUE(quillet::settings_set_value(*t.db, "ql.settings.v1", "", t.now));
    EXPECT_EQ(quillet::settings_get_value(*t.db, "ql.settings.v1").value(), std::optional<std::string>(""));
    ASSERT_TRUE(quillet::settings_set_value(*t.db, "", "empty key", t.now));
    EXPECT_EQ(quillet::settings_get_value(*t.db, "").value(), std::optional<std::string>("empty key"));

    t.clock = 1234567;
    ASSERT_TRUE(quillet::settings_set_value(*t.db, "ql.settings.v1", R"({"theme":"dark"})", t.now));
    // Setting a key again replaces its value and time, leaving one row per key. The time is stored
    // as text, and the empty key sorts first.
    EXPECT_EQ(t.rows("SELECT key, value, updated_at, typeof(updated_at) FROM settings_kv ORDER BY key"),
              (std::vector<std::string>{"|empty key|1000|text",
                                        R"(ql.settings.v1|{"theme":"dark"}|1234567|text)"}));
}
