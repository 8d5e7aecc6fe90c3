#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "platform/channel_relay.h"
#include "platform/channel_reply.h"
#include "platform/main_thread.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;
using shell_detail::is_app_uri;

namespace {

const gchar* const kAppPagesOnly[] = {"quillet://app/*", nullptr};
constexpr std::size_t kShellArgsTextLimit = 64 * 1024;

// Answers the page; the value is made in the host's own context and handed over at once. Main thread.
void reply_to_page(WebKitScriptMessageReply* reply, bool ok, const std::string& value_text) {
    JSCValue* v = channel_reply::reply_value(ok, value_text);
    if (v == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "the host could not answer");
        return;
    }
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

bool service_allowed(const Window& w, const std::string& service) {
    const auto& table = g_shell->config.permissions.services_by_window;
    auto it = table.find(w.label);
    if (it == table.end())
        return false;
    return std::find(it->second.begin(), it->second.end(), service) != it->second.end();
}

// Shell services the page calls directly, named "shell:<service>": each window may call only those its
// label is granted. Answers true when `name` is one of them (and `r` has been answered).
bool handle_shell_call(Window& w, const std::string& name, const nlohmann::json& args, const Responder& r) {
    static const std::string prefix = "shell:";
    if (!name.starts_with(prefix))
        return false;
    const std::string service = name.substr(prefix.size());
    if (!service_allowed(w, service)) {
        r.reject("shell service " + service + " is not allowed for window " + w.label);
        return true;
    }
    shell_detail::run_window_service(w, service, args, r);
    return true;
}

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
    Window* w = shell_detail::find_window_by_content(manager);
    // Only the app's own page may talk to the host, whatever reached the handler.
    if (w == nullptr || !is_app_uri(webkit_web_view_get_uri(w->view))) {
        reply_to_page(reply, false,
                      Responder::to_text(nlohmann::json("the host channel is only open to the app's own page")));
        return TRUE;
    }
    // The call's text is copied out here; nothing of the message's value or its context is kept.
    auto parts = channel_reply::call_text_of(value);
    if (!parts) {
        reply_to_page(reply, false, Responder::to_text(nlohmann::json("malformed host call")));
        return TRUE;
    }
    auto& [name, args] = *parts;
    IpcCall call;
    call.window_label = w->label;
    call.window = w->id;
    call.name = std::move(name);
    call.args_text = std::make_shared<const std::string>(std::move(args));

    // The reply object is the engine's and may be answered later, from the main thread; it is the one
    // thing of the message the host holds on to.
    webkit_script_message_reply_ref(reply);
    Responder responder([reply](bool ok, std::string v) {
        // The responder delivers on the main thread; should that ever fail, the reply is still
        // touched only there.
        auto send = [reply, ok, v = std::move(v)] {
            reply_to_page(reply, ok, v);
            webkit_script_message_reply_unref(reply);
        };
        if (on_main_thread())
            send();
        else
            post_to_main(std::move(send));
    });
    try {
        if (call.name.starts_with("shell:")) {
            // The window services take small arguments, decoded here on the main thread: a longer text
            // is refused by its length.
            if (call.args_text && call.args_text->size() > kShellArgsTextLimit) {
                responder.reject("the arguments of " + utf8_cut(call.name, kEchoedTextLimit) + " are too large");
                return TRUE;
            }
            decode_call_args(call);
            if (handle_shell_call(*w, call.name, call.args, responder))
                return TRUE;
        }
        const bool handled = g_shell->hooks.dispatch && g_shell->hooks.dispatch(call, responder);
        if (!handled)
            responder.reject("Command " + utf8_cut(call.name, kEchoedTextLimit) + " not found");
    } catch (const std::exception& e) {
        responder.reject(std::string(e.what()));
    } catch (...) {
        responder.reject("command failed");
    }
    return TRUE;
}

} // namespace

WebKitUserContentManager* shell_detail::create_channel() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        channel_relay::kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, channel_relay::kWorld, kAppPagesOnly, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_relay::kHandler,
                                                                           channel_relay::kWorld);
    g_signal_connect(content, "script-message-with-reply-received::quillet", G_CALLBACK(on_script_message),
                     nullptr);
    return content;
}

namespace {

// Sends the event to every app page, or only to the page of `only` when it is set.
void emit_to_pages(const std::string& name, const nlohmann::json& payload, std::optional<WindowId> only) {
    const nlohmann::json call =
        nlohmann::json::array({name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    const std::string args = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    post_to_main([args, only] {
        if (g_shell == nullptr)
            return;
        const std::string script = "window.__quilletEmit && window.__quilletEmit(..." + args + ");";
        for (auto& w : g_shell->windows) {
            if ((only && w->id != *only) || !is_app_uri(webkit_web_view_get_uri(w->view)))
                continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                                channel_relay::kWorld, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

} // namespace

void emit_event(const std::string& name, const nlohmann::json& payload) {
    emit_to_pages(name, payload, std::nullopt);
}

void emit_event_to(WindowId window, const std::string& name, const nlohmann::json& payload) {
    emit_to_pages(name, payload, window);
}

} // namespace quillet::platform
