#include "platform/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/assets.h"
#include "platform/main_thread.h"

namespace quillet::platform {

namespace {

// The relay that joins the page to the host. It runs in a script world of its own, injected only into
// the top frame of app-origin pages, so no document frame (sandboxed, srcdoc or remote) can see the
// message handler. The page reaches the relay by posting marked messages to its own window; the relay
// takes only messages whose source is that very window and whose origin is the app origin, which no
// other frame can forge.
constexpr const char* kRelayWorld = "quillet-ipc";
constexpr const char* kRelayScript = R"JS((() => {
  const origin = "quillet://app";
  if (window.top !== window || location.origin !== origin) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  if (!handler) return;
  const MARK = "quillet-ipc";
  const post = (msg) => window.postMessage(msg, origin);
  window.addEventListener("message", (e) => {
    if (e.source !== window || e.origin !== origin) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d[MARK] !== "call") return;
    const id = d.id;
    if (typeof id !== "number" || typeof d.cmd !== "string" || typeof d.args !== "string") return;
    let sent;
    try {
      sent = handler.postMessage(JSON.stringify({ cmd: d.cmd, args: d.args }));
    } catch (err) {
      post({ [MARK]: "reply", id, value: JSON.stringify({ ok: false, value: String(err) }) });
      return;
    }
    Promise.resolve(sent).then(
      (v) => post({ [MARK]: "reply", id, value: typeof v === "string" ? v : null }),
      (err) => post({ [MARK]: "reply", id,
                      value: JSON.stringify({ ok: false, value: String((err && err.message) || err) }) }));
  });
  window.__quilletEmit = (event, payload) => post({ [MARK]: "event", event, payload });
  const mark = () => document.documentElement && document.documentElement.setAttribute("data-ql-host", "");
  if (document.documentElement) mark();
  else document.addEventListener("readystatechange", mark, { once: true });
})();)JS";

const gchar* const kAppPagesOnly[] = {"quillet://app/*", nullptr};

struct Window {
    WindowId id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool intercept_close = false;
    // The last button press over the page, for starting a move or resize drag from the title bar.
    int press_button = 1;
    int press_x = 0, press_y = 0;
    guint32 press_time = GDK_CURRENT_TIME;
};

} // namespace

struct Shell {
    std::string app_id;
    std::vector<std::string> args;
    GApplication* app = nullptr;
    bool held = false;
    std::map<std::string, SchemeHandler> schemes;
    ShellHooks hooks;
    ShellConfig config;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::vector<std::unique_ptr<Window>> windows;
    WindowId next_window_id = 1;
};

namespace {

Shell* g_shell = nullptr; // the one shell of the process; owned by run()

Window* find_window(WindowId id) {
    if (g_shell == nullptr)
        return nullptr;
    for (auto& w : g_shell->windows)
        if (w->id == id)
            return w.get();
    return nullptr;
}

Window* find_window_by_view(WebKitWebView* view) {
    if (g_shell == nullptr)
        return nullptr;
    for (auto& w : g_shell->windows)
        if (w->view == view)
            return w.get();
    return nullptr;
}

bool is_app_uri(const char* uri) {
    if (uri == nullptr)
        return false;
    const std::string_view u(uri);
    const std::string_view origin(kAppOrigin);
    return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

// ---- the app scheme --------------------------------------------------------------------------------

std::optional<std::string> decompress(const assets::Asset& a) {
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr)
        return std::nullopt;
    const uint8_t* next_in = a.data;
    size_t avail_in = a.size;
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

const assets::Asset* find_asset(std::string_view path) {
    for (const auto& a : assets::all())
        if (a.path == path)
            return &a;
    return nullptr;
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& r, const char* content_type) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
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

void serve_app_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const char* host_uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse r;
    const assets::Asset* asset = nullptr;
    if (is_app_uri(host_uri)) {
        if (path.empty() || path == "/")
            path = "/index.html";
        asset = find_asset(path);
    }
    std::optional<std::string> body;
    if (asset != nullptr)
        body = decompress(*asset);
    if (!body) {
        r.status = 404;
        r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
        r.body = "not found";
        finish_request(request, r, "text/plain");
        return;
    }
    r.body = std::move(*body);
    r.headers.emplace_back("Content-Type", std::string(asset->mime));
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (g_shell != nullptr && !g_shell->config.content_security_policy.empty())
        r.headers.emplace_back("Content-Security-Policy", g_shell->config.content_security_policy);
    finish_request(request, r, std::string(asset->mime).c_str());
}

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
            std::string key(name);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            req.headers[key] = value;
        }
    }
    g_object_ref(request);
    // One shared slot: the first answer finishes the request; dropping it unanswered answers 500.
    struct Slot {
        WebKitURISchemeRequest* request;
        std::once_flag once;
        void finish(SchemeResponse r) {
            std::call_once(once, [&] {
                post_to_main([request = request, r = std::move(r)] {
                    finish_request(request, r, nullptr);
                    g_object_unref(request);
                });
            });
        }
        ~Slot() { finish(SchemeResponse{500, {}, {}}); }
    };
    auto slot = std::make_shared<Slot>();
    slot->request = request;
    SchemeResponder responder = [slot](SchemeResponse r) { slot->finish(std::move(r)); };
    try {
        entry->handler(req, std::move(responder));
    } catch (...) {
        slot->finish(SchemeResponse{500, {}, {}});
    }
}

// ---- host channel ----------------------------------------------------------------------------------

void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& value_text) {
    const std::string text =
        std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + value_text + "}";
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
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

// Window services the page calls directly. Answers true when `name` is one of them.
bool handle_shell_call(Window& w, const std::string& name, const nlohmann::json& args, const Responder& r) {
    static const std::string prefix = "shell:";
    if (!name.starts_with(prefix))
        return false;
    const std::string service = name.substr(prefix.size());
    if (!service_allowed(w, service)) {
        r.reject("shell service " + service + " is not allowed for window " + w.label);
        return true;
    }
    GtkWindow* gw = GTK_WINDOW(w.window);
    if (service == "window.show") {
        gtk_widget_show(w.window);
        r.resolve(nullptr);
    } else if (service == "window.focus") {
        gtk_window_present(gw);
        r.resolve(nullptr);
    } else if (service == "window.minimize") {
        gtk_window_iconify(gw);
        r.resolve(nullptr);
    } else if (service == "window.toggleMaximize") {
        if (gtk_window_is_maximized(gw))
            gtk_window_unmaximize(gw);
        else
            gtk_window_maximize(gw);
        r.resolve(nullptr);
    } else if (service == "window.isMaximized") {
        r.resolve(static_cast<bool>(gtk_window_is_maximized(gw)));
    } else if (service == "window.close") {
        // The same road as the window manager's close button: the page is asked when it intercepts.
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.window)));
        ev->any.send_event = TRUE;
        gtk_main_do_event(ev);
        gdk_event_free(ev);
        r.resolve(nullptr);
    } else if (service == "window.destroy") {
        r.resolve(nullptr);
        gtk_widget_destroy(w.window);
    } else if (service == "window.setBackgroundColor") {
        GdkRGBA rgba{};
        const auto color = args.is_object() && args.contains("color") && args["color"].is_string()
                               ? args["color"].get<std::string>()
                               : std::string();
        if (!gdk_rgba_parse(&rgba, color.c_str())) {
            r.reject("invalid colour: " + color);
            return true;
        }
        webkit_web_view_set_background_color(w.view, &rgba);
        r.resolve(nullptr);
    } else if (service == "window.interceptClose") {
        w.intercept_close = args.is_object() && args.value("enabled", false);
        r.resolve(nullptr);
    } else if (service == "window.startDrag") {
        static const std::map<std::string, GdkWindowEdge> edges = {
            {"n", GDK_WINDOW_EDGE_NORTH},       {"s", GDK_WINDOW_EDGE_SOUTH},
            {"e", GDK_WINDOW_EDGE_EAST},        {"w", GDK_WINDOW_EDGE_WEST},
            {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
            {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}};
        const std::string edge = args.is_object() && args.contains("edge") && args["edge"].is_string()
                                     ? args["edge"].get<std::string>()
                                     : std::string();
        if (edge.empty()) {
            gtk_window_begin_move_drag(gw, w.press_button, w.press_x, w.press_y, w.press_time);
        } else if (auto it = edges.find(edge); it != edges.end()) {
            gtk_window_begin_resize_drag(gw, it->second, w.press_button, w.press_x, w.press_y, w.press_time);
        } else {
            r.reject("unknown window edge: " + edge);
            return true;
        }
        r.resolve(nullptr);
    } else {
        r.reject("unknown shell service " + service);
    }
    return true;
}

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
    Window* w = nullptr;
    for (auto& win : g_shell->windows)
        if (win->content == manager)
            w = win.get();
    JSCContext* ctx = jsc_value_get_context(value);
    // Only the app's own page may talk to the host, whatever reached the handler.
    if (w == nullptr || !is_app_uri(webkit_web_view_get_uri(w->view)) || !jsc_value_is_string(value)) {
        reply_to_page(
            reply, ctx, false,
            Responder::to_text(nlohmann::json("the host channel is only open to the app's own page")));
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    const nlohmann::json envelope = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    if (!envelope.is_object() || !envelope.contains("cmd") || !envelope["cmd"].is_string() ||
        !envelope.contains("args") || !envelope["args"].is_string()) {
        reply_to_page(reply, ctx, false, Responder::to_text(nlohmann::json("malformed host call")));
        return TRUE;
    }
    IpcCall call;
    call.window_label = w->label;
    call.window = w->id;
    call.name = envelope["cmd"].get<std::string>();
    call.args = nlohmann::json::parse(envelope["args"].get<std::string>(), nullptr, false);
    if (call.args.is_discarded())
        call.args = nullptr;

    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    Responder responder([reply, ctx](bool ok, std::string v) {
        reply_to_page(reply, ctx, ok, v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
    });
    try {
        if (handle_shell_call(*w, call.name, call.args, responder))
            return TRUE;
        const bool handled = g_shell->hooks.dispatch && g_shell->hooks.dispatch(call, responder);
        if (!handled)
            responder.reject("Command " + call.name + " not found");
    } catch (const std::exception& e) {
        responder.reject(std::string(e.what()));
    } catch (...) {
        responder.reject("command failed");
    }
    return TRUE;
}

// ---- window and browser-view events ----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
        webkit_policy_decision_ignore(decision);
        return TRUE;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The top frame never leaves the app origin: a response for the top frame from anywhere else is
        // refused before it commits, so the app page stays as it was.
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(resp) &&
            !is_app_uri(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp)))) {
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

gboolean on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer) {
    if (Window* w = find_window_by_view(WEBKIT_WEB_VIEW(widget))) {
        w->press_button = static_cast<int>(ev->button);
        w->press_x = static_cast<int>(ev->x_root);
        w->press_y = static_cast<int>(ev->y_root);
        w->press_time = ev->time;
    }
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    for (auto& w : g_shell->windows) {
        if (w->window == widget && w->intercept_close) {
            emit_event("quillet:close-requested", nullptr);
            return TRUE;
        }
    }
    return FALSE;
}

void on_window_destroy(GtkWidget* widget, gpointer) {
    if (g_shell == nullptr)
        return;
    auto& ws = g_shell->windows;
    ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const auto& w) { return w->window == widget; }),
             ws.end());
    if (ws.empty() && g_shell->held) {
        g_shell->held = false;
        g_application_release(g_shell->app);
    }
}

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

Window* create_window(Shell& shell, const WindowConfig& cfg) {
    auto w = std::make_unique<Window>();
    w->id = shell.next_window_id++;
    w->label = cfg.label;
    w->content = webkit_user_content_manager_new();
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kRelayWorld, kAppPagesOnly, nullptr);
    webkit_user_content_manager_add_script(w->content, relay);
    webkit_user_script_unref(relay);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "quillet",
                                                                           kRelayWorld);
    g_signal_connect(w->content, "script-message-with-reply-received::quillet", G_CALLBACK(on_script_message),
                     nullptr);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                           "user-content-manager", w->content, "is-controlled-by-automation",
                                           shell.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, cfg.title.c_str());
    gtk_window_set_default_size(gw, cfg.width, cfg.height);
    if (cfg.min_width > 0 || cfg.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = cfg.min_width;
        hints.min_height = cfg.min_height;
        gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, cfg.resizable);
    gtk_window_set_decorated(gw, cfg.decorations);
    if (cfg.centered)
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

    const std::string url = std::string(kAppOrigin) + cfg.page;
    webkit_web_view_load_uri(w->view, url.c_str());
    if (cfg.visible)
        gtk_widget_show(w->window);
    Window* raw = w.get();
    shell.windows.push_back(std::move(w));
    return raw;
}

// ---- single instance -------------------------------------------------------------------------------

int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
    if (!g_application_command_line_get_is_remote(cl))
        return 0; // this process's own launch: already handled by start-up
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (g_shell != nullptr && g_shell->hooks.second_instance) {
        try {
            g_shell->hooks.second_instance(args, cwd != nullptr ? cwd : "");
        } catch (...) {
            // A failing hand-over must not take the running instance down.
        }
    }
    return 0;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

} // namespace

Shell* shell_create(const std::string& app_id, std::vector<std::string> args) {
    auto* s = new Shell();
    s->app_id = app_id;
    s->args = std::move(args);
    s->automation = std::find(s->args.begin() + (s->args.empty() ? 0 : 1), s->args.end(), "--automation") !=
                    s->args.end();
    g_shell = s;
    return s;
}

void shell_destroy(Shell* shell) {
    if (shell == nullptr)
        return;
    if (shell->app != nullptr)
        g_object_unref(shell->app);
    if (g_shell == shell)
        g_shell = nullptr;
    delete shell;
}

void shell_register_scheme(Shell* shell, const std::string& scheme, SchemeHandler handler) {
    shell->schemes[scheme] = std::move(handler);
}

void shell_set_hooks(Shell* shell, ShellHooks hooks) {
    shell->hooks = std::move(hooks);
}

InstanceRole shell_register_single_instance(Shell* shell) {
    shell->app = g_application_new(shell->app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
    GError* error = nullptr;
    if (!g_application_register(shell->app, nullptr, &error)) {
        // Without a session bus there is no one to hand over to: run as the only instance.
        std::fprintf(stderr, "Quillet: single-instance service unavailable (%s)\n", error->message);
        g_error_free(error);
        return InstanceRole::primary;
    }
    if (!g_application_get_is_remote(shell->app))
        return InstanceRole::primary;
    // Hand the arguments and the working directory to the running instance and wait for it to take them.
    auto argv = argv_of(shell->args);
    g_application_run(shell->app, static_cast<int>(shell->args.size()), argv.data());
    return InstanceRole::handed_over;
}

std::expected<void, std::string> shell_build(Shell* shell, const ShellConfig& config) {
    shell->config = config;
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open display ") + (std::getenv("DISPLAY") != nullptr
                                                                          ? std::getenv("DISPLAY")
                                                                          : "(DISPLAY unset)"));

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
    shell->context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(shell->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context);

    webkit_web_context_register_uri_scheme(shell->context, kAppScheme, serve_app_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    for (auto& [name, handler] : shell->schemes) {
        auto* entry = new SchemeEntry{handler};
        webkit_web_context_register_uri_scheme(shell->context, name.c_str(), serve_custom_request, entry,
                                               [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    if (shell->automation) {
        webkit_web_context_set_automation_allowed(shell->context, TRUE);
        g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    std::vector<std::string> labels;
    for (const auto& w : config.windows) {
        create_window(*shell, w);
        labels.push_back(w.label);
    }
    if (!shell->windows.empty() && !shell->held && shell->app != nullptr) {
        g_application_hold(shell->app);
        shell->held = true;
    }
    if (shell->hooks.setup)
        shell->hooks.setup(labels);
    return {};
}

int shell_run(Shell* shell) {
    auto argv = argv_of(shell->args);
    return g_application_run(shell->app, static_cast<int>(shell->args.size()), argv.data());
}

void emit_event(const std::string& name, const nlohmann::json& payload) {
    const nlohmann::json call =
        nlohmann::json::array({name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    const std::string args = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    post_to_main([args] {
        if (g_shell == nullptr)
            return;
        const std::string script = "window.__quilletEmit && window.__quilletEmit(..." + args + ");";
        for (auto& w : g_shell->windows) {
            if (!is_app_uri(webkit_web_view_get_uri(w->view)))
                continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                                kRelayWorld, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

std::optional<WindowId> window_by_label(const std::string& label) {
    if (g_shell == nullptr)
        return std::nullopt;
    for (auto& w : g_shell->windows)
        if (w->label == label)
            return w->id;
    return std::nullopt;
}

void window_show(WindowId id) {
    if (Window* w = find_window(id))
        gtk_widget_show(w->window);
}

void window_present(WindowId id) {
    if (Window* w = find_window(id)) {
        gtk_widget_show(w->window);
        gtk_window_deiconify(GTK_WINDOW(w->window));
        gtk_window_present(GTK_WINDOW(w->window));
    }
}

} // namespace quillet::platform
