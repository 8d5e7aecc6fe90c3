/*
 * Tests how a streaming request becomes an HTTP answer, from the Range parser up to bytes read
 * from disk. Most cases write a real file in a temporary folder, grant it to the fixture's broker,
 * take a stream token for it and send that token as the request path. serve_stream_request turns
 * the request into a plan, and run_stream_plan turns the plan into status, headers and body. One
 * test keeps its plans and runs the readers later, after the file has changed on disk.
 */
#include <map>

#include <gtest/gtest.h>

#include "documents/stream.h"
#include "files/path_broker.h"
#include "support/temp_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Both ends of a range are inclusive, so a 1000-byte file ends at 999 and larger ends are clamped
// to that. A suffix counts from the end: "-200" gives 1000 - 200 = 800 to 999, and "-5000" is
// clamped to the whole file. One plus sign before a number is accepted, two or a lone one are not.
// A start of 2^64 does not fit the 64-bit type and is refused, while 2^64 - 1 as an end still
// parses and is clamped. With size 0 there is no byte to name, so even "0-" is refused.
TEST(RangeHeader, AcceptsOneByteRangeAndNothingElse) {
    struct Case {
        const char* value;
        std::uint64_t size;
        std::optional<ByteRange> range;
    };
    const Case cases[] = {
        {"bytes=0-", 1000, ByteRange{0, 999}},
        {"bytes=0-99999", 1000, ByteRange{0, 999}},
        {"bytes=10-19", 1000, ByteRange{10, 19}},
        {"bytes=999-999", 1000, ByteRange{999, 999}},
        {"bytes=-200", 1000, ByteRange{800, 999}},
        {"bytes=-5000", 1000, ByteRange{0, 999}},
        {"bytes=+5-+6", 1000, ByteRange{5, 6}},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=500-100", 1000, std::nullopt},
        {"bytes=0-1,5-9", 1000, std::nullopt},
        {"bytes= 0-1", 1000, std::nullopt},
        {"bytes=0 -1", 1000, std::nullopt},
        {"Bytes=0-1", 1000, std::nullopt},
        {"items=0-1", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes=5", 1000, std::nullopt},
        {"bytes=+-5", 1000, std::nullopt},
        {"bytes=5-+", 1000, std::nullopt},
        {"bytes=++5-", 1000, std::nullopt},
        {"bytes=0-1-2", 1000, std::nullopt},
        {"bytes=-1-", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt}, // overflow
        {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=-1", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_range_header(c.value, c.size), c.range) << c.value;
}

// Allows lookup by name, where operator[] yields an empty string for a header that was not sent.
// The map loses the order of the list, so tests that care about order compare the HttpHeaders
// value itself.
std::map<std::string, std::string> header_map(const HttpHeaders& h) {
    return {h.begin(), h.end()};
}

// The headers of an answer that tells nothing about a file: preflight, a wrong method, a malformed
// Range value and a missing file. Tests compare the complete list, so an added header fails them
// too.
const HttpHeaders kBare = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
    {"Access-Control-Allow-Headers", "Range"},
    {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"},
};

// GoogleTest builds a new fixture object for each test, so grants and tokens never carry over from
// one test to the next.
struct StreamFixture : ::testing::Test {
    test::TempEnv env;
    PathBroker broker;

    // The order matters: a grant needs an existing file, and a token needs a grant. ASSERT macros
    // can't be used here because they return void, so a failure is recorded and the test goes on
    // with an empty token.
    std::string token_for(const fs::path& p, const std::string& bytes) {
        test::write_file(p, bytes);
        EXPECT_TRUE(grant_existing_file(broker, p.string()));
        auto t = issue_stream_token(broker, p.string());
        EXPECT_TRUE(t);
        return t.value_or("");
    }
    // Plans and reads in one go, so the file can't change in between. Origin and referer stay
    // unset, which the server accepts.
    StreamResponse request(std::string method, std::string path, std::optional<std::string> range = {}) {
        StreamRequest req;
        req.method = std::move(method);
        req.uri_path = std::move(path);
        req.range = std::move(range);
        return run_stream_plan(serve_stream_request(req, broker));
    }
};

// "/nothing" is no issued token and still gets 204, while a valid token doesn't save a POST from
// 405. Method names are matched with case, so "get" is refused as well.
TEST_F(StreamFixture, PreflightAndOtherMethodsNeverLookAtTheToken) {
    std::string token = token_for(env.work() / "a.pdf", "%PDF");
    StreamResponse r = request("OPTIONS", "/nothing");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.headers, kBare);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(request("POST", "/" + token).status, 405);
    EXPECT_EQ(request("get", "/" + token).status, 405);
    EXPECT_EQ(request("POST", "/" + token).headers, kBare);
}

TEST_F(StreamFixture, WholeFileWithTheContentHeaders) {
    std::string bytes(1000, 'x');
    std::string token = token_for(env.work() / "doc.pdf", bytes);
    // Extra leading slashes and trailing blanks are dropped before the token is looked up.
    StreamResponse r = request("GET", "///" + token + "  ");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.headers,
              (HttpHeaders{
                  {"Content-Type", "application/pdf"},
                  {"Accept-Ranges", "bytes"},
                  {"Content-Length", "1000"},
                  {"Cache-Control", "no-store"},
                  {"Access-Control-Allow-Origin", "*"},
                  {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"},
              }));
    // HEAD must announce what GET would send, so Content-Length stays 1000 although the body is
    // empty.
    StreamResponse head = request("HEAD", "/" + token);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, r.headers);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(StreamFixture, RangesAnswerPartialContentWithExactLengths) {
    std::string bytes;
    // The repeating alphabet makes a wrong offset visible in the body: byte 10 is 'k', so
    // "bytes=10-12" has to return "klm".
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>('a' + i % 26));
    // The upper-case extension still has to give image/png below.
    std::string token = token_for(env.work() / "pic.PNG", bytes);
    struct Case {
        const char* range;
        int status;
        std::string content_range;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=0-", 206, "bytes 0-999/1000", bytes},
        {"bytes=0-99999", 206, "bytes 0-999/1000", bytes},
        {"bytes=-200", 206, "bytes 800-999/1000", bytes.substr(800)},
        {"bytes=10-12", 206, "bytes 10-12/1000", bytes.substr(10, 3)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=500-100", 416, "bytes */1000", ""},
        {"bytes=0-1,5-9", 416, "bytes */1000", ""},
    };
    for (const Case& c : cases) {
        StreamResponse r = request("GET", "/" + token, c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        auto h = header_map(r.headers);
        EXPECT_EQ(h["Content-Range"], c.content_range) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        // Content-Length is the length of the slice, not of the file: "bytes=10-12" gives 12 - 10
        // + 1 = 3. Content-Range is expected as the last header.
        if (c.status == 206) {
            EXPECT_EQ(h["Content-Length"], std::to_string(c.body.size())) << c.range;
            EXPECT_EQ(h["Content-Type"], "image/png");
            EXPECT_EQ(r.headers.back().first, "Content-Range");
        } else {
            // A range that can't be served still reports the file size in Content-Range, so this
            // answer is not the four-header kBare list.
            EXPECT_EQ(r.headers.size(), 3u);
        }
    }
    StreamResponse head = request("HEAD", "/" + token, "bytes=0-9");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(header_map(head.headers)["Content-Length"], "10");
    EXPECT_TRUE(head.body.empty());
    // A Range value with a byte outside visible ASCII is refused with the bare headers.
    StreamResponse bad = request("GET", "/" + token, "bytes=0-\x01");
    EXPECT_EQ(bad.status, 416);
    EXPECT_EQ(bad.headers, kBare);
}

// An empty file has no byte 0, so even the open range "0-" fails, with a size of 0 in
// Content-Range. Without a Range header the same file is served normally.
TEST_F(StreamFixture, AnEmptyFileAcceptsNoRange) {
    std::string token = token_for(env.work() / "empty.gif", "");
    StreamResponse r = request("GET", "/" + token, "bytes=0-");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(header_map(r.headers)["Content-Range"], "bytes */0");
    EXPECT_EQ(request("GET", "/" + token).status, 200);
}

TEST_F(StreamFixture, RefusalsInOrder) {
    // Once slashes and blanks are trimmed nothing is left to look up, which is a bad request and
    // not an unknown token.
    EXPECT_EQ(request("GET", "/").status, 400);
    EXPECT_EQ(request("GET", "/ \t ").status, 400);
    // This has the shape of a real token but was never issued.
    EXPECT_EQ(request("GET", "/stream-00000000000000000000000000000000").status, 403);

    std::string old_token = token_for(env.work() / "a.docx", "PK");
    // A second token for the same path replaces the first, so the old one is now unknown.
    std::string new_token = issue_stream_token(broker, (env.work() / "a.docx").string()).value();
    EXPECT_EQ(request("GET", "/" + old_token).status, 403);
    StreamResponse ok = request("GET", "/" + new_token);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(header_map(ok.headers)["Content-Type"],
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

    // A token for a text file (only binary formats are streamed).
    std::string md = token_for(env.work() / "notes.md", "# hi");
    EXPECT_EQ(request("GET", "/" + md).status, 415);

    std::string gone = token_for(env.work() / "gone.jpg", "jpg");
    // The token and the grant outlive the file, so the lookup succeeds and the failure comes from
    // the disk: 404, not 403.
    fs::remove(env.work() / "gone.jpg");
    EXPECT_EQ(request("GET", "/" + gone).status, 404);
    EXPECT_EQ(request("GET", "/" + gone).headers, kBare);

    // The file replaced by a folder after the token was issued.
    std::string swapped = token_for(env.work() / "swap.png", "png");
    fs::remove(env.work() / "swap.png");
    fs::create_directory(env.work() / "swap.png");
    // A folder at the granted path gets the same status as a file over the size cap.
    EXPECT_EQ(request("GET", "/" + swapped).status, 413);

    std::string revoked = token_for(env.work() / "r.webp", "webp");
    // Revoking drops the path's stream tokens too, so the request is refused though the file is
    // still there.
    ASSERT_TRUE(revoke_path(broker, (env.work() / "r.webp").string()));
    EXPECT_EQ(request("GET", "/" + revoked).status, 403);
}

// The cap depends on the kind of file: 50 * 1024 * 1024 = 52,428,800 bytes for the PNG and 150 *
// 1024 * 1024 = 157,286,400 for the PDF. A file of exactly that size passes, one byte more gets
// 413. The files grow after their tokens are issued, so the size has to be checked per request.
// HEAD keeps these large bodies out of the answers.
TEST_F(StreamFixture, CapsAreInclusive) {
    fs::path img = env.work() / "big.png";
    std::string token = token_for(img, "");
    fs::resize_file(img, 52'428'801);
    EXPECT_EQ(request("HEAD", "/" + token).status, 413);
    fs::resize_file(img, 52'428'800);
    EXPECT_EQ(request("HEAD", "/" + token).status, 200);

    fs::path pdf = env.work() / "big.pdf";
    std::string pdf_token = token_for(pdf, "");
    fs::resize_file(pdf, 157'286'400);
    EXPECT_EQ(request("HEAD", "/" + pdf_token).status, 200);
    fs::resize_file(pdf, 157'286'401);
    EXPECT_EQ(request("HEAD", "/" + pdf_token).status, 413);
}

TEST_F(StreamFixture, ReaderBodiesAnswerWhatTheyActuallyRead) {
    fs::path p = env.work() / "shrinks.pdf";
    std::string token = token_for(p, std::string(100, 'a'));
    // Both plans are made while the file has 100 bytes; the readers run only after it has been
    // cut.
    StreamPlan whole = serve_stream_request({"GET", "/" + token, std::nullopt, std::nullopt, std::nullopt}, broker);
    StreamPlan range = serve_stream_request({"GET", "/" + token, "bytes=50-99", std::nullopt, std::nullopt}, broker);
    ASSERT_EQ(whole.body, StreamBody::whole_file);
    ASSERT_EQ(range.body, StreamBody::file_range);
    fs::resize_file(p, 60);
    // The length header must follow the 60 bytes really read, not the 100 seen when the plan was
    // made.
    StreamResponse w = stream_whole_file(whole);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body.size(), 60u);
    EXPECT_EQ(header_map(w.headers)["Content-Length"], "60");
    // The range now runs past the end of the file.
    EXPECT_EQ(stream_file_range(range).status, 404);
    fs::remove(p);
    EXPECT_EQ(stream_whole_file(whole).status, 404);
}

TEST_F(StreamFixture, OnlyTheAppsOwnPageAndFramesGetTheBytes) {
    const std::string token = token_for(env.work() / "doc.pdf", "%PDF-1.7");
    struct Case {
        std::optional<std::string> origin;
        std::optional<std::string> referer;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 200},
        {"quillet://app", "quillet://app/index.html", 200},
        {"null", std::nullopt, 200},                                  // a sandboxed document frame
        {std::nullopt, "quillet://app/index.html", 200},              // an image of the app page
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/a.html", 403}, // a live web page's fetch
        {"https://example.test", std::nullopt, 403},
        {std::nullopt, "HTTP://127.0.0.1:8000/", 403},                // a live page's image
        {std::nullopt, "https://example.test/page", 403},
        {"file://", std::nullopt, 403},
        {"quillet://app.evil", std::nullopt, 403},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
            StreamRequest req;
            req.method = method;
            req.uri_path = "/" + token;
            req.origin = c.origin;
            req.referer = c.referer;
            StreamResponse r = run_stream_plan(serve_stream_request(req, broker));
            // The origin check comes before the method: a foreign page gets 403 even for OPTIONS,
            // which otherwise answers 204.
            const int want = c.status == 403 ? 403 : std::string(method) == "OPTIONS" ? 204 : 200;
            EXPECT_EQ(r.status, want) << method << " " << c.origin.value_or("-") << " " << c.referer.value_or("-");
            if (want == 403) {
                EXPECT_TRUE(r.body.empty());
            }
        }
    }
}

} // namespace
} // namespace quillet
