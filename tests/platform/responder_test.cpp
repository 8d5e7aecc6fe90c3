#include "platform/ipc.h"

#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/main_thread.h"

using namespace quillet::platform;

namespace {

// Runs whatever is ready on the default main context.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

Responder recording(std::vector<std::string>& log, std::string name) {
    return Responder([&log, name](bool, std::string) { log.push_back(name); });
}

} // namespace

TEST(Responder, AnAnswerOnTheMainThreadGoesOutAtOnceButKeepsItsPlaceBehindQueuedTasks) {
    set_main_thread();
    pump();
    std::vector<std::string> log;

    recording(log, "at once").resolve(true);
    EXPECT_EQ(log, std::vector<std::string>{"at once"}) << "nothing was queued before it";

    // An event queued first still reaches the page first.
    post_to_main([&] { log.push_back("event"); });
    recording(log, "after the event").resolve(true);
    EXPECT_EQ(log.size(), 1u);
    pump();
    EXPECT_EQ(log, (std::vector<std::string>{"at once", "event", "after the event"}));

    // An answer given inside a queued task goes out at once once nothing is queued behind it.
    post_to_main([&] { recording(log, "from a task").resolve(true); });
    pump();
    EXPECT_EQ(log.back(), "from a task");
    EXPECT_FALSE(main_tasks_queued());
}

TEST(Responder, AnAnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
    set_main_thread();
    pump();
    bool on_main = false;
    int deliveries = 0;
    Responder r([&](bool, std::string) {
        on_main = on_main_thread();
        ++deliveries;
    });
    std::thread([r] {
        r.resolve(1);
        r.resolve(2); // a second answer is ignored
    }).join();
    EXPECT_EQ(deliveries, 0);
    pump();
    EXPECT_EQ(deliveries, 1);
    EXPECT_TRUE(on_main);
}
