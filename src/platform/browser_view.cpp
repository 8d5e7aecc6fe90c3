#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_policy.h"
#include "platform/renderer.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;
using shell_detail::is_app_uri;

bool shell_detail::is_app_uri(const char* uri) {
    return uri != nullptr && is_on_origin(uri, kAppOrigin);
}

namespace {

constexpr guint kWebProcessMemoryLimitMb = 4096;

// ---- navigation policy -----------------------------------------------------------------------------

// Each view's gate of new windows, owned by the view (freed with it).
constexpr const char* kNewWindowGateKey = "quillet-new-window-gate";

NewWindowGate& new_window_gate(WebKitWebView* view) {
    auto* gate = static_cast<NewWindowGate*>(g_object_get_data(G_OBJECT(view), kNewWindowGateKey));
    return *gate;
}

// Seen before the page gets the press; the press goes on as it would.
gboolean on_user_press(GtkWidget* widget, GdkEvent*, gpointer) {
    note_user_input(new_window_gate(WEBKIT_WEB_VIEW(widget)));
    return FALSE;
}

// No page opens a window of its own: a web address becomes a tab of the workspace instead, and anything
// else opens nothing. At most one tab a press of the user's.
void open_in_tab_instead(WebKitWebView* view, WebKitNavigationAction* action) {
    if (!admit_new_window(new_window_gate(view), webkit_navigation_action_is_user_gesture(action) != FALSE))
        return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (auto url = new_window_open_url(uri != nullptr ? uri : ""))
        emit_event("quillet:open-url", *url);
}

// A script's `window.open` asks for a view of its own here, not through the policy decision.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    open_in_tab_instead(view, action);
    return nullptr;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // Frames may show web pages, stream documents and in-memory documents, but nothing navigates to
        // a local file (a dropped file would otherwise replace the app page). Top-frame navigations to
        // any other origin are cancelled as they start, in on_load_changed.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && g_ascii_strncasecmp(uri, "file:", 5) == 0) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link with a target.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        webkit_policy_decision_ignore(decision);
        open_in_tab_instead(view, webkit_navigation_policy_decision_get_navigation_action(nav));
        return TRUE;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The top frame never leaves the app origin: a response for the top frame from anywhere else is
        // refused before it commits, so the app page stays as it was.
        // And only the top frame is ever an app page: a document frame (a live web page, a sandboxed
        // page) that navigates itself to an app address would otherwise run same-origin with the app.
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const bool top = webkit_response_policy_decision_is_main_frame_main_resource(resp);
        const bool app =
            is_app_uri(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp)));
        if (top != app) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Last resort: should the top frame commit anything but an app page (about:blank, say), the app page is
// loaded again rather than leaving a foreign document with the window.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED && !is_app_uri(webkit_web_view_get_uri(view))) {
        const std::string home = std::string(kAppOrigin) + "/index.html";
        webkit_web_view_load_uri(view, home.c_str());
    }
}

// A refused or failed top-frame navigation elsewhere must not replace the app page with an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    return is_app_uri(uri) ? FALSE : TRUE;
}

// ---- the web-process extension ---------------------------------------------------------------------

// The extension's folder: web-extension/ beside the running executable (the build tree), else the
// installed folder, which is named relative to the installed executable wherever the install put it.
// Never the working folder or anything the environment names: the engine loads every module in the
// folder into the web process.
std::optional<std::string> web_extension_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const bool exe_known = !ec && exe.is_absolute();
    if (exe_known) {
        const std::filesystem::path beside = exe.parent_path() / "web-extension";
        if (std::filesystem::is_directory(beside, ec))
            return beside.string();
    }
    std::filesystem::path installed(QUILLET_WEB_EXTENSION_DIR);
    if (installed.is_relative()) {
        if (!exe_known)
            return std::nullopt;
        installed = (exe.parent_path() / installed).lexically_normal();
    }
    if (std::filesystem::is_directory(installed, ec))
        return installed.string();
    return std::nullopt;
}

// ---- automation ------------------------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    if (g_shell == nullptr || g_shell->windows.empty())
        return nullptr;
    return g_shell->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_shell->config.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 48);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

} // namespace

WebKitWebContext* shell_detail::create_web_context() {
    const char* profile = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
    WebKitWebsiteDataManager* data = nullptr;
    if (profile != nullptr && *profile != '\0') {
        const std::string base(profile);
        const std::string cache = base + "/cache";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new(nullptr);
    }
    // A page that allocates without end is ended at this size rather than when the system runs out of
    // memory; the app page then comes back with a notice (responsiveness.cpp). Real documents stay far
    // below it.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryLimitMb);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (auto folder = web_extension_folder())
        webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    return context;
}

void shell_detail::allow_automation(Shell& shell) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

WebKitWebView* shell_detail::create_browser_view(Shell& shell, WebKitUserContentManager* content) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", content,
                     "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The developer tools come with builds that ask for them (QUILLET_DEVTOOLS).
    webkit_settings_set_enable_developer_extras(settings, QUILLET_DEVTOOLS ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A software renderer gains nothing from the accelerated path and draws canvases far slower on it.
    if (renderer_kind() == RendererKind::software && !compositing_forced())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set_data_full(G_OBJECT(view), kNewWindowGateKey, new NewWindowGate{},
                           [](gpointer gate) { delete static_cast<NewWindowGate*>(gate); });
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_press), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_press), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "user-message-received", G_CALLBACK(shell_detail::on_page_message), nullptr);
    shell_detail::connect_context_menu(view);
    return view;
}

} // namespace quillet::platform
