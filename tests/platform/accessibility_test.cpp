/*
 * Two halves of finding the accessibility bus are checked here: the plan taken from environment
 * variables alone, and the D-Bus call that asks a running bus for the address. The plan gets its
 * variables through a lookup function, so no case touches the real environment. The call goes to a
 * private bus, with the lookup on one thread and the test's own service answering on the other.
 */
#include "platform/accessibility.h"

#include <chrono>
#include <future>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/answers.h"
#include "support/temp_env.h"
#include "support/test_bus.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

TEST(AccessibilityPlan, FollowsWhatTheEnvironmentSays) {
    struct Case {
        std::map<std::string, std::string> env;
        AccessibilityPlan want;
    };
    // An empty address counts as unset, so it still leads to a lookup. NO_AT_BRIDGE=1 wins even
    // over a given address, while "0" switches nothing off, and of the two GTK_A11Y values only
    // "none" does.
    const Case cases[] = {
        {{}, AccessibilityPlan::look_up},
        {{{"AT_SPI_BUS_ADDRESS", "unix:path=/run/a11y"}}, AccessibilityPlan::given},
        {{{"AT_SPI_BUS_ADDRESS", ""}}, AccessibilityPlan::look_up},
        {{{"NO_AT_BRIDGE", "1"}, {"AT_SPI_BUS_ADDRESS", "unix:path=/run/a11y"}}, AccessibilityPlan::off},
        {{{"NO_AT_BRIDGE", "0"}}, AccessibilityPlan::look_up},
        {{{"GTK_A11Y", "none"}}, AccessibilityPlan::off},
        {{{"GTK_A11Y", "atspi"}}, AccessibilityPlan::look_up},
    };
    for (const auto& c : cases) {
        // Answers like getenv: null for a missing name, so a variable set to "" stays distinct
        // from an absent one.
        const auto plan = accessibility_plan([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(plan, c.want) << ::testing::PrintToString(c.env);
    }
}

class AccessibilityLookupTest : public ::testing::Test {
  protected:
    // Declared before the bus, so the folder exists when the bus starts in it and is removed only
    // after the bus is gone.
    test::TempEnv env;
    test::TestBus bus{env.work() / "bus", true};

    // Runs the lookup on a thread, as start-up does, while this thread serves the test's own bus names.
    std::optional<std::string> look_up(std::chrono::milliseconds limit) {
        auto pending =
            std::async(std::launch::async, [&] { return look_up_accessibility_bus(bus.address(), limit); });
        // Waiting in 5 ms slices lets this thread dispatch the GetAddress handler in between. A
        // plain get() would block that handler, and the lookup could only run into its limit.
        while (pending.wait_for(5ms) != std::future_status::ready)
            test::pump_main_context();
        return pending.get();
    }
};

TEST_F(AccessibilityLookupTest, AnsweringBusGivesItsAddress) {
    GDBusConnection* conn = bus.connect();
    ASSERT_NE(conn, nullptr);
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml("<node><interface name='org.a11y.Bus'><method name='GetAddress'>"
                                     "<arg type='s' direction='out'/></method></interface></node>",
                                     nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* call, gpointer) {
            g_dbus_method_invocation_return_value(call, g_variant_new("(s)", "unix:path=/run/test-a11y"));
        },
        nullptr,
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(conn, "/org/a11y/bus", node->interfaces[0],
                                                           &vtable, nullptr, nullptr, nullptr);
    ASSERT_NE(object, 0u);
    // The name is requested only after the object is registered, so a caller that finds the name
    // owned also finds something to answer it.
    ASSERT_TRUE(bus.call_bus(conn, "RequestName", g_variant_new("(su)", "org.a11y.Bus", 0u)));

    EXPECT_EQ(look_up(5000ms), "unix:path=/run/test-a11y");

    g_dbus_connection_unregister_object(conn, object);
    g_dbus_node_info_unref(node);
    g_object_unref(conn);
}

TEST_F(AccessibilityLookupTest, MissingOrSilentBusGivesNothingWithinTheLimit) {
    ASSERT_FALSE(bus.address().empty());
    EXPECT_EQ(look_up(5000ms), std::nullopt) << "no accessibility service on the bus";

    // A launcher that never takes its name: a lookup without a limit of its own waits for the bus's
    // activation timeout.
    test::add_service(bus, "org.a11y.Bus", "/bin/sleep 2");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(look_up(300ms), std::nullopt);
    // The bound lies between the 300 ms limit and the 2 s the launcher sleeps, so a lookup that
    // waits for the launcher to end fails here while a slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

} // namespace
} // namespace quillet::platform
