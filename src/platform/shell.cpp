#include "platform/shell.h"

// Building the shell from its configuration and running its event loop; each concern the shell holds
// has a file of its own (see shell_internal.h).

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib-unix.h>

#include "platform/channel_reply.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;

Shell* shell_detail::g_shell = nullptr;

std::vector<char*> shell_detail::argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

Shell* shell_create(const std::string& app_id, std::vector<std::string> args) {
    auto* s = new Shell();
    s->app_id = app_id;
    s->args = std::move(args);
    s->automation = std::find(s->args.begin() + (s->args.empty() ? 0 : 1), s->args.end(), "--automation") !=
                    s->args.end();
    g_shell = s;
    return s;
}

bool automation_enabled() {
    return g_shell != nullptr && g_shell->automation;
}

void shell_destroy(Shell* shell) {
    if (shell == nullptr)
        return;
    if (shell->app != nullptr)
        g_object_unref(shell->app);
    if (g_shell == shell)
        g_shell = nullptr;
    delete shell;
    // After the windows and their views: no reply can be made any more.
    channel_reply::release_reply_context();
}

void shell_register_scheme(Shell* shell, const std::string& scheme, SchemeHandler handler) {
    shell->schemes[scheme] = std::move(handler);
}

void shell_set_hooks(Shell* shell, ShellHooks hooks) {
    shell->hooks = std::move(hooks);
}

std::expected<void, std::string> shell_build(Shell* shell, const ShellConfig& config) {
    shell->config = config;
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open display ") + (std::getenv("DISPLAY") != nullptr
                                                                          ? std::getenv("DISPLAY")
                                                                          : "(DISPLAY unset)"));

    shell->context = shell_detail::create_web_context();
    shell_detail::register_schemes(*shell);
    if (shell->automation)
        shell_detail::allow_automation(*shell);

    std::vector<std::string> labels;
    for (const auto& w : config.windows) {
        shell_detail::create_window(*shell, w);
        labels.push_back(w.label);
    }
    if (!shell->windows.empty() && !shell->held && shell->app != nullptr) {
        g_application_hold(shell->app);
        shell->held = true;
    }
    if (shell->hooks.setup)
        shell->hooks.setup(labels);
    return {};
}

int shell_run(Shell* shell) {
    // Logout, shutdown, Ctrl+C and a closed terminal end the program through its own quit, on the main
    // loop: the page keeps what it holds, the windows close, and the caller then closes the database
    // (checkpointing it) as after any other last close.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                shell_detail::quit_on_signal(*static_cast<Shell*>(data));
                return G_SOURCE_CONTINUE;
            },
            shell);
    auto argv = shell_detail::argv_of(shell->args);
    return g_application_run(shell->app, static_cast<int>(shell->args.size()), argv.data());
}

} // namespace quillet::platform
