/*
 * Tests the broker that decides which files may be read, written or streamed, using real files,
 * links, a FIFO and a socket in a temporary folder. Paths are resolved to one canonical key, and a
 * grant in `allowed` under that key is what read checks, write targets and stream tokens depend
 * on. Recent tokens work the other way round: they are issued without a grant and add one when
 * redeemed. The broker keeps `allowed`, `stream_tokens`, `recent_tokens` and `written` behind
 * separate locks, and the last test breaks them one by one.
 */
#include "files/path_broker.h"

#include <regex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/command_error.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// A folder with one of each kind of name the broker must tell apart.
struct BrokerFixture : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    fs::path dir;

    void SetUp() override {
        // Broker keys are canonical, so the expected paths must be too; otherwise a link in the
        // temporary folder's own path would make the comparisons fail.
        dir = fs::canonical(env.work());
        write_file(dir / "a.md", "a");
        write_file(dir / "b.md", "b");
        fs::create_directory(dir / "sub");
        fs::create_symlink(dir / "a.md", dir / "link.md");
        // Opening a FIFO for reading normally blocks until a writer appears, so a broker that
        // opened it to find out its kind would hang the test.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        // The byte 0xFF can't occur in UTF-8, yet Linux accepts it in a file name.
        write_file(dir / "bad\xff.md", "not utf-8 name");
    }

    // Only joins the names and resolves nothing, so key("link.md") is the link's own spelling,
    // useful as input but not what the broker answers.
    std::string key(const char* name) const { return (dir / name).string(); }
};

// Restores the working directory when a test changes it.
struct ChangeDir {
    // Initialised before the constructor body runs, so it holds the folder from before the change.
    // The working directory belongs to the whole process and would otherwise leak into later
    // tests.
    fs::path old = fs::current_path();
    explicit ChangeDir(const fs::path& to) { fs::current_path(to); }
    ~ChangeDir() { fs::current_path(old); }
};

// A refusal is plain text and its class is worked out from the wording, so rewording a message can
// change the code reported for it.
std::string code_of(const std::string& refusal) {
    return std::string(command_error_code(command_error_from_message(refusal).kind));
}

} // namespace

TEST_F(BrokerFixture, ReadCheckAcrossSpellingsAndKindsOfPath) {
    // This is the only grant, so each accepted spelling below has to resolve to this one key.
    ASSERT_EQ(grant_existing_file(broker, key("a.md")), key("a.md"));
    ChangeDir cd(dir);

    struct Case {
        std::string text;
        std::string answer; // the key, or the refusal
        bool ok;
        const char* code; // classification of a refusal
    };
    // The order of the checks shows in the answers: "sub" and the FIFO are not granted either, but
    // are refused for their kind first. The path with a NUL inside must be refused whole, since C
    // file calls would stop at the NUL and see the granted a.md.
    const std::vector<Case> cases = {
        {key("a.md"), key("a.md"), true, ""},
        {key("link.md"), key("a.md"), true, ""}, // a link meets its target's grant
        {key("sub") + "/../a.md", key("a.md"), true, ""},
        {"a.md", key("a.md"), true, ""}, // relative to the working folder
        {"./sub/../link.md", key("a.md"), true, ""},
        {"A.md", "No such file or directory", false, "file_not_found"}, // names are case-sensitive
        {key("b.md"), std::string(kPathNotAuthorizedOpen), false, "broker_denied"},
        {key("sub"), std::string(kPathNotAFile), false, "file_not_found"},
        {key("fifo"), std::string(kPathNotAFile), false, "file_not_found"}, // never opened, so no hang
        {"/dev/null", std::string(kPathNotAFile), false, "file_not_found"},
        {key("missing.md"), "No such file or directory", false, "file_not_found"},
        {key("a.md") + "/x", "Not a directory", false, "other"},
        {"", "No such file or directory", false, "file_not_found"},
        {key("bad\xff.md"), std::string(kPathNotUtf8), false, "other"},
        {key("a.md") + std::string(1, '\0') + "tail", std::string(kPathHasNul), false, "other"},
    };
    for (const auto& c : cases) {
        const auto got = require_authorized(broker, c.text);
        // Stops the test on a mismatch, because the branches below read the value or the error and
        // only one of them exists.
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*got, c.answer) << c.text;
        } else {
            EXPECT_EQ(got.error(), c.answer) << c.text;
            EXPECT_EQ(code_of(got.error()), c.code) << c.text;
        }
    }
}

TEST_F(BrokerFixture, OnlyRegularFilesAreGranted) {
    const fs::path sock = dir / "sock";
    // Binding a Unix socket to a path creates the socket file that the loop below tries to grant.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array, so a long temporary folder name would not fit. The
    // structure is zeroed above, which leaves the copied path NUL-terminated.
    ASSERT_LT(sock.native().size(), sizeof addr.sun_path);
    sock.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    for (const fs::path& p : {dir / "sub", dir / "fifo", sock, fs::path("/dev/null")}) {
        // The two functions refuse the same files but report it differently: one with the reason,
        // the other with just an empty optional.
        EXPECT_EQ(grant_existing_file(broker, p.native()), std::unexpected(std::string(kPathNotAFile))) << p;
        EXPECT_EQ(try_grant_file(broker, p.native()), std::nullopt) << p;
    }
    close(fd);
    // A refused grant must leave no entry behind.
    EXPECT_TRUE(broker.allowed.with([](const auto& allowed) { return allowed.empty(); }).value());
}

TEST_F(BrokerFixture, NonUtf8NamesAreRefusedAndKeysAlwaysWriteAsJson) {
    const fs::path bad = dir / "bad\xff.md";
    EXPECT_EQ(grant_picked_file(broker, bad), std::unexpected(std::string(kPathNotUtf8)));
    EXPECT_EQ(grant_path(broker, bad), std::unexpected(std::string(kPathNotUtf8)));
    EXPECT_EQ(register_recent_token(broker, bad.native()), std::unexpected(std::string(kPathNotUtf8)));
    const std::string k = normalize_key(bad);
    // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8. By default nlohmann's dump()
    // throws on invalid UTF-8, so a key holding the raw byte could not be written as JSON.
    EXPECT_EQ(k, key("bad") + "\xEF\xBF\xBD.md");
    EXPECT_NO_THROW((void)nlohmann::json(k).dump());
}

// The link resolves to a.md, so both grants use the same key and the set holds one entry, not two.
TEST_F(BrokerFixture, GrantingTwiceIsHarmlessAndLinksMeetOneEntry) {
    EXPECT_EQ(grant_existing_file(broker, key("a.md")), key("a.md"));
    EXPECT_EQ(grant_existing_file(broker, key("link.md")), key("a.md"));
    EXPECT_EQ(broker.allowed.with([](const auto& allowed) { return allowed.size(); }).value(), 1u);
}

TEST_F(BrokerFixture, RevokeComparesNamesExactly) {
    // The two names differ only in case, so this test needs a case-sensitive file system.
    write_file(dir / "Doc.md", "upper");
    write_file(dir / "doc.md", "lower");
    ASSERT_TRUE(grant_existing_file(broker, key("Doc.md")));
    ASSERT_TRUE(grant_existing_file(broker, key("doc.md")));
    const std::string stream = issue_stream_token(broker, key("Doc.md")).value();

    // Another letter case names another file here: nothing of Doc.md goes.
    ASSERT_TRUE(revoke_path(broker, key("doc.md")));
    EXPECT_TRUE(require_authorized(broker, key("Doc.md")));
    EXPECT_EQ(require_authorized(broker, key("doc.md")),
              std::unexpected(std::string(kPathNotAuthorizedOpen)));
    // No file has this name, and revoking it succeeds without touching Doc.md.
    ASSERT_TRUE(revoke_path(broker, key("DOC.md")));
    EXPECT_TRUE(require_authorized(broker, key("Doc.md")));
    // The outer result reports whether the lock worked, and value() unwraps it. The optional
    // inside is empty when the token is unknown.
    EXPECT_EQ(lookup_stream_token(broker, stream).value(), dir / "Doc.md");

    // The exact key takes the grant and the stream token with it; a never-granted path is fine too.
    ASSERT_TRUE(revoke_path(broker, key("Doc.md")));
    EXPECT_EQ(require_authorized(broker, key("Doc.md")),
              std::unexpected(std::string(kPathNotAuthorizedOpen)));
    EXPECT_EQ(lookup_stream_token(broker, stream).value(), std::nullopt);
    EXPECT_TRUE(revoke_path(broker, key("never.md")));
}

TEST_F(BrokerFixture, RecentTokensAreOneUseAndOnlyTheLast256Count) {
    const std::regex shape("known:[0-9a-f]{32}");
    // a.md has no grant at this point; registering a recent token doesn't ask for one.
    const std::string first = register_recent_token(broker, key("a.md")).value();
    EXPECT_TRUE(std::regex_match(first, shape)) << first;

    // Redeeming grants the path, once.
    const std::string once = register_recent_token(broker, key("b.md")).value();
    EXPECT_EQ(redeem_recent_token(broker, once), key("b.md"));
    EXPECT_TRUE(require_authorized(broker, key("b.md")));
    EXPECT_EQ(redeem_recent_token(broker, once), std::unexpected(std::string(kUnknownRecentToken)));
    EXPECT_EQ(code_of(std::string(kUnknownRecentToken)), "other");

    // The queue counts the redeemed token too: 255 more issues make 257, and `first` is gone.
    std::vector<std::string> later;
    for (int i = 0; i < 255; ++i)
        later.push_back(register_recent_token(broker, key("b.md")).value());
    EXPECT_EQ(redeem_recent_token(broker, first), std::unexpected(std::string(kUnknownRecentToken)));
    // This was the third token issued. The window now covers issues 2 to 257, so it still redeems.
    EXPECT_EQ(redeem_recent_token(broker, later.front()), key("b.md"));
    EXPECT_EQ(register_recent_token(broker, key("sub")), std::unexpected(std::string(kPathNotAFile)));
}

// The same limit with nothing redeemed: two tokens and 255 more make 257 issues, which pushes out
// just the first. All are for one path and the second still works, so unlike stream tokens a newer
// one does not replace an older one.
TEST_F(BrokerFixture, RecentTokenAgesOutAfter257Issues) {
    const std::string first = register_recent_token(broker, key("a.md")).value();
    const std::string second = register_recent_token(broker, key("a.md")).value();
    for (int i = 0; i < 255; ++i)
        (void)register_recent_token(broker, key("a.md")).value();
    EXPECT_EQ(redeem_recent_token(broker, first), std::unexpected(std::string(kUnknownRecentToken)));
    EXPECT_EQ(redeem_recent_token(broker, second), key("a.md"));
}

TEST_F(BrokerFixture, StreamTokensNeedAGrantAndANewOneReplacesTheOld) {
    EXPECT_EQ(issue_stream_token(broker, key("a.md")), std::unexpected(std::string(kPathNotAuthorizedOpen)));
    ASSERT_TRUE(grant_existing_file(broker, key("a.md")));
    ASSERT_TRUE(grant_existing_file(broker, key("b.md")));
    const std::string one = issue_stream_token(broker, key("a.md")).value();
    const std::string other = issue_stream_token(broker, key("b.md")).value();
    EXPECT_TRUE(std::regex_match(one, std::regex("stream-[0-9a-f]{32}"))) << one;
    EXPECT_EQ(lookup_stream_token(broker, one).value(), dir / "a.md");
    EXPECT_EQ(lookup_stream_token(broker, one).value(), dir / "a.md") << "lookups do not consume";

    // Issued through the link, but the key is a.md, so it replaces `one` and leaves the token of
    // b.md alone.
    const std::string two = issue_stream_token(broker, key("link.md")).value();
    EXPECT_NE(one, two);
    EXPECT_EQ(lookup_stream_token(broker, one).value(), std::nullopt);
    EXPECT_EQ(lookup_stream_token(broker, two).value(), dir / "a.md");
    EXPECT_EQ(lookup_stream_token(broker, other).value(), dir / "b.md");
    EXPECT_EQ(lookup_stream_token(broker, "stream-0").value(), std::nullopt);
}

// Write targets follow links as well: writing to link.md means writing to a.md. The target itself
// may be missing, but its folder must exist, and a trailing slash leaves no file name to write to.
TEST_F(BrokerFixture, WriteTargets) {
    write_file(dir / "sub" / "existing.md", "x");
    ASSERT_TRUE(grant_existing_file(broker, key("a.md")));
    ASSERT_TRUE(grant_existing_file(broker, (dir / "sub" / "existing.md").native()));
    ChangeDir cd(dir);

    struct Case {
        std::string text;
        std::string answer;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"", std::string(kEmptyPath), false},
        {key("sub"), std::string(kPathIsDirectory), false},
        {key("fifo"), std::string(kPathNotAFile), false},
        {key("a.md"), key("a.md"), true},
        {key("link.md"), key("a.md"), true},
        {"sub/existing.md", key("sub") + "/existing.md", true},
        // A new file beside granted ones is still not granted itself.
        {key("new.md"), std::string(kPathNotAuthorizedChoose), false},
        {key("nofolder") + "/new.md", "No such file or directory", false},
        {key("a.md") + "/", std::string(kPathHasNoFileName), false},
    };
    for (const auto& c : cases) {
        const auto got = resolve_write_target(broker, c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *got : got.error(), c.answer) << c.text;
    }

    // The save dialog's way: grant the exact target of a file that does not exist yet.
    const fs::path target = canonical_write_target("new.md").value();
    EXPECT_EQ(target, dir / "new.md");
    ASSERT_TRUE(grant_path(broker, target));
    // Another spelling of the missing file's path leads to the same key, so it meets the grant
    // made for the exact target.
    EXPECT_EQ(resolve_write_target(broker, key("sub") + "/../new.md"), key("new.md"));
    // The grant covers that one file, not its folder.
    EXPECT_EQ(resolve_write_target(broker, key("other.md")),
              std::unexpected(std::string(kPathNotAuthorizedChoose)));
}

// After w0 to w7 the list is full. Remembering w0 again gives w1 to w7, w0, and adding w8 then
// drops the oldest, w1. If a repeat kept its old place, w0 would be lost instead.
TEST_F(BrokerFixture, WrittenPathsKeepTheLastEightDistinct) {
    std::vector<fs::path> files;
    for (int i = 0; i < 9; ++i) {
        files.push_back(dir / ("w" + std::to_string(i) + ".md"));
        write_file(files.back(), "w");
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(remember_written(broker, normalize_key(files[static_cast<std::size_t>(i)])));
    ASSERT_TRUE(remember_written(broker, normalize_key(files[0]))); // moves to the back, no duplicate
    ASSERT_TRUE(remember_written(broker, normalize_key(files[8])));
    EXPECT_FALSE(was_recently_written(broker, files[1]).value());
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_TRUE(was_recently_written(broker, files[i]).value()) << i;
    EXPECT_EQ(broker.written.with([](const auto& w) { return w.size(); }).value(), 8u);
}

TEST_F(BrokerFixture, AFailedLockAnswersPoisonedFromThenOnAndLeavesTheOthersWorking) {
    // The grant and both tokens are made while the locks still work, so later failures can only
    // come from the poisoning.
    ASSERT_TRUE(grant_existing_file(broker, key("a.md")));
    const std::string stream = issue_stream_token(broker, key("a.md")).value();
    const std::string recent = register_recent_token(broker, key("b.md")).value();
    const auto poisoned = std::unexpected(std::string(kBrokerLockPoisoned));

    // A holder of `stream_tokens` fails while holding it.
    EXPECT_FALSE(broker.stream_tokens.with([](auto&) -> int { throw std::runtime_error("boom"); }));
    EXPECT_EQ(issue_stream_token(broker, key("a.md")), poisoned);
    EXPECT_EQ(lookup_stream_token(broker, stream), poisoned);
    EXPECT_EQ(lookup_stream_token(broker, stream), poisoned) << "and it stays so";
    // `allowed` has its own lock, so read checks go on working.
    EXPECT_EQ(require_authorized(broker, key("a.md")), key("a.md"));
    EXPECT_EQ(revoke_path(broker, key("b.md")), BrokerResult<void>{}) << "nothing to remove, no stream lock";

    // Then `written`, `recent_tokens` and finally `allowed`.
    EXPECT_FALSE(broker.written.with([](auto&) { throw std::runtime_error("boom"); }));
    EXPECT_EQ(remember_written(broker, key("a.md")), BrokerResult<void>(poisoned));
    EXPECT_EQ(was_recently_written(broker, dir / "a.md"), BrokerResult<bool>(poisoned));

    // Throws an int, so the lock has to handle exceptions not derived from std::exception too.
    EXPECT_FALSE(broker.recent_tokens.with([](auto&) { throw 7; }));
    EXPECT_EQ(register_recent_token(broker, key("a.md")), poisoned);
    EXPECT_EQ(redeem_recent_token(broker, recent), poisoned);

    // `allowed` goes last because the checks above still needed it. From here on reading,
    // granting, resolving a write target and revoking all answer poisoned.
    EXPECT_FALSE(broker.allowed.with([](auto&) { throw std::bad_alloc(); }));
    EXPECT_EQ(require_authorized(broker, key("a.md")), poisoned);
    EXPECT_EQ(grant_existing_file(broker, key("b.md")), poisoned);
    EXPECT_EQ(resolve_write_target(broker, key("a.md")), poisoned);
    EXPECT_EQ(revoke_path(broker, key("a.md")), BrokerResult<void>(poisoned));
    EXPECT_EQ(code_of(std::string(kBrokerLockPoisoned)), "other");
}
