/*
 * Builds the filter and start folder for the open and save dialogs, shows the dialog through the
 * platform service, and turns the user's answer into a path key. Each command prepares its request
 * at once but returns a deferred step that shows the dialog. The platform's answer then goes
 * through picked_file or chosen_target, which grant the path in the broker before the key reaches
 * the caller. A cancelled dialog is a success without a key, separate from an error.
 */
#include "commands/dialogs.h"

#include <vector>

#include "documents/formats.h"
#include "files/path_broker.h"

namespace quillet {

namespace {

std::vector<std::string> extensions_where(bool (*keep)(const FormatEntry&)) {
    std::vector<std::string> out;
    for (const auto& row : format_table())
        if (keep(row))
            out.push_back(row.extension);
    return out;
}

CommandError dialog_error(std::string text) {
    return CommandError{CommandErrorKind::dialog, std::move(text)};
}

} // namespace

std::span<const std::string> openable_extensions() {
    // The returned span points into this static list, so it stays valid after the call and nothing
    // is copied.
    static const std::vector<std::string> list = extensions_where([](const FormatEntry&) { return true; });
    return list;
}

std::span<const std::string> text_and_code_extensions() {
    static const std::vector<std::string> list =
        extensions_where([](const FormatEntry& row) { return row.format == "txt"; });
    return list;
}

platform::FileFilter open_dialog_filter() {
    const auto all = openable_extensions();
    return {"Documents", {all.begin(), all.end()}};
}

// An absent format compares unequal to each key and so falls through to the text filter. The tests
// take format keys, not extensions: "jpg" ends at the text filter too.
platform::FileFilter save_dialog_filter(const std::optional<std::string>& format) {
    if (format == "md" || format == "mdx")
        return {"Markdown", {"md", "mdx", "markdown"}};
    if (format == "html")
        return {"HTML", {"html", "htm"}};
    if (format == "docx")
        return {"Word", {"docx"}};
    if (format == "image")
        return {"Image", {"png", "jpg", "jpeg", "webp"}};
    const auto text = text_and_code_extensions();
    return {"Text and code", {text.begin(), text.end()}};
}

namespace {

DialogResult picked_file(PathBroker& broker, platform::DialogAnswer answer) {
    // The answer has two layers: the outer one holds an error, the inner one is empty on cancel.
    // The error must be tested first, since the inner value exists only without one.
    if (!answer)
        return std::unexpected(dialog_error(std::move(answer.error())));
    if (!*answer)
        return std::optional<std::string>{};
    auto key = grant_picked_file(broker, **answer);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    return std::optional<std::string>(std::move(*key));
}

DialogResult chosen_target(PathBroker& broker, platform::DialogAnswer answer) {
    if (!answer)
        return std::unexpected(dialog_error(std::move(answer.error())));
    if (!*answer)
        return std::optional<std::string>{};
    // The grant is made for the canonical form of the target, not for the path as the dialog gave
    // it.
    auto target = canonical_write_target((*answer)->string());
    if (!target)
        return std::unexpected(command_error_from_message(std::move(target.error())));
    auto key = grant_path(broker, *target);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    return std::optional<std::string>(std::move(*key));
}

} // namespace

std::optional<std::filesystem::path> dialog_folder_near(PathBroker& broker,
                                                        const std::optional<std::string>& near_path) {
    if (!near_path || near_path->empty())
        return std::nullopt;
    // A refusal is dropped on purpose of the result type: the dialog still opens, just without a
    // start folder. The folder is taken from the returned key, not from the page's text.
    auto key = require_authorized(broker, *near_path);
    if (!key)
        return std::nullopt;
    return std::filesystem::path(*key).parent_path();
}

Later<DialogResult> open_file_dialog(const platform::DialogService& dialogs, PathBroker& broker,
                                     const Caller& caller, const std::optional<std::string>& near_path) {
    platform::FileDialogAsk ask{open_dialog_filter(), std::nullopt, dialog_folder_near(broker, near_path),
                                caller.window};
    // The request is held by value, the service and broker by reference, because both are used
    // again after this function has returned.
    return {[&dialogs, &broker, ask = std::move(ask)](std::function<void(DialogResult)> answer) {
        dialogs.open_file(ask, [&broker, answer = std::move(answer)](platform::DialogAnswer a) {
            answer(picked_file(broker, std::move(a)));
        });
    }};
}

Later<DialogResult> save_file_dialog(const platform::DialogService& dialogs, PathBroker& broker,
                                     const Caller& caller, const std::optional<std::string>& default_name,
                                     const std::optional<std::string>& format,
                                     const std::optional<std::string>& near_path) {
    platform::FileDialogAsk ask{save_dialog_filter(format), default_name,
                                dialog_folder_near(broker, near_path), caller.window};
    return {[&dialogs, &broker, ask = std::move(ask)](std::function<void(DialogResult)> answer) {
        dialogs.save_file(ask, [&broker, answer = std::move(answer)](platform::DialogAnswer a) {
            answer(chosen_target(broker, std::move(a)));
        });
    }};
}

} // namespace quillet
