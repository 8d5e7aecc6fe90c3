#pragma once
// What the shell's own files share behind shell.h: the shell and window records and the few functions
// one concern calls in another. GTK and WebKit types are welcome here and nowhere in shell.h; only the
// shell's files include this header, the rest of the host sees shell.h alone.
//
// One file per concern:
//   shell.cpp           building the shell from its configuration and running the event loop
//   windows.cpp         the windows: creation, their events and the window services the page calls
//   browser_view.cpp    the browser view: its context, settings, navigation policy and automation
//   schemes.cpp         the app scheme that serves the embedded page, and the host's custom schemes
//   channel.cpp         the relay between the page and the host, the message handler and host events
//   single_instance.cpp the hand-over from a later launch to the running instance
//   page_bytes.cpp      the web-process extension's asks for bytes bound for the page
//   drops.cpp           files dragged onto a window, told to the host phase by phase
//   menus.cpp           the right-click menu: stock items that act on the app page out, the program's in
//   responsiveness.cpp  a page that stops answering, a web process that ends: the question and the reload
// A new concern of the windows or the browser view gets a file of its own beside these, reached from
// `create_window` or `create_browser_view`.
//
// Everything here runs on the main thread.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace quillet::platform {

struct Window {
    WindowId id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool intercept_close = false;
    // The last button press over the page, for starting a move or resize drag from the title bar.
    int press_button = 1;
    int press_x = 0, press_y = 0;
    guint32 press_time = GDK_CURRENT_TIME;
    // The size last reported, so that a move alone is not taken for a resize.
    int reported_width = -1, reported_height = -1;
    bool minimized = false;
    // The drag under way over the page, and the main-loop turn a held leave waits for.
    DragPhases drags;
    guint drag_turn = 0;
};

struct Shell {
    std::string app_id;
    std::vector<std::string> args;
    GApplication* app = nullptr;
    bool held = false;
    bool closing = false;  // set once the instance has given up its name; hand-overs are refused
    bool quitting = false; // a quit signal came; the page was asked to close now
    std::map<std::string, SchemeHandler> schemes;
    ShellHooks hooks;
    ShellConfig config;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::vector<std::unique_ptr<Window>> windows;
    WindowId next_window_id = 1;
};

namespace shell_detail {

// The one shell of the process; owned by run(), set by shell_create and cleared by shell_destroy.
extern Shell* g_shell;

// ---- shell.cpp

// A NULL-terminated argv over `args`, for GApplication; valid while `args` is unchanged.
std::vector<char*> argv_of(std::vector<std::string>& args);

// ---- windows.cpp

Window* find_window(WindowId id);
Window* find_window_by_view(WebKitWebView* view);
Window* find_window_by_content(WebKitUserContentManager* content);
// Creates a window with its browser view and starts loading its page; the shell owns the result.
Window* create_window(Shell& shell, const WindowConfig& cfg);
// A quit signal came (logout, shutdown, Ctrl+C, a closed terminal): the page is asked to keep what it
// holds and close its window without asking anything; windows still open after a grace period, or at
// a second signal, are destroyed. The event loop then ends as on any other last close.
void quit_on_signal(Shell& shell);
// A window service ("window.show", ...) the page called for its own window; always answers `r`.
void run_window_service(Window& w, const std::string& service, const nlohmann::json& args,
                        const Responder& r);

// ---- browser_view.cpp

// True when `uri` is on the app's own origin (null is not).
bool is_app_uri(const char* uri);
// The context every browser view shares: its profile folders and cache model.
WebKitWebContext* create_web_context();
// Lets a WebDriver session drive the shell's first window.
void allow_automation(Shell& shell);
// A browser view over `content`, with its settings and navigation policy in place.
WebKitWebView* create_browser_view(Shell& shell, WebKitUserContentManager* content);

// ---- responsiveness.cpp

// Watches the window's page: asks the user whether to stop a page that has stopped answering, and
// loads the app page again, to put the workspace back, once its web process has ended.
void watch_responsiveness(Window& w);
// The address the main window's page first loads: `page` on the app origin, or the workspace put back
// without its front document when the last run ended while its page did not answer.
std::string first_page_address(const std::string& page);

// ---- drops.cpp

// Tells the host of files dragged over the window's page, leaving the page its own drag events.
void connect_drops(Window& w);
// Forgets a window's drag state (its held leave) before the window goes.
void disconnect_drops(Window& w);

// ---- menus.cpp

// Adjusts every right-click menu of the view.
void connect_context_menu(WebKitWebView* view);

// ---- schemes.cpp

// Registers the app scheme and every custom scheme of the shell on its context, all secure and
// CORS-enabled.
void register_schemes(Shell& shell);
// The whole body of a posted upload, or why not: a read failure, or a body longer than `cap`, of which
// no more than one byte past the cap is ever taken in. Reads on the calling thread.
std::expected<std::string, std::string> read_upload_body(GInputStream* stream, std::uint64_t cap);

// ---- channel.cpp

// A content manager holding the relay and the host's message handler, for one window's browser view.
WebKitUserContentManager* create_channel();

// ---- page_bytes.cpp

// A browser view's user message: the web-process extension asking for a token's bytes.
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer);

} // namespace shell_detail

} // namespace quillet::platform
