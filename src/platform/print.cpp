// Printing a window's page, and the child windows printing opens (the print preview): made at run
// time over the window that asked, kept out of the taskbar and centred on it.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <gtk/gtkunixprint.h>

#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::find_window;
using shell_detail::g_shell;

// ---- child windows ---------------------------------------------------------------------------------

std::expected<WindowInnerSize, std::string> window_inner_size(WindowId id) {
    Window* w = find_window(id);
    if (w == nullptr)
        return std::unexpected(std::string("the window is gone"));
    // GTK 3 sizes are logical already: the scale factor is applied below this.
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    if (width <= 0 || height <= 0)
        return std::unexpected(std::string("the window has no size yet"));
    return WindowInnerSize{width, height};
}

void window_destroy_labelled(const std::string& label) {
    if (auto id = window_by_label(label))
        if (Window* w = find_window(*id))
            gtk_widget_destroy(w->window);
}

std::expected<WindowId, std::string> create_child_window(const ChildWindowSpec& spec) {
    if (g_shell == nullptr)
        return std::unexpected(std::string("the shell is not running"));
    Window* parent = find_window(spec.parent);
    if (parent == nullptr)
        return std::unexpected(std::string("the window that asked is gone"));
    WindowConfig cfg;
    cfg.label = spec.label;
    cfg.title = spec.title;
    cfg.page = spec.page;
    cfg.width = spec.width;
    cfg.height = spec.height;
    cfg.visible = false; // its page shows it once the content is in place
    cfg.decorations = true;
    cfg.resizable = true;
    Window* w = shell_detail::create_window(*g_shell, cfg);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_transient_for(gw, GTK_WINDOW(parent->window));
    gtk_window_set_destroy_with_parent(gw, TRUE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER_ON_PARENT);
    return w->id;
}

// ---- printing --------------------------------------------------------------------------------------

namespace {

// One print of one window's page, from the dialog to the operation's end.
struct PrintJob {
    WindowId window = 0;
    PrintDone done;
    WebKitPrintOperation* operation = nullptr;
    bool answered = false;

    void answer(std::expected<void, std::string> outcome) {
        if (std::exchange(answered, true))
            return;
        auto d = std::move(done);
        if (d)
            d(std::move(outcome));
    }
};

// The file a test prints to in place of the dialog; honoured only when the program is driven by
// automation, so a user's environment can never make printing skip the dialog.
const char* print_to_file_target() {
    if (g_shell == nullptr || !g_shell->automation)
        return nullptr;
    const char* target = std::getenv("QUILLET_PRINT_TO_FILE");
    return target != nullptr && *target != '\0' ? target : nullptr;
}

void end_job(PrintJob* job) {
    if (job->operation != nullptr)
        g_object_unref(job->operation);
    delete job;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<PrintJob*>(data)->answer(
        std::unexpected(std::string(error != nullptr ? error->message : "printing failed")));
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    job->answer({});
    // The operation is still inside its own signal: let it go once that has returned.
    g_idle_add(
        [](gpointer d) -> gboolean {
            end_job(static_cast<PrintJob*>(d));
            return G_SOURCE_REMOVE;
        },
        job);
}

gboolean run_print(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    Window* w = find_window(job->window);
    if (w == nullptr) {
        job->answer(std::unexpected(std::string("the window is gone")));
        end_job(job);
        return G_SOURCE_REMOVE;
    }
    job->operation = webkit_print_operation_new(w->view);
    g_signal_connect(job->operation, "failed", G_CALLBACK(on_print_failed), job);
    g_signal_connect(job->operation, "finished", G_CALLBACK(on_print_finished), job);

    if (const char* target = print_to_file_target()) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set_printer(settings, "Print to File");
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(target, nullptr, &error);
        if (uri == nullptr) {
            job->answer(std::unexpected(std::string(error != nullptr ? error->message : "bad print target")));
            g_clear_error(&error);
            g_object_unref(settings);
            end_job(job);
            return G_SOURCE_REMOVE;
        }
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        g_free(uri);
        webkit_print_operation_set_print_settings(job->operation, settings);
        g_object_unref(settings);
        webkit_print_operation_print(job->operation);
        return G_SOURCE_REMOVE;
    }

    // The dialog runs a loop of its own: commands, events and timers go on while it is up.
    const auto response = webkit_print_operation_run_dialog(job->operation, GTK_WINDOW(w->window));
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        // Nothing is printed, so the operation sends no end of its own.
        job->answer({});
        end_job(job);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void print_window(WindowId id, PrintDone done) {
    auto* job = new PrintJob{id, std::move(done)};
    // Started from an idle, so the call that asked has returned before the dialog's loop begins.
    g_idle_add(run_print, job);
}

} // namespace quillet::platform
