// The command table: every command the page may call, with its arguments in the order they are taken,
// the managed state it borrows, where it runs and how it rejects.
//
// A module provides a body by replacing `not_yet` in its rows with its function and including its
// header here. The body takes what the row lists, in that order: the managed state and the calling
// window first, then the arguments (see command_entry.h for the answer types).

#include <vector>

#include "commands/clipboard.h"
#include "commands/dialogs.h"
#include "commands/document_io.h"
#include "commands/html_assets.h"
#include "commands/images.h"
#include "commands/library.h"
#include "commands/print_preview.h"
#include "commands/system_fonts.h"
#include "commands/window_commands.h"
#include "files/path_broker.h"
#include "startup/dispatcher.h"
#include "state/app_state_members.h"
#include "state/logs.h"
#include "store/setup_recovery.h"
#include "updates/updater.h"

namespace quillet {

namespace {

using R = Rejects;

// The report keeps its members in their fixed order, so it goes out as the text the collector wrote.
JsonText collect_report() {
    return JsonText{logs_collect()};
}

std::vector<CommandEntry> build_table() {
    using namespace arg;
    using use::broker;
    using use::caller;
    using use::db;
    using use::dialogs;
    using use::pending;
    using use::setup_restore;
    using use::traffic_lights;
    using use::watcher;
    constexpr auto at_once = Runs::at_once;
    constexpr auto task = Runs::task;
    constexpr auto blocking = Runs::task_blocking;
    constexpr auto ordered = Runs::task_ordered;

    return {
        // Diagnostic log; each alias pair shares one body.
        command<R::text>("clear_diagnostic_logs", at_once, logs_clear),
        command<R::text>("corvex_logs_clear", at_once, logs_clear),
        command<R::never>("collect_diagnostics", at_once, collect_report),
        command<R::never>("corvex_logs_collect", at_once, collect_report),
        command<R::text>("corvex_logs_write", at_once, logs_write, value_list{"events"}),

        // Recent and pinned files, tab session and view state, settings.
        command<R::record>("clear_recent", at_once, clear_recent, db),
        command<R::record>("clear_session", at_once, clear_session, db),
        command<R::record>("is_pinned_path", at_once, is_pinned_path, db, broker, text{"path"}),
        command<R::record>("list_recent", at_once, list_recent, db, broker, optional_integer{"limit"}),
        command<R::record>("load_session", at_once, load_session, db, broker),
        command<R::record>("record_recent", at_once, record_recent, db, broker, text{"path"},
                           text{"displayName"}, text{"format"}),
        command<R::record>("save_session", at_once, save_session, db, broker, tab_list{"tabs"}),
        command<R::record>("save_view_state", at_once, save_view_state, db, broker, text{"path"},
                           text{"lastView"}, optional_text{"viewMeta"}),
        command<R::record>("settings_get", at_once, settings_get, db, text{"key"}),
        command<R::record>("settings_set", at_once, settings_set, db, text{"key"}, text{"value"}),
        command<R::record>("toggle_pin", at_once, toggle_pin, db, broker, text{"path"}, text{"displayName"},
                           text{"format"}),

        // Setup-recovery file.
        // Their file work runs off the main thread, on one lane, so a save, a load and a clear still
        // happen in the order the page asked for them.
        command<R::text>("clear_setup_recovery", ordered, clear_setup_recovery),
        // Updates: the manifest check and the verified download.
        command<R::text>("check_for_update", blocking, check_for_update),
        command<R::text>("download_and_install_update", blocking, download_and_install_update),
        command<R::text>("load_setup_recovery", ordered, load_setup_recovery, broker),
        command<R::text>("save_setup_recovery", ordered, save_setup_recovery, broker, text{"snapshot"}),

        // The one-time token under which the page posts a large member's bytes, or hands them over in
        // pieces while the command already runs (see channel/uploads.h).
        command<R::text>(
            "begin_upload", at_once,
            [](UploadStore& u, std::optional<bool> pieces) { return u.issue(pieces.value_or(false)); },
            use::uploads, optional_boolean{"pieces"}),

        // Grants, links and the path broker.
        command<R::record>("grant_known_file_token", at_once, grant_known_file_token, broker, text{"token"}),
        command<R::record>("grant_relative_file", at_once, grant_relative_file, broker, text{"docPath"},
                           text{"rel"}, optional_text{"rootPath"}),
        // The page asks once as it starts, listening for host events from before: the one time it is
        // told that this run keeps nothing, when the database could not be used.
        command<R::record>(
            "initial_open_paths", at_once,
            [](PendingOpenPaths& p, PathBroker& b, Db& d) {
                auto paths = initial_open_paths(p, b);
                if (auto notice = take_storage_notice(d))
                    platform::emit_event(std::string(kStorageNoticeEvent), nlohmann::json(*notice));
                return paths;
            },
            pending, broker, db),
        command<R::never>("is_setup_restore_active", at_once, is_setup_restore_active, setup_restore),
        // Launches and session-bus queries wait on other programs: never on the main thread.
        command<R::record>("open_external", task, open_external, text{"url"}),
        command<R::record>("open_linked_document", at_once, open_linked_document, broker,
                           optional_text{"from"}, text{"target"}),
        command<R::record>("regrant_saved_target", at_once, regrant_saved_target, broker, text{"path"}),
        command<R::record>("reveal_in_file_explorer", task, reveal_in_file_explorer, broker, text{"path"}),
        command<R::record>("revoke_path", at_once, revoke_path, broker, text{"path"}),

        // Documents: reading, writing, fingerprints, siblings, watching, relative assets.
        command<R::record>("file_fingerprint", at_once, file_fingerprint, broker, text{"path"}),
        command<R::record>("list_sibling_images", blocking, list_sibling_images, broker, text{"path"}),
        command<R::record>(
            "read_document", blocking,
            [](PathBroker& b, Db& d, PageBytes& p, const std::string& path,
               const std::optional<std::string>& content_by) {
                return read_document_for_page(b, d, p, path, content_by);
            },
            broker, db, use::page_bytes, text{"path"}, optional_text{"contentBy"}),
        command<R::record>("read_relative_asset", blocking, read_relative_asset, broker, text{"docPath"},
                           text{"rel"}, optional_text{"rootPath"}),
        command<R::record>("read_relative_script", blocking, read_relative_script, broker, text{"docPath"},
                           text{"rel"}, optional_text{"rootPath"}),
        command<R::record>("watch_file", at_once, watch_file, watcher, broker, text{"path"}),
        command<R::record>("watch_files", at_once, watch_files, watcher, broker, text_list{"paths"}),
        command<R::record>("write_document", blocking, write_document, broker, text{"path"},
                           text_content{"content"}, optional_text{"encoding"}),
        command<R::record>("write_document_base64", blocking, write_document_base64, broker, text{"path"},
                           binary{"contentBase64"}),

        // Dialogs, clipboard, fonts, the external image editor.
        // The dialogs answer when their user does, from the main loop, holding no worker meanwhile.
        command<R::record>("open_file_dialog", at_once, open_file_dialog, dialogs, broker, caller,
                           optional_text{"nearPath"}),
        command<R::record>("save_file_dialog", at_once, save_file_dialog, dialogs, broker, caller,
                           optional_text{"defaultName"}, optional_text{"format"}, optional_text{"nearPath"}),
        command<R::record>(
            "read_clipboard_content", blocking, [](PathBroker& b) { return read_clipboard_content(b); },
            broker),
        command<R::never>("list_system_fonts", at_once, list_system_fonts),
        command<R::record>(
            "edit_image_external", task,
            [](PathBroker& b, const std::string& path) { return edit_image_external(b, path); }, broker,
            text{"path"}),

        // Printing and the calling window.
        command<R::text>(
            "open_print_preview_window", task,
            [](const Caller& c, PrintPreviewPayload p) { return open_print_preview_window(c, std::move(p)); },
            caller, print_preview_payload{"payload"}),
        command<R::text>("take_print_preview_payload", at_once, [] { return take_print_preview_payload(); }),
        // Like the file dialogs, it answers once the dialog has run, holding no worker meanwhile.
        command<R::record>("print_current_webview", at_once, print_current_webview, dialogs, caller),
        command<R::record>("print_pdf_file", at_once, print_pdf_file, dialogs, broker, caller, text{"path"}),
        // A PDF's pages as images, one at a time, for a printer that takes no PDF (commands/print_preview.h).
        command<R::record>(
            "print_pdf_pages", at_once,
            [](const Caller& c, std::optional<std::int64_t> pages, std::optional<std::int64_t> width,
               std::optional<std::int64_t> height, const std::optional<std::string>& title) {
                return print_pdf_pages(platform_page_printer(), page_print_book(), c, pages, width, height,
                                       title);
            },
            caller, optional_integer{"pages"}, optional_integer{"width"}, optional_integer{"height"},
            optional_text{"title"}),
        command<R::record>(
            "print_pdf_page", at_once,
            [](const Caller& c, const std::string& job, std::optional<std::int64_t> request,
               const BinaryContent& image) {
                return print_pdf_page(platform_page_printer(), page_print_book(), c, job, request, image);
            },
            caller, text{"job"}, optional_integer{"request"}, binary{"image"}),
        command<R::record>(
            "print_pdf_page_failed", at_once,
            [](const Caller& c, const std::string& job, std::optional<std::int64_t> request,
               const std::string& reason) {
                return print_pdf_page_failed(platform_page_printer(), page_print_book(), c, job, request,
                                             reason);
            },
            caller, text{"job"}, optional_integer{"request"}, text{"reason"}),
        command<R::never>("open_devtools", at_once, open_devtools, caller),
        command<R::never>("set_window_collapsed", at_once, set_window_collapsed, traffic_lights, caller,
                          boolean{"collapsed"}),
    };
}

} // namespace

std::span<const CommandEntry> command_table() {
    static const std::vector<CommandEntry> table = build_table();
    return table;
}

} // namespace quillet
