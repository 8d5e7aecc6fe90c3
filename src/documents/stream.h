#pragma once
// The "quillet-stream" scheme without the browser view: PDF, Word and image bytes reach the page only
// here, fetched by a "stream-" token. `serve_stream_request` checks a request and either answers it at
// once or says which bytes a reader thread must send; `stream_whole_file` and `stream_file_range` are
// those threads' bodies. The shell owns the threads and hands the answers to the browser view.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

struct PathBroker;

// Header names and values in the order they are sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct StreamResponse {
    int status = 500;
    HttpHeaders headers;
    std::string body;
};

// Both offsets inclusive; first <= last < size.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

struct StreamRequest {
    std::string method;               // "GET", "HEAD", "OPTIONS", ...
    std::string uri_path;             // the URI's path, without its query
    std::optional<std::string> range; // the Range header's value, when the request has one
    std::optional<std::string> origin;  // the Origin header's value, when the request has one
    std::optional<std::string> referer; // the Referer header's value, when the request has one
};

// Whether a request comes from a web page rather than the app's own page or its document frames: an
// Origin other than the app's or an opaque one ("null"), or a web page named as its referrer. A live
// web page shown in a tab must never read a document's bytes, whatever token it came by.
bool stream_request_from_web(const StreamRequest& request);

enum class StreamBody {
    none,       // `response` is the whole answer
    whole_file, // run `stream_whole_file` on a thread of its own
    file_range, // run `stream_file_range` on a thread of its own
};

// What the handler decided.
struct StreamPlan {
    StreamBody body = StreamBody::none;
    StreamResponse response; // the answer when `body` is none
    std::filesystem::path path;
    std::string content_type;
    std::uint64_t size = 0; // from the metadata the checks read
    std::uint64_t cap = 0;  // the format's size cap
    ByteRange range;        // for file_range
};

// A status with the CORS headers and no body.
StreamResponse stream_status_response(int status);
// The content header set for a body of `length` bytes.
StreamResponse stream_content_response(int status, std::string_view content_type, std::uint64_t length);

// The single byte range a Range header value asks for within a file of `size` bytes, or none when it
// is not one this scheme accepts (several ranges, other units, malformed, or past the end).
std::optional<ByteRange> parse_range_header(std::string_view value, std::uint64_t size);

// Checks a request in order (where it comes from, method, token, grant, format, file, size, range) and decides the answer.
// Holds the broker's stream-token lock only for the lookup. Never reads file contents.
StreamPlan serve_stream_request(const StreamRequest& request, PathBroker& broker);

// Reader-thread bodies. The whole-file answer announces exactly the bytes it read (a file that grew
// past its cap meanwhile answers 413); the range answer sends exactly the range, or 404.
StreamResponse stream_whole_file(const StreamPlan& plan);
StreamResponse stream_file_range(const StreamPlan& plan);

// The answer for a plan: at once for `none`, otherwise by reading (call it off the main thread).
StreamResponse run_stream_plan(const StreamPlan& plan);

} // namespace quillet
