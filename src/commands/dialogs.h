#pragma once
// The open and save dialog commands. The page never sees the file system directly: the file a user
// picks becomes readable, and the save target writable, because the host grants it in the same step.
//
// Both run as tasks: the dialog itself is shown by the main thread, and the task's worker waits for the
// answer holding no lock (see platform/main_wait.h).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "channel/command_error.h"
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

// `open_file_dialog`: the path key of the picked file (granted for reading), or none when cancelled.
std::expected<std::optional<std::string>, CommandError>
open_file_dialog(const platform::DialogService& dialogs, PathBroker& broker);
std::expected<std::optional<std::string>, CommandError> open_file_dialog(PathBroker& broker);

// `save_file_dialog` {defaultName?, format?}: the path key of the chosen target (granted, so the next
// write to it is allowed), or none when cancelled.
std::expected<std::optional<std::string>, CommandError>
save_file_dialog(const platform::DialogService& dialogs, PathBroker& broker,
                 const std::optional<std::string>& default_name, const std::optional<std::string>& format);
std::expected<std::optional<std::string>, CommandError>
save_file_dialog(PathBroker& broker, const std::optional<std::string>& default_name,
                 const std::optional<std::string>& format);

} // namespace quillet
