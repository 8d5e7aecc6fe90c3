#include "platform/dialogs.h"

#include <cctype>

#include <gtk/gtk.h>

#include "platform/main_thread.h"
#include "platform/shell.h"

namespace quillet::platform {

namespace {

// One shown dialog, owned by the main thread from `show` until its answer is delivered.
struct ShownDialog {
    GtkFileChooserNative* dialog = nullptr;
    DialogDone deliver;
    GApplication* app = nullptr;
    gulong shutdown_handler = 0;
};

void finish(ShownDialog* shown, DialogAnswer answer) {
    if (shown->app != nullptr && shown->shutdown_handler != 0)
        g_signal_handler_disconnect(shown->app, shown->shutdown_handler);
    g_signal_handlers_disconnect_by_data(shown->dialog, shown);
    shown->deliver(std::move(answer));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(shown->dialog));
    g_object_unref(shown->dialog);
    delete shown;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* shown = static_cast<ShownDialog*>(data);
    if (response != GTK_RESPONSE_ACCEPT) {
        finish(shown, std::optional<std::filesystem::path>{});
        return;
    }
    gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown->dialog));
    if (filename == nullptr) {
        finish(shown, std::unexpected(std::string("the chosen file is not on a local file system")));
        return;
    }
    std::filesystem::path path(filename);
    g_free(filename);
    finish(shown, std::optional<std::filesystem::path>(std::move(path)));
}

// The program is ending while the dialog is open: the waiting command answers as if cancelled.
void on_shutdown(GApplication*, gpointer data) {
    auto* shown = static_cast<ShownDialog*>(data);
    shown->shutdown_handler = 0;
    finish(shown, std::optional<std::filesystem::path>{});
}

void show(GtkFileChooserAction action, const FileFilter& filter, const std::optional<std::string>& name,
          DialogDone deliver) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions)
        gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, f); // takes the filter
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (name)
            gtk_file_chooser_set_current_name(chooser, name->c_str());
    }
    auto* shown = new ShownDialog{dialog, std::move(deliver), g_application_get_default(), 0};
    if (shown->app != nullptr)
        shown->shutdown_handler = g_signal_connect(shown->app, "shutdown", G_CALLBACK(on_shutdown), shown);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows the dialog from the main loop; a caller elsewhere has it posted there.
void ask(GtkFileChooserAction action, const FileFilter& filter, const std::optional<std::string>& name,
         DialogDone done) {
    if (on_main_thread()) {
        show(action, filter, name, std::move(done));
        return;
    }
    post_to_main([action, filter, name, done = std::move(done)]() mutable {
        show(action, filter, name, std::move(done));
    });
}

} // namespace

std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u) != 0) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

DialogService native_dialogs() {
    return DialogService{
        [](const FileFilter& filter, DialogDone done) {
            ask(GTK_FILE_CHOOSER_ACTION_OPEN, filter, std::nullopt, std::move(done));
        },
        [](const FileFilter& filter, const std::optional<std::string>& name, DialogDone done) {
            ask(GTK_FILE_CHOOSER_ACTION_SAVE, filter, name, std::move(done));
        },
        [](WindowId window, PrintDialogDone done) { print_window(window, std::move(done)); },
        [](WindowId window, const std::string& file, const std::string& title, PdfPrintDone done) {
            print_pdf_file(window, file, title, std::move(done));
        }};
}

} // namespace quillet::platform
