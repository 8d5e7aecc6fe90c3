// The web-process extension: the one piece of the host that runs inside the web process. It gives the
// app page's main frame (and no other frame) `window.quilletBytes.read`, which asks the host for a
// token's bytes and reads the descriptor the host answers with straight into a typed array the engine
// allocated, so a document's bytes reach the page without ever becoming JSON text;
// `window.quilletBytes.readText`, which makes a staged text (a sealed memory file of the host's, never
// the user's own file) a JS string straight from its mapped memory; and
// `window.quilletBytes.upload`, which hands the host a typed array's bytes for a command (a save's
// content) as a sealed memory file under an upload token; and `uploadPiece` and `endUpload`, which
// hand such content over a piece at a time while the command that takes it already runs.
//
// It hands the same frame `window.quilletChannel.post`, the host channel's own post function from the
// relay's script world (see channel_relay.h), so that a call reaches the host with no DOM event in
// between: the function stays the relay world's, and no frame but the app page's main frame gets it.
//
// It also tells the host, with every right-click menu, the address of the document the menu was asked
// in, which only the web process knows.
//
// Further web-process duties belong here as well, each as its own handler connected in
// `webkit_web_extension_initialize`.
//
// Everything here runs on the web process's main thread; every callback is a C callback and throws
// nothing.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <webkit2/webkit-web-extension.h>

#include "base/unique_fd.h"
#include "platform/channel_relay.h"
#include "platform/web_extension/descriptor_read.h"
#include "platform/web_extension/protocol.h"

namespace {

using namespace quillet;
using namespace quillet::page_bytes;
namespace channel_relay = quillet::platform::channel_relay;

WebKitWebExtension* g_extension = nullptr;

bool is_app_uri(const char* uri) {
    if (uri == nullptr)
        return false;
    const std::string_view u(uri);
    const std::string_view origin(kAppOrigin);
    return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

// A granted binary document's descriptor, kept for kLeaseMs (see protocol.h).
struct Lease {
    UniqueFd fd;
    std::uint64_t total = 0;
    guint timer = 0;
};
// By page id, then token. Owned here; each lease's timer removes it.
std::map<std::pair<guint64, std::string>, std::unique_ptr<Lease>> g_leases;

gboolean end_lease(gpointer key_ptr) {
    auto* key = static_cast<std::pair<guint64, std::string>*>(key_ptr);
    g_leases.erase(*key);
    return G_SOURCE_REMOVE;
}

void delete_key(gpointer key_ptr) {
    delete static_cast<std::pair<guint64, std::string>*>(key_ptr);
}

void keep_lease(guint64 page_id, const std::string& token, int fd, std::uint64_t total) {
    if (!token.starts_with(kLeasedPrefix))
        return;
    auto lease = std::make_unique<Lease>();
    lease->fd.reset(::dup(fd));
    if (!lease->fd)
        return;
    lease->total = total;
    auto key = std::make_pair(page_id, token);
    if (auto old = g_leases.find(key); old != g_leases.end())
        g_source_remove(old->second->timer);
    lease->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kLeaseMs, end_lease,
                                      new std::pair<guint64, std::string>(key), delete_key);
    g_leases.insert_or_assign(std::move(key), std::move(lease));
}

// One read or upload the page asked for, from the ask until its callback has run.
struct PendingRead {
    guint64 page_id = 0;
    std::string token;
    JSCContext* context = nullptr; // owned reference
    JSCValue* callback = nullptr;  // owned reference
    JSCValue* target = nullptr;    // owned reference, or null for a fresh array
    bool as_text = false;          // a whole staged text, answered as a string
};

void free_pending(PendingRead* p) {
    g_clear_object(&p->target);
    g_clear_object(&p->callback);
    g_clear_object(&p->context);
    delete p;
}

// Calls the page's callback once: (error) or (null, bytes-or-count, total).
void answer(PendingRead* p, const std::string* error, JSCValue* result, std::uint64_t total) {
    if (jsc_value_is_function(p->callback)) {
        JSCValue* first = error != nullptr ? jsc_value_new_string(p->context, error->c_str())
                                           : jsc_value_new_null(p->context);
        JSCValue* second =
            result != nullptr ? JSC_VALUE(g_object_ref(result)) : jsc_value_new_undefined(p->context);
        JSCValue* third = jsc_value_new_number(p->context, static_cast<double>(total));
        JSCValue* ret = jsc_value_function_call(p->callback, JSC_TYPE_VALUE, first, JSC_TYPE_VALUE, second,
                                                JSC_TYPE_VALUE, third, G_TYPE_NONE);
        g_clear_object(&ret);
        g_object_unref(third);
        g_object_unref(second);
        g_object_unref(first);
        // An exception thrown by the page's callback is the page's own; it does not reach the host.
        jsc_context_clear_exception(p->context);
    }
    free_pending(p);
}

void fail(PendingRead* p, const std::string& error) {
    answer(p, &error, nullptr, 0);
}

// A read-only mapping of a whole memory file, unmapped when the bytes that wrap it go.
struct Mapping {
    void* data = nullptr;
    std::size_t length = 0;
};

void unmap(gpointer mapping_ptr) {
    auto* m = static_cast<Mapping*>(mapping_ptr);
    ::munmap(m->data, m->length);
    delete m;
}

// Makes a staged text a string. Only a memory file sealed against every change is mapped: nothing can
// cut it under the mapping, so reading it can never fault. The engine decodes the UTF-8 straight from
// the mapping, so the bytes take no page memory of their own.
void read_text_granted(PendingRead* p, int fd, std::uint64_t offset, std::uint64_t length,
                       std::uint64_t total) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    struct stat st {};
    if (seals < 0 || (seals & kContentSeals) != kContentSeals || ::fstat(fd, &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) != total)
        return fail(p, "only a staged text can be read as text");
    if (offset != 0 || length != total)
        return fail(p, "a text is read whole");
    if (length == 0) {
        JSCValue* empty = jsc_value_new_string(p->context, "");
        answer(p, nullptr, empty, total);
        g_object_unref(empty);
        return;
    }
    auto* mapping = new Mapping{nullptr, static_cast<std::size_t>(length)};
    mapping->data = ::mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapping->data == MAP_FAILED) {
        const std::string text = std::string("the text could not be mapped: ") + std::strerror(errno);
        delete mapping;
        return fail(p, text);
    }
    GBytes* bytes = g_bytes_new_with_free_func(mapping->data, mapping->length, unmap, mapping);
    JSCValue* text = jsc_value_new_string_from_bytes(p->context, bytes);
    g_bytes_unref(bytes);
    // Text that is not UTF-8 makes no string; the host stages only UTF-8, so this is a fault.
    JSCValue* chars = text != nullptr ? jsc_value_object_get_property(text, "length") : nullptr;
    const bool made = chars != nullptr && jsc_value_is_number(chars) && jsc_value_to_double(chars) > 0;
    g_clear_object(&chars);
    jsc_context_clear_exception(p->context);
    if (!made) {
        g_clear_object(&text);
        return fail(p, "the staged text is not UTF-8");
    }
    answer(p, nullptr, text, total);
    g_object_unref(text);
}

// Reads the granted range into the target the page gave, or into a fresh typed array.
void read_granted(PendingRead* p, int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
    if (auto ok = check_regular(fd); !ok)
        return fail(p, ok.error());
    if (p->as_text)
        return read_text_granted(p, fd, offset, length, total);
    if (length > kReadCap)
        return fail(p, "the host granted more bytes than one read may carry");
    JSCValue* array = nullptr;
    if (p->target != nullptr) {
        array = JSC_VALUE(g_object_ref(p->target));
    } else {
        array = jsc_value_new_typed_array(p->context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(length));
        if (array == nullptr || !jsc_value_is_typed_array(array)) {
            g_clear_object(&array);
            jsc_context_clear_exception(p->context);
            return fail(p, "the page could not allocate " + std::to_string(length) + " bytes");
        }
    }
    gsize available = 0;
    auto* data = static_cast<std::byte*>(jsc_value_typed_array_get_data(array, &available));
    if (available < length || (data == nullptr && length > 0)) {
        g_object_unref(array);
        return fail(p, "the buffer holds fewer bytes than the read");
    }
    auto read = pread_exact(fd, offset, std::span<std::byte>(data, static_cast<std::size_t>(length)));
    if (!read) {
        g_object_unref(array);
        return fail(p, read.error());
    }
    if (p->target != nullptr) {
        g_object_unref(array);
        JSCValue* count = jsc_value_new_number(p->context, static_cast<double>(length));
        answer(p, nullptr, count, total);
        g_object_unref(count);
        return;
    }
    answer(p, nullptr, array, total);
    g_object_unref(array);
}

void on_host_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        const std::string text = std::string("the host did not answer the read: ") +
                                 (error != nullptr ? error->message : "no reply");
        g_clear_error(&error);
        return fail(p, text);
    }
    // The reply owns its descriptors and closes them when it goes; what is read is a duplicate.
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    UniqueFd fd;
    if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1)
        fd.reset(g_unix_fd_list_get(fds, 0, nullptr));
    const std::string_view name = webkit_user_message_get_name(reply);
    GVariant* params = webkit_user_message_get_parameters(reply);
    std::string problem;
    guint64 offset = 0, length = 0, total = 0;
    if (name == kErrorReply && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        problem = text;
    } else if (name != kGrantReply || params == nullptr ||
               !g_variant_is_of_type(params, G_VARIANT_TYPE("(ttt)"))) {
        problem = "the host answered the read with something else";
    } else if (!fd) {
        problem = "the host's descriptor never arrived";
    } else {
        g_variant_get(params, "(ttt)", &offset, &length, &total);
    }
    g_object_unref(reply);
    if (!problem.empty())
        return fail(p, problem);
    keep_lease(p->page_id, p->token, fd.get(), total);
    read_granted(p, fd.get(), offset, length, total);
}

// Sends the page's ask to the host, or answers at once from a binary document's lease.
void ask_host(PendingRead* p, guint64 first, guint64 count) {
    // A binary document granted a moment ago is read at once from the descriptor the host sent.
    if (auto lease = g_leases.find({p->page_id, p->token}); lease != g_leases.end()) {
        auto range = cut_read(lease->second->total, first, count);
        if (!range)
            return fail(p, range.error());
        return read_granted(p, lease->second->fd.get(), range->offset, range->length, lease->second->total);
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, p->page_id);
    if (page == nullptr)
        return fail(p, "the page is gone");
    WebKitUserMessage* message =
        webkit_user_message_new(kReadMessage, g_variant_new("(stt)", p->token.c_str(), first, count));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_host_reply, p);
}

// A pending ask of the page's, with its callback and token; null (after throwing) without a callback.
PendingRead* begin_ask(const char* token, JSCValue* callback, gpointer page_id_ptr, const char* what) {
    JSCContext* context = jsc_context_get_current();
    if (!jsc_value_is_function(callback)) {
        jsc_context_throw(context, (std::string(what) + " needs a callback").c_str());
        return nullptr;
    }
    auto* p = new PendingRead;
    p->page_id = GPOINTER_TO_SIZE(page_id_ptr);
    p->context = JSC_CONTEXT(g_object_ref(context));
    p->callback = JSC_VALUE(g_object_ref(callback));
    p->token = token != nullptr ? token : "";
    return p;
}

// window.quilletBytes.read(token, offset, length, callback, target?)
void js_read(const char* token, double offset, double length, JSCValue* callback, JSCValue* target,
             gpointer page_id_ptr) {
    PendingRead* p = begin_ask(token, callback, page_id_ptr, "read");
    if (p == nullptr)
        return;
    if (target != nullptr && jsc_value_is_typed_array(target))
        p->target = JSC_VALUE(g_object_ref(target));
    else if (target != nullptr && !jsc_value_is_undefined(target) && !jsc_value_is_null(target))
        return fail(p, "the target of a read must be a typed array");
    const bool whole = !(length >= 0) || length >= 18446744073709551615.0;
    if (!(offset >= 0) || offset > 9007199254740991.0 || (!whole && length > 9007199254740991.0))
        return fail(p, "the range of a read must be whole non-negative numbers");
    ask_host(p, static_cast<guint64>(offset), whole ? kToTheEnd : static_cast<guint64>(length));
}

// window.quilletBytes.readText(token, callback): a staged text whole, as (null, string, byte length).
void js_read_text(const char* token, JSCValue* callback, gpointer page_id_ptr) {
    PendingRead* p = begin_ask(token, callback, page_id_ptr, "readText");
    if (p == nullptr)
        return;
    p->as_text = true;
    ask_host(p, 0, kToTheEnd);
}

void on_upload_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        const std::string text = std::string("the host did not answer the upload: ") +
                                 (error != nullptr ? error->message : "no reply");
        g_clear_error(&error);
        return fail(p, text);
    }
    const std::string_view name = webkit_user_message_get_name(reply);
    GVariant* params = webkit_user_message_get_parameters(reply);
    std::string problem;
    if (name == kErrorReply && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        problem = text;
    } else if (name != kUploadedReply) {
        problem = "the host answered the upload with something else";
    }
    g_object_unref(reply);
    if (!problem.empty())
        return fail(p, problem);
    answer(p, nullptr, nullptr, 0);
}

// window.quilletBytes.upload(token, bytes, callback): `bytes` a Uint8Array; the callback gets (error),
// or (null) once the host holds the bytes under the token.
void js_upload(const char* token, JSCValue* bytes, JSCValue* callback, gpointer page_id_ptr) {
    PendingRead* p = begin_ask(token, callback, page_id_ptr, "upload");
    if (p == nullptr)
        return;
    // Only bytes: the engine's own conversion of a string to UTF-8 for this was seen to hand back
    // more bytes than it wrote for some strings, so text comes encoded by the page.
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
        return fail(p, "the bytes of an upload must be a Uint8Array");
    gsize count = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &count));
    if (count > kUploadCap)
        return fail(p, "one upload may carry at most " + std::to_string(kUploadCap) + " bytes");
    auto sealed = sealed_copy(count > 0 ? std::string_view(data, count) : std::string_view());
    if (!sealed)
        return fail(p, sealed.error());
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, p->page_id);
    if (page == nullptr)
        return fail(p, "the page is gone");
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list holds a duplicate; this process's own descriptor closes when `sealed` goes.
    if (g_unix_fd_list_append(fds, sealed->get(), nullptr) < 0) {
        g_object_unref(fds);
        return fail(p, "the bytes could not be passed on");
    }
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(kUploadMessage, g_variant_new("(s)", p->token.c_str()), fds);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_upload_reply, p);
}

// window.quilletBytes.uploadPiece(token, offset, bytes): hands the host a copy of `bytes` (a Uint8Array)
// as the piece that starts at `offset` of an upload in pieces, and returns at once, so the page goes on
// making the next piece while the host writes this one. Throws when it cannot be handed over; the
// host's answer to the command that takes the upload says how the whole went.
void js_upload_piece(const char* token, double offset, JSCValue* bytes, gpointer page_id_ptr) {
    JSCContext* context = jsc_context_get_current();
    auto refuse = [&](const std::string& why) { jsc_context_throw(context, why.c_str()); };
    if (!(offset >= 0) || offset > 9007199254740991.0)
        return refuse("a piece's offset must be a whole non-negative number");
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
        return refuse("the bytes of an upload must be a Uint8Array");
    gsize count = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &count));
    if (count > kUploadCap)
        return refuse("one upload may carry at most " + std::to_string(kUploadCap) + " bytes");
    auto sealed = sealed_copy(count > 0 ? std::string_view(data, count) : std::string_view());
    if (!sealed)
        return refuse(sealed.error());
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id_ptr));
    if (page == nullptr)
        return refuse("the page is gone");
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list holds a duplicate; this process's own descriptor closes when `sealed` goes.
    if (g_unix_fd_list_append(fds, sealed->get(), nullptr) < 0) {
        g_object_unref(fds);
        return refuse("the bytes could not be passed on");
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kPieceMessage, g_variant_new("(st)", token != nullptr ? token : "", static_cast<guint64>(offset)),
        fds);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// window.quilletBytes.endUpload(token, total, whole): the pieces of an upload are all handed over, `total`
// bytes in all; or, with `whole` false, the page gives the upload up (the save leaves its file alone).
void js_end_upload(const char* token, double total, gboolean whole, gpointer page_id_ptr) {
    JSCContext* context = jsc_context_get_current();
    if (!(total >= 0) || total > 9007199254740991.0) {
        jsc_context_throw(context, "an upload's total must be a whole non-negative number");
        return;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id_ptr));
    if (page == nullptr) {
        jsc_context_throw(context, "the page is gone");
        return;
    }
    WebKitUserMessage* message =
        webkit_user_message_new(kEndMessage, g_variant_new("(stb)", token != nullptr ? token : "",
                                                           static_cast<guint64>(total), whole));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// window.quilletBytes.letGo(): a large part of the page was just dropped (a closed tab's viewer, its
// pages and text layers, its fonts), so the engine is asked to give back what it holds for it now, as
// it would under memory pressure. An idle page allocates nothing that would start a full collection,
// so without the word the closed document's objects stay until the page is busy again; and once they
// are collected, the engine's caches (the document's fonts, compiled code, freed heap pages) still keep
// most of the memory the document took. Neither the pressure handler's release nor a synchronous full
// collection is in the engine's public headers: both are looked up at run time, the release only in
// the engine version whose calling form was checked, and the public call, which only hints that a graph
// was dropped, is the fallback.
struct ReleaseCalls {
    void* (*pressure_handler)() = nullptr;                          // MemoryPressureHandler::singleton()
    void (*release)(void* handler, bool critical, bool synchronous) = nullptr; // ::releaseMemory(Critical, Synchronous)
    void (*collect)(JSContextRef) = nullptr;                        // JSSynchronousGarbageCollectForDebugging
};

const ReleaseCalls& release_calls() {
    static const ReleaseCalls calls = [] {
        ReleaseCalls c;
        if (jsc_get_major_version() == 2 && jsc_get_minor_version() == 50) {
            c.pressure_handler = reinterpret_cast<void* (*)()>(
                dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
            c.release = reinterpret_cast<void (*)(void*, bool, bool)>(
                dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
        }
        c.collect = reinterpret_cast<void (*)(JSContextRef)>(
            dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
        return c;
    }();
    return calls;
}

void js_let_go(gpointer page_id_ptr) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id_ptr));
    if (page == nullptr)
        return;
    const ReleaseCalls& calls = release_calls();
    if (calls.pressure_handler != nullptr && calls.release != nullptr) {
        // Critical and synchronous: caches emptied, compiled code dropped and collected at once.
        calls.release(calls.pressure_handler(), true, true);
        return;
    }
    // The engine's calls for this take the frame's script context in the old form.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context =
        webkit_frame_get_javascript_context_for_script_world(frame, webkit_script_world_get_default());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context == nullptr)
        return;
    if (calls.collect != nullptr)
        calls.collect(context);
    else
        JSGarbageCollect(context);
}

// ---- the channel's post -----------------------------------------------------------------------------

// The relay's script world: the one the host registers its message handler in.
WebKitScriptWorld* g_relay_world = nullptr;

// Made in the relay's world, where the handler is: a function that posts one text to the host and
// answers the engine's promise of the reply. Anything but a text is refused there, as the relay does.
constexpr const char* kPostSource = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  if (!handler) return undefined;
  return (text) => typeof text === "string" ? handler.postMessage(text) : Promise.reject(new Error("a call is one text"));
})())JS";

// Gives the page's world `quilletChannel.post`, when the relay's world has the handler.
void hand_over_post(WebKitFrame* frame, JSCContext* page_context) {
    JSCContext* relay = webkit_frame_get_js_context_for_script_world(frame, g_relay_world);
    JSCValue* post = jsc_context_evaluate(relay, kPostSource, -1);
    if (post != nullptr && jsc_value_is_function(post)) {
        JSCValue* channel = jsc_value_new_object(page_context, nullptr, nullptr);
        // Writable, as any page function is: the page's own scripts (a test's spy among them) may wrap it.
        jsc_value_object_define_property_data(
            channel, "post",
            static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE),
            post);
        JSCValue* global = jsc_context_get_global_object(page_context);
        jsc_value_object_define_property_data(global, "quilletChannel", JSC_VALUE_PROPERTY_ENUMERABLE,
                                              channel);
        g_object_unref(global);
        g_object_unref(channel);
    }
    jsc_context_clear_exception(relay);
    g_clear_object(&post);
    g_object_unref(relay);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // Only the app page's own main frame, in the page's own world: never an iframe, never another
    // origin that the top frame might show for a moment.
    if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame) ||
        !is_app_uri(webkit_frame_get_uri(frame)))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* read = jsc_value_new_function(
        context, "read", G_CALLBACK(js_read), GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
        G_TYPE_NONE, 5, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_DOUBLE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* read_text = jsc_value_new_function(context, "readText", G_CALLBACK(js_read_text),
                                                 GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                                 G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    JSCValue* upload = jsc_value_new_function(context, "upload", G_CALLBACK(js_upload),
                                              GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                              G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* upload_piece = jsc_value_new_function(
        context, "uploadPiece", G_CALLBACK(js_upload_piece), GSIZE_TO_POINTER(webkit_web_page_get_id(page)),
        nullptr, G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
    JSCValue* end_upload = jsc_value_new_function(
        context, "endUpload", G_CALLBACK(js_end_upload), GSIZE_TO_POINTER(webkit_web_page_get_id(page)),
        nullptr, G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_BOOLEAN);
    JSCValue* let_go = jsc_value_new_function(context, "letGo", G_CALLBACK(js_let_go),
                                              GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                              G_TYPE_NONE, 0);
    JSCValue* api = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(api, "read", JSC_VALUE_PROPERTY_ENUMERABLE, read);
    jsc_value_object_define_property_data(api, "readText", JSC_VALUE_PROPERTY_ENUMERABLE, read_text);
    jsc_value_object_define_property_data(api, "upload", JSC_VALUE_PROPERTY_ENUMERABLE, upload);
    jsc_value_object_define_property_data(api, "uploadPiece", JSC_VALUE_PROPERTY_ENUMERABLE, upload_piece);
    jsc_value_object_define_property_data(api, "endUpload", JSC_VALUE_PROPERTY_ENUMERABLE, end_upload);
    jsc_value_object_define_property_data(api, "letGo", JSC_VALUE_PROPERTY_ENUMERABLE, let_go);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "quilletBytes", JSC_VALUE_PROPERTY_ENUMERABLE, api);
    g_object_unref(global);
    hand_over_post(frame, context);
    g_object_unref(api);
    g_object_unref(end_upload);
    g_object_unref(upload_piece);
    g_object_unref(let_go);
    g_object_unref(upload);
    g_object_unref(read_text);
    g_object_unref(read);
    g_object_unref(context);
}

// ---- the right-click menu's frame -------------------------------------------------------------------

// Nodes are read in a world of the extension's own, where no page script can have replaced the getters
// that say which document a node belongs to.
WebKitScriptWorld* g_menu_world = nullptr;

// A string property of a JS object, or empty.
std::string string_property(JSCValue* object, const char* name) {
    std::string out;
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value != nullptr && jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        out = raw != nullptr ? raw : "";
        g_free(raw);
    }
    g_clear_object(&value);
    return out;
}

// The address of the document that holds the node under the pointer ("about:srcdoc" for a frame whose
// content the page supplied inline), handed to the host as the menu's user data. With no node, the
// menu carries none and the host leaves the frame's items alone.
gboolean on_context_menu(WebKitWebPage*, WebKitContextMenu* menu, WebKitWebHitTestResult* hit, gpointer) {
    JSCValue* node = webkit_web_hit_test_result_get_js_node(hit, g_menu_world);
    if (node == nullptr)
        return FALSE;
    JSCValue* owner = jsc_value_object_get_property(node, "ownerDocument");
    const bool is_document = owner == nullptr || jsc_value_is_null(owner) || jsc_value_is_undefined(owner);
    const std::string address = string_property(is_document ? node : owner, "URL");
    g_clear_object(&owner);
    JSCContext* context = jsc_value_get_context(node);
    jsc_context_clear_exception(context);
    g_object_unref(node);
    if (!address.empty())
        webkit_context_menu_set_user_data(menu, g_variant_new_string(address.c_str()));
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_menu_world = webkit_script_world_new_with_name("quillet-menu");
    // The same name as the host's relay world, so this is that world.
    g_relay_world = webkit_script_world_new_with_name(channel_relay::kWorld);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
