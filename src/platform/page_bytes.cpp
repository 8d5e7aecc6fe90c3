// The host's side of the web-process extension: its asks for a token's bytes arrive as user messages
// of the app page's browser view and are answered with a descriptor (or an error) by the page-bytes
// hook. Every ask is answered exactly once, whatever fails.

#include <string>

#include <gio/gunixfdlist.h>

#include "platform/shell_internal.h"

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

} // namespace

gboolean shell_detail::on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_bytes::kReadMessage) != 0)
        return FALSE;
    Window* w = find_window_by_view(view);
    // Only the app's own page reads, as for the command channel.
    if (w == nullptr || !is_app_uri(webkit_web_view_get_uri(view))) {
        reply_error(message, "page bytes are only for the app's own page");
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
