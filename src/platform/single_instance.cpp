#include <cstdio>
#include <string>
#include <vector>

#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;

namespace {

// What a closing instance answers a hand-over with. Any answer but 0 tells the later launch that its
// arguments were not taken, so it asks again.
constexpr int kClosingStatus = 75;

// How often a launch asks before it gives up: a closing instance has already given up its name when it
// refuses, so the second attempt normally makes the launch the running instance.
constexpr int kAttempts = 3;

int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
    if (!g_application_command_line_get_is_remote(cl))
        return 0; // this process's own launch: already handled by start-up
    if (g_shell == nullptr || g_shell->closing)
        return kClosingStatus;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (g_shell->hooks.second_instance) {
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
    for (int attempt = 1;; ++attempt) {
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
        if (g_application_run(shell->app, static_cast<int>(shell->args.size()), argv.data()) == 0)
            return InstanceRole::handed_over;
        // Refused by an instance that is closing (or one that went away during the call): ask again.
        g_object_unref(shell->app);
        shell->app = nullptr;
        if (attempt == kAttempts) {
            std::fprintf(stderr, "Quillet: the running instance did not take this launch's files\n");
            return InstanceRole::unreachable;
        }
    }
}

void shell_give_up_instance(Shell* shell) {
    if (shell == nullptr || shell->closing)
        return;
    shell->closing = true;
    if (shell->app == nullptr || !g_application_get_is_registered(shell->app) ||
        g_application_get_is_remote(shell->app))
        return;
    GDBusConnection* bus = g_application_get_dbus_connection(shell->app);
    if (bus == nullptr)
        return;
    // Sent without waiting: the bus handles this connection's messages in order, so a refusal sent after
    // it reaches the later launch only once the name is free for it. Should the bus not take it, the
    // name goes when the process ends, and hand-overs are refused until then.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", shell->app_id.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

} // namespace quillet::platform
