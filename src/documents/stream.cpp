/*
 * Answers requests for document bytes in two stages. serve_stream_request turns a request into a
 * StreamPlan: refusals, preflights and HEAD requests are answered in the plan itself, while a GET
 * that passes leaves its path, type, cap and range for later. run_stream_plan then carries the
 * plan out, opening the file by its path and reading it. The file may have changed between the
 * stages, so the readers check again what the metadata promised.
 */
#include "documents/stream.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "documents/encoding.h"
#include "documents/formats.h"
#include "files/path_broker.h"

namespace quillet {

namespace {

constexpr std::string_view kAllowOrigin = "*";
constexpr std::string_view kExposeHeaders = "Accept-Ranges, Content-Length, Content-Range";

void add(HttpHeaders& h, std::string_view name, std::string_view value) {
    h.emplace_back(std::string(name), std::string(value));
}

StreamResponse unsatisfiable_range(std::uint64_t size) {
    StreamResponse r;
    r.status = 416;
    add(r.headers, "Content-Range", "bytes */" + std::to_string(size));
    add(r.headers, "Access-Control-Allow-Origin", kAllowOrigin);
    add(r.headers, "Access-Control-Expose-Headers", kExposeHeaders);
    return r;
}

// Offsets are inclusive, hence the + 1: first 0 and last 99 of a 500-byte file give Content-Length
// 100 and "bytes 0-99/500".
StreamResponse partial_content(std::string_view content_type, ByteRange range, std::uint64_t size) {
    StreamResponse r = stream_content_response(206, content_type, range.last - range.first + 1);
    add(r.headers, "Content-Range",
        "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
            std::to_string(size));
    return r;
}

bool is_visible_ascii_or_tab(std::string_view s) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned they fail the second.
    for (char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

// Leaves `body` at none, which makes run_stream_plan hand `response` back without touching the
// file.
StreamPlan answer(StreamResponse r) {
    StreamPlan p;
    p.response = std::move(r);
    return p;
}

} // namespace

StreamResponse stream_status_response(int status) {
    StreamResponse r;
    r.status = status;
    add(r.headers, "Access-Control-Allow-Origin", kAllowOrigin);
    add(r.headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    add(r.headers, "Access-Control-Allow-Headers", "Range");
    add(r.headers, "Access-Control-Expose-Headers", kExposeHeaders);
    return r;
}

StreamResponse stream_content_response(int status, std::string_view content_type, std::uint64_t length) {
    StreamResponse r;
    r.status = status;
    add(r.headers, "Content-Type", content_type);
    add(r.headers, "Accept-Ranges", "bytes");
    add(r.headers, "Content-Length", std::to_string(length));
    add(r.headers, "Cache-Control", "no-store");
    add(r.headers, "Access-Control-Allow-Origin", kAllowOrigin);
    add(r.headers, "Access-Control-Expose-Headers", kExposeHeaders);
    return r;
}

bool stream_request_from_web(const StreamRequest& request) {
    if (request.origin && *request.origin != "null" && *request.origin != "quillet://app")
        return true;
    if (request.referer) {
        const std::string_view r = *request.referer;
        const auto scheme_is = [&](std::string_view scheme) {
            return r.size() > scheme.size() && r[scheme.size()] == ':' &&
                   std::equal(scheme.begin(), scheme.end(), r.begin(),
                              [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
        };
        if (scheme_is("http") || scheme_is("https"))
            return true;
    }
    return false;
}

StreamPlan serve_stream_request(const StreamRequest& request, PathBroker& broker) {
    // Before anything else, a preflight included: a web page learns nothing here, not even that the
    // scheme would answer it.
    if (stream_request_from_web(request))
        return answer(stream_status_response(403));
    if (request.method == "OPTIONS")
        return answer(stream_status_response(204));
    if (request.method != "GET" && request.method != "HEAD")
        return answer(stream_status_response(405));

    std::string_view token = request.uri_path;
    while (!token.empty() && token.front() == '/')
        token.remove_prefix(1);
    token = trim_unicode_whitespace(token);
    if (token.empty())
        return answer(stream_status_response(400));

    // Two layers: the outer holds an error when the broker's lock failed, the inner is empty when
    // the token is unknown. Both answer 403, so the client cannot tell them apart.
    auto found = lookup_stream_token(broker, token);
    if (!found || !*found)
        return answer(stream_status_response(403));
    StreamPlan plan;
    plan.path = std::move(**found);

    std::string format = format_for_path(plan.path.native());
    // The cap chosen here is used twice: against the metadata below and again in
    // stream_whole_file. An image without a MIME type falls through to the 415 answer.
    if (format == "pdf") {
        plan.content_type = "application/pdf";
        plan.cap = kStreamedPdfCap;
    } else if (format == "docx") {
        plan.content_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        plan.cap = kWordDocumentCap;
    } else if (auto mime = format == "image" ? image_mime_for_path(plan.path.native()) : std::nullopt) {
        plan.content_type = *mime;
        plan.cap = kImageDocumentCap;
    } else {
        return answer(stream_status_response(415));
    }

    struct stat st {};
    if (::stat(plan.path.c_str(), &st) != 0)
        return answer(stream_status_response(404));
    plan.size = static_cast<std::uint64_t>(st.st_size);
    // A file of exactly `cap` bytes passes. A path that has become a folder or a device since its
    // token was issued also ends here, with 413.
    if (!S_ISREG(st.st_mode) || plan.size > plan.cap)
        return answer(stream_status_response(413));

    const bool head = request.method == "HEAD";
    if (request.range) {
        if (!is_visible_ascii_or_tab(*request.range))
            return answer(stream_status_response(416));
        // Resolved against the size just read, so open-ended and suffix ranges become fixed
        // offsets that stream_file_range can use as they are.
        auto range = parse_range_header(*request.range, plan.size);
        if (!range)
            return answer(unsatisfiable_range(plan.size));
        if (head)
            return answer(partial_content(plan.content_type, *range, plan.size));
        plan.range = *range;
        plan.body = StreamBody::file_range;
        return plan;
    }
    if (head) {
        plan.response = stream_content_response(200, plan.content_type, plan.size);
        return plan;
    }
    plan.body = StreamBody::whole_file;
    return plan;
}

StreamResponse stream_whole_file(const StreamPlan& plan) {
    const int fd = open_regular_file(plan.path).fd;
    if (fd < 0)
        return stream_status_response(404);
    CappedRead read = read_capped(fd, plan.size, plan.cap);
    ::close(fd);
    if (read.error != 0)
        return stream_status_response(404);
    if (read.over_cap)
        return stream_status_response(413);
    const std::size_t got = read.bytes.size();
    StreamResponse r = stream_content_response(200, plan.content_type, got);
    r.body = std::move(read.bytes);
    return r;
}

StreamResponse stream_file_range(const StreamPlan& plan) {
    const int fd = open_regular_file(plan.path).fd;
    if (fd < 0)
        return stream_status_response(404);
    const std::uint64_t count = plan.range.last - plan.range.first + 1;
    std::string bytes;
    std::size_t got = 0;
    // The reads fill the buffer, so it is not cleared first.
    bytes.resize_and_overwrite(static_cast<std::size_t>(count), [&](char* buf, std::size_t len) {
        // pread may return fewer bytes than asked, so the loop goes on from `got`: with first 100
        // and 40 bytes read, the next read starts at offset 140. A result of 0 means the file now
        // ends earlier than planned.
        while (got < len) {
            ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(plan.range.first + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    });
    ::close(fd);
    // The 206 headers are built from the plan, so a short read cannot be sent under them.
    if (got != count)
        return stream_status_response(404);
    StreamResponse r = partial_content(plan.content_type, plan.range, plan.size);
    r.body = std::move(bytes);
    return r;
}

StreamResponse run_stream_plan(const StreamPlan& plan) {
    switch (plan.body) {
    case StreamBody::whole_file:
        return stream_whole_file(plan);
    case StreamBody::file_range:
        return stream_file_range(plan);
    case StreamBody::none:
        break;
    }
    return plan.response;
}

} // namespace quillet
