// References for the benchmarks, in the same engine as the program:
// - with no arguments, a bare WebKitGTK window that loads a blank page and shows itself once the page
//   has finished loading, the least a browser-view program can do to put a page on screen (launch.sh);
// - with `--round-trips N [SAMPLES]`, a page that sends messages to a script message handler which
//   answers each at once, N one after another per sample, SAMPLES samples (default 1), timed in the
//   page; prints each sample's mean round trip in milliseconds (its total over N: the page's clock
//   ticks in whole milliseconds, too coarse for one round trip), space-separated, and ends
//   (channel.bench.mts);
// - with `--automation`, the same script message handler in a blank page under WebDriver, which runs
//   the round trips from a script of its own, as it does in the program (channel.bench.mts); with
//   `--automation --relay`, the handler sits behind the program's own relay instead, in the relay's
//   script world of a blank page of the app's origin, and answers as the program does: what the relay
//   costs by itself (channel.bench.mts);
// - with `--text FILE`, a window showing the file's text in a <pre>, shown once the page has loaded;
//   two animation frames after the text is in the page, it prints the wall-clock milliseconds (since
//   1970) and stays open until it is ended (launch_text.bench.mts times launch to text and then
//   measures its memory);
// - with `--serve DIR PAGE`, the files of DIR on a scheme of its own ("bare://app/"), as the program
//   serves its page, and the window showing PAGE, shown once it has loaded: the same work as a
//   viewer's in a bare page (pdf.js drawing a PDF's first page, an editor holding a text, an image
//   decoded and drawn); a page's message "painted:<ms>" is printed as with `--text`;
// - with `--label`, no browser view at all: a window holding a line of text in a toolkit label, the
//   toolkit's own floor for how long any window is mapped before its first frame (launch.sh).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/channel_relay.h"

namespace {
void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer win) {
    if (ev == WEBKIT_LOAD_FINISHED)
        gtk_widget_show_all(GTK_WIDGET(win));
}

// Answers every message at once with a short JSON text; a message "result:<ms>" is the page's figure
// (and ends the run), "painted:<ms>" the moment the text page first showed its text.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr && std::strncmp(text, "result:", 7) == 0) {
        std::printf("%s\n", text + 7);
        std::fflush(stdout);
        g_free(text);
        gtk_main_quit();
        return TRUE;
    }
    if (text != nullptr && std::strncmp(text, "painted:", 8) == 0) {
        std::printf("%s\n", text + 8);
        std::fflush(stdout);
    }
    g_free(text);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":false}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

std::string round_trip_page(int rounds, int samples) {
    return R"(<!doctype html><html><body><script>
(async () => {
  const h = window.webkit.messageHandlers.bare;
  const means = [];
  for (let i = 0; i < 20; i++) await h.postMessage("{}");
  for (let s = 0; s < )" +
           std::to_string(samples) + R"(; s++) {
    const t0 = performance.now();
    for (let i = 0; i < )" +
           std::to_string(rounds) +
           R"(; i++) await h.postMessage(JSON.stringify({ cmd: "noop", args: "{}" }));
    means.push((performance.now() - t0) / )" +
           std::to_string(rounds) + R"();
  }
  h.postMessage("result:" + means.join(" "));
})();
</script></body></html>)";
}
std::string escaped(const char* text, gsize length) {
    std::string out;
    out.reserve(length + length / 16);
    for (gsize i = 0; i < length; ++i) {
        switch (text[i]) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

// The text as it stands, and a note two frames after it is in the page: the frame it first shows in.
std::string text_page(const char* text, gsize length) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><pre>" + escaped(text, length) +
           R"(</pre><script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.bare.postMessage("painted:" + Date.now())));
</script></body></html>)";
}
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

// A file of the served folder, by the request's path; nothing outside the folder.
std::string g_served;

const char* type_of(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},   {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},     {".wasm", "application/wasm"}, {".pdf", "application/pdf"},
        {".jpg", "image/jpeg"},   {".png", "image/png"},        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"}};
    for (const auto& [ext, type] : types)
        if (path.size() >= std::strlen(ext) && path.compare(path.size() - std::strlen(ext), std::string::npos, ext) == 0)
            return type;
    return "application/octet-stream";
}

void on_served_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* contents = nullptr;
    gsize length = 0;
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((g_served + path).c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_of(path));
    g_object_unref(stream);
}

// The blank page of the app's origin that the relay needs.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    static const char page[] = "<!doctype html><html><body></body></html>";
    GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}
} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc == 2 && std::strcmp(argv[1], "--label") == 0) {
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(win), "bare-label");
        gtk_window_set_default_size(GTK_WINDOW(win), 1100, 750);
        gtk_container_add(GTK_CONTAINER(win), gtk_label_new("The quick brown fox jumps over the lazy dog."));
        g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(win);
        gtk_main();
        return 0;
    }
    int rounds = 0;
    int samples = 1;
    const char* text_file = nullptr;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--round-trips") == 0) {
        rounds = std::atoi(argv[2]);
        if (argc == 4)
            samples = std::max(1, std::atoi(argv[3]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--text") == 0)
        text_file = argv[2];
    const char* served_page = nullptr;
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
        g_served = argv[2];
        served_page = argv[3];
    }
    const bool automation = argc >= 2 && std::strcmp(argv[1], "--automation") == 0;
    const bool relay = automation && argc == 3 && std::strcmp(argv[2], "--relay") == 0;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(win), 1100, 750);
    GtkWidget* view = nullptr;
    if (rounds > 0 || text_file != nullptr || automation || served_page != nullptr) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        namespace relay_page = quillet::platform::channel_relay;
        if (relay) {
            WebKitUserScript* script = webkit_user_script_new_for_world(
                relay_page::kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay_page::kWorld, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
            webkit_user_content_manager_register_script_message_handler_with_reply(
                content, relay_page::kHandler, relay_page::kWorld);
            const std::string signal =
                std::string("script-message-with-reply-received::") + relay_page::kHandler;
            g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
        } else {
            webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
            g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                             nullptr);
        }
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        if (automation) {
            WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
            if (relay)
                webkit_web_context_register_uri_scheme(context, "quillet", on_app_request, nullptr, nullptr);
        }
    } else {
        view = webkit_web_view_new();
    }
    if (served_page != nullptr) {
        WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
        webkit_web_context_register_uri_scheme(context, "bare", on_served_request, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    }
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), win);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    std::string page = "<!doctype html><html><body></body></html>";
    if (rounds > 0) {
        page = round_trip_page(rounds, samples);
    } else if (text_file != nullptr) {
        gchar* text = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(text_file, &text, &length, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", text_file);
            return 1;
        }
        page = text_page(text, length);
        g_free(text);
    }
    if (served_page != nullptr)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string("bare://app/") + served_page).c_str());
    else if (relay)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillet://app/");
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
    gtk_main();
    return 0;
}
