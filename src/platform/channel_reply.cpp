/*
 * Carries the host channel's text across the script boundary: incoming calls are split into C++
 * strings, and answers are wrapped as JSON and turned into script values. Replies share one lazily
 * created context, held until it is released.
 */
#include "platform/channel_reply.h"

#include <glib.h>

#include "base/utf8.h"
#include "platform/main_thread.h"

namespace quillet::platform::channel_reply {

namespace {
JSCContext* g_replies = nullptr; // owned; main thread only
} // namespace

std::optional<CallText> call_text_of(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value))
        return std::nullopt;
    // Allocated by the engine's library, so it is copied and then released with g_free.
    char* raw = jsc_value_to_string(value);
    if (raw == nullptr)
        return std::nullopt;
    std::optional<CallText> out;
    const std::string_view text(raw);
    // Only the first newline splits: "open\na\nb" gives name "open" and arguments "a\nb".
    if (const auto nl = text.find('\n'); nl != std::string_view::npos)
        out.emplace(CallText{std::string(text.substr(0, nl)), std::string(text.substr(nl + 1))});
    g_free(raw);
    return out;
}

std::string reply_text(bool ok, std::string_view value_text) {
    // For true and "5" the text becomes {"ok":true,"value":5}; value_text goes in unquoted.
    std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
    text.append(value_text).append("}");
    return utf8_safe(std::move(text));
}

JSCContext* reply_context() {
    if (!on_main_thread())
        return nullptr;
    if (g_replies == nullptr)
        g_replies = jsc_context_new();
    return g_replies;
}

JSCValue* reply_value(bool ok, std::string_view value_text) {
    JSCContext* ctx = reply_context();
    if (ctx == nullptr)
        return nullptr;
    const std::string text = reply_text(ok, value_text);
    return jsc_value_new_string(ctx, text.c_str());
}

void release_reply_context() {
    // Clearing the pointer makes a second release do nothing.
    if (g_replies != nullptr && on_main_thread()) {
        g_object_unref(g_replies);
        g_replies = nullptr;
    }
}

} // namespace quillet::platform::channel_reply
