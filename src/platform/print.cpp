// Printing a window's page, a PDF file sent to the printer as it is or as its pages' images one at a
// time, and the child windows printing opens (the print preview): made at run time over the window
// that asked, kept out of the taskbar and centred on it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// ---- a PDF's pages as images, one at a time -----------------------------------------------------

// The page has this long to answer for one page before the print ends: a page whose script has stopped
// never answers. (Its own limits on drawing a page are shorter.)
constexpr guint kPageAnswerSeconds = 90;

// The largest page image taken: a page drawn at twice its size in points is far below it.
constexpr std::uint64_t kMaxPagePixels = 64ull * 1024 * 1024;

// The one print of pages: from `start_page_print` to the operation's "done". Main thread only.
struct PagePrintOp {
    PagePrintCalls calls;
    GtkPrintOperation* operation = nullptr;
    GtkWidget* window = nullptr; // the window that asked, watched for closing
    gulong window_gone = 0;
    WebKitWebView* view = nullptr; // its page, watched for going away (a reload, a navigation)
    gulong page_gone = 0;
    GtkPrintContext* context = nullptr; // the page being drawn, while it waits for its image
    guint answer_timer = 0;
    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    std::optional<std::string> failure; // why the job was ended from this side
    bool done = false;
    bool answered = false;
    // Set while `gtk_print_operation_run` has not returned (an export runs its own loop in it): the job
    // is freed only after that.
    bool running = false;
    bool release_waits = false;

    void answer(std::expected<PdfPrintEnd, std::string> outcome) {
        if (std::exchange(answered, true))
            return;
        auto ended = std::move(calls.ended);
        calls.wanted = nullptr;
        if (ended)
            ended(std::move(outcome));
    }
};

PagePrintOp* g_page_print = nullptr;

void stop_answer_timer(PagePrintOp* job) {
    if (job->answer_timer != 0)
        g_source_remove(std::exchange(job->answer_timer, 0));
}

// Lets the job go once its operation has said it is done; `g_page_print` is cleared at once so a new
// print can start, the memory after the operation's signal has returned.
void release_page_print(PagePrintOp* job) {
    stop_answer_timer(job);
    if (job->window != nullptr && job->window_gone != 0)
        g_signal_handler_disconnect(job->window, job->window_gone);
    if (job->view != nullptr) {
        if (job->page_gone != 0)
            g_signal_handler_disconnect(job->view, job->page_gone);
        g_object_unref(job->view);
        job->view = nullptr;
    }
    if (job->window != nullptr)
        g_object_unref(job->window);
    job->window = nullptr;
    if (g_page_print == job)
        g_page_print = nullptr;
    if (job->running) {
        job->release_waits = true;
        return;
    }
    g_idle_add(
        [](gpointer d) -> gboolean {
            auto* held = static_cast<PagePrintOp*>(d);
            if (held->operation != nullptr)
                g_object_unref(held->operation);
            delete held;
            return G_SOURCE_REMOVE;
        },
        job);
}

void end_page_print(PagePrintOp* job, const std::string& reason) {
    if (job->done || job->failure)
        return;
    job->failure = reason;
    stop_answer_timer(job);
    if (job->operation != nullptr)
        gtk_print_operation_cancel(job->operation);
    // A page left waiting would hold the operation's loop: it goes out blank, into a job that is
    // already cancelled.
    if (job->context != nullptr) {
        job->context = nullptr;
        gtk_print_operation_draw_page_finish(job->operation);
    }
}

void on_page_print_window_gone(GtkWidget*, gpointer data) {
    auto* job = static_cast<PagePrintOp*>(data);
    job->window_gone = 0;
    end_page_print(job, "the window closed while printing");
}

void on_page_print_page_gone(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED)
        end_page_print(static_cast<PagePrintOp*>(data), "the page went away while printing");
}

gboolean on_page_answer_late(gpointer data) {
    auto* job = static_cast<PagePrintOp*>(data);
    job->answer_timer = 0;
    end_page_print(job, "the page did not send its image in time");
    return G_SOURCE_REMOVE;
}

void on_page_print_draw(GtkPrintOperation* operation, GtkPrintContext* context, gint page_nr, gpointer data) {
    auto* job = static_cast<PagePrintOp*>(data);
    if (job->failure || !job->calls.wanted)
        return;
    // The page's image arrives later: the operation waits for `draw_print_page`.
    gtk_print_operation_set_defer_drawing(operation);
    job->context = context;
    job->answer_timer = g_timeout_add_seconds(kPageAnswerSeconds, on_page_answer_late, job);
    job->calls.wanted(page_nr + 1);
}

void on_page_print_done(GtkPrintOperation* operation, GtkPrintOperationResult result, gpointer data) {
    auto* job = static_cast<PagePrintOp*>(data);
    job->done = true;
    job->context = nullptr;
    if (job->failure) {
        job->answer(std::unexpected(*job->failure));
    } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        GError* error = nullptr;
        gtk_print_operation_get_error(operation, &error);
        job->answer(std::unexpected(std::string(error != nullptr ? error->message : "printing failed")));
        g_clear_error(&error);
    } else if (result == GTK_PRINT_OPERATION_RESULT_CANCEL) {
        job->answer(PdfPrintEnd::cancelled);
    } else {
        job->answer(PdfPrintEnd::printed);
    }
    release_page_print(job);
}

// Reads a PNG from memory, refusing one whose header declares more pixels than a page can have before
// anything is allocated for it.
struct PngSource {
    std::string_view bytes;
    std::size_t at = 0;
};

cairo_status_t read_png_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    if (source->bytes.size() - source->at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source->bytes.data() + source->at, length);
    source->at += length;
    return CAIRO_STATUS_SUCCESS;
}

std::expected<cairo_surface_t*, std::string> decode_page_png(std::string_view png) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 24 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR")
        return std::unexpected(std::string("the page image is not a PNG"));
    auto be32 = [&](std::size_t at) {
        return (std::uint64_t(static_cast<unsigned char>(png[at])) << 24) |
               (std::uint64_t(static_cast<unsigned char>(png[at + 1])) << 16) |
               (std::uint64_t(static_cast<unsigned char>(png[at + 2])) << 8) |
               std::uint64_t(static_cast<unsigned char>(png[at + 3]));
    };
    const std::uint64_t width = be32(16);
    const std::uint64_t height = be32(20);
    if (width == 0 || height == 0 || width * height > kMaxPagePixels)
        return std::unexpected(std::string("the page image has no size or is too large"));
    PngSource source{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png_bytes, &source);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(std::string("the page image cannot be read"));
    }
    return surface;
}

// The paper of the document's first page, used whole: the image carries the page's own margins.
GtkPageSetup* page_setup_for(const PagePrintSpec& spec) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* paper =
        gtk_paper_size_new_custom("quillet-page", "Page", spec.width_pt, spec.height_pt, GTK_UNIT_POINTS);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                     gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
        set(setup, 0.0, GTK_UNIT_POINTS);
    return setup;
}

} // namespace

std::expected<void, std::string> start_page_print(const PagePrintSpec& spec, PagePrintCalls calls) {
    if (g_page_print != nullptr)
        return std::unexpected(std::string("another print of pages is running"));
    Window* w = find_window(spec.window);
    if (w == nullptr)
        return std::unexpected(std::string("the window is gone"));
    if (spec.pages <= 0 || !(spec.width_pt > 0.0) || !(spec.height_pt > 0.0))
        return std::unexpected(std::string("there is no page to print"));

    auto* job = new PagePrintOp();
    job->calls = std::move(calls);
    job->operation = gtk_print_operation_new();
    GtkPrintOperation* op = job->operation;
    gtk_print_operation_set_job_name(op, spec.title.c_str());
    gtk_print_operation_set_n_pages(op, spec.pages);
    gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
    gtk_print_operation_set_use_full_page(op, FALSE);
    gtk_print_operation_set_allow_async(op, TRUE);
    GtkPageSetup* setup = page_setup_for(spec);
    gtk_print_operation_set_default_page_setup(op, setup);
    g_object_unref(setup);
    g_signal_connect(op, "draw-page", G_CALLBACK(on_page_print_draw), job);
    g_signal_connect(op, "done", G_CALLBACK(on_page_print_done), job);
    job->window = GTK_WIDGET(g_object_ref(w->window));
    job->window_gone = g_signal_connect(w->window, "destroy", G_CALLBACK(on_page_print_window_gone), job);
    job->view = WEBKIT_WEB_VIEW(g_object_ref(w->view));
    job->page_gone = g_signal_connect(w->view, "load-changed", G_CALLBACK(on_page_print_page_gone), job);
    if (const char* target = print_to_file_target()) {
        gtk_print_operation_set_export_filename(op, target);
        job->action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    } else if (GtkPrintSettings* chosen = std::exchange(g_pdf_fallback_settings, nullptr)) {
        // The user chose the printer and its settings in the PDF's own dialog a moment ago.
        gtk_print_operation_set_print_settings(op, chosen);
        g_object_unref(chosen);
        job->action = GTK_PRINT_OPERATION_ACTION_PRINT;
    }
    g_page_print = job;
    // Run from an idle, so the command that asked has answered its caller before any loop of the
    // operation's own (its dialog, or an export, which runs to its end inside the call) begins.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* held = static_cast<PagePrintOp*>(data);
            if (held->failure || held->window == nullptr) {
                held->answer(std::unexpected(held->failure.value_or("the window is gone")));
                release_page_print(held);
                return G_SOURCE_REMOVE;
            }
            held->running = true;
            GError* error = nullptr;
            const auto result =
                gtk_print_operation_run(held->operation, held->action, GTK_WINDOW(held->window), &error);
            held->running = false;
            if (!held->done && result != GTK_PRINT_OPERATION_RESULT_IN_PROGRESS) {
                // Ended before the loop took over, without its "done": answered here.
                held->done = true;
                if (result == GTK_PRINT_OPERATION_RESULT_ERROR)
                    held->answer(
                        std::unexpected(std::string(error != nullptr ? error->message : "printing failed")));
                else if (held->failure)
                    held->answer(std::unexpected(*held->failure));
                else
                    held->answer(result == GTK_PRINT_OPERATION_RESULT_CANCEL ? PdfPrintEnd::cancelled
                                                                             : PdfPrintEnd::printed);
                release_page_print(held);
            } else if (held->release_waits) {
                held->release_waits = false;
                release_page_print(held);
            }
            g_clear_error(&error);
            return G_SOURCE_REMOVE;
        },
        job);
    return {};
}

std::expected<void, std::string> draw_print_page(std::string_view png) {
    PagePrintOp* job = g_page_print;
    if (job == nullptr || job->context == nullptr)
        return std::unexpected(std::string("no page is waiting to be drawn"));
    auto surface = decode_page_png(png);
    if (!surface)
        return std::unexpected(std::move(surface.error()));
    GtkPrintContext* context = std::exchange(job->context, nullptr);
    stop_answer_timer(job);
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    const double area_w = gtk_print_context_get_width(context);
    const double area_h = gtk_print_context_get_height(context);
    const double image_w = cairo_image_surface_get_width(*surface);
    const double image_h = cairo_image_surface_get_height(*surface);
    const double scale = std::min(area_w / image_w, area_h / image_h);
    cairo_save(cr);
    cairo_translate(cr, (area_w - image_w * scale) / 2.0, (area_h - image_h * scale) / 2.0);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, *surface, 0.0, 0.0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(*surface);
    gtk_print_operation_draw_page_finish(job->operation);
    return {};
}

void cancel_page_print(const std::string& reason) {
    if (g_page_print != nullptr)
        end_page_print(g_page_print, reason);
}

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
