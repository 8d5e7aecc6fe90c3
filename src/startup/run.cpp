#include "startup/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include <pthread.h>

#include "base/utf8.h"
#include "channel/runtime.h"
#include "commands/system_fonts.h"
#include "platform/accessibility.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/launcher.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "startup/dispatcher.h"
#include "startup/second_instance.h"
#include "startup/stream_scheme.h"
#include "startup/window_events.h"
#include "state/app_config.h"
#include "state/app_state.h"
#include "state/app_state_members.h"
#include "state/logs.h"
#include "store/database.h"

namespace quillet {

namespace {

// How long start-up lets the accessibility bus take to say where it is. A running bus answers at once
// and one started for us within a fraction of this; past it the program runs without the bus.
constexpr std::chrono::milliseconds kAccessibilityLimit{1500};

// The configuration record is made on a thread of its own with an 8 MiB stack.
struct ConfigThread {
    AppConfig config;
    bool failed = false;
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigThread*>(arg);
    try {
        job->config = app_config();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

AppConfig build_config_on_big_stack() {
    constexpr std::size_t kStack = 8u * 1024u * 1024u;
    ConfigThread job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStack) != 0 ||
        pthread_create(&thread, &attr, build_config, &job) != 0)
        fatal_error("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fputs("Quillet: the generated application context failed during creation\n", stderr);
        std::exit(101);
    }
    return std::move(job.config);
}

void write_stderr_line(const std::string& text) {
    const std::string line = "Quillet: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

bool profile_variable_usable(const char* value) {
    if (value == nullptr)
        return false;
    const std::string_view s(value);
    bool non_blank = false;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step step = utf8_step(s, i);
        if (!step.valid)
            return false;
        if (!is_unicode_white_space(step.code_point))
            non_blank = true;
        i += step.length;
    }
    return non_blank;
}

std::vector<std::string> launch_paths(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].empty() || args[i][0] != '-')
            out.push_back(args[i]);
    return out;
}

bool setup_restore_requested(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--restore-setup")
            return true;
    return false;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            args.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

void run() {
    // 1. Fatal errors anywhere are logged before the process ends.
    install_fatal_hook();
    platform::set_main_thread();

    // 2. The browser view's profile folder, unless the environment already names a usable one.
    if (!profile_variable_usable(std::getenv("WEBVIEW2_USER_DATA_FOLDER"))) {
        const auto profile = platform::local_data_dir() / "Quillet" / "webview2";
        if (platform::create_private_dirs(profile))
            setenv("WEBVIEW2_USER_DATA_FOLDER", profile.c_str(), 1);
    }

    // 3. Paths given on the command line.
    const std::vector<std::string> args = process_arguments();
    std::vector<std::string> queued = launch_paths(args);

    // 4.
    log_event("app_started", corvex_logs::EventLevel::info);

    // 5. The builder and the stream scheme.
    platform::Shell* shell = platform::shell_create("app.quillet.Quillet", args);
    auto state = std::make_unique<AppState>();
    platform::shell_register_scheme(
        shell, "quillet-stream",
        [st = state.get()](const platform::SchemeRequest& req, platform::SchemeResponder respond) {
            serve_stream_request(*st, req, std::move(respond));
        });

    // 6. Single instance, decided before the database is touched: a later launch must never move the
    // running instance's open database aside.
    if (const auto role = platform::shell_register_single_instance(shell);
        role != platform::InstanceRole::primary) {
        platform::shell_destroy(shell);
        std::exit(role == platform::InstanceRole::handed_over ? 0 : 1);
    }

    // The accessibility bus is looked up while the database opens; the toolkit never waits on it longer.
    platform::AccessibilityLookup accessibility = platform::start_accessibility_lookup(kAccessibilityLimit);

    // 7. The database ladder.
    DbStartupHooks db_hooks;
    db_hooks.log_event = [](std::string_view event, std::string_view level,
                            std::optional<std::string_view> detail) {
        log_event(event, level == "error" ? corvex_logs::EventLevel::error : corvex_logs::EventLevel::warn,
                  detail ? std::optional<std::string>(std::string(*detail)) : std::nullopt);
    };
    auto db = open_app_database(app_data_dir(), db_hooks);
    if (!db) {
        platform::shell_destroy(shell);
        return;
    }

    // 8. The desktop's dialogs; there is no updater or restart service on this platform.
    state->dialogs = std::make_unique<platform::DialogService>(platform::native_dialogs());

    // 9. The managed state, in its order.
    state->db = std::move(*db);
    state->broker = std::make_unique<PathBroker>();
    state->pending = std::make_unique<PendingOpenPaths>(queued);
    state->watcher = std::make_unique<WatcherState>();
    state->setup_restore.value = setup_restore_requested(args);

    // 10. Hooks and the dispatcher.
    platform::ShellHooks hooks;
    hooks.dispatch = [st = state.get()](const platform::IpcCall& call, const platform::Responder& r) {
        return dispatch_command(*st, call, r);
    };
    hooks.second_instance = [st = state.get()](const std::vector<std::string>& later_args,
                                               const std::string& cwd) {
        on_second_instance(*st, later_args, cwd);
    };
    hooks.page_bytes =
        [st = state.get()](const std::string& window_label, const std::string& token, std::uint64_t offset,
                           std::uint64_t length) -> std::expected<page_bytes::Grant, std::string> {
        // The page reads what its documents' answers named; only windows that may read documents do.
        if (!window_may_call(window_label, "read_document"))
            return std::unexpected("window " + window_label + " reads no documents");
        return grant_page_bytes(*st->page_bytes, *st->broker, token, offset, length);
    };
    hooks.upload = [st = state.get()](platform::UploadRequest upload, platform::SchemeResponder respond) {
        receive_upload(st->uploads.get(), st->runtime.get(), std::move(upload), std::move(respond));
    };
    hooks.upload_piece = [st = state.get()](platform::UploadPiece piece) {
        if (st->uploads)
            st->uploads->add_piece(piece.token, piece.offset, std::move(piece.fd), piece.size);
    };
    hooks.upload_end = [st = state.get()](const std::string& token, std::uint64_t total,
                                          std::optional<std::string> failure) {
        if (st->uploads)
            st->uploads->end_pieces(token, total, std::move(failure));
    };
    hooks.setup = [](const std::vector<std::string>&) { start_font_warmup(); };
    hooks.window_event = [st = state.get()](const platform::WindowEvent& event) {
        on_window_event(event, st->webview_idle, desktop_idle_shell());
    };
    hooks.drag_drop = [st = state.get()](const platform::DragDropEvent& event) {
        on_drag_drop(event, desktop_drop_effects(*st));
    };
    // The desktop's handler may wait on the session bus: a worker hands the address over.
    hooks.open_in_browser = [st = state.get()](const std::string& uri) {
        st->runtime->workers.submit([uri] { (void)platform::desktop_launcher().open_uri(uri); });
    };
    platform::shell_set_hooks(shell, std::move(hooks));

    // 11. The configuration record.
    const AppConfig config = build_config_on_big_stack();

    // 12-13. Build: the display, the configured windows and their browser views.
    platform::settle_accessibility(accessibility);
    if (auto built = platform::shell_build(shell, config.shell); !built) {
        const std::string message =
            "failed to initialize application (" + built.error() + "); exiting safely";
        write_stderr_line(message);
        log_event("startup_build_fatal", corvex_logs::EventLevel::error, message);
        platform::shell_destroy(shell);
        return;
    }

    // 14. The event loop owns the main thread from here on; the process ends inside it.
    const int status = platform::shell_run(shell);
    platform::shell_destroy(shell);
    state.reset(); // stops the workers and closes the database cleanly
    std::exit(status);
}

} // namespace quillet
