#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "platform/channel_relay.h"
#include "platform/renderer.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::find_window;
using shell_detail::g_shell;

namespace {

template <class Match>
Window* find_window_where(Match match) {
    if (g_shell == nullptr)
        return nullptr;
    for (auto& w : g_shell->windows)
        if (match(*w))
            return w.get();
    return nullptr;
}

} // namespace

Window* shell_detail::find_window(WindowId id) {
    return find_window_where([id](const Window& w) { return w.id == id; });
}

Window* shell_detail::find_window_by_view(WebKitWebView* view) {
    return find_window_where([view](const Window& w) { return w.view == view; });
}

Window* shell_detail::find_window_by_content(WebKitUserContentManager* content) {
    return find_window_where([content](const Window& w) { return w.content == content; });
}

namespace {

// ---- window events ---------------------------------------------------------------------------------

gboolean on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer) {
    if (Window* w = shell_detail::find_window_by_view(WEBKIT_WEB_VIEW(widget))) {
        w->press_button = static_cast<int>(ev->button);
        w->press_x = static_cast<int>(ev->x_root);
        w->press_y = static_cast<int>(ev->y_root);
        w->press_time = ev->time;
    }
    return FALSE;
}

Window* window_of_widget(GtkWidget* widget) {
    return find_window_where([widget](const Window& candidate) { return candidate.window == widget; });
}

void tell_host(const Window& w, WindowEvent::Kind kind) {
    if (g_shell != nullptr && g_shell->hooks.window_event)
        g_shell->hooks.window_event(WindowEvent{kind, w.label, w.id});
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* ev, gpointer) {
    if (const Window* w = window_of_widget(widget))
        tell_host(*w, ev->in != 0 ? WindowEvent::Kind::focus_gained : WindowEvent::Kind::focus_lost);
    return FALSE;
}

// A configure event also comes for a move alone, which the host does not act on.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer) {
    Window* w = window_of_widget(widget);
    if (w != nullptr && (ev->width != w->reported_width || ev->height != w->reported_height)) {
        w->reported_width = ev->width;
        w->reported_height = ev->height;
        tell_host(*w, WindowEvent::Kind::resized);
    }
    return FALSE;
}

// Minimising changes no size here: it comes only as the iconified state.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer) {
    Window* w = window_of_widget(widget);
    if (w != nullptr && (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        w->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        tell_host(*w, WindowEvent::Kind::resized);
    }
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    const Window* w = window_of_widget(widget);
    if (w == nullptr || !w->intercept_close)
        return FALSE;
    emit_event("quillet:close-requested", nullptr);
    return TRUE;
}

void on_window_destroy(GtkWidget* widget, gpointer) {
    if (g_shell == nullptr)
        return;
    auto& ws = g_shell->windows;
    if (Window* w = window_of_widget(widget))
        shell_detail::disconnect_drops(*w);
    ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const auto& w) { return w->window == widget; }),
             ws.end());
    if (ws.empty())
        shell_give_up_instance(g_shell);
    if (ws.empty() && g_shell->held) {
        g_shell->held = false;
        g_application_release(g_shell->app);
    }
}

// ---- a hidden window that draws ----------------------------------------------------------------------

// A hidden view draws nothing: a window shown once its page is laid out is mapped empty until the
// page's first frame after the map reaches it. Without the engine's compositing the view draws while
// its window is still hidden, once the window is realised and the view mapped ahead of it: a show
// does that and maps the window when the page has drawn, so what is mapped is that frame (the
// toolkit's own first draw after a map, which every window has, is all that is left). The view is
// mapped only then, not while the page loads, so a page still loading draws no frames no one sees.
// With compositing the engine holds its frames until the window presents them; nothing is gained.

// How long a show waits for the page's frames before the window is shown anyway.
constexpr guint kFrameWaitMs = 500;

bool composites(WebKitWebView* view) {
    const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
    return policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER && !compositing_disabled();
}

// Whether the view now draws while its window stays hidden.
bool draw_while_hidden(Window& w) {
    if (composites(w.view))
        return false;
    gtk_widget_realize(w.window);
    gtk_widget_map(GTK_WIDGET(w.view));
    return true;
}

// One show waiting for the page's frames, or for its time to run out, whichever comes first; held by
// both callbacks, freed by the later one.
struct PendingShow {
    WindowId id = 0;
    Responder answer;
    bool shown = false;
};

void show_now(PendingShow& p) {
    if (p.shown)
        return;
    p.shown = true;
    if (Window* w = find_window(p.id))
        gtk_widget_show(w->window);
    p.answer.resolve(nullptr);
}

void on_frames_drawn(GObject* source, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<std::shared_ptr<PendingShow>*>(data);
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(v);
    g_clear_error(&error); // a page that went away meanwhile: the window is shown all the same
    show_now(**held);
    delete held;
}

// Two frames: the second one's callbacks run once the first frame has been drawn and handed on, ahead
// of this answer on the same connection.
constexpr const char* kAfterTwoFrames =
    "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

void show_after_frames(Window& w, const Responder& r) {
    auto pending = std::make_shared<PendingShow>(PendingShow{w.id, r, false});
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFrameWaitMs,
        [](gpointer data) -> gboolean {
            show_now(**static_cast<std::shared_ptr<PendingShow>*>(data));
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<PendingShow>(pending),
        [](gpointer data) { delete static_cast<std::shared_ptr<PendingShow>*>(data); });
    webkit_web_view_call_async_javascript_function(w.view, kAfterTwoFrames, -1, nullptr, channel_relay::kWorld,
                                                   nullptr, nullptr, on_frames_drawn,
                                                   new std::shared_ptr<PendingShow>(pending));
}

} // namespace

// ---- quitting on a signal ---------------------------------------------------------------------------

namespace {

// How long the page may take to keep its drafts and view state before its window is closed anyway.
constexpr guint kQuitGraceSeconds = 5;

void destroy_every_window() {
    if (g_shell == nullptr)
        return;
    // Destroying a window takes it out of the list, so the list is copied first.
    std::vector<GtkWidget*> widgets;
    for (const auto& w : g_shell->windows)
        widgets.push_back(w->window);
    for (GtkWidget* widget : widgets)
        gtk_widget_destroy(widget);
}

} // namespace

void shell_detail::quit_on_signal(Shell& shell) {
    if (shell.quitting) {
        destroy_every_window();
        return;
    }
    shell.quitting = true;
    emit_event("quillet:quit-now", nullptr);
    g_timeout_add_seconds(
        kQuitGraceSeconds,
        [](gpointer) -> gboolean {
            destroy_every_window();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// ---- window services the page calls -----------------------------------------------------------------

void shell_detail::run_window_service(Window& w, const std::string& service, const nlohmann::json& args,
                                      const Responder& r) {
    GtkWindow* gw = GTK_WINDOW(w.window);
    if (service == "window.show") {
        if (!gtk_widget_get_visible(w.window) && w.label == "main" && draw_while_hidden(w)) {
            show_after_frames(w, r);
            return;
        }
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
            return;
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
            return;
        }
        r.resolve(nullptr);
    } else {
        r.reject("unknown shell service " + service);
    }
}

// ---- creation --------------------------------------------------------------------------------------

Window* shell_detail::create_window(Shell& shell, const WindowConfig& cfg) {
    auto w = std::make_unique<Window>();
    w->id = shell.next_window_id++;
    w->label = cfg.label;
    w->content = create_channel();
    w->view = create_browser_view(shell, w->content);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, cfg.title.c_str());
    // The installed icon theme carries the application icon under the application ID.
    gtk_window_set_icon_name(gw, shell.app_id.c_str());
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
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    if (cfg.drag_drop)
        shell_detail::connect_drops(*w);
    if (cfg.label == "main")
        shell_detail::watch_responsiveness(*w);

    const std::string url =
        cfg.label == "main" ? shell_detail::first_page_address(cfg.page) : std::string(kAppOrigin) + cfg.page;
    webkit_web_view_load_uri(w->view, url.c_str());
    if (cfg.visible)
        gtk_widget_show(w->window);
    Window* raw = w.get();
    shell.windows.push_back(std::move(w));
    return raw;
}

std::optional<WindowId> window_by_label(const std::string& label) {
    if (const Window* w =
            find_window_where([&label](const Window& candidate) { return candidate.label == label; }))
        return w->id;
    return std::nullopt;
}

std::optional<bool> window_is_minimized(WindowId id) {
    if (const Window* w = find_window(id))
        return w->minimized;
    return std::nullopt;
}

std::optional<bool> window_is_visible(WindowId id) {
    if (const Window* w = find_window(id))
        return gtk_widget_get_visible(w->window) != FALSE;
    return std::nullopt;
}

void window_open_devtools(WindowId id) {
#if QUILLET_DEVTOOLS
    if (Window* w = find_window(id))
        webkit_web_inspector_show(webkit_web_view_get_inspector(w->view));
#else
    (void)id;
#endif
}

SuspendOutcome window_try_suspend(WindowId) {
    return SuspendOutcome{};
}

void window_resume(WindowId) {}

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
