/*
 * Answers the web view's requests for the app's own scheme, for uploads and for the schemes the
 * host adds. App requests are looked up among embedded Brotli-compressed assets and finished
 * directly in the callback. Uploads and custom schemes go to host code instead, which gets a
 * responder it may keep and call later from another thread; the answer is then posted to the main
 * thread. Both paths end in the same function that builds the WebKit response. Registration ties
 * each scheme to its callback, while the upload hook and the content security policy are read from
 * the shared shell at the time of a request.
 */
#include <algorithm>
#include <cctype>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <brotli/decode.h>

#include "platform/assets.h"
#include "platform/main_thread.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;
using shell_detail::is_app_uri;

namespace {

// ---- the app scheme: the embedded front end -------------------------------------------------------

std::optional<std::string> decompress(const assets::Asset& a) {
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr)
        return std::nullopt;
    const uint8_t* next_in = a.data;
    size_t avail_in = a.size;
    // Starting from "needs more output" gets the loop going. The decoder has the whole input from
    // the first call, so a result asking for more input means truncated data: it ends the loop and
    // counts as a failure. An asset of 150,000 bytes comes out as 65,536, 65,536 and 18,928.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[65536];
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

// The match is exact, leading slash and letter case included. The result points into the asset
// table, so the caller must not free it.
const assets::Asset* find_asset(std::string_view path) {
    for (const auto& a : assets::all())
        if (a.path == path)
            return &a;
    return nullptr;
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& r, const char* content_type) {
    // The body is copied here, so r may go away as soon as this function returns, even if WebKit
    // reads the stream later.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // A Content-Type among the response's headers wins over the parameter, and the last one wins
    // if there are several. The pointer borrows from r.headers, which outlives its use here. With
    // neither given, no type is set.
    const char* type = content_type;
    for (const auto& [k, v] : r.headers) {
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
            type = v.c_str();
        soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    if (type != nullptr)
        webkit_uri_scheme_response_set_content_type(resp, type);
    webkit_uri_scheme_response_set_http_headers(resp, headers); // takes ownership of the headers
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers a request through a responder callable from any thread; the request is finished on the main
// thread. One shared slot: the first answer finishes the request; dropping it unanswered answers 500.
SchemeResponder responder_for(WebKitURISchemeRequest* request) {
    // The callback's caller owns the request, so a reference is taken to keep it until the answer.
    // The posted task gives it back after finishing.
    g_object_ref(request);
    struct Slot {
        WebKitURISchemeRequest* request;
        std::once_flag once;
        void finish(SchemeResponse r) {
            std::call_once(once, [&] {
                // The task takes its own copy of the request pointer and not the slot, because the
                // slot may be destroyed before the main thread gets to the task.
                post_to_main([request = request, r = std::move(r)] {
                    finish_request(request, r, nullptr);
                    g_object_unref(request);
                });
            });
        }
        // Runs when the last copy of the responder is gone. After a real answer the once flag is
        // spent and this 500 is ignored; otherwise it keeps the page from waiting forever.
        ~Slot() { finish(SchemeResponse{500, {}, {}}); }
    };
    auto slot = std::make_shared<Slot>();
    slot->request = request;
    return [slot](SchemeResponse r) { slot->finish(std::move(r)); };
}

SchemeResponse plain_response(int status, std::string text) {
    return SchemeResponse{status,
                          {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                          std::move(text)};
}

// Answers an upload; only the app origin may read the answer.
SchemeResponder upload_responder(WebKitURISchemeRequest* request) {
    SchemeResponder respond = responder_for(request);
    return [respond](SchemeResponse r) {
        // The upload scheme is another origin than the app page, so without this header the page's
        // script could not read the result. The refusals below pass through here too, so the page
        // can read their status as well.
        r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
        r.headers.emplace_back("Vary", "Origin");
        respond(std::move(r));
    };
}

// An upload from the app's own page: a POST to "quillet-upload://app/<token>" whose Origin is the app
// origin (a document frame's opaque or remote origin is refused) and whose view shows an app page.
void serve_upload_request(WebKitURISchemeRequest* request, gpointer) {
    SchemeResponder respond = upload_responder(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path_text = webkit_uri_scheme_request_get_path(request);
    const std::string path = path_text != nullptr ? path_text : "";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The path includes its leading slash, so a size below 2 means an empty token: "/" is refused,
    // "/a" goes on. A null path became an empty string above and is refused here too.
    if (method == nullptr || std::string_view(method) != "POST" || uri == nullptr ||
        !std::string_view(uri).starts_with(std::string(kUploadScheme) + "://app/") || path.size() < 2) {
        respond(plain_response(405, "uploads are posted to quillet-upload://app/<token>"));
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Both tests are needed. A document frame lives inside the app page's view, so the view's
    // address alone would let it through; the Origin header tells the frame from the page.
    if (view == nullptr || !is_app_uri(webkit_web_view_get_uri(view)) || origin == nullptr ||
        std::string_view(origin) != kAppOrigin) {
        respond(plain_response(403, "uploads are taken only from the app's own page"));
        return;
    }
    if (g_shell == nullptr || !g_shell->hooks.upload) {
        respond(plain_response(503, "uploads are not taken now"));
        return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // The request hands over a reference to the body stream, and it is released when the last copy
    // of read_body is gone. A shared_ptr calls its deleter for a null pointer too, hence the test.
    std::shared_ptr<GInputStream> stream(body, [](GInputStream* s) {
        if (s != nullptr)
            g_object_unref(s);
    });
    UploadRequest upload;
    // Drops the leading slash: "/abc" gives the token "abc". The body is not read here; the read
    // blocks until data arrives, so the hook decides when, and on which thread, to call read_body.
    upload.token = path.substr(1);
    upload.read_body = [stream] { return shell_detail::read_upload_body(stream.get(), page_bytes::kUploadCap); };
    g_shell->hooks.upload(std::move(upload), std::move(respond));
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) == "POST") {
        responder_for(request)(plain_response(405, "method not allowed"));
        return;
    }
    const char* host_uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse r;
    const assets::Asset* asset = nullptr;
    // An address outside the app leaves asset null and so ends in the same 404 as an unknown path.
    if (is_app_uri(host_uri)) {
        if (path.empty() || path == "/")
            path = "/index.html";
        asset = find_asset(path);
    }
    std::optional<std::string> body;
    if (asset != nullptr)
        body = decompress(*asset);
    // Reached with no body for a foreign address, an unknown path or an asset that failed to
    // decompress. An asset that is merely empty still has a value and is served.
    if (!body) {
        r.status = 404;
        r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
        r.body = "not found";
        finish_request(request, r, "text/plain");
        return;
    }
    r.body = std::move(*body);
    r.headers.emplace_back("Content-Type", std::string(asset->mime));
    // "no-cache" allows a stored copy but asks for a check before it is used again. "nosniff"
    // holds the engine to the type given above, and "DENY" keeps these pages out of frames.
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    if (g_shell != nullptr && !g_shell->config.content_security_policy.empty())
        r.headers.emplace_back("Content-Security-Policy", g_shell->config.content_security_policy);
    finish_request(request, r, std::string(asset->mime).c_str());
}

// ---- custom schemes ------------------------------------------------------------------------------

// A custom scheme registered by the host: the handler answers through a responder that may be called
// from any thread; the request is finished on the main thread.
struct SchemeEntry {
    SchemeHandler handler;
};

void serve_custom_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (auto q = req.uri.find('?'); q != std::string::npos) {
        req.query = req.uri.substr(q + 1);
        if (auto h = req.query.find('#'); h != std::string::npos)
            req.query.resize(h);
    }
    if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, hs);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value)) {
            // Header names are case-insensitive, so they are stored in lower case and handlers
            // must look them up that way. If a name is repeated, the last value replaces the
            // earlier ones. The unsigned char matters because tolower is undefined for negative
            // values.
            std::string key(name);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            req.headers[key] = value;
        }
    }
    SchemeResponder responder = responder_for(request);
    // An exception must not travel up into WebKit's C callers. If the handler answered before it
    // threw, the slot drops this 500.
    try {
        entry->handler(req, responder);
    } catch (...) {
        responder(SchemeResponse{500, {}, {}});
    }
}

} // namespace

std::expected<std::string, std::string> shell_detail::read_upload_body(GInputStream* stream, std::uint64_t cap) {
    std::string out;
    // No stream means an empty body, which is a success and not an error.
    if (stream == nullptr)
        return out;
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
        // One byte past the cap is enough to know the body is too large; nothing more is taken in.
        const std::uint64_t room = cap + 1 - out.size();
        // With a cap of 10 the first read asks for 11 bytes: a body of 10 comes back short and is
        // returned, one of 11 fills the read and is refused. A further round starts only with at
        // most cap bytes held, so room does not fall below 1.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
        const std::size_t had = out.size();
        out.resize(had + want);
        gsize got = 0;
        GError* error = nullptr;
        const gboolean ok = g_input_stream_read_all(stream, out.data() + had, want, &got, nullptr, &error);
        // The string was grown so the stream could write straight into it; this cuts it back to
        // what arrived, before the size is judged.
        out.resize(had + got);
        if (!ok) {
            std::string text = error != nullptr ? error->message : "the body could not be read";
            g_clear_error(&error);
            return std::unexpected(std::move(text));
        }
        if (out.size() > cap)
            return std::unexpected("the body is larger than the " + std::to_string(cap) + " bytes an upload may carry");
        // The read returns less than asked only at the end of the stream. A body of exactly 1 MiB
        // under a larger cap therefore takes a second round, which gets 0 bytes and returns.
        if (got < want)
            return out;
    }
}

void shell_detail::register_schemes(Shell& shell) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_web_context_register_uri_scheme(shell.context, kAppScheme, serve_app_request, nullptr, nullptr);
    // Marked secure so that the engine does not treat its content as insecure, and CORS-enabled so
    // that cross-origin requests to it are possible, under the usual header checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_web_context_register_uri_scheme(shell.context, kUploadScheme, serve_upload_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kUploadScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kUploadScheme);
    for (auto& [name, handler] : shell.schemes) {
        // The entry holds its own copy of the handler and lives on the heap because requests come
        // long after this loop. The context owns it and deletes it through the callback passed
        // along.
        auto* entry = new SchemeEntry{handler};
        webkit_web_context_register_uri_scheme(shell.context, name.c_str(), serve_custom_request, entry,
                                               [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

} // namespace quillet::platform
