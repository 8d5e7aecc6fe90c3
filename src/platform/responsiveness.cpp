// The app page stops answering, or its web process ends. Every document frame runs in the app page's
// web process, so a document script that never ends leaves every tab and the title bar dead; the
// window's own side still answers. When the engine reports that the page has stopped answering, the
// user is asked, naming the document in front, whether to stop it; stopping it ends the web process.
// A web process that has ended, stopped so or crashed, is followed by the app page loaded again with
// the reason, so that it puts the workspace back without the document that was in front. A program
// ended while its page did not answer (the user gave up and killed it) leaves a mark, and the next
// start puts the workspace back the same way instead of opening that document in front once more.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/browser_policy.h"
#include "platform/folders.h"
#include "platform/channel_relay.h"
#include "platform/main_thread.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::find_window_by_view;

namespace {

// How long a "Wait" holds before the question is put again, should the page still not answer.
constexpr std::chrono::seconds kAskAgainAfter{10};
// The engine notices a page that stops answering only when it sends the page something that needs an
// answer (input, mostly); the host also asks the page for a trifle every so often, and a page that has
// not answered that for a few seconds has stopped answering too.
constexpr guint kPingEveryMs = 1000;
constexpr std::chrono::seconds kUnansweredAfter{4};

// One view's watch, owned by the view (freed with it).
constexpr const char* kWatchKey = "quillet-responsiveness";
struct Watch {
    GtkWidget* question = nullptr; // the dialog while it is up
    bool stopping = false;         // the user chose to stop the page; its end is ours
    guint ping_timer = 0;          // the heartbeat's source
    bool ping_out = false;         // a trifle asked for and not answered yet
    std::chrono::steady_clock::time_point ping_sent;
    std::chrono::steady_clock::time_point quiet_until; // "Wait" was chosen: not asked again before
    bool marked = false;                               // the mark of a page not answering is down
};

// The mark of a page that did not answer, in the program's local state folder.
std::filesystem::path not_responding_mark() {
    return local_data_dir() / "Quillet" / "page-not-responding";
}

void set_mark(bool on) {
    const auto mark = not_responding_mark();
    std::error_code ec;
    if (!on) {
        std::filesystem::remove(mark, ec);
        return;
    }
    if (create_private_dirs(mark.parent_path()))
        g_file_set_contents(mark.c_str(), "", 0, nullptr);
}

Watch& watch_of(WebKitWebView* view) {
    return *static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

void close_question(Watch& watch) {
    if (watch.question != nullptr) {
        GtkWidget* d = watch.question;
        watch.question = nullptr;
        gtk_widget_destroy(d);
    }
}

void ask(WebKitWebView* view);

void on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* view = WEBKIT_WEB_VIEW(data);
    Watch& watch = watch_of(view);
    if (watch.question == GTK_WIDGET(dialog))
        close_question(watch);
    if (response == GTK_RESPONSE_ACCEPT) {
        watch.stopping = true;
        webkit_web_view_terminate_web_process(view);
        return;
    }
    // Waiting: asked again a while later should the page still not answer.
    watch.quiet_until = std::chrono::steady_clock::now() + kAskAgainAfter;
}

void ask(WebKitWebView* view) {
    Watch& watch = watch_of(view);
    Window* w = find_window_by_view(view);
    if (watch.question != nullptr || watch.stopping || w == nullptr ||
        std::chrono::steady_clock::now() < watch.quiet_until)
        return;
    const char* title = webkit_web_view_get_title(view);
    const UnresponsiveQuestion q = unresponsive_question(document_of_page_title(title != nullptr ? title : ""));
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", q.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", q.text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Not responding");
    gtk_dialog_add_button(GTK_DIALOG(d), "_Wait", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), "_Stop the document", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    g_signal_connect(d, "response", G_CALLBACK(on_answer), view);
    watch.question = d;
    if (!watch.marked) {
        set_mark(true);
        watch.marked = true;
    }
    gtk_widget_show(d);
}

void on_responsiveness(GObject* object, GParamSpec*, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(object);
    Watch& watch = watch_of(view);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        close_question(watch);
        return;
    }
    ask(view);
}

void on_pinged(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(view, result, &error))
        g_object_unref(v);
    const bool answered = error == nullptr;
    g_clear_error(&error);
    if (auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey))) {
        watch->ping_out = false;
        if (answered && watch->marked) {
            set_mark(false);
            watch->marked = false;
        }
        if (webkit_web_view_get_is_web_process_responsive(view))
            close_question(*watch);
    }
}

gboolean on_ping_timer(gpointer data) {
    auto* view = WEBKIT_WEB_VIEW(data);
    Watch& watch = watch_of(view);
    if (watch.ping_out) {
        if (std::chrono::steady_clock::now() - watch.ping_sent >= kUnansweredAfter)
            ask(view);
        return G_SOURCE_CONTINUE;
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !shell_detail::is_app_uri(uri) || webkit_web_view_is_loading(view))
        return G_SOURCE_CONTINUE;
    watch.ping_out = true;
    watch.ping_sent = std::chrono::steady_clock::now();
    // In the relay's own world: the page's scripts never see it. The source object keeps the view
    // alive until the answer (or the error of a process that ended) comes.
    webkit_web_view_evaluate_javascript(view, "0", 1, channel_relay::kWorld, nullptr, nullptr, on_pinged, nullptr);
    return G_SOURCE_CONTINUE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    Watch& watch = watch_of(view);
    close_question(watch);
    watch.ping_out = false;
    watch.quiet_until = {};
    const bool ours = watch.stopping || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    watch.stopping = false;
    const PageEnd why = ours                                                   ? PageEnd::stopped
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory
                                                                               : PageEnd::crashed;
    // A window on its way out needs no page.
    Window* w = find_window_by_view(view);
    if (w == nullptr || shell_detail::g_shell == nullptr || shell_detail::g_shell->closing)
        return;
    const std::string address = recovery_page_address(kAppOrigin, why);
    webkit_web_view_load_uri(view, address.c_str());
}

} // namespace

std::string shell_detail::first_page_address(const std::string& page) {
    std::error_code ec;
    if (std::filesystem::exists(not_responding_mark(), ec)) {
        // Cleared once the new page answers; a start that finds it again asks again.
        return recovery_page_address(kAppOrigin, PageEnd::not_answering);
    }
    return std::string(kAppOrigin) + page;
}

void shell_detail::watch_responsiveness(Window& w) {
    auto* watch = new Watch{};
    g_object_set_data_full(G_OBJECT(w.view), kWatchKey, watch, [](gpointer p) {
        auto* owned = static_cast<Watch*>(p);
        if (owned->ping_timer != 0)
            g_source_remove(owned->ping_timer);
        if (owned->question != nullptr)
            gtk_widget_destroy(owned->question);
        delete owned;
    });
    // The timer's source goes with the watch, before the view it names.
    watch->ping_timer = g_timeout_add(kPingEveryMs, on_ping_timer, w.view);
    g_signal_connect(w.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), nullptr);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

} // namespace quillet::platform
