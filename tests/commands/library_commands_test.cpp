/*
 * Tests the commands behind the recent list, pins, saved session, view state, settings, linked
 * documents, launch paths and opening things on the desktop. Most tests share a fixture with an
 * in-memory database, a PathBroker and a temporary folder: a file is written, usually granted,
 * then passed to a command, and the test looks at the reply, the stored rows and the broker's
 * grants. Stored paths go back to the page as one-time tokens, which must be redeemed to become
 * grants again. Desktop calls end in a recording fake, so the tests can check what would have been
 * started and in which order.
 */
#include "commands/library.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/linked_target.h"
#include "files/path_broker.h"
#include "state/app_state.h"
#include "state/pending_open_paths.h"
#include "store/library_tables.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// Each fixture gets its own SQLite database that lives in memory and vanishes with its connection.
// configure_database takes over the connection, together with a log sink that drops its text and a
// clock. Failures throw because this runs in a member initialiser, where an ASSERT macro cannot be
// used.
std::unique_ptr<Db> memory_db() {
    auto conn = open_connection(":memory:");
    if (!conn)
        throw std::runtime_error(conn.error().text());
    auto db = configure_database(std::move(*conn), {[](std::string_view) {}, unix_now_secs});
    if (!db)
        throw std::runtime_error(db.error().text());
    return std::move(*db);
}

// Reduces a result to "ok" or its error code, whatever type it carries on success, so one
// comparison covers both outcomes and tables can store it as text.
template <class T>
std::string code_of(const std::expected<T, CommandError>& r) {
    return r ? std::string("ok") : std::string(command_error_code(r.error().kind));
}

struct Library : ::testing::Test {
    TempEnv env;
    std::unique_ptr<Db> db = memory_db();
    PathBroker broker;
    fs::path dir;

    void SetUp() override { dir = fs::canonical(env.work()); }

    // A file in the work folder, granted as the page would have it.
    std::string granted(const std::string& name, const std::string& content = "x") {
        write_file(dir / name, content);
        auto key = grant_existing_file(broker, (dir / name).native());
        if (!key)
            throw std::runtime_error(key.error());
        return *key;
    }
    // Joins without normalising and without touching the disk, so "./a.md" or
    // "sub/../sub/./doc.md" keep their spelling. Several tests depend on that to pass a second
    // spelling of a known file.
    std::string path(const std::string& name) const { return (dir / name).native(); }
};

} // namespace

TEST_F(Library, RecentListHandsOutOneTimeTokensInRecordOrderAndSkipsVanishedFiles) {
    const auto a = granted("a.md");
    const auto b = granted("b.txt");
    ASSERT_TRUE(record_recent(*db, broker, a, "A", "pdf")); // the name decides the format
    ASSERT_TRUE(record_recent(*db, broker, b, "B", "md"));
    // Same second: refresh a's date explicitly so the order is certain.
    ASSERT_TRUE(record_recent_row(*db, a, "A", "md", [] { return unix_now_secs() + 10; }));

    auto list = list_recent(*db, broker, std::nullopt);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Finding the text at position 0 of the dump proves two things at once: "path" is the first
    // member, and its value is a token and not a real path.
    EXPECT_EQ((*list)[0].dump().find(R"({"path":"known:)"), 0u) << "member order path, display_name, format";
    EXPECT_EQ((*list)[0]["display_name"], "A");
    EXPECT_EQ((*list)[0]["format"], "md");
    EXPECT_EQ((*list)[1]["format"], "txt");
    const std::string token = (*list)[0]["path"];
    // "known:" takes 6 characters, which leaves 32 for the rest of the token.
    EXPECT_EQ(token.size(), 38u);

    // A token is redeemed once, for a grant of its path.
    ASSERT_TRUE(revoke_path(broker, a));
    // The grant of a was revoked just before, so the authorization checked next can come only from
    // redeeming the token.
    EXPECT_EQ(grant_known_file_token(broker, token), a);
    EXPECT_TRUE(require_authorized(broker, a));
    EXPECT_EQ(code_of(grant_known_file_token(broker, token)), "other");

    // A deleted file drops out of the answer but keeps its row, and comes back with the file.
    fs::remove(b);
    list = list_recent(*db, broker, 50);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    write_file(b, "again");
    list = list_recent(*db, broker, 50);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
}

TEST_F(Library, RecordingChecksTheGrantAndMeetsOtherSpellingsInOneRow) {
    write_file(dir / "plain.md", "x");
    EXPECT_EQ(code_of(record_recent(*db, broker, path("plain.md"), "p", "md")), "broker_denied");
    EXPECT_EQ(code_of(record_recent(*db, broker, path("missing.md"), "p", "md")), "file_not_found");
    // Reads the rows directly, because list_recent leaves out files that do not exist and would
    // hide a row wrongly stored for missing.md.
    auto rows = list_recent_rows(*db, 50);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());

    const auto key = granted("sub/doc.md");
    ASSERT_TRUE(record_recent(*db, broker, key, "one", "md"));
    // This spelling and the link below resolve to the file already granted, so both calls pass the
    // broker and update the same row. The row keeps the resolved path as its key, and the last
    // display name, "three", wins.
    ASSERT_TRUE(record_recent(*db, broker, path("sub/../sub/./doc.md"), "two", "md"));
    fs::create_symlink(dir / "sub/doc.md", dir / "alias.md");
    ASSERT_TRUE(record_recent(*db, broker, path("alias.md"), "three", "md"));
    rows = list_recent_rows(*db, 50);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, key);
    EXPECT_EQ((*rows)[0].display_name, "three");
}

TEST_F(Library, PinsToggleAndAnUngrantedPathIsRefusedRatherThanUnpinned) {
    const auto key = granted("pin.pdf");
    // Comparing the result with a bool also checks that the call succeeded: a result holding an
    // error is not equal to any plain value.
    EXPECT_EQ(is_pinned_path(*db, broker, key), false);
    EXPECT_EQ(toggle_pin(*db, broker, key, "Pin", "txt"), true);
    EXPECT_EQ(is_pinned_path(*db, broker, key), true);
    EXPECT_EQ(toggle_pin(*db, broker, key, "Pin", "txt"), false);
    EXPECT_EQ(is_pinned_path(*db, broker, key), false);

    write_file(dir / "other.md", "x");
    // An ungranted path must give an error and not false; otherwise a caller could not tell a
    // refusal from a file that is simply not pinned.
    EXPECT_EQ(code_of(is_pinned_path(*db, broker, path("other.md"))), "broker_denied");
    EXPECT_EQ(code_of(toggle_pin(*db, broker, path("other.md"), "o", "md")), "broker_denied");
}

TEST_F(Library, SessionKeepsGrantedTabsInOrderAndLoadsThemAsFreshTokens) {
    const auto a = granted("a.md");
    write_file(dir / "b.md", "not granted");
    const auto c = granted("c.md");
    const std::string a_spelled = path("./a.md");
    // Four tabs go in and three are stored: b.md is dropped for want of a grant without failing
    // the call. The file a.md appears twice under two spellings, and both tabs are kept, since the
    // session is a list of tabs and not a set of files.
    ASSERT_TRUE(save_session(*db, broker, {{a_spelled, true}, {path("b.md"), false}, {c, true}, {a, false}}));

    auto rows = load_session_rows(*db);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].path, a_spelled) << "the page's own spelling is kept";
    EXPECT_EQ((*rows)[1].path, c);

    auto session = load_session(*db, broker);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->size(), 3u);
    // Each entry is a pair of token and flag, in the order saved. The flags true, true, false show
    // that dropping b.md did not shift them onto other tabs.
    EXPECT_EQ((*session)[0][1], true);
    EXPECT_EQ((*session)[1][1], true);
    EXPECT_EQ((*session)[2][1], false);
    EXPECT_NE((*session)[0][0], (*session)[2][0]) << "the same file in two tabs gets two tokens";
    EXPECT_EQ(grant_known_file_token(broker, (*session)[1][0].get<std::string>()), c);

    // Deleting the file shortens the loaded session to two, while the stored rows stay at three,
    // so the tab can return if the file does.
    fs::remove(c);
    session = load_session(*db, broker);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->size(), 2u);
    rows = load_session_rows(*db);
    EXPECT_EQ(rows->size(), 3u) << "vanished tabs stay stored";

    // Saving replaces the whole session, so an empty list clears it instead of leaving the old
    // tabs in place.
    ASSERT_TRUE(save_session(*db, broker, {}));
    session = load_session(*db, broker);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->empty());
}

TEST_F(Library, ViewStateOfAnUnrecordedFileEntersTheRecentList) {
    const auto key = granted("notes.markdown");
    // No display name is passed, and no row exists yet for this file. The save has to create one,
    // and the name it shows is taken from the file name.
    ASSERT_TRUE(save_view_state(*db, broker, key, "source", std::string(R"({"line":4})")));
    auto list = list_recent(*db, broker, std::nullopt);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["display_name"], "notes.markdown");
    auto view = read_view_state(*db, key);
    EXPECT_EQ(view.last_view, "source");
    EXPECT_EQ(view.view_meta, R"({"line":4})");

    // Passing no metadata clears what was stored before; the old {"line":4} belonged to the
    // "source" view and must not survive the switch to "preview".
    ASSERT_TRUE(save_view_state(*db, broker, key, "preview", std::nullopt));
    view = read_view_state(*db, key);
    EXPECT_EQ(view.last_view, "preview");
    EXPECT_FALSE(view.view_meta);

    write_file(dir / "other.md", "x");
    EXPECT_EQ(code_of(save_view_state(*db, broker, path("other.md"), "source", std::nullopt)),
              "broker_denied");
    // The refused save must not have written anything. Reading takes no broker, so an empty answer
    // here means that no view was stored.
    EXPECT_FALSE(read_view_state(*db, path("other.md")).last_view);
}

TEST_F(Library, SettingsAndDatabaseFailures) {
    // Two layers are checked: value() throws if the database call failed, and the inner optional
    // is empty because the key was not set. An unknown key is therefore not an error.
    EXPECT_EQ(settings_get(*db, "ql.settings.v1").value(), std::nullopt);
    ASSERT_TRUE(settings_set(*db, "ql.settings.v1", R"({"theme":"dark"})"));
    ASSERT_TRUE(settings_set(*db, "", ""));
    EXPECT_EQ(settings_get(*db, "ql.settings.v1").value(), R"({"theme":"dark"})");
    EXPECT_EQ(settings_get(*db, "").value(), "");

    // Dropping the tables makes later statements on them fail inside SQLite, which exercises the
    // error path without needing a damaged file.
    ASSERT_TRUE(db->with_connection([](sqlite::Connection& c) {
        return c.exec("DROP TABLE settings_kv; DROP TABLE session_tabs; DROP TABLE recent_files");
    }));
    auto got = settings_get(*db, "k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CommandErrorKind::persistence);
    // The message has to keep the database's own text, which names the table, and not just a
    // general failure.
    EXPECT_NE(got.error().message.find("settings_kv"), std::string::npos) << got.error().message;
    EXPECT_EQ(code_of(load_session(*db, broker)), "persistence");
    EXPECT_EQ(code_of(list_recent(*db, broker, 1)), "persistence");
    // The file is granted first, so the broker lets it pass and the error can come only from the
    // database.
    EXPECT_EQ(code_of(record_recent(*db, broker, granted("r.md"), "r", "md")), "persistence");
}

TEST_F(Library, LinkedDocumentNeedsAGrantedSourceAndAFileTarget) {
    const auto target = granted("target.md");
    write_file(dir / "source.md", "ungranted");
    // The target already has a grant, yet the call is refused: a source that is named must itself
    // be granted.
    EXPECT_EQ(code_of(open_linked_document(broker, path("source.md"), target)), "broker_denied");
    EXPECT_EQ(open_linked_document(broker, path("source.md"), target).error().message, kSourceNotAuthorized);
    EXPECT_EQ(code_of(open_linked_document(broker, path("gone.md"), target)), "file_not_found");

    write_file(dir / "fresh.md", "x");
    // With no source named, a document can be opened without any earlier grant, and the call
    // itself grants it.
    EXPECT_EQ(open_linked_document(broker, std::nullopt, path("fresh.md")), path("fresh.md"));
    EXPECT_TRUE(require_authorized(broker, path("fresh.md")));
    EXPECT_EQ(open_linked_document(broker, target, path("fresh.md")), path("fresh.md"));

    fs::create_directory(dir / "folder");
    EXPECT_EQ(code_of(open_linked_document(broker, std::nullopt, path("folder"))), "file_not_found");
}

TEST_F(Library, LinkedDocumentGrantsOnlyDocumentsWhereverTheyAre) {
    const auto source = granted("doc/source.md");
    write_file(dir / "doc/beside.md", "b");
    write_file(dir / "far/away/deep/notes.md", "f");
    write_file(dir / "doc/settings.ENV", "SECRET=1");
    fs::create_directory(dir / "doc/folder");
    // The pipe has a document's extension, so the name alone would admit it; the kind of file has
    // to be checked too.
    ASSERT_EQ(::mkfifo(path("doc/pipe.md").c_str(), 0600), 0);
    // These links have document names but lead to files that are not documents, so the decision
    // must be made on the resolved target.
    fs::create_symlink("/etc/passwd", dir / "doc/passwd.md");
    fs::create_symlink("/proc/self/environ", dir / "doc/environ.txt");
    fs::create_symlink(dir / "far/away/deep/notes.md", dir / "doc/to-notes.md");
    fs::create_symlink(dir / "doc/settings.ENV", dir / "doc/settings.md");
    // Climbs from the doc folder to the file system root. At the root, ".." stays where it is, so
    // surplus steps do no harm, and whatever is appended is then read as if it were an absolute
    // path.
    const std::string up = path("doc") + "/../../../../../../../../..";

    struct Case {
        std::string target;
        std::string code; // "ok": granted
    };
    const std::vector<Case> cases{
        {"/etc/passwd", "broker_denied"},
        {"/proc/self/environ", "broker_denied"},
        {"/proc/self/status", "broker_denied"},
        {"/dev/null", "file_not_found"}, // not a regular file at all
        {path("doc/passwd.md"), "broker_denied"},
        {path("doc/environ.txt"), "broker_denied"},
        {path("doc/settings.md"), "broker_denied"},
        {path("doc/settings.ENV"), "broker_denied"},
        {up + "/etc/passwd", "broker_denied"},
        {up + path("doc/beside.md"), "ok"},
        {path("doc/folder"), "file_not_found"},
        {path("doc/pipe.md"), "file_not_found"},
        {path("doc/beside.md"), "ok"},
        {path("far/away/deep/notes.md"), "ok"},
        {path("doc/to-notes.md"), "ok"},
    };
    for (const auto& c : cases) {
        // Every target is tried with and without a granted source, because naming one must not
        // widen or narrow what may be opened.
        for (const auto& from : {std::optional<std::string>{}, std::optional<std::string>{source}}) {
            auto got = open_linked_document(broker, from, c.target);
            EXPECT_EQ(code_of(got), c.code) << c.target << (from ? " from the document" : " alone");
            if (!got && c.code == "broker_denied") {
                // broker_denied is also the code for an ungranted source, so the message is
                // compared to make sure the target's type was the reason.
                EXPECT_EQ(got.error().message, kLinkedNotADocument) << c.target;
            }
        }
        if (c.code != "ok") {
            // A refusal must leave no grant behind, checked under the very spelling that was asked
            // for.
            EXPECT_FALSE(require_authorized(broker, c.target)) << c.target << " stays ungranted";
        }
    }
    // A link is granted as the file it leads to.
    EXPECT_EQ(open_linked_document(broker, source, path("doc/to-notes.md")), path("far/away/deep/notes.md"));
}

TEST_F(Library, SavedTargetIsRegrantedOnlyWhileAmongTheLastEightSaves) {
    // Nine files are saved, s0 to s8, one more than the eight that are remembered, so s0 is pushed
    // out and s1 is the oldest one left.
    for (int i = 0; i < 9; ++i) {
        write_file(dir / ("s" + std::to_string(i) + ".md"), "x");
        ASSERT_TRUE(remember_written(broker, path("s" + std::to_string(i) + ".md")));
    }
    // Remembering a save is not a grant by itself; this call turns it into one. It can be
    // repeated, because using an entry does not remove it.
    EXPECT_EQ(regrant_saved_target(broker, path("s8.md")), path("s8.md"));
    EXPECT_TRUE(require_authorized(broker, path("s8.md")));
    EXPECT_EQ(regrant_saved_target(broker, path("s8.md")), path("s8.md")) << "the entry stays";
    auto old = regrant_saved_target(broker, path("s0.md"));
    EXPECT_EQ(code_of(old), "broker_denied");
    EXPECT_EQ(old.error().message, kNotJustWritten);
    EXPECT_FALSE(require_authorized(broker, path("s0.md")));
    // never.md does not exist, and that is reported before the list of recent saves comes into
    // play.
    EXPECT_EQ(code_of(regrant_saved_target(broker, path("never.md"))), "file_not_found");
}

TEST_F(Library, RelativeLinksGrantDocumentsInsideTheSite) {
    // No site root is passed in this test, so the limit is the folder of this page, "site".
    const auto page = granted("site/page.html");
    // One folder has just index.htm and the next has both names, which shows that index.htm is
    // accepted and that index.html is preferred when both exist.
    write_file(dir / "site/htm-only/index.htm", "x");
    write_file(dir / "site/both/index.html", "x");
    write_file(dir / "site/both/index.htm", "x");
    fs::create_directories(dir / "site/empty");
    write_file(dir / "outside/secret.html", "x");
    fs::create_directories(dir / "site/trap");
    // The folder lies inside the site, but its index does not. The containment check must
    // therefore be applied to the index file after it is found, and not only to the folder named
    // in the link.
    fs::create_symlink(dir / "outside/secret.html", dir / "site/trap/index.html");
    ASSERT_EQ(mkfifo((dir / "site/pipe.md").c_str(), 0600), 0);
    for (const char* name : {".env", ".Gitignore", ".npmrc", ".editorconfig", ".gitattributes", "keys.ENV",
                             "data.xyz123", "README", "guide.MD"})
        write_file(dir / "site" / name, "x");

    struct Case {
        std::string rel;
        std::string answer; // the granted file's name under site/, or the error code
    };
    // "..\\site\\both" leaves the site and comes back, and is accepted because the end point
    // counts. A name without any extension such as README is allowed, an unknown extension such as
    // ".xyz123" is not, and case makes no difference: "keys.ENV" is refused while "guide.MD"
    // passes.
    const std::vector<Case> cases = {
        {"htm-only", "htm-only/index.htm"},
        {"both/", "both/index.html"},
        {"..\\site\\both", "both/index.html"}, // a reference written with the other separator
        {"empty", "other"},
        {"trap", "other"}, // the folder's index leads out of the site
        {"../outside/secret.html", "other"},
        {"missing.html", "file_not_found"},
        {"pipe.md", "file_not_found"},
        {".env", "unsupported_format"},
        {".Gitignore", "unsupported_format"},
        {".npmrc", "unsupported_format"},
        {".editorconfig", "unsupported_format"},
        {".gitattributes", "unsupported_format"},
        {"keys.ENV", "unsupported_format"},
        {"data.xyz123", "unsupported_format"},
        {"README", "README"},
        {"guide.MD", "guide.MD"},
    };
    for (const auto& c : cases) {
        // The answer column has two meanings, chosen by the result. If a link that should fail
        // were granted, its key would be compared with a path such as "site/other" and the row
        // would still fail.
        auto key = grant_relative_file(broker, page, c.rel, std::nullopt);
        if (key)
            EXPECT_EQ(*key, path("site/" + c.answer)) << c.rel;
        else
            EXPECT_EQ(command_error_code(key.error().kind), c.answer) << c.rel << ": " << key.error().message;
    }
    EXPECT_EQ(grant_relative_file(broker, page, "empty", std::nullopt).error().message, kLinkedFolderNoIndex);
    EXPECT_TRUE(require_authorized(broker, path("site/README")));
    EXPECT_FALSE(require_authorized(broker, path("site/.env")));
    // Here the page is the part that does not exist, "READMEx", while the link itself would
    // resolve. The page is checked even when the target is fine.
    EXPECT_EQ(code_of(grant_relative_file(broker, path("site/README") + "x", "README", std::nullopt)),
              "file_not_found");
}

TEST_F(Library, LaunchPathsThatAreNotOpenableFilesAreToldByNameAndWhyAndLeftOut) {
    write_file(dir / "one.md", "x");
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a dot follows, so the name is not
    // valid text. Linux accepts it all the same, since file names there are plain bytes.
    write_file(dir / "caf\xE9.md", "x");
    fs::create_directories(dir / "docs");
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
    // The one good path stands among the bad ones, so the test also shows that a refusal does not
    // stop the paths after it.
    PendingOpenPaths pending({path("caf\xE9.md"), path("one.md"), path("missing.md"), path("docs"),
                              path("pipe.txt"), "/dev/zero", path("one.md/inside.md")});
    std::vector<std::string> unnamable;
    std::vector<std::string> refused;
    std::vector<std::string> logged;
    // The first callback hears of names that cannot be written as text, the second of files
    // refused for a reason, and the third receives the path itself for the log.
    auto keys = initial_open_paths(
        pending, broker,
        LaunchRefusals{
            [&](const std::string& shown) { unnamable.push_back(shown); },
            [&](const std::string& shown, const std::string& why) { refused.push_back(shown + " " + why); },
            [&](const std::filesystem::path& p, std::string_view) { logged.push_back(p.native()); },
        });
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, std::vector<std::string>{path("one.md")});
    // The file exists and could be read, but its name cannot be passed on as text. The report
    // shows U+FFFD in place of the stray byte.
    EXPECT_EQ(unnamable, std::vector<std::string>{path("caf\uFFFD.md")});
    // Refusals are reported in launch order. A path that runs through a regular file,
    // "one.md/inside.md", is described as not existing.
    EXPECT_EQ(refused, (std::vector<std::string>{
                           path("missing.md") + " does not exist",
                           path("docs") + " is a folder, not a file",
                           path("pipe.txt") + " is a pipe, not a file",
                           "/dev/zero is a device, not a file",
                           path("one.md/inside.md") + " does not exist",
                       }));
    // Seven paths were given and one was opened. The other six, one unnamable and five refused,
    // are all logged.
    EXPECT_EQ(logged.size(), 6u);
}

TEST_F(Library, LaunchPathsAreGrantedOnceAndALockFailureLosesNothing) {
    write_file(dir / "one.md", "x");
    // The same file is given twice and both entries come back, so the answer mirrors the request.
    // Without callbacks, the path that does not exist is simply left out.
    PendingOpenPaths pending({path("one.md"), path("missing.md"), path("one.md")});
    auto keys = initial_open_paths(pending, broker);
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{path("one.md"), path("one.md")}));
    EXPECT_TRUE(require_authorized(broker, path("one.md")));
    // The first call emptied the queue, so asking again must not open the same files a second
    // time.
    keys = initial_open_paths(pending, broker);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->empty());

    // An exception thrown while the state is held marks it as unusable. The next caller has to get
    // an error, not an empty list that would look like a launch without files.
    PendingOpenPaths broken({path("one.md")});
    (void)broken.state.with([](PendingQueue&) -> int { throw std::runtime_error("holder failed"); });
    auto refused = initial_open_paths(broken, broker);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CommandErrorKind::other);
    EXPECT_EQ(refused.error().message, kPendingLockPoisoned);

    SetupRestoreActive flag{true};
    EXPECT_TRUE(is_setup_restore_active(flag));
}

namespace {

// Records what would have been started, and fails where told to.
struct FakeDesktop {
    // Holds every attempt in order, including those that fail, because each lambda records its
    // call before it looks at its flag.
    std::vector<std::string> calls;
    bool uri_fails = false;
    bool file_manager_fails = false;
    bool folder_fails = false;

    // The lambdas keep a pointer to this object, so it must outlive the launcher and stay where it
    // is. The flags are read at call time, so a test may change them between calls.
    platform::DesktopLauncher launcher() {
        platform::DesktopLauncher l;
        l.open_uri = [this](const std::string& uri) -> std::expected<void, std::string> {
            calls.push_back("uri " + uri);
            if (uri_fails)
                return std::unexpected(std::string("no handler for this address"));
            return {};
        };
        l.show_in_file_manager = [this](const fs::path& file) -> std::expected<void, std::string> {
            calls.push_back("show " + file.native());
            if (file_manager_fails)
                return std::unexpected(std::string("no file manager answers on the session bus"));
            return {};
        };
        l.open_folder = [this](const fs::path& folder) -> std::expected<void, std::string> {
            calls.push_back("folder " + folder.native());
            if (folder_fails)
                return std::unexpected(std::string("no handler for folders"));
            return {};
        };
        return l;
    }
};

} // namespace

TEST(OpenExternal, OnlyWebAndMailAddressesReachTheDesktop) {
    struct Case {
        std::string url;
        std::optional<std::string> handed; // none: blocked
    };
    const std::vector<Case> cases = {
        {"https://example.org/a?b=c", "https://example.org/a?b=c"},
        {"  HTTPS://Example.org/Path", "HTTPS://Example.org/Path"},
        {"\u00a0\u3000\thttp://x.test", "http://x.test"}, // Unicode white space too
        {"http://x.test/ ", "http://x.test/ "},           // trailing white space stays
        {"mailto:", "mailto:"},
        {"MailTo:someone@example.org", "MailTo:someone@example.org"},
        {"http:/x.test", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"ftp://x.test", std::nullopt},
        {"mailto", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"x https://example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new recorder for each row, so the comparison sees exactly the calls this address
        // caused.
        FakeDesktop desktop;
        auto r = open_external_with(desktop.launcher(), c.url);
        if (c.handed) {
            EXPECT_TRUE(r) << c.url;
            EXPECT_EQ(desktop.calls, std::vector<std::string>{"uri " + *c.handed}) << c.url;
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().kind, CommandErrorKind::other);
            EXPECT_EQ(r.error().message, kExternalBlocked);
            // The error alone is not enough: a blocked address must not have reached the desktop
            // before it was refused.
            EXPECT_TRUE(desktop.calls.empty()) << c.url;
        }
    }
    // A refusal by the desktop has the same error kind as a blocked address, so the launcher's own
    // message must be passed through to tell them apart.
    FakeDesktop refusing;
    refusing.uri_fails = true;
    auto r = open_external_with(refusing.launcher(), "https://example.org");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::other);
    EXPECT_EQ(r.error().message, "no handler for this address");
}

TEST_F(Library, RevealShowsAGrantedFileOrFallsBackToItsFolder) {
    // The file exists but is not granted, so it is the broker that refuses, and the recorder must
    // stay empty.
    write_file(dir / "hidden.md", "x");
    FakeDesktop desktop;
    EXPECT_EQ(code_of(reveal_in_file_explorer_with(desktop.launcher(), broker, path("hidden.md"))),
              "broker_denied");
    EXPECT_TRUE(desktop.calls.empty());

    const auto key = granted("my file.md");
    EXPECT_TRUE(reveal_in_file_explorer_with(desktop.launcher(), broker, key));
    // The file manager gets the plain path with its space, not an encoded URI, and the folder is
    // not opened when this succeeds.
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"show " + key});

    FakeDesktop bare;
    bare.file_manager_fails = true;
    EXPECT_TRUE(reveal_in_file_explorer_with(bare.launcher(), broker, key));
    // The file is tried first, then the folder that contains it. The command counts as a success
    // although the first attempt failed.
    EXPECT_EQ(bare.calls, (std::vector<std::string>{"show " + key, "folder " + dir.native()}));

    // Now both attempts fail, and the message returned is the folder's, the last one tried, not
    // the file manager's.
    bare.folder_fails = true;
    auto r = reveal_in_file_explorer_with(bare.launcher(), broker, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::other);
    EXPECT_EQ(r.error().message, "no handler for folders");
}
