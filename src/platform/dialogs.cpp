#include "platform/dialogs.h"

#include <cctype>

#include <gtk/gtk.h>

#include "platform/main_thread.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"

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

// The folder of the last file chosen in an open or save dialog, where the next dialog without a
// document of its own starts. Read and written on the main thread only.
std::filesystem::path& last_folder() {
    static std::filesystem::path folder;
    return folder;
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
    last_folder() = path.parent_path();
    finish(shown, std::optional<std::filesystem::path>(std::move(path)));
}

// Where a dialog starts: the folder asked for, else the last one chosen, else the home folder; never
// the program's own working folder, which means nothing to the user.
std::filesystem::path start_folder(const std::optional<std::filesystem::path>& asked) {
    std::error_code ec;
    for (const auto& candidate : {asked.value_or(std::filesystem::path{}), last_folder()})
        if (!candidate.empty() && std::filesystem::is_directory(candidate, ec))
            return candidate;
    return std::filesystem::path(g_get_home_dir());
}

// The program is ending while the dialog is open: the waiting command answers as if cancelled.
void on_shutdown(GApplication*, gpointer data) {
    auto* shown = static_cast<ShownDialog*>(data);
    shown->shutdown_handler = 0;
    finish(shown, std::optional<std::filesystem::path>{});
}

void show(GtkFileChooserAction action, const FileDialogAsk& ask, DialogDone deliver) {
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Over the window that asked, so it stays in front of it and the desktop does not name it after
    // the executable.
    Window* owner = ask.owner != 0 ? shell_detail::find_window(ask.owner) : nullptr;
    GtkWindow* parent = owner != nullptr ? GTK_WINDOW(owner->window) : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(saving ? "Save as" : "Open document", parent, action, nullptr, nullptr);
    if (parent != nullptr)
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, ask.filter.name.c_str());
    for (const auto& ext : ask.filter.extensions)
        gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, f); // takes the filter
    gtk_file_chooser_set_current_folder(chooser, start_folder(ask.folder).c_str());
    if (saving) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (ask.suggested_name)
            gtk_file_chooser_set_current_name(chooser, ask.suggested_name->c_str());
    }
    auto* shown = new ShownDialog{dialog, std::move(deliver), g_application_get_default(), 0};
    if (shown->app != nullptr)
        shown->shutdown_handler = g_signal_connect(shown->app, "shutdown", G_CALLBACK(on_shutdown), shown);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows the dialog from the main loop; a caller elsewhere has it posted there.
void ask(GtkFileChooserAction action, const FileDialogAsk& request, DialogDone done) {
    if (on_main_thread()) {
        show(action, request, std::move(done));
        return;
    }
    post_to_main(
        [action, request, done = std::move(done)]() mutable { show(action, request, std::move(done)); });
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
    return DialogService{[](const FileDialogAsk& request, DialogDone done) {
                             ask(GTK_FILE_CHOOSER_ACTION_OPEN, request, std::move(done));
                         },
                         [](const FileDialogAsk& request, DialogDone done) {
                             ask(GTK_FILE_CHOOSER_ACTION_SAVE, request, std::move(done));
                         },
                         [](WindowId window, PrintDialogDone done) { print_window(window, std::move(done)); },
                         [](WindowId window, const std::string& file, const std::string& title,
                            PdfPrintDone done) { print_pdf_file(window, file, title, std::move(done)); }};
}

} // namespace quillet::platform
