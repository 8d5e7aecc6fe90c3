// Reference for the launch benchmark: a bare WebKitGTK window that loads a blank page and shows itself
// once the page has finished loading, the least a browser-view program can do to put a page on screen.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {
void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer win) {
    if (ev == WEBKIT_LOAD_FINISHED)
        gtk_widget_show_all(GTK_WIDGET(win));
}
} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(win), 1100, 750);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), win);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", nullptr);
    gtk_main();
    return 0;
}
