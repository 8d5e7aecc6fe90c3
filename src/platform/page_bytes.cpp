// The host's side of the web-process extension: its asks for a token's bytes arrive as user messages
// of the app page's browser view and are answered with a descriptor (or an error) by the page-bytes
// hook; its uploads (a sealed memory file under an upload token) go to the upload hook, like a body
// posted to the upload scheme, and are answered once the host holds the bytes. Every ask is answered
// exactly once, whatever fails.

#include <memory>
#include <mutex>
#include <string>

#include <gio/gunixfdlist.h>

#include "platform/main_thread.h"
#include "platform/shell_internal.h"
#include "platform/web_extension/descriptor_read.h"

namespace quillet::platform {

using shell_detail::g_shell;

namespace {

void reply_error(WebKitUserMessage* message, const std::string& text) {
    WebKitUserMessage* reply =
        webkit_user_message_new(page_bytes::kErrorReply, g_variant_new("(s)", text.c_str()));
    webkit_user_message_send_reply(message, reply);
}

void reply_grant(WebKitUserMessage* message, page_bytes::Grant grant) {
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list takes a duplicate; the grant's own descriptor closes when `grant` goes.
    if (g_unix_fd_list_append(fds, grant.fd.get(), nullptr) < 0) {
        g_object_unref(fds);
        reply_error(message, "the host could not pass the descriptor on");
        return;
    }
    WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(
        page_bytes::kGrantReply, g_variant_new("(ttt)", grant.offset, grant.length, grant.total), fds);
    g_object_unref(fds);
    webkit_user_message_send_reply(message, reply);
}

// Answers an upload message through a responder callable from any thread; the reply goes out on the
// main thread. The first answer counts; dropping the responder unanswered answers an error.
SchemeResponder upload_reply_for(WebKitUserMessage* message) {
    struct Slot {
        WebKitUserMessage* message = nullptr; // owned reference
        std::once_flag once;
        void finish(SchemeResponse r) {
            std::call_once(once, [&] {
                post_to_main([message = message, r = std::move(r)] {
                    if (r.status >= 200 && r.status < 300)
                        webkit_user_message_send_reply(message,
                                                       webkit_user_message_new(page_bytes::kUploadedReply, nullptr));
                    else
                        reply_error(message, r.body.empty() ? "the upload failed" : r.body);
                    g_object_unref(message);
                });
            });
        }
        ~Slot() { finish(SchemeResponse{500, {}, {}}); }
    };
    auto slot = std::make_shared<Slot>();
    slot->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    return [slot](SchemeResponse r) { slot->finish(std::move(r)); };
}

void take_upload(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) || fds == nullptr ||
        g_unix_fd_list_get_length(fds) != 1) {
        reply_error(message, "malformed upload");
        return;
    }
    if (!g_shell->hooks.upload) {
        reply_error(message, "uploads are not taken now");
        return;
    }
    // The message owns its descriptors and closes them when it goes; the upload reads a duplicate.
    auto fd = std::make_shared<UniqueFd>(g_unix_fd_list_get(fds, 0, nullptr));
    if (!*fd) {
        reply_error(message, "the upload's descriptor never arrived");
        return;
    }
    const gchar* token = nullptr;
    g_variant_get(params, "(&s)", &token);
    UploadRequest upload;
    upload.token = token;
    upload.read_body = [fd] { return page_bytes::read_sealed(fd->get(), page_bytes::kUploadCap); };
    g_shell->hooks.upload(std::move(upload), upload_reply_for(message));
}

// A piece of an upload in pieces, handed on once it is proved sealed; one that is not fails its upload.
void take_piece(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")))
        return;
    const gchar* token = nullptr;
    guint64 offset = 0;
    g_variant_get(params, "(&st)", &token, &offset);
    // The message owns its descriptors and closes them when it goes; the piece is a duplicate.
    UniqueFd fd;
    if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1)
        fd.reset(g_unix_fd_list_get(fds, 0, nullptr));
    auto size = fd ? page_bytes::sealed_size(fd.get(), page_bytes::kUploadCap)
                   : std::expected<std::uint64_t, std::string>(std::unexpected(std::string("no descriptor")));
    if (!size) {
        if (g_shell->hooks.upload_end)
            g_shell->hooks.upload_end(token, 0, "a piece of the content could not be taken: " + size.error());
        return;
    }
    if (g_shell->hooks.upload_piece)
        g_shell->hooks.upload_piece(UploadPiece{token, offset, std::move(fd), *size});
}

void take_end(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(stb)")) ||
        !g_shell->hooks.upload_end)
        return;
    const gchar* token = nullptr;
    guint64 total = 0;
    gboolean whole = FALSE;
    g_variant_get(params, "(&stb)", &token, &total, &whole);
    g_shell->hooks.upload_end(token, total,
                              whole ? std::nullopt
                                    : std::optional<std::string>("the page gave the save up before its end"));
}

} // namespace

gboolean shell_detail::on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    const bool upload = g_strcmp0(name, page_bytes::kUploadMessage) == 0;
    const bool piece = g_strcmp0(name, page_bytes::kPieceMessage) == 0;
    const bool end = g_strcmp0(name, page_bytes::kEndMessage) == 0;
    if (!upload && !piece && !end && g_strcmp0(name, page_bytes::kReadMessage) != 0)
        return FALSE;
    Window* w = find_window_by_view(view);
    // Only the app's own page reads, as for the command channel.
    if (w == nullptr || !is_app_uri(webkit_web_view_get_uri(view))) {
        // Pieces and ends expect no answer; theirs would be dropped.
        if (!piece && !end)
            reply_error(message, "page bytes are only for the app's own page");
        return TRUE;
    }
    if (upload) {
        take_upload(message);
        return TRUE;
    }
    if (piece) {
        take_piece(message);
        return TRUE;
    }
    if (end) {
        take_end(message);
        return TRUE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(stt)"))) {
        reply_error(message, "malformed read");
        return TRUE;
    }
    const gchar* token = nullptr;
    guint64 offset = 0, length = 0;
    g_variant_get(params, "(&stt)", &token, &offset, &length);
    if (!g_shell->hooks.page_bytes) {
        reply_error(message, "the host reads no bytes for the page");
        return TRUE;
    }
    auto grant = g_shell->hooks.page_bytes(w->label, token, offset, length);
    if (!grant)
        reply_error(message, grant.error());
    else
        reply_grant(message, std::move(*grant));
    return TRUE;
}

} // namespace quillet::platform
