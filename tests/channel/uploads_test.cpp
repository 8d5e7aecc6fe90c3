/*
 * Checks how uploaded content reaches a command. A token is issued, a post begins it and delivers
 * a whole body, or pieces are added to it, and the command that names the token takes the content
 * once. The tests go from the store alone, through the receiver that reads a body for a post, to
 * commands dispatched over an AppState. Several end by checking that the store is empty and the
 * count of open descriptors is back where it was, since a spent or failed upload must leave
 * nothing behind.
 */
#include "channel/uploads.h"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "channel/runtime.h"
#include "files/path_broker.h"
#include "platform/web_extension/descriptor_read.h"
#include "startup/dispatcher.h"
#include "state/app_state_members.h"
#include "support/answers.h"
#include "support/temp_env.h"

using namespace quillet;
using nlohmann::json;
using quillet::test::AnswerProbe;
using quillet::test::folder_names;
using quillet::test::make_call;
using quillet::test::open_descriptors;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Shared, so that the function given to the store sees each later advance. It starts at the
    // steady clock's zero point, not at the real time.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    UploadStore::Clock clock() const {
        // The pointer is captured rather than this, so the function stays valid apart from the
        // ManualClock it came from.
        return [now = now] { return *now; };
    }
    void advance(std::chrono::seconds by) const { *now += by; }
};

// Goes through issue, begin and deliver in the order a post does, and leaves the body waiting for
// its take.
std::string delivered_token(UploadStore& store, std::string body) {
    auto token = store.issue();
    EXPECT_TRUE(token);
    EXPECT_TRUE(store.begin(*token));
    store.deliver(*token, std::move(body));
    return *token;
}

// The answer of one upload to the receiver, with a body reader that counts its reads.
struct Posted {
    // The counters and the promise are shared with the two callbacks, which may run on another
    // thread and hold their own references.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::promise<platform::SchemeResponse>> answered =
        std::make_shared<std::promise<platform::SchemeResponse>>();
    std::optional<platform::SchemeResponse> response;

    void post(AppState& state, const std::string& token, std::expected<std::string, std::string> body) {
        platform::UploadRequest upload;
        upload.token = token;
        upload.read_body = [reads = reads, body] {
            ++*reads;
            return body;
        };
        receive_upload(state.uploads.get(), state.runtime.get(), std::move(upload),
                       [answered = answered, answers = answers](platform::SchemeResponse r) {
                           // A second set_value on a promise would throw, so only the first answer
                           // sets it. A further one still raises the count, which wait then finds
                           // to be other than 1.
                           if (++*answers == 1)
                               answered->set_value(std::move(r));
                       });
    }
    // Can be called once for each post, since a promise gives out its future a single time. It is
    // false when no answer comes within ten seconds, and then response stays empty, so a test
    // asserts this before it reads response.
    bool wait() {
        auto future = answered->get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return false;
        response = future.get();
        return answers->load() == 1;
    }
};

// Files may grow to at most `limit` bytes while it lives, so that a write past it fails as a full
// disk would (with EFBIG, and the signal that would end the process ignored).
struct FileSizeLimit {
    rlimit saved{};
    void (*old_handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // The signal is ignored before the limit drops, and the destructor puts the limit back
        // before the handler. In between there is no moment when a write could meet the low limit
        // with the signal's default action in force.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without any privilege.
        lower.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    // A copy would put the old limit and handler back when the first of the two went, while the
    // other still counted on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

} // namespace

TEST(Uploads, ABodyIsTakenOnceAndTokensAreFresh) {
    UploadStore store;
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        auto token = store.issue();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_TRUE(seen.insert(*token).second);
    }
    // The length 3 is given because a string made from the literal alone would stop at the zero
    // byte. The body must come back with that byte in it.
    const std::string token = delivered_token(store, std::string("a\0b", 3));
    auto body = store.take(token);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes, std::string("a\0b", 3));
    EXPECT_FALSE(store.take(token));
}

TEST(Uploads, RefusalsEachSayWhy) {
    UploadStore store;
    // Unknown tokens are refused by both ends.
    EXPECT_EQ(store.begin("nope").error(), "unknown or expired upload token");
    EXPECT_EQ(store.take("nope").error(), "the uploaded content is unknown, expired or already used");

    // A second post under one token is refused; the first body stands.
    auto token = store.issue();
    ASSERT_TRUE(store.begin(*token));
    EXPECT_EQ(store.begin(*token).error(), "this upload token has already received its body");
    store.deliver(*token, std::string("first"));
    EXPECT_EQ(store.take(*token)->bytes, "first");

    // A take before the body arrived spends the token; the late body is dropped.
    auto early = store.issue();
    ASSERT_TRUE(store.begin(*early));
    EXPECT_EQ(store.take(*early).error(), "the uploaded content has not arrived");
    store.deliver(*early, std::string("late"));
    EXPECT_FALSE(store.take(*early));
    // The first token counts here too: a body that was taken leaves no entry waiting to expire.
    EXPECT_EQ(store.size(), 0u);

    // A body that could not be read hands its reason to the taker.
    auto broken = store.issue();
    ASSERT_TRUE(store.begin(*broken));
    store.deliver(*broken, std::unexpected(std::string("connection reset")));
    // The store puts its own words before the bare reason that deliver was given.
    EXPECT_EQ(store.take(*broken).error(), "the uploaded content could not be received: connection reset");
}

TEST(Uploads, UncollectedTokensAndBodiesAreDropped) {
    ManualClock clock;
    UploadStore store(clock.clock());
    auto unused = store.issue();
    const std::string never_taken = delivered_token(store, std::string(1 << 20, 'x'));
    auto receiving = store.issue();
    ASSERT_TRUE(store.begin(*receiving));
    // One second beyond the lifetime, which puts all three tokens past it: one only issued, one
    // with its body waiting, and one begun but not delivered. Only the last must survive.
    clock.advance(kUploadLifetime + std::chrono::seconds(1));
    EXPECT_FALSE(store.begin(*unused));
    EXPECT_FALSE(store.take(never_taken));
    // A body still being read is not dropped under its reader.
    store.deliver(*receiving, std::string("slow"));
    EXPECT_EQ(store.take(*receiving)->bytes, "slow");
    EXPECT_EQ(store.size(), 0u);
}

TEST(Uploads, TheReceiverReadsOnceOffTheCallerAndAnswersOnce) {
    AppState state;
    auto token = state.uploads->issue();
    Posted ok;
    ok.post(state, *token, std::string("body"));
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(ok.response->status, 204);
    EXPECT_EQ(state.uploads->take(*token)->bytes, "body");

    // A spent or unknown token answers 403 at once and reads nothing.
    for (const std::string& bad : {*token, std::string("0123")}) {
        Posted refused;
        refused.post(state, bad, std::string("x"));
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(refused.response->status, 403) << bad;
        EXPECT_EQ(refused.reads->load(), 0) << bad;
    }

    // A body that cannot be read answers 500 with the reason.
    auto failing = state.uploads->issue();
    Posted broken;
    // This token is good, so the reader does run; its error becomes the text of the answer.
    broken.post(state, *failing, std::unexpected(std::string("stream closed")));
    ASSERT_TRUE(broken.wait());
    EXPECT_EQ(broken.response->status, 500);
    EXPECT_EQ(broken.response->body, "stream closed");
}

TEST(Uploads, ACommandGetsTheUploadedMemberInPlaceOfTheReference) {
    AppState state;
    auto ran = std::make_shared<std::atomic<int>>(0);
    // One command with a text member and a binary member. Its handler answers with what it was
    // given, so the checks can see in what form each kind of member arrives.
    const std::vector<CommandEntry> table = {
        command<Rejects::record>(
            "save_text", Runs::task_blocking,
            [ran](const std::string& content,
                  const BinaryContent& bytes) -> std::expected<json, std::string> {
                ++*ran;
                // The byte 89 does not begin any valid UTF-8 character, so the raw bytes could not
                // be written out as JSON text. They are compared here, and only the outcome is
                // sent back.
                return json{{"content", content},
                            {"raw_png", bytes.data == std::string("\x89PNG", 4)},
                            {"base64", bytes.base64}};
            },
            arg::text{"content"}, arg::binary{"bytes"}),
    };
    const std::string text = delivered_token(*state.uploads, "uploaded text");
    const std::string raw = delivered_token(*state.uploads, std::string("\x89PNG", 4));
    AnswerProbe probe;
    ASSERT_TRUE(dispatch_from(
        table, state, make_call("save_text", {{"content", {{"upload", text}}}, {"bytes", {{"upload", raw}}}}),
        probe.responder));
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.answer->ok) << probe.answer->text;
    EXPECT_EQ(probe.answer->value["content"], "uploaded text");
    EXPECT_EQ(probe.answer->value["raw_png"], true);
    // Uploaded bytes arrive as they are, so the handler must not be told to decode them.
    EXPECT_EQ(probe.answer->value["base64"], false);

    // A reference whose body is gone rejects once, in the command's form, and the body never runs.
    AnswerProbe gone;
    // The text token was spent by the first call. The other member is given directly in the call,
    // so the failure can come only from content.
    ASSERT_TRUE(dispatch_from(table, state,
                              make_call("save_text", {{"content", {{"upload", text}}}, {"bytes", "aGk="}}),
                              gone.responder));
    ASSERT_TRUE(gone.wait());
    EXPECT_FALSE(gone.answer->ok);
    EXPECT_EQ(gone.answer->deliveries, 1);
    EXPECT_NE(gone.answer->value["message"].get<std::string>().find(
                  "the content of `content` for command `save_text`: the uploaded content is unknown"),
              std::string::npos)
        << gone.answer->text;
    // Still 1, from the first call: the members are resolved before the handler, and a failure
    // there keeps it from running.
    EXPECT_EQ(ran->load(), 1);
}

TEST(Uploads, ArgumentsSentAsTextAreDecodedWhereTheBodyRuns) {
    AppState state;
    auto body_thread = std::make_shared<std::thread::id>();
    const std::vector<CommandEntry> table = {
        command<Rejects::never>(
            "echo", Runs::task,
            [body_thread](const std::string& value) {
                *body_thread = std::this_thread::get_id();
                return value;
            },
            arg::text{"value"}),
    };
    // The parsed arguments are null and the text is set beside them, so the value can reach the
    // handler only if that text is parsed.
    platform::IpcCall call = make_call("echo", nullptr);
    call.args_text = std::make_shared<const std::string>(R"({"value":"from text"})");
    AnswerProbe probe;
    ASSERT_TRUE(dispatch_from(table, state, call, probe.responder));
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.answer->value, "from text");
    // The id is written by the handler before its answer is sent and read here after the wait, so
    // the two threads do not touch it at once.
    EXPECT_NE(*body_thread, std::this_thread::get_id());

    platform::IpcCall broken = make_call("echo", nullptr);
    broken.args_text = std::make_shared<const std::string>("{not json");
    AnswerProbe refused;
    // Dispatch returns true even for broken text. The error comes through the responder, as a
    // plain string here, while the Rejects::record command in the test before gave an object with
    // a message.
    ASSERT_TRUE(dispatch_from(table, state, broken, refused.responder));
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.answer->ok);
    EXPECT_EQ(refused.answer->value, "invalid args `value` for command `echo`: invalid literal");
}

TEST(Uploads, OrderedCommandsRunInTheOrderCalled) {
    AppState state;
    auto order = std::make_shared<std::vector<int>>();
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = std::make_shared<std::shared_future<void>>(gate->get_future().share());
    const std::vector<CommandEntry> table = {
        command<Rejects::never>(
            "step", Runs::task_ordered,
            [order, opened](std::optional<std::int64_t> n) {
                if (*n == 0)
                    opened->wait(); // the first holds the lane; the rest must queue behind it
                // No lock guards the vector: the steps are meant to run one at a time, and the
                // test reads it only after all five have answered.
                order->push_back(static_cast<int>(*n));
            },
            arg::optional_integer{"n"}),
    };
    std::vector<AnswerProbe> probes(5);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(dispatch_from(table, state, make_call("step", {{"n", i}}),
                                  probes[static_cast<std::size_t>(i)].responder));
    // Opened only after all five calls are dispatched. If steps 1 to 4 could run beside step 0,
    // they would get into the vector before it.
    gate->set_value();
    for (auto& p : probes)
        ASSERT_TRUE(p.wait());
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A save whose uploaded member or whose write fails answers once with the reason, leaves the file as it
// was with no side file beside it, keeps no body in memory and no descriptor open.
TEST(Uploads, FailedSavesOfUploadedContentAnswerOnceAndLeakNothing) {
    namespace fs = std::filesystem;
    test::TempEnv env;
    AppState state;
    state.broker = std::make_unique<PathBroker>();
    const fs::path folder = fs::canonical(env.work());
    const fs::path target = folder / "notes.txt";
    // 65536 bytes against the 16384 that two of the cases allow, so the write starts well and
    // fails part of the way through.
    const std::string big(64 * 1024, 'n');

    struct Case {
        const char* what;
        const char* command;
        const char* member;
        // Prepares the upload and the file; answers the token the command names.
        std::function<std::string(UploadStore&, PathBroker&, const std::string& key)> prepare;
        // Only a part of the answer's text, which is searched for it, since the full message may
        // say more.
        const char* reason;
        rlim_t file_size_limit = RLIM_INFINITY;
    };
    const Case cases[] = {
        {"the grant revoked between the upload and the command", "write_document", "content",
         [&](UploadStore& u, PathBroker& b, const std::string& key) {
             // The body is already in the store when the grant goes. The command has to refuse the
             // path and still spend the token, or the size check after the case would find it.
             auto token = delivered_token(u, "new text");
             EXPECT_TRUE(revoke_path(b, key));
             return token;
         },
         "not authorized"},
        {"a body whose reading failed", "write_document", "content",
         [](UploadStore& u, PathBroker&, const std::string&) {
             auto token = u.issue();
             EXPECT_TRUE(u.begin(*token));
             u.deliver(*token, std::unexpected(std::string("connection reset")));
             return *token;
         },
         "could not be received: connection reset"},
        {"a body still on its way", "write_document_base64", "contentBase64",
         [](UploadStore& u, PathBroker&, const std::string&) {
             auto token = u.issue();
             // Begun but not delivered. The command's attempt to take it must both fail and remove
             // the entry, as nothing else here would.
             EXPECT_TRUE(u.begin(*token));
             return *token;
         },
         "has not arrived"},
        {"a token whose body was never posted", "write_document_base64", "contentBase64",
         [](UploadStore& u, PathBroker&, const std::string&) { return *u.issue(); }, "has not arrived"},
        {"a write that runs out of room half way", "write_document", "content",
         [&](UploadStore& u, PathBroker&, const std::string&) { return delivered_token(u, big); },
         "File too large", 16 * 1024},
        {"raw bytes that run out of room half way", "write_document_base64", "contentBase64",
         [&](UploadStore& u, PathBroker&, const std::string&) { return delivered_token(u, big); },
         "File too large", 16 * 1024},
        {"a folder now where the file was", "write_document", "content",
         [&](UploadStore& u, PathBroker&, const std::string&) {
             // The grant was given for a regular file, and the folder takes over its name
             // afterwards, so the command has to look again at what is there now.
             fs::remove(target);
             fs::create_directory(target);
             return delivered_token(u, "new text");
         },
         "path is a directory"},
    };
    // The first call starts the workers and what they keep open for the program's life.
    {
        test::write_file(target, "original");
        auto key = grant_existing_file(*state.broker, target.string());
        ASSERT_TRUE(key);
        // The descriptor counts below are compared exactly. Without this call the first case would
        // count the workers' own descriptors as a leak.
        test::AnswerProbe warm;
        ASSERT_TRUE(
            dispatch_command(state, test::make_call("file_fingerprint", {{"path", *key}}), warm.responder));
        ASSERT_TRUE(warm.wait());
    }
    for (const Case& c : cases) {
        // Each case starts from the same file, whatever the one before left under its name, and
        // gets a new grant, because the first case revokes its key.
        fs::remove_all(target);
        test::write_file(target, "original");
        auto key = grant_existing_file(*state.broker, target.string());
        ASSERT_TRUE(key) << c.what;
        // Counted after the grant and before the upload, so that only what the upload and the
        // command leave open can change it.
        const std::size_t baseline = open_descriptors();
        const std::string token = c.prepare(*state.uploads, *state.broker, *key);
        test::AnswerProbe probe;
        {
            // The limit holds for the whole process, and so for the thread that does the write. It
            // must last until the answer has come, which is why the wait is inside this block.
            FileSizeLimit limit(c.file_size_limit);
            ASSERT_TRUE(dispatch_command(
                state, test::make_call(c.command, {{"path", *key}, {c.member, {{"upload", token}}}}),
                probe.responder))
                << c.what;
            ASSERT_TRUE(probe.wait()) << c.what;
        }
        EXPECT_FALSE(probe.answer->ok) << c.what;
        EXPECT_EQ(probe.answer->deliveries, 1) << c.what;
        EXPECT_NE(probe.answer->text.find(c.reason), std::string::npos)
            << c.what << ": " << probe.answer->text;
        // Not so in the case that puts a folder here; there the list of names below is what is
        // checked.
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(test::read_file(target), "original") << c.what;
        }
        // The exact list of names, so a side file left by a write that failed half way would show
        // up here.
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"notes.txt"}) << c.what;
        EXPECT_EQ(state.uploads->size(), 0u) << c.what;
        EXPECT_EQ(open_descriptors(), baseline) << c.what;
    }
}

// A token issued for pieces gives its taker the stream; pieces reach it whether they came before the
// take or after, and once its taker lets it go, later pieces are closed unread and the token is gone.
TEST(Uploads, ATokenForPiecesRoutesThemToItsTaker) {
    UploadStore store;
    // True asks for a token that takes pieces. Such a token has no whole body to receive, so begin
    // refuses it, while add_piece and end_pieces serve it.
    auto token = store.issue(true);
    ASSERT_TRUE(token);
    EXPECT_EQ(store.begin(*token).error(), "this upload token takes its content in pieces");
    auto piece = [](std::string_view bytes) {
        auto sealed = page_bytes::sealed_copy(bytes);
        EXPECT_TRUE(sealed);
        return std::move(*sealed);
    };
    const std::size_t baseline = open_descriptors();
    // This piece is 7 bytes long with its space, so the next starts at 7 and, being 5 long, brings
    // the end to 12.
    store.add_piece(*token, 0, piece("before "), 7);
    auto taken = store.take(*token);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->pieces);
    // The take spends the token for takers only. The giver's calls below still find the stream
    // through it until the end is given.
    EXPECT_EQ(store.take(*token).error(), "the uploaded content is unknown, expired or already used");
    store.add_piece(*token, 7, piece("after"), 5);
    store.end_pieces(*token, 12, std::nullopt);
    // The end removes the entry although nothing has been read yet. The stream lives on through
    // the pointer the taker holds.
    EXPECT_EQ(store.size(), 0u);
    std::string got;
    for (;;) {
        auto next = taken->pieces->next();
        ASSERT_TRUE(next) << next.error();
        if (!*next)
            break;
        got += *page_bytes::read_sealed((*next)->fd.get(), 64);
    }
    EXPECT_EQ(got, "before after");

    // A taker that lets its stream go: the rest is dropped as it comes.
    auto second = store.issue(true);
    auto dropped = store.take(*second);
    ASSERT_TRUE(dropped && dropped->pieces);
    dropped->pieces.reset();
    store.add_piece(*second, 0, piece("unread"), 6);
    // A piece for a token the store does not know is closed as well, so a giver need not find out
    // first whether anyone still listens.
    store.add_piece("0123", 0, piece("no such token"), 13);
    store.end_pieces(*second, 6, std::nullopt);
    EXPECT_EQ(store.size(), 0u);
    // The first stream is let go before the count, so that nothing it may still hold is taken for
    // a leak.
    taken->pieces.reset();
    EXPECT_EQ(open_descriptors(), baseline);
}

// write_document with a pieces token runs while the page still hands its pieces over: the file holds
// them all once they end, and a page that gives up leaves the file as it was, answered once.
TEST(Uploads, AWriteTakesItsContentInPiecesWhileItRuns) {
    namespace fs = std::filesystem;
    test::TempEnv env;
    AppState state;
    state.broker = std::make_unique<PathBroker>();
    const fs::path folder = fs::canonical(env.work());
    const fs::path target = folder / "notes.txt";
    // 2 MiB of one letter, 9 bytes with two characters of two bytes each, then 1 MiB more: 3145737
    // bytes, all valid UTF-8, which is the encoding the command answers with.
    const std::string body = std::string(2u << 20, 'a') + "ünïcode" + std::string(1u << 20, 'z');
    for (const bool whole : {true, false}) {
        test::write_file(target, "original");
        auto key = grant_existing_file(*state.broker, target.string());
        ASSERT_TRUE(key);
        auto token = state.uploads->issue(true);
        ASSERT_TRUE(token);
        test::AnswerProbe probe;
        // No piece has been given yet, and the thread that gives them starts only after this call.
        // A dispatch that waited for the content on this thread would therefore not return in
        // time.
        ASSERT_TRUE(dispatch_command(
            state, test::make_call("write_document", {{"path", *key}, {"content", {{"upload", *token}}}}),
            probe.responder));
        // The pieces come after the command, as the page sends them: from another thread here.
        std::thread page([&] {
            std::uint64_t at = 0;
            for (std::size_t cut :
                 {std::size_t{0}, std::size_t{1} << 20, std::size_t{2} << 20, body.size()}) {
                // Passes over the cut at 0, so no empty piece is sent. The three that remain are 1
                // MiB, 1 MiB, and 1 MiB with 9 bytes more.
                if (cut <= at)
                    continue;
                auto sealed = page_bytes::sealed_copy(std::string_view(body).substr(at, cut - at));
                state.uploads->add_piece(*token, at, std::move(*sealed), cut - at);
                at = cut;
                // By now 1 MiB has been handed over and the command may have taken it, which is
                // what makes the unchanged file below worth checking.
                if (!whole)
                    break;
            }
            // The last argument tells the two endings apart: without a reason the total is final,
            // with one the content is given up.
            state.uploads->end_pieces(
                *token, at,
                whole ? std::nullopt
                      : std::optional<std::string>("the page gave the save up before its end"));
        });
        ASSERT_TRUE(probe.wait());
        // The answer may come while end_pieces is still returning, so the thread is joined before
        // the store's size is read.
        page.join();
        EXPECT_EQ(probe.answer->deliveries, 1);
        if (whole) {
            ASSERT_TRUE(probe.answer->ok) << probe.answer->text;
            EXPECT_EQ(probe.answer->value, "UTF-8");
            // With EXPECT_TRUE a mismatch is reported without printing two strings of 3 MiB.
            EXPECT_TRUE(test::read_file(target) == body);
        } else {
            EXPECT_FALSE(probe.answer->ok);
            EXPECT_EQ(probe.answer->value["code"], "io");
            EXPECT_EQ(probe.answer->value["message"], "the page gave the save up before its end");
            EXPECT_EQ(test::read_file(target), "original");
        }
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(state.uploads->size(), 0u);
    }
}

// Two posts racing under one token: exactly one body is read and taken, the other is refused unread.
TEST(Uploads, ASecondPostRacingTheFirstIsRefusedUnread) {
    AppState state;
    auto token = state.uploads->issue();
    ASSERT_TRUE(token);
    const std::size_t baseline = open_descriptors();
    Posted first, second;
    std::thread other([&] { second.post(state, *token, std::string("second")); });
    first.post(state, *token, std::string("first"));
    other.join();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    // Either post may win. A set drops duplicates, so two equal statuses would leave one element
    // and fail the comparison.
    const std::set<int> statuses{first.response->status, second.response->status};
    EXPECT_EQ(statuses, (std::set<int>{204, 403}));
    // One read between the two: the refused post must be turned away before its reader is called.
    EXPECT_EQ(first.reads->load() + second.reads->load(), 1);
    auto body = state.uploads->take(*token);
    ASSERT_TRUE(body);
    // The body in the store has to be that of the post that was told 204, not merely one of the
    // two.
    EXPECT_EQ(body->bytes, first.response->status == 204 ? "first" : "second");
    EXPECT_EQ(state.uploads->size(), 0u);
    EXPECT_EQ(open_descriptors(), baseline);
}
