#pragma once
// Printing: the print-preview window and the slot that carries a document's print markup from the
// calling window to it, the print dialog of a window's own page, and a PDF file printed as it is.
//
// The main window hands its markup over with `open_print_preview_window`; the preview window, once its
// page has loaded, takes it with `take_print_preview_payload` and asks `print_current_webview` for the
// dialog. All window work runs on the main thread; the preview window's command waits for it on a
// worker, briefly. The print dialog is shown on the main thread and answers when its user does, holding
// no worker meanwhile.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.h"
#include "base/guarded.h"
#include "channel/command_args.h"
#include "channel/later.h"
#include "commands/command_entry.h"
#include "platform/dialogs.h"
#include "platform/shell.h"

namespace quillet {

struct PathBroker;

inline constexpr const char* kPrintPreviewLabel = "print-preview";
inline constexpr const char* kPrintPreviewTitle = "Quillet Print";
inline constexpr const char* kPrintPreviewPage = "/index.html?quillet-print-preview=1";

inline constexpr const char* kPreviewInterrupted = "Print preview window creation was interrupted";
inline constexpr const char* kPayloadUnavailable = "Print preview payload is unavailable";
inline constexpr const char* kSlotPoisoned = "poisoned lock: another task failed inside";

// Holds at most one payload: storing replaces it, taking empties it.
using PrintPreviewSlot = Guarded<std::optional<PrintPreviewPayload>>;

// The process's one slot.
PrintPreviewSlot& print_preview_slot();

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The preview window's inner size from the calling window's, both in logical pixels: a margin smaller
// on each side, never below one pixel.
WindowSize print_preview_size(WindowSize caller);

// What the preview window's commands need of the shell. Each function but `post` runs on the main thread.
struct PrintPreviewShell {
    // Queues work for the main thread. Work that is dropped unrun is destroyed all the same.
    std::function<void(std::move_only_function<void()>)> post;
    // Destroys the preview window, when one exists.
    std::function<void()> destroy_preview;
    // The calling window's inner size in logical pixels, or the shell's error text.
    std::function<std::expected<WindowSize, std::string>(platform::WindowId)> inner_size;
    // Makes the preview window (hidden, over `parent`), or answers the shell's error text.
    std::function<std::expected<void, std::string>(platform::WindowId parent, WindowSize size)> create;
};

// The shell of this process.
const PrintPreviewShell& platform_print_shell();

// `open_print_preview_window`: true once the preview window exists; else a plain text.
std::expected<bool, std::string> open_print_preview_window(const PrintPreviewShell& shell,
                                                           PrintPreviewSlot& slot, const Caller& caller,
                                                           PrintPreviewPayload payload);
std::expected<bool, std::string> open_print_preview_window(const Caller& caller, PrintPreviewPayload payload);

// `take_print_preview_payload`: the stored payload {html, shadowHtml}, which leaves the slot.
std::expected<nlohmann::json, std::string> take_print_preview_payload(PrintPreviewSlot& slot);
std::expected<nlohmann::json, std::string> take_print_preview_payload();

inline constexpr const char* kNotAPdf = "the file is not a PDF";

// Whether bytes from a file's start mark a PDF: its header within the first kilobyte, as readers allow.
bool starts_as_pdf(std::string_view head);

// `print_pdf_file` {path}: prints a granted PDF file as it is through the print dialog over the calling
// window. Answers "printed", "cancelled", or "pages" when the chosen printer takes no PDF (the page
// then prints the document's pages as images). Refuses a path that is not granted or not a PDF.
// Runs on the main thread; `dialogs` must outlive the dialog.
Later<std::expected<std::string, CommandError>> print_pdf_file(const platform::DialogService& dialogs,
                                                               PathBroker& broker, const Caller& caller,
                                                               const std::string& path);

// ---- a PDF's pages as images, for a printer that takes no PDF ------------------------------------
//
// `print_pdf_pages` starts the host's print operation; the operation asks the calling window's page
// for one page at a time with the event kPdfPrintPageEvent {job, request, page}, and the page answers
// that request with `print_pdf_page` {job, request, image: <upload of the PNG>} or, when it cannot
// draw it, `print_pdf_page_failed` {job, request, reason}. Only the answer to the request asked now is
// taken: late, repeated or foreign answers are refused and change nothing. A page image that cannot be
// drawn, a page that could not draw one, the window closing or the page not answering in time end the
// print with that reason.

inline constexpr const char* kPdfPrintPageEvent = "pdf-print-page";
inline constexpr std::size_t kMaxPageImageBytes = 64u * 1024 * 1024;
inline constexpr std::int64_t kMaxPrintPages = 1'000'000;
inline constexpr std::int64_t kMaxPagePoints = 14'400; // 200 inches

struct PagePrintRequest {
    std::uint64_t request = 0;
    int page = 0; // 1-based
    bool operator==(const PagePrintRequest&) const = default;
};

// The print of pages under way, if any. Main thread only.
struct PagePrintBook {
    std::string job; // empty when none runs
    platform::WindowId window = 0;
    std::optional<PagePrintRequest> pending; // the page asked for and not yet answered
    std::uint64_t next_request = 1;
};

// What printing pages needs of the platform; every function runs on the main thread.
struct PagePrinter {
    std::function<std::expected<void, std::string>(const platform::PagePrintSpec&, platform::PagePrintCalls)>
        start;
    std::function<std::expected<void, std::string>(std::string_view png)> draw;
    std::function<void(const std::string& reason)> cancel;
    // Sends kPdfPrintPageEvent to the one window's page.
    std::function<void(platform::WindowId, const nlohmann::json& ask)> ask;
    // A fresh job id that cannot be guessed, or none when there is no random source.
    std::function<std::optional<std::string>()> new_job;
};

// The platform's printer and the process's one book.
const PagePrinter& platform_page_printer();
PagePrintBook& page_print_book();

// `print_pdf_pages` {pages, width, height (points, of the first page), title?}: answers "printed" or
// "cancelled" once the operation has ended, else the reason it ended.
Later<std::expected<std::string, CommandError>>
print_pdf_pages(const PagePrinter& printer, PagePrintBook& book, const Caller& caller,
                std::optional<std::int64_t> pages, std::optional<std::int64_t> width,
                std::optional<std::int64_t> height, const std::optional<std::string>& title);
// `print_pdf_page` {job, request, image}: the image must be an upload of at most kMaxPageImageBytes.
std::expected<void, std::string> print_pdf_page(const PagePrinter& printer, PagePrintBook& book,
                                                const Caller& caller, const std::string& job,
                                                std::optional<std::int64_t> request,
                                                const BinaryContent& image);
// `print_pdf_page_failed` {job, request, reason}: ends the print with the page's reason.
std::expected<void, std::string> print_pdf_page_failed(const PagePrinter& printer, PagePrintBook& book,
                                                       const Caller& caller, const std::string& job,
                                                       std::optional<std::int64_t> request,
                                                       const std::string& reason);

// `print_current_webview`: the calling window's print dialog; answers once it has run (printed or
// cancelled), or rejects with kind "other" when it failed or could not start. Runs on the main thread;
// `dialogs` must outlive the dialog.
Later<std::expected<void, CommandError>> print_current_webview(const platform::DialogService& dialogs,
                                                               const Caller& caller);

} // namespace quillet
