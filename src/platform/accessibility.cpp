/*
 * Settles which accessibility bus address the process environment carries. Start-up first turns
 * the environment into a plan; only the look_up plan puts a D-Bus query on another thread, its
 * result held in the future inside AccessibilityLookup. Settling consumes that future and records
 * the outcome with setenv, so it has to follow the start and come before anything that reads the
 * variable.
 */
#include "platform/accessibility.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

namespace quillet::platform {

namespace {

// An address no one listens on: connecting to it fails at once.
constexpr const char* kNoBusAddress = "unix:path=/dev/null";

bool is(const char* value, std::string_view want) {
    return value != nullptr && want == value;
}

GDBusConnection* connect(const std::string& bus_address, GError** error) {
    if (bus_address.empty())
        return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    // A connection opened by address does not register with a bus by itself; the message-bus flag
    // makes GDBus send the Hello call a bus requires first.
    return g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

} // namespace

AccessibilityPlan accessibility_plan(const std::function<const char*(const char*)>& env) {
    // The off switches are tested first, so NO_AT_BRIDGE=1 wins even when AT_SPI_BUS_ADDRESS is
    // set too.
    if (is(env("NO_AT_BRIDGE"), "1") || is(env("GTK_A11Y"), "none"))
        return AccessibilityPlan::off;
    const char* given = env("AT_SPI_BUS_ADDRESS");
    if (given != nullptr && *given != '\0')
        return AccessibilityPlan::given;
    return AccessibilityPlan::look_up;
}

std::optional<std::string> look_up_accessibility_bus(const std::string& bus_address,
                                                     std::chrono::milliseconds limit) {
    GError* error = nullptr;
    GDBusConnection* bus = connect(bus_address, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        // A session without the accessibility service is ordinary; one that does not answer is worth a line.
        if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
            !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            std::fprintf(stderr, "Quillet: no accessibility bus this run (%s)\n", error->message);
        g_clear_error(&error);
        return std::nullopt;
    }
    // "&s" borrows the string from the reply, so it is copied into `found` before the reply is
    // released. An empty address counts as none.
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> found;
    if (address != nullptr && *address != '\0')
        found = address;
    g_variant_unref(reply);
    return found;
}

AccessibilityLookup start_accessibility_lookup(std::chrono::milliseconds limit) {
    AccessibilityLookup lookup;
    lookup.plan = accessibility_plan([](const char* name) { return std::getenv(name); });
    // The future of std::async blocks in its destructor, so dropping an unsettled lookup still
    // waits for the thread.
    if (lookup.plan == AccessibilityPlan::look_up)
        lookup.address =
            std::async(std::launch::async, [limit] { return look_up_accessibility_bus({}, limit); });
    return lookup;
}

void settle_accessibility(AccessibilityLookup& lookup) {
    if (lookup.plan == AccessibilityPlan::given)
        return;
    // get() waits for the query to finish and empties the future, hence the valid() test.
    if (lookup.plan == AccessibilityPlan::look_up && lookup.address.valid()) {
        if (auto address = lookup.address.get()) {
            setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
            return;
        }
    }
    setenv("AT_SPI_BUS_ADDRESS", kNoBusAddress, 1);
    // The final 0 keeps a value that is already set, unlike the overwriting calls above.
    setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 0);
}

} // namespace quillet::platform
