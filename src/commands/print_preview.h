#pragma once
// Printing: the print-preview window and the slot that carries a document's print markup from the
// calling window to it, the print dialog of a window's own page, and a PDF file printed as it is.
//
// The main window hands its markup over with `open_print_preview_window`; the preview window, once its
// page has loaded, takes it with `take_print_preview_payload` and asks `print_current_webview` for the
// dialog. All window work runs on the main thread; the preview window's command waits for it on a
// worker, briefly. The print dialog is shown on the main thread and answers when its user does, holding
// no worker meanwhile.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "channel/command_args.h"
#include "channel/command_entry.h"
#include "channel/command_error.h"
#include "channel/later.h"
#include "platform/dialogs.h"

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

// `print_current_webview`: the calling window's print dialog; answers once it has run (printed or
// cancelled), or rejects with kind "other" when it failed or could not start. Runs on the main thread;
// `dialogs` must outlive the dialog.
Later<std::expected<void, CommandError>> print_current_webview(const platform::DialogService& dialogs,
                                                               const Caller& caller);

} // namespace quillet
