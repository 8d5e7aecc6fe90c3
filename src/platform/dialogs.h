#pragma once
// The desktop's own open, save and print dialogs.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace quillet::platform {

// One named filter: files whose extension is one of these (any letter case).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // lower case, without the dot
};

// The chosen file, none when the user cancelled, or the dialog service's text when the answer names no
// file on the local file system.
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// Gets the user's answer, once, on the main thread.
using DialogDone = std::function<void(DialogAnswer)>;

// Gets nothing once a page was printed or its print dialog cancelled, else the failure's text; once,
// on the main thread.
using PrintDialogDone = std::function<void(std::expected<void, std::string>)>;

// How a print of a PDF file ended: sent to the printer as it is, cancelled in the dialog, or the
// chosen printer takes no PDF, so the pages are to be printed as images instead.
enum class PdfPrintEnd { printed, cancelled, needs_pages };

// Gets how it ended, or the failure's text; once, on the main thread.
using PdfPrintDone = std::function<void(std::expected<PdfPrintEnd, std::string>)>;

// What a file dialog is asked to show: its one filter, the name it suggests (save only), the folder it
// starts in (none: the last folder chosen in a dialog, else the home folder) and the window it stays
// over (0: none).
struct FileDialogAsk {
    FileFilter filter;
    std::optional<std::string> suggested_name;
    std::optional<std::filesystem::path> folder;
    WindowId owner = 0;
};

// Shows a dialog and returns at once; the answer comes to `done` when the user gives it. No thread
// waits for the user meanwhile. Called on the main thread.
struct DialogService {
    // Pick one existing file ("Open document").
    std::function<void(const FileDialogAsk&, DialogDone done)> open_file;
    // Choose where to save ("Save as"); choosing an existing file asks first.
    std::function<void(const FileDialogAsk&, DialogDone done)> save_file;
    // Print a window's page.
    std::function<void(WindowId window, PrintDialogDone done)> print;
    // Print a PDF file as it is, over the window that asked; `title` names the job.
    std::function<void(WindowId window, const std::string& file, const std::string& title, PdfPrintDone done)>
        print_pdf;
};

// The native dialogs, shown by the main thread: open and save over the window that asked, print over
// the window whose page it prints.
DialogService native_dialogs();

// A shell pattern for the extension that ignores letter case, e.g. "*.[mM][dD]".
std::string any_case_pattern(const std::string& extension);

} // namespace quillet::platform
