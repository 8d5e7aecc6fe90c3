/*
 * Tests parsing, saving, loading and clearing of a setup recovery snapshot, the JSON text that
 * lists documents with their paths. The first tests feed text straight to the parser; the rest run
 * the file operations under a temporary runtime folder with a PathBroker that holds the granted
 * paths. A save needs its existing files granted beforehand, and a load into an empty broker
 * grants them again. Clearing is a separate step after loading, since the load leaves the file in
 * place.
 */
#include "store/setup_recovery.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

struct Case {
    const char* name;
    std::string text;
    std::string expected; // "ok <paths joined by |>", or the refusal; a trailing "*" matches a prefix
};

// Flattens the result to one string so that success and refusal share a comparison. Success is ok
// followed by a space and each path, so /a and untitled:1 give "ok /a untitled:1"; a refusal is
// its error text.
void expect_outcome(const Case& c, const std::expected<std::vector<std::string>, std::string>& r) {
    std::string got;
    if (r) {
        got = "ok";
        for (const auto& p : *r)
            got += " " + p;
    } else {
        got = r.error();
    }
    if (c.expected.ends_with('*'))
        EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.name << ": " << got;
    else
        EXPECT_EQ(got, c.expected) << c.name;
}

} // namespace

TEST(RecoverySnapshot, FrameChecks) {
    const std::string invalid = "invalid setup recovery: ";
    // Versions 0, 2 and 255 are well-formed but unsupported, while 300 and -1 are out of range and
    // 1.0 has the wrong type. A missing field outranks an unsupported version, so {"version":2}
    // reports documents. Repeating version, documents, document or path is refused, whereas
    // members the parser does not read may repeat.
    const std::vector<Case> cases = {
        {"minimal", R"({"version":1,"documents":[]})", "ok"},
        {"paths in order",
         R"({"version":1,"documents":[{"document":{"path":"/a"}},{"document":{"path":"untitled:1"}}]})",
         "ok /a untitled:1"},
        {"unread members anywhere, repeated", R"({"x":1,"x":[{"version":"no"}],"version":1,"documents":[
            {"document":{"path":"/a","path2":null,"content":{"version":9,"version":9}},"extra":true,"extra":1}],
            "tail":{"documents":3}} )",
         "ok /a"},
        {"white space after the value", "{\"version\":1,\"documents\":[]}\n\t ", "ok"},
        {"version 2", R"({"version":2,"documents":[]})", "unsupported setup recovery version"},
        {"version 0", R"({"version":0,"documents":[]})", "unsupported setup recovery version"},
        {"version 255", R"({"version":255,"documents":[]})", "unsupported setup recovery version"},
        {"version 300", R"({"version":300,"documents":[]})", invalid + "invalid value: integer `300`*"},
        {"version -1", R"({"version":-1,"documents":[]})", invalid + "invalid value: integer `-1`*"},
        {"version as text", R"({"version":"1","documents":[]})", invalid + "invalid type: a string*"},
        {"version as float", R"({"version":1.0,"documents":[]})", invalid + "invalid type: a floating*"},
        {"version null", R"({"version":null,"documents":[]})", invalid + "invalid type: null*"},
        {"invalid beats unsupported", R"({"version":2})", invalid + "missing field `documents`"},
        {"no version", R"({"documents":[]})", invalid + "missing field `version`"},
        {"version twice", R"({"version":1,"version":1,"documents":[]})",
         invalid + "duplicate field `version`"},
        {"documents twice", R"({"version":1,"documents":[],"documents":[]})",
         invalid + "duplicate field `documents`"},
        {"documents not a list", R"({"version":1,"documents":{}})", invalid + "invalid type: an object*"},
        {"entry not an object", R"({"version":1,"documents":["/a"]})", invalid + "invalid type: a string*"},
        {"entry without document", R"({"version":1,"documents":[{"doc":{}}]})",
         invalid + "missing field `document`"},
        {"document twice",
         R"({"version":1,"documents":[{"document":{"path":"/a"},"document":{"path":"/b"}}]})",
         invalid + "duplicate field `document`"},
        {"document not an object", R"({"version":1,"documents":[{"document":"/a"}]})",
         invalid + "invalid type: a string*"},
        {"document without path", R"({"version":1,"documents":[{"document":{}}]})",
         invalid + "missing field `path`"},
        {"path twice", R"({"version":1,"documents":[{"document":{"path":"/a","path":"/b"}}]})",
         invalid + "duplicate field `path`"},
        {"path not text", R"({"version":1,"documents":[{"document":{"path":7}}]})",
         invalid + "invalid type: an integer*"},
        {"top level a list", R"([{"version":1,"documents":[]}])", invalid + "invalid type: a list*"},
        {"trailing text", R"({"version":1,"documents":[]} x)", invalid + "*"},
        {"two values", R"({"version":1,"documents":[]}{})", invalid + "*"},
        {"empty", "", invalid + "*"},
        {"cut short", R"({"version":1,"documents":[)", invalid + "*"},
        {"not UTF-8 inside a string", "{\"version\":1,\"documents\":[],\"x\":\"\xff\"}", invalid + "*"},
    };
    for (const auto& c : cases)
        expect_outcome(c, parse_recovery_snapshot(c.text));
}

TEST(RecoverySnapshot, ParseErrorsStayShortWhateverTheInput) {
    // The string is never closed, so the token that fails is over 100,000 bytes long; an error
    // quoting it whole would break the 400-byte limit.
    const std::string huge = "{\"version\":1,\"documents\":[],\"x\":\"" + std::string(100000, 'a');
    auto r = parse_recovery_snapshot(huge);
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().size(), 400u);
}

namespace {

// Gives each test its own temporary folders and an empty broker. The Quillet folder is only named
// here, not created, so tests can check whether a call made it.
struct Recovery : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    fs::path work;
    fs::path folder;
    fs::path file;

    void SetUp() override {
        work = fs::canonical(env.work());
        folder = env.runtime_dir() / "Quillet";
        file = folder / kSetupRecoveryFileName;
    }

    // Builds a snapshot whose documents carry the given paths. extra is pasted in before the
    // closing brace, so it must start with a comma; that also allows a second version member,
    // which a nlohmann::json object could not hold.
    static std::string snapshot(const std::vector<std::string>& paths, const std::string& extra = "") {
        // An explicit array makes an empty path list dump as [] rather than null.
        nlohmann::json docs = nlohmann::json::array();
        for (const auto& p : paths)
            docs.push_back({{"document", {{"path", p}, {"content", "unsaved"}}}});
        return R"({"version":1,"documents":)" + docs.dump() + extra + "}";
    }

    // Creates the file before granting it and returns the broker's key, the form in which the
    // tests' snapshots name it.
    std::string granted(const std::string& name) {
        write_file(work / name, "on disk");
        auto key = grant_existing_file(broker, (work / name).native());
        if (!key)
            throw std::runtime_error(key.error());
        return *key;
    }
};

} // namespace

TEST_F(Recovery, RoundTripKeepsTheTextPrivateAndRegrantsItsFiles) {
    const auto a = granted("a.md");
    const auto b = granted("b.md");
    // The additional members play no part in the checks, yet must come back unchanged, since the
    // load is compared with the whole text.
    const std::string text = snapshot({a, "untitled:3", b}, R"(,"savedAt":12,"ui":{"any":[1,2]})");
    ASSERT_TRUE(save_setup_recovery(broker, text));

    struct stat st {};
    // lstat does not follow links, so the modes belong to the folder and file themselves: the
    // owner alone has access.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(folder / "setup-recovery-v1.json.new"));
    EXPECT_FALSE(fs::exists(folder / "setup-recovery-v1.json.old"));

    // The next run starts with an empty broker; loading grants the snapshot's files again.
    PathBroker next;
    // b vanishes between the runs. The load still returns the full text and grants a, but b gets
    // no grant.
    fs::remove(b);
    auto loaded = load_setup_recovery(next);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::optional<std::string>(text));
    EXPECT_TRUE(require_authorized(next, a));
    EXPECT_FALSE(require_authorized(next, b));
    EXPECT_TRUE(fs::exists(file)) << "loading leaves the file for the clear";

    ASSERT_TRUE(clear_setup_recovery());
    EXPECT_FALSE(fs::exists(file));
    loaded = load_setup_recovery(next);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    EXPECT_TRUE(clear_setup_recovery()) << "nothing to clear is fine";
}

TEST_F(Recovery, SaveChecksGrantsBeforeTouchingAnythingButKeepsDocumentsWhoseFileIsGone) {
    write_file(work / "never-opened.md", "x");
    // The file exists but was never granted, which is the refused case; a path to a missing file
    // passes, as the last save here shows.
    auto refused = save_setup_recovery(broker, snapshot({(work / "never-opened.md").native()}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRecoveryPathNotAuthorized);
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(work / "dir");
    EXPECT_EQ(save_setup_recovery(broker, snapshot({(work / "dir").native()})).error(), kPathNotAFile);
    EXPECT_EQ(save_setup_recovery(broker, snapshot({}, R"(,"version":1)")).error(),
              "invalid setup recovery: duplicate field `version`");
    EXPECT_FALSE(fs::exists(folder));

    // Untitled documents need no check; a dirty document whose file was deleted or moved is kept.
    const auto kept = granted("kept.md");
    const std::string text =
        snapshot({"untitled:1", (work / "deleted.md").native(), (work / "gone/moved.md").native(), kept});
    ASSERT_TRUE(save_setup_recovery(broker, text));
    EXPECT_EQ(read_file(file), text);
}

TEST_F(Recovery, SaveReplacesTheSnapshotInOneStepAndClearsLeftovers) {
    ASSERT_TRUE(save_setup_recovery(broker, snapshot({"untitled:1"})));
    write_file(folder / "setup-recovery-v1.json.new", "stale new");
    write_file(folder / "setup-recovery-v1.json.old", "stale old");
    const std::string second = snapshot({"untitled:2"});
    ASSERT_TRUE(save_setup_recovery(broker, second));
    EXPECT_EQ(read_file(file), second);
    EXPECT_FALSE(fs::exists(folder / "setup-recovery-v1.json.new"));
    EXPECT_FALSE(fs::exists(folder / "setup-recovery-v1.json.old"));

    // A side file alone is never loaded.
    ASSERT_TRUE(clear_setup_recovery());
    // This side file holds a valid snapshot, so the empty result comes from its name alone.
    // Clearing removes it even without a main file.
    write_file(folder / "setup-recovery-v1.json.new", snapshot({}));
    auto loaded = load_setup_recovery(broker);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    ASSERT_TRUE(clear_setup_recovery());
    EXPECT_FALSE(fs::exists(folder / "setup-recovery-v1.json.new"));
}

TEST_F(Recovery, LoadRefusesWhatItShouldNotRead) {
    fs::create_directories(folder);
    // Too large by its size, refused before a byte is read (the file is sparse).
    write_file(file, "");
    fs::resize_file(file, kSetupRecoveryCap + 1);
    EXPECT_EQ(load_setup_recovery(broker).error(), kRecoveryTooLarge);

    // The byte before the closing quote starts a multi-byte UTF-8 sequence that never continues,
    // so the text is rejected as not UTF-8 although its JSON structure is complete.
    write_file(file, "{\"version\":1,\"documents\":[],\"note\":\"caf\xe9\"}");
    EXPECT_EQ(load_setup_recovery(broker).error(), kRecoveryNotUtf8);

    write_file(file, R"({"version":2,"documents":[]})");
    EXPECT_EQ(load_setup_recovery(broker).error(), kRecoveryUnsupportedVersion);

    // The snapshot's name must not lead elsewhere.
    fs::remove(file);
    write_file(work / "planted.json", snapshot({}));
    // The link's target is a valid snapshot, so only the link itself can be the reason for the
    // refusal.
    fs::create_symlink(work / "planted.json", file);
    EXPECT_FALSE(load_setup_recovery(broker));
}

TEST_F(Recovery, AFolderThatIsNotOursAloneIsRefused) {
    write_file(work / "elsewhere/keep", "");
    // The folder's name leads through a link to a directory elsewhere. Save, load and clear all
    // refuse it, and no snapshot is written through the link.
    fs::create_symlink(work / "elsewhere", folder);
    auto saved = save_setup_recovery(broker, snapshot({}));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("is not a private folder"), std::string::npos) << saved.error();
    EXPECT_FALSE(load_setup_recovery(broker));
    EXPECT_FALSE(clear_setup_recovery());
    EXPECT_FALSE(fs::exists(work / "elsewhere" / kSetupRecoveryFileName));

    // A folder of ours that others could enter is tightened.
    fs::remove(folder);
    // Removing the link leaves its target alone; a real directory with mode 0755 takes its place,
    // and the save narrows it to 0700 instead of refusing.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(save_setup_recovery(broker, snapshot({})));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
