#pragma once
// The open and save dialog commands. The page never sees the file system directly: the file a user
// picks becomes readable, and the save target writable, because the host grants it in the same step.
//
// Both run on the main thread and answer later: the dialog is shown there and the command answers when
// the user does, so a dialog left open holds no worker (however many are open, reads, writes and the
// clipboard still run).

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/command_error.h"
#include "channel/later.h"
#include "commands/command_entry.h"
#include "platform/dialogs.h"

namespace quillet {

struct PathBroker;

// The extension of every row of the format table, in table order; built once.
std::span<const std::string> openable_extensions();
// The extensions of the table's "txt" rows, in table order; built once.
std::span<const std::string> text_and_code_extensions();

// The open dialog's one filter, "Documents".
platform::FileFilter open_dialog_filter();
// The save dialog's one filter for a format key (exact match); anything else is "Text and code".
platform::FileFilter save_dialog_filter(const std::optional<std::string>& format);

using DialogResult = std::expected<std::optional<std::string>, CommandError>;

// The folder a dialog starts in for `near_path`: the folder of a file the page was granted (an open
// document's), none for anything else, so a dialog never starts in a folder the page merely named.
std::optional<std::filesystem::path> dialog_folder_near(PathBroker& broker,
                                                        const std::optional<std::string>& near_path);

// `open_file_dialog` {nearPath?}: the path key of the picked file (granted for reading), or none when
// cancelled. The dialog stays over the window that asked and starts in `nearPath`'s folder.
// `dialogs` and `broker` must outlive the dialog.
Later<DialogResult> open_file_dialog(const platform::DialogService& dialogs, PathBroker& broker,
                                     const Caller& caller, const std::optional<std::string>& near_path);

// `save_file_dialog` {defaultName?, format?, nearPath?}: the path key of the chosen target (granted, so
// the next write to it is allowed), or none when cancelled.
Later<DialogResult> save_file_dialog(const platform::DialogService& dialogs, PathBroker& broker,
                                     const Caller& caller, const std::optional<std::string>& default_name,
                                     const std::optional<std::string>& format,
                                     const std::optional<std::string>& near_path);

} // namespace quillet
