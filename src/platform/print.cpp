// Printing a window's page, a PDF file sent to the printer as it is, and the child windows printing
// opens (the print preview): made at run time over the window that asked, kept out of the taskbar and
// centred on it.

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

// The settings the user last chose in a PDF print dialog whose printer took no PDF: the print of the
// pages that follows starts its dialog from them. Main thread only.
GtkPrintSettings* g_pdf_fallback_settings = nullptr;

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

    if (GtkPrintSettings* chosen = std::exchange(g_pdf_fallback_settings, nullptr)) {
        webkit_print_operation_set_print_settings(job->operation, chosen);
        g_object_unref(chosen);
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

// ---- a PDF file sent as it is ----------------------------------------------------------------------

// One print of a PDF file, from the dialog (or the printer search under automation) to the job's end.
struct PdfFileJob {
    WindowId window = 0;
    std::string file;
    std::string title;
    PdfPrintDone done;
    GtkPrinter* printer = nullptr; // the print-to-file printer found under automation
    bool answered = false;

    void answer(std::expected<PdfPrintEnd, std::string> outcome) {
        if (std::exchange(answered, true))
            return;
        auto d = std::move(done);
        if (d)
            d(std::move(outcome));
    }
};

void end_pdf_job(PdfFileJob* job) {
    if (job->printer != nullptr)
        g_object_unref(job->printer);
    delete job;
}

// Stands for a printer that takes no PDF, so that tests can reach the page-image road; automation only.
bool automation_printer_refuses_pdf() {
    if (g_shell == nullptr || !g_shell->automation)
        return false;
    const char* v = std::getenv("QUILLET_PRINTER_REFUSES_PDF");
    return v != nullptr && std::string(v) == "1";
}

void on_pdf_sent(GtkPrintJob* print_job, gpointer data, const GError* error) {
    auto* job = static_cast<PdfFileJob*>(data);
    if (error != nullptr)
        job->answer(std::unexpected(std::string(error->message)));
    else
        job->answer(PdfPrintEnd::printed);
    // The backend keeps its own reference while it finishes; ours goes with the job.
    g_object_unref(print_job);
    end_pdf_job(job);
}

// Sends the file to the printer as the job's document; the job ends in `on_pdf_sent`.
void send_pdf(PdfFileJob* job, GtkPrinter* printer, GtkPrintSettings* settings, GtkPageSetup* setup) {
    GtkPrintJob* print_job = gtk_print_job_new(job->title.c_str(), printer, settings, setup);
    GError* error = nullptr;
    if (!gtk_print_job_set_source_file(print_job, job->file.c_str(), &error)) {
        job->answer(
            std::unexpected(std::string(error != nullptr ? error->message : "the file cannot be read")));
        g_clear_error(&error);
        g_object_unref(print_job);
        end_pdf_job(job);
        return;
    }
    gtk_print_job_send(print_job, on_pdf_sent, job, nullptr);
}

// Whether the chosen printer takes the file as it is. The print-to-file printer takes every format,
// but writes what it gets: only a PDF output is the file itself.
bool takes_pdf(GtkPrinter* printer, GtkPrintSettings* settings) {
    if (automation_printer_refuses_pdf() || !gtk_printer_accepts_pdf(printer))
        return false;
    const char* format = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
    return format == nullptr || std::string(format) == "pdf";
}

void on_pdf_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<PdfFileJob*>(data);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    if (response != GTK_RESPONSE_OK) {
        job->answer(PdfPrintEnd::cancelled);
        end_pdf_job(job);
    } else {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
        GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(unix_dialog);
        if (printer == nullptr) {
            job->answer(std::unexpected(std::string("no printer was chosen")));
            end_pdf_job(job);
        } else if (!takes_pdf(printer, settings)) {
            // The pages' own dialog comes up next, already set to what the user chose here.
            if (g_pdf_fallback_settings != nullptr)
                g_object_unref(g_pdf_fallback_settings);
            g_pdf_fallback_settings = gtk_print_settings_copy(settings);
            job->answer(PdfPrintEnd::needs_pages);
            end_pdf_job(job);
        } else {
            send_pdf(job, printer, settings, setup);
        }
        g_object_unref(settings);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Under automation: the print-to-file printer, found among the printers as they are listed.
gboolean take_file_printer(GtkPrinter* printer, gpointer data) {
    auto* job = static_cast<PdfFileJob*>(data);
    if (std::string(G_OBJECT_TYPE_NAME(gtk_printer_get_backend(printer))) != "GtkPrintBackendFile")
        return FALSE;
    job->printer = GTK_PRINTER(g_object_ref(printer));
    return TRUE;
}

// The listing has ended (found or not): print to the automation's file.
void print_pdf_to_target(gpointer data) {
    auto* job = static_cast<PdfFileJob*>(data);
    const char* target = print_to_file_target();
    GError* error = nullptr;
    gchar* uri = target != nullptr ? g_filename_to_uri(target, nullptr, &error) : nullptr;
    if (job->printer == nullptr || uri == nullptr) {
        job->answer(
            std::unexpected(std::string(job->printer == nullptr ? "the print-to-file printer is missing"
                                        : error != nullptr      ? error->message
                                                                : "bad print target")));
        g_clear_error(&error);
        g_free(uri);
        end_pdf_job(job);
        return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(job->printer));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    if (!takes_pdf(job->printer, settings)) {
        job->answer(PdfPrintEnd::needs_pages);
        end_pdf_job(job);
    } else {
        GtkPageSetup* setup = gtk_page_setup_new();
        send_pdf(job, job->printer, settings, setup);
        g_object_unref(setup);
    }
    g_object_unref(settings);
}

gboolean run_pdf_print(gpointer data) {
    auto* job = static_cast<PdfFileJob*>(data);
    Window* w = find_window(job->window);
    if (w == nullptr) {
        job->answer(std::unexpected(std::string("the window is gone")));
        end_pdf_job(job);
        return G_SOURCE_REMOVE;
    }
    if (print_to_file_target() != nullptr) {
        // Listed without waiting: the answer comes from the main loop once the file printer is seen.
        gtk_enumerate_printers(take_file_printer, job, print_pdf_to_target, FALSE);
        return G_SOURCE_REMOVE;
    }
    GtkWidget* dialog = gtk_print_unix_dialog_new(job->title.c_str(), GTK_WINDOW(w->window));
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    // Page ranges, copies and the like are the printer's to apply to the file; this side makes none.
    gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, GTK_PRINT_CAPABILITY_GENERATE_PDF);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_pdf_dialog_response), job);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

} // namespace

void print_pdf_file(WindowId id, const std::string& file, const std::string& title, PdfPrintDone done) {
    auto* job = new PdfFileJob{id, file, title, std::move(done)};
    g_idle_add(run_pdf_print, job);
}

void print_window(WindowId id, PrintDone done) {
    auto* job = new PrintJob{id, std::move(done)};
    // Started from an idle, so the call that asked has returned before the dialog's loop begins.
    g_idle_add(run_print, job);
}

} // namespace quillet::platform
