// Files dragged onto a window. The handlers run before the engine's own and never stop them, so the
// page still gets its drag events (and draws its "Drop to open" overlay); the host is told each
// phase with the dragged paths, and opens what was dropped itself.

#include <cstdint>
#include <vector>

#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::find_window;
using shell_detail::find_window_by_view;
using shell_detail::g_shell;

namespace {

std::uintptr_t drag_of(GdkDragContext* context) {
    return reinterpret_cast<std::uintptr_t>(context);
}

void report(const std::vector<DragDropEvent>& events) {
    if (g_shell == nullptr || !g_shell->hooks.drag_drop)
        return;
    for (const auto& e : events)
        g_shell->hooks.drag_drop(e);
}

gboolean on_turn_ended(gpointer id_ptr) {
    if (Window* w = find_window(static_cast<WindowId>(GPOINTER_TO_SIZE(id_ptr)))) {
        w->drag_turn = 0;
        report(drag_turn_ended(w->drags));
    }
    return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer) {
    if (Window* w = find_window_by_view(WEBKIT_WEB_VIEW(widget)))
        report(drag_motion(w->drags, drag_of(context)));
    return FALSE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    Window* w = find_window_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr)
        return;
    report(drag_leave(w->drags, drag_of(context)));
    if (w->drags.leave_held && w->drag_turn == 0)
        w->drag_turn = g_idle_add(on_turn_ended, GSIZE_TO_POINTER(w->id));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer) {
    if (Window* w = find_window_by_view(WEBKIT_WEB_VIEW(widget)))
        report(drag_drop(w->drags, drag_of(context)));
    return FALSE;
}

// The engine asks for the dragged data while the pointer moves; the URI list it gets is kept.
void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
             gpointer) {
    Window* w = find_window_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr || data == nullptr ||
        gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list"))
        return;
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u != nullptr; ++u)
            uris.emplace_back(*u);
        g_strfreev(list);
    }
    report(drag_uri_list(w->drags, drag_of(context), uris));
}

} // namespace

void shell_detail::connect_drops(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

void shell_detail::disconnect_drops(Window& w) {
    if (w.drag_turn != 0) {
        g_source_remove(w.drag_turn);
        w.drag_turn = 0;
    }
}

} // namespace quillet::platform
