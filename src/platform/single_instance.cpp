#include <cstdio>
#include <string>
#include <vector>

#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
    if (!g_application_command_line_get_is_remote(cl))
        return 0; // this process's own launch: already handled by start-up
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (g_shell != nullptr && g_shell->hooks.second_instance) {
        try {
            g_shell->hooks.second_instance(args, cwd != nullptr ? cwd : "");
        } catch (...) {
            // A failing hand-over must not take the running instance down.
        }
    }
    return 0;
}

} // namespace

InstanceRole shell_register_single_instance(Shell* shell) {
    shell->app = g_application_new(shell->app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
    GError* error = nullptr;
    if (!g_application_register(shell->app, nullptr, &error)) {
        // Without a session bus there is no one to hand over to: run as the only instance.
        std::fprintf(stderr, "Quillet: single-instance service unavailable (%s)\n", error->message);
        g_error_free(error);
        return InstanceRole::primary;
    }
    if (!g_application_get_is_remote(shell->app))
        return InstanceRole::primary;
    // Hand the arguments and the working directory to the running instance and wait for it to take them.
    auto argv = shell_detail::argv_of(shell->args);
    g_application_run(shell->app, static_cast<int>(shell->args.size()), argv.data());
    return InstanceRole::handed_over;
}

} // namespace quillet::platform
