#pragma once
// The application shell: single instance, windows with their browser views, the app scheme that serves
// the embedded page, custom schemes, the host channel and events. Free of GTK types so that another
// platform's implementation can stand behind the same functions.
//
// Everything here runs on the main thread unless a function says otherwise.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "platform/dialogs.h"
#include "platform/drag_phases.h"
#include "platform/ipc.h"
#include "platform/web_extension/protocol.h"

namespace quillet::platform {

// ---- configuration the shell is built from -------------------------------------------------------

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page; // path of the page on the app origin, e.g. "/index.html"
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = true;
    bool centered = false;
    bool decorations = true;
    bool drag_drop = false;
};

// Shell services the page may call, per window label. A window whose label is not listed may call none.
struct Permissions {
    std::map<std::string, std::vector<std::string>> services_by_window;
};

struct ShellConfig {
    std::string app_id; // single-instance identity on the session bus
    std::string product_name;
    std::string version;
    std::vector<WindowConfig> windows;
    std::string content_security_policy; // sent with every page of the app origin
    Permissions permissions;
};

// The app's own origin: pages, scripts and styles of the embedded front end are served here.
inline constexpr const char* kAppScheme = "quillet";
inline constexpr const char* kAppOrigin = "quillet://app";
// Where the app page posts bulk bytes for the host: "quillet-upload://app/<token>". A scheme of its own,
// so that every request to it is cross-origin and carries the Origin header the host checks.
inline constexpr const char* kUploadScheme = "quillet-upload";

// ---- custom schemes --------------------------------------------------------------------------------

struct SchemeRequest {
    std::string method;                         // "GET", "HEAD", "OPTIONS", ...
    std::string uri;                            // the whole URI
    std::string path;                           // the URI's path, not decoded, without the query
    std::string query;                          // the query without "?", or empty
    std::map<std::string, std::string> headers; // names lower-cased
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;
};

// A body the app's own page posted to "quillet-upload://app/<token>", its Origin header checked.
// `read_body` reads the whole body; call it once, from any thread (off the main thread for a large one).
struct UploadRequest {
    std::string token;
    std::function<std::expected<std::string, std::string>()> read_body;
};

// A piece of an upload that comes in pieces, as the web-process extension handed it over: a memory
// file sealed against every change (checked before it gets here), `size` bytes, starting at `offset`
// of the whole content.
struct UploadPiece {
    std::string token;
    std::uint64_t offset = 0;
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Finishes one request. Callable once, from any thread; the response is handed to the browser view on
// the main thread. When dropped unanswered, the request fails with status 500.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// ---- the shell -------------------------------------------------------------------------------------

struct Shell;

// What happened to a window that the host acts on; every other window event is left to the shell.
struct WindowEvent {
    enum class Kind { resized, focus_lost, focus_gained };
    Kind kind = Kind::resized;
    std::string label;
    WindowId window = 0;
};

// Hooks the host gives the shell. Each is called on the main thread.
struct ShellHooks {
    // A call from a page; answers true when it handled the name (and will answer through the responder).
    std::function<bool(const IpcCall&, const Responder&)> dispatch;
    // An upload to the app origin (see UploadRequest); answered through the responder.
    std::function<void(UploadRequest, SchemeResponder)> upload;
    // A piece of an upload in pieces from the app page, and its end: all `total` bytes handed over,
    // or given up (`failure` says so). Neither is answered; the command that takes the upload is.
    std::function<void(UploadPiece)> upload_piece;
    std::function<void(const std::string& token, std::uint64_t total, std::optional<std::string> failure)>
        upload_end;
    // A later launch handed over its arguments (argv[0] included) and working directory.
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
    // The web-process extension asks, for a window's page, for a token's bytes from `offset` on
    // (`length` may be page_bytes::kToTheEnd). Called on the main thread; answers at once.
    std::function<std::expected<page_bytes::Grant, std::string>(const std::string& window_label,
                                                                const std::string& token,
                                                                std::uint64_t offset, std::uint64_t length)>
        page_bytes;
    // Runs once after the configured windows exist, with the label of each.
    std::function<void(const std::vector<std::string>& labels)> setup;
    // A window was resized (minimised and restored included), or lost or gained the focus.
    std::function<void(const WindowEvent&)> window_event;
    // A drag over a window that accepts drops went through a phase.
    std::function<void(const DragDropEvent&)> drag_drop;
    // The user chose "Open link in browser" on a web link: the trimmed http(s) address, to hand to the
    // desktop's default handler (which may wait on the session bus, so not on the main thread).
    std::function<void(const std::string& uri)> open_in_browser;
};

enum class InstanceRole {
    primary,     // this launch is the running instance
    handed_over, // the running instance took this launch's arguments
    unreachable, // another instance holds the name but took nothing, however often asked
};

// Creates the application builder. `args` are the process's arguments, argv[0] included.
Shell* shell_create(const std::string& app_id, std::vector<std::string> args);
void shell_destroy(Shell* shell);

// Registers a custom URI scheme with an asynchronous handler; takes effect when the shell is built.
void shell_register_scheme(Shell* shell, const std::string& scheme, SchemeHandler handler);

void shell_set_hooks(Shell* shell, ShellHooks hooks);

// Decides whether this launch is the running instance. When another instance already runs, hands it
// this launch's arguments and working directory and answers `handed_over`; the caller then ends. An
// instance that is closing refuses the hand-over, having given up its name, so the launch asks again and
// becomes the running instance itself.
InstanceRole shell_register_single_instance(Shell* shell);

// The running instance starts to close: it gives up its single-instance name at once, before its
// teardown, and refuses any hand-over still on its way, so that no later launch's file goes to a window
// that is going away. The shell calls it when its last window is gone.
void shell_give_up_instance(Shell* shell);

// Opens the display and creates the configured windows with their browser views, then runs the setup
// hook. Fails with the shell's error text.
std::expected<void, std::string> shell_build(Shell* shell, const ShellConfig& config);

// Runs the event loop until the last window is gone. Returns the process exit status.
int shell_run(Shell* shell);

// Sends an event to every window's page. Callable from any thread.
void emit_event(const std::string& name, const nlohmann::json& payload);

// Whether the program was started to be driven by automation (the end-to-end tests). Callable from any
// thread once the shell exists.
bool automation_enabled();

// ---- window services (main thread) -----------------------------------------------------------------

std::optional<WindowId> window_by_label(const std::string& label);
void window_show(WindowId id);
void window_present(WindowId id); // show, un-minimise and raise

struct WindowInnerSize {
    int width = 0; // logical pixels
    int height = 0;
};

// The inner size of a window's content, or the shell's error text.
std::expected<WindowInnerSize, std::string> window_inner_size(WindowId id);

// Whether a window is minimised, or shown on screen; none when there is no such window.
std::optional<bool> window_is_minimized(WindowId id);
std::optional<bool> window_is_visible(WindowId id);

// Opens the developer tools of a window's browser view, when this build has them; else does nothing.
void window_open_devtools(WindowId id);

// The engine has no call that suspends a hidden browser view or resumes one: asking to suspend always
// answers "not suspended" without an error, and resuming does nothing.
struct SuspendOutcome {
    std::optional<std::string> error;
    bool suspended = false;
};
SuspendOutcome window_try_suspend(WindowId id);
void window_resume(WindowId id);

// Destroys the window with this label, when one exists.
void window_destroy_labelled(const std::string& label);

// A window made at run time over another: hidden until its page shows it, kept out of the taskbar,
// centred on its parent and closed with it.
struct ChildWindowSpec {
    std::string label;
    std::string title;
    std::string page; // path (and query) of the page on the app origin
    int width = 0;    // inner size, logical pixels
    int height = 0;
    WindowId parent = 0;
};
std::expected<WindowId, std::string> create_child_window(const ChildWindowSpec& spec);

// ---- printing (main thread) ------------------------------------------------------------------------

// Gets nothing once the page was printed or the dialog cancelled, else the failure's text; called once.
using PrintDone = std::function<void(std::expected<void, std::string>)>;

// Prints a window's page through the system print dialog, started from an idle so the caller returns
// first. The dialog runs a loop of its own meanwhile. Under automation, a file named by the
// environment variable QUILLET_PRINT_TO_FILE is printed to as a PDF in place of the dialog.
void print_window(WindowId id, PrintDone done);

// Prints a PDF file as it is: the system print dialog over the window, then the file itself goes to
// the chosen printer as the job's document, so nothing of it is drawn or held here. A printer that
// takes no PDF answers `needs_pages`; its settings are then what the next print dialog starts from.
// Under automation the file goes to QUILLET_PRINT_TO_FILE through the print-to-file printer, and
// QUILLET_PRINTER_REFUSES_PDF=1 stands for a printer that takes no PDF.
void print_pdf_file(WindowId id, const std::string& file, const std::string& title, PdfPrintDone done);

// A PDF's pages printed as images, one at a time: for a printer that takes no PDF. The host runs the
// print operation and asks for each page only when the printer is ready to draw it, so at most one page
// image is held however long the document is.
struct PagePrintSpec {
    WindowId window = 0;
    std::string title;
    int pages = 0;         // the document's page count
    double width_pt = 0.0; // the paper, from the document's first page
    double height_pt = 0.0;
};
struct PagePrintCalls {
    // The operation wants page `page` (1-based) drawn next: answer with `draw_print_page` (or
    // `cancel_page_print`). Called from the main loop.
    std::function<void(int page)> wanted;
    // The operation ended: printed, cancelled by the user, or the failure's text. Called once; no call
    // of `wanted` follows it.
    PdfPrintDone ended;
};
// Starts the one print of pages (a second while one runs is refused). It prints with the settings
// the user chose in the PDF's print dialog just before, or shows the print dialog when there are
// none. Under automation with QUILLET_PRINT_TO_FILE, it writes that file as a PDF instead.
std::expected<void, std::string> start_page_print(const PagePrintSpec& spec, PagePrintCalls calls);
// Draws the wanted page from its PNG bytes, scaled into the printable area, and lets the operation
// go on. Refused when no page is wanted or the image cannot be read; the job then goes on waiting.
std::expected<void, std::string> draw_print_page(std::string_view png);
// Ends the running print of pages with `reason` as its failure; nothing when none runs.
void cancel_page_print(const std::string& reason);
// Sends an event to one window's page only.
void emit_event_to(WindowId window, const std::string& name, const nlohmann::json& payload);

} // namespace quillet::platform
