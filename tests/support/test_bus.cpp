/*
 * Runs a dbus-daemon as a child process and talks to it over GDBus. The constructor writes
 * bus.conf, starts the daemon and reads the address it prints; connect() uses that address, and
 * call_bus() needs a connection made by it. The destructor kills and reaps the child. A daemon
 * that fails to start leaves the address empty instead of throwing, so tests must check it.
 */
#include "support/test_bus.h"

#include "support/temp_env.h"

namespace quillet::test {

TestBus::TestBus(const std::filesystem::path& folder, bool with_services) : folder_(folder) {
    std::filesystem::create_directories(services());
    // With unix:dir the daemon picks the socket's name inside the folder, so the address can't be
    // worked out beforehand and has to be read from its output.
    const std::string config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
        folder_.string() + "</listen>\n" +
        (with_services ? "  <servicedir>" + services().string() + "</servicedir>\n" : "") +
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    write_file(folder_ / "bus.conf", config);
    const std::string config_arg = "--config-file=" + (folder_ / "bus.conf").string();
    // Without forking, the daemon stays the very child that daemon_ refers to, which is what lets
    // the destructor kill it.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork",
                          "--nopidfile", "--print-address",  nullptr};
    GError* error = nullptr;
    daemon_ = g_subprocess_newv(
        argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error);
    if (daemon_ == nullptr) {
        g_clear_error(&error);
        return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon prints its address, so no sleep or retry is needed before
    // connecting. If it exits first, the read ends with null and address_ stays empty.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    if (line != nullptr)
        address_ = line;
    g_free(line);
    g_object_unref(out);
}

TestBus::~TestBus() {
    if (daemon_ == nullptr)
        return;
    // Waiting after the kill makes sure the daemon is gone before the caller removes its folder.
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
}

GDBusConnection* TestBus::connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A floating `params` is consumed by the call, so callers can pass a fresh g_variant_new() result
// without unreferencing it.
bool TestBus::call_bus(GDBusConnection* conn, const char* method, GVariant* params) const {
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

void add_service(const TestBus& bus, const std::string& name, const std::string& command) {
    write_file(bus.services() / (name + ".service"),
               "[D-BUS Service]\nName=" + name + "\nExec=" + command + "\n");
    // The service file is written even if connecting fails; only the reload is then skipped.
    if (GDBusConnection* conn = bus.connect()) {
        bus.call_bus(conn, "ReloadConfig");
        g_object_unref(conn);
    }
}

} // namespace quillet::test
