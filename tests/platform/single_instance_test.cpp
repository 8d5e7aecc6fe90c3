#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/shell.h"
#include "support/temp_env.h"
#include "support/test_bus.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

// When the later launch is fired, relative to the running instance starting to close.
enum class Moment {
    running,              // the instance is open
    closed_before_launch, // it has started to close before the launch asks
    closing_while_asked,  // the launch's hand-over has reached it, not yet served, when it starts to close
};

struct Case {
    const char* name;
    Moment moment;
    const char* role;        // what the later launch became
    bool instance_took_file; // whether the running instance was handed the file
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds a hand-over call on the bus connection's own thread, before it is served, until the test lets
// it go: the instance can then start to close with the call already under way.
struct HandOverGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool arrived = false;
    bool released = false;
};

GDBusMessage* gate_hand_over(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* gate = static_cast<HandOverGate*>(data);
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_member(message), "CommandLine") == 0) {
        std::unique_lock lock(gate->mutex);
        gate->arrived = true;
        gate->changed.notify_all();
        g_main_context_wakeup(nullptr);
        if (gate->hold)
            gate->changed.wait_for(lock, 30s, [&] { return gate->released; });
    }
    return message;
}

// Starts the probe as a later launch with one file.
GSubprocess* launch(const std::string& app_id) {
    const char* argv[] = {QUILLET_SINGLE_INSTANCE_PROBE, app_id.c_str(), "notes.md", nullptr};
    return g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
}

// Serves the running instance's main context until `done` holds or half a minute has passed.
template <typename Done>
bool serve_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Serves the running instance until the launch has ended; answers what the launch printed.
std::string finish(GSubprocess* probe) {
    bool ended = false;
    g_subprocess_wait_async(
        probe, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        &ended);
    if (!serve_until([&] { return ended; })) {
        g_subprocess_force_exit(probe);
        serve_until([&] { return ended; });
        return "(still running)";
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(probe));
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    std::string role = line != nullptr ? line : "";
    g_free(line);
    g_object_unref(out);
    return role;
}

class SingleInstanceTest : public ::testing::TestWithParam<Case> {
  protected:
    // One bus for the suite: the process's session-bus connection is made once and kept, so every
    // instance here registers on this bus.
    static inline std::unique_ptr<test::TempEnv> suite_env;
    static inline std::unique_ptr<test::TestBus> bus;
    static inline GDBusConnection* session = nullptr;
    static inline int next_id = 0;

    static void SetUpTestSuite() {
        suite_env = std::make_unique<test::TempEnv>();
        bus = std::make_unique<test::TestBus>(suite_env->work() / "bus");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (session != nullptr)
            g_dbus_connection_set_exit_on_close(session, FALSE); // the bus ends before the process
    }
    static void TearDownTestSuite() {
        if (session != nullptr)
            g_object_unref(session);
        session = nullptr;
        bus.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        suite_env.reset();
    }

    std::string app_id = "app.quillet.test" + std::to_string(getpid()) + "n" + std::to_string(++next_id);
    Shell* shell = nullptr;
    std::vector<std::vector<std::string>> handed;

    void SetUp() override {
        ASSERT_FALSE(bus->address().empty());
        ASSERT_NE(session, nullptr);
        // An earlier suite of this process may have connected to another session bus first.
        if (bus->address().find(std::string("guid=") + g_dbus_connection_get_guid(session)) ==
            std::string::npos)
            GTEST_SKIP() << "this process's session bus is not the test's own; run the suite on its own";
        shell = shell_create(app_id, {"quillet"});
        ShellHooks hooks;
        hooks.second_instance = [this](const std::vector<std::string>& args, const std::string&) {
            handed.push_back(args);
        };
        shell_set_hooks(shell, std::move(hooks));
        ASSERT_EQ(shell_register_single_instance(shell), InstanceRole::primary);
    }

    void TearDown() override { shell_destroy(shell); }
};

TEST_P(SingleInstanceTest, LaterLaunchGoesToAnOpenInstanceOnly) {
    const Case& c = GetParam();
    HandOverGate gate;
    gate.hold = c.moment == Moment::closing_while_asked;
    const guint filter = g_dbus_connection_add_filter(session, gate_hand_over, &gate, nullptr);

    if (c.moment == Moment::closed_before_launch)
        shell_give_up_instance(shell);
    GSubprocess* probe = launch(app_id);
    ASSERT_NE(probe, nullptr);
    if (c.moment == Moment::closing_while_asked) {
        // Served until the hand-over arrives (the launch first reads the instance's actions), then held.
        ASSERT_TRUE(serve_until([&] {
            std::lock_guard lock(gate.mutex);
            return gate.arrived;
        }));
        shell_give_up_instance(shell);
        std::lock_guard lock(gate.mutex);
        gate.released = true;
        gate.changed.notify_all();
    }
    EXPECT_EQ(finish(probe), c.role);
    g_object_unref(probe);
    g_dbus_connection_remove_filter(session, filter);

    if (c.instance_took_file) {
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0], (std::vector<std::string>{"quillet", "notes.md"}));
    } else {
        EXPECT_TRUE(handed.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SingleInstanceTest,
    ::testing::Values(Case{"Running", Moment::running, "handed_over", true},
                      Case{"ClosedBeforeLaunch", Moment::closed_before_launch, "primary", false},
                      Case{"ClosingWhileAsked", Moment::closing_while_asked, "primary", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace quillet::platform
