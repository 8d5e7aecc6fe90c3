/*
 * Checks how a page's assets and scripts are read from disk, using real files in a temporary
 * folder. The fixture lays out a small site and grants two of its pages in a PathBroker; the tests
 * then name a document, a relative reference and sometimes an entry page that sets the site root.
 * Results are compared down to the error kind and its exact message, so rewording a message fails
 * these tests. The containment rule for paths is also checked by itself, on plain strings.
 */
#include "commands/html_assets.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// A site with an entry page, a page in a sub-folder, shared assets, files of refused types, a link
// that leads out of the site and a file outside it.
struct Site : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    fs::path dir, root;
    std::string entry, page;

    void SetUp() override {
        // The tests compare resolved paths with these as they stand, so the work folder is made
        // canonical first; a temporary folder reached through a link would otherwise make equal
        // places look different.
        dir = fs::canonical(env.work());
        root = dir / "site";
        write_file(root / "index.html", "<html>");
        write_file(root / "sub/page.html", "<html>");
        write_file(root / "shared/site.css", "body{}");
        write_file(root / "sub/local.css", "p{}");
        write_file(root / "LOGO.PNG", "hi");
        write_file(root / "b.png", "b");
        // The folder has to exist for "a/../b.png" to resolve, because the file system walks
        // through "a" before it steps back up.
        fs::create_directories(root / "a");
        write_file(root / "notes.txt", "t");
        write_file(root / ".css", "c");
        write_file(root / "noext", "n");
        write_file(root / "app.js", "export default 1;\n");
        // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this file passes the check on its
        // extension and fails only when read as text.
        write_file(root / "bad.js", "\xff\xfe");
        write_file(root / ".git/keys.css", "k");
        write_file(root / "sub/.env.js", "secret");
        write_file(root / ".hidden.png", "h");
        // The link's own name is not hidden, so a check of the requested name alone would let it
        // through; the rule must hold for the resolved target.
        fs::create_symlink(root / ".git/keys.css", root / "visible.css");
        write_file(dir / "outside/secret.css", "secret");
        // From index.html, "../shared/site.css" lands on this file. Because it exists, the refusal
        // must come from the containment check and not from a failed lookup.
        write_file(dir / "shared/site.css", "beside the site");
        fs::create_symlink(dir / "outside/secret.css", root / "escape.css");
        fs::create_symlink(root / "shared/site.css", root / "inside-link.css");
        // Just the two pages are granted. The assets hold no grant of their own, so serving them
        // depends on the page's grant and on where they lie.
        entry = grant(root / "index.html");
        page = grant(root / "sub/page.html");
    }

    // Throws instead of using an ASSERT macro, which needs a function returning void. GoogleTest
    // turns the exception into a failure of the running test.
    std::string grant(const fs::path& p) {
        auto key = grant_existing_file(broker, p.native());
        if (!key)
            throw std::runtime_error(key.error());
        return *key;
    }
};

// Folds success and failure into one string, so a single table column can hold either. A reply
// without "mime" or "base64" makes at() throw, which fails the test as well.
std::string outcome(const std::expected<nlohmann::ordered_json, CommandError>& r) {
    if (!r)
        return std::string(command_error_code(r.error().kind)) + ": " + r.error().message;
    return r->at("mime").get<std::string>() + " " + r->at("base64").get<std::string>();
}

} // namespace

TEST_F(Site, AssetsAreServedOnlyInsideTheSiteAndOfAllowedTypes) {
    struct Case {
        std::string doc;
        std::string rel;
        bool with_root;
        std::string expected; // "mime base64" or "code: message"
    };
    const std::string escapes = "other: asset path escapes the granted site root";
    const std::string type = "unsupported_format: asset type is not allowed";
    // The expected base64 follows from the fixture's contents: the six bytes of "body{}" become
    // the eight characters "Ym9keXt9", and the single byte "b" becomes "Yg==" with padding. The
    // rows also fix the order of checks: ".css" is a hidden name too, yet it must be refused for
    // its type, since a leading dot alone does not start an extension.
    const std::vector<Case> cases = {
        {"sub/page.html", "../shared/site.css", true, "text/css Ym9keXt9"},
        {"index.html", "../shared/site.css", true, escapes}, // the entry page's folder is the root
        {"sub/page.html", "..\\shared\\site.css", true, "text/css Ym9keXt9"},
        {"sub/page.html", "../shared/site.css", false, escapes}, // without a root, only the page's folder
        {"sub/page.html", "local.css", false, "text/css cHt9"},
        {"index.html", (root / "shared/site.css").native(), true, "text/css Ym9keXt9"}, // absolute inside
        {"index.html", (dir / "outside/secret.css").native(), true, escapes},
        {"index.html", "escape.css", true, escapes},
        {"index.html", "inside-link.css", true, "text/css Ym9keXt9"},
        {"index.html", "a/../b.png", true, "image/png Yg=="},
        {"index.html", "LOGO.PNG", true, "image/png aGk="},
        {"index.html", "notes.txt", true, type},
        {"index.html", ".css", true, type},
        {"index.html", "noext", true, type},
        {"index.html", "shared", true, type},
        {"index.html", "missing.png", true, "file_not_found: No such file or directory"},
        // Nothing hidden below the root is handed out, however it is reached.
        {"index.html", ".git/keys.css", true, "other: asset path names a hidden file or folder"},
        {"index.html", ".hidden.png", true, "other: asset path names a hidden file or folder"},
        {"index.html", "visible.css", true, "other: asset path names a hidden file or folder"},
        {"index.html", "sub/../.git/keys.css", true, "other: asset path names a hidden file or folder"},
    };
    for (const auto& c : cases) {
        const std::string doc = (root / c.doc).native();
        const auto site = c.with_root ? std::optional<std::string>(entry) : std::nullopt;
        EXPECT_EQ(outcome(read_relative_asset(broker, doc, c.rel, site)), c.expected)
            << c.doc << " " << c.rel;
    }
}

TEST_F(Site, TheDocumentAndTheEntryPageMustBeGrantedFilesThatContainEachOther) {
    write_file(root / "ungranted.html", "x");
    write_file(dir / "elsewhere/page.html", "x");
    // This page is granted, so the last row of the table can fail only because the page lies
    // outside the entry page's folder.
    const auto elsewhere = grant(dir / "elsewhere/page.html");
    struct Case {
        std::string doc;
        std::optional<std::string> site;
        CommandError expected;
    };
    // gone.html has no grant either, yet the expected answer is file_not_found, so a path that
    // does not exist is reported as such before its grant matters.
    const std::vector<Case> cases = {
        {(root / "ungranted.html").native(),
         std::nullopt,
         {CommandErrorKind::broker_denied, "document is not authorized; open it through Quillet first"}},
        {page,
         (root / "ungranted.html").native(),
         {CommandErrorKind::broker_denied, "site root is not authorized; open it through Quillet first"}},
        {page, root.native(), {CommandErrorKind::file_not_found, "path is not a file"}},
        {(root / "gone.html").native(),
         std::nullopt,
         {CommandErrorKind::file_not_found, "No such file or directory"}},
        {elsewhere, entry, {CommandErrorKind::other, "document is outside the granted site root"}},
    };
    for (const auto& c : cases) {
        auto scope = resolve_site_root(c.doc, c.site, broker);
        // Must be an ASSERT: calling error() on a result that holds a value is undefined
        // behaviour.
        ASSERT_FALSE(scope) << c.doc;
        EXPECT_EQ(scope.error(), c.expected) << c.doc;
    }
    // The two folders differ here: relative references start from the page's own folder, while the
    // limit is the entry page's folder.
    auto scope = resolve_site_root(page, entry, broker);
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->document_folder, root / "sub");
    EXPECT_EQ(scope->site_root, root);
}

TEST_F(Site, ScriptsAreTextOfScriptTypes) {
    auto script = read_relative_script(broker, entry, "app.js", std::nullopt);
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, "export default 1;\n");

    auto bad = read_relative_script(broker, entry, "bad.js", std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (CommandError{CommandErrorKind::io, "stream did not contain valid UTF-8"}));

    // ".env.js" has an allowed extension and lies in the page's own folder, so nothing but the
    // rule on hidden names can refuse it.
    auto hidden = read_relative_script(broker, page, ".env.js", std::nullopt);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(),
              (CommandError{CommandErrorKind::other, "script path names a hidden file or folder"}));

    // The same stylesheet is served as an asset in the first test; the list of script types is
    // narrower.
    auto css = read_relative_script(broker, entry, "shared/site.css", std::nullopt);
    ASSERT_FALSE(css);
    EXPECT_EQ(css.error(),
              (CommandError{CommandErrorKind::unsupported_format, "script type is not allowed"}));

    // A folder whose name ends in ".js" gets past the type check, so this reaches the check for a
    // regular file.
    fs::create_directories(root / "folder.js");
    auto folder = read_relative_script(broker, entry, "folder.js", std::nullopt);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (CommandError{CommandErrorKind::file_not_found, "script is not a file"}));
}

TEST_F(Site, CapsAreInclusiveAndOnlyRegularFilesAreRead) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool script;
        bool ok;
    };
    for (const auto& c : {Case{"max.js", kRelativeScriptCap, true, true},
                          Case{"over.js", kRelativeScriptCap + 1, true, false},
                          Case{"max.woff2", kRelativeAssetCap, false, true},
                          Case{"over.woff2", kRelativeAssetCap + 1, false, false}}) {
        write_file(root / c.name, "");
        // Growing an empty file fills it with zero bytes without writing them out one by one. A
        // zero byte is valid UTF-8, so max.js still counts as text.
        fs::resize_file(root / c.name, c.size);
        if (c.script) {
            auto r = read_relative_script(broker, entry, c.name, std::nullopt);
            EXPECT_EQ(r.has_value(), c.ok) << c.name;
            if (r)
                EXPECT_EQ(r->size(), c.size);
            else
                EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::document_too_large,
                                                   "script exceeds the inline size limit"}));
        } else {
            auto r = read_relative_asset(broker, entry, c.name, std::nullopt);
            EXPECT_EQ(r.has_value(), c.ok) << c.name;
            // Base64 writes four characters for each started group of three bytes, and the integer
            // division rounds up: 3 bytes give 5 / 3 * 4 = 4, and 4 bytes give 6 / 3 * 4 = 8.
            if (r)
                EXPECT_EQ(r->at("base64").get<std::string>().size(), (c.size + 2) / 3 * 4);
            else
                EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::document_too_large,
                                                   "asset exceeds the inline size limit"}));
        }
    }
    // A FIFO with an asset's name is refused from its metadata, never opened (which would block).
    ASSERT_EQ(mkfifo((root / "pipe.css").c_str(), 0600), 0);
    auto fifo = read_relative_asset(broker, entry, "pipe.css", std::nullopt);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), (CommandError{CommandErrorKind::file_not_found, "asset is not a file"}));
}

// A plain prefix test would accept "/a/bc" under "/a/b", since the text matches up to the "c".
// Comparing whole components sees "bc" against "b" and refuses. A folder counts as within itself.
TEST(SitePaths, ContainmentComparesWholeComponents) {
    EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
    EXPECT_TRUE(path_within("/a/b", "/a/b"));
    EXPECT_TRUE(path_within("/x", "/"));
    EXPECT_FALSE(path_within("/a/bc", "/a/b"));
    EXPECT_FALSE(path_within("/a", "/a/b"));
}
