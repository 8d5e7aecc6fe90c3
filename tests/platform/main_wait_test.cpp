/*
 * Tests a worker thread that asks the main thread for an answer and blocks until it comes. The
 * test thread registers itself as main and turns the default context while the worker sits in
 * run_on_main_and_wait. The worker then sets `done`, which ends the turning, and is joined before
 * the answer is compared.
 */
#include "platform/main_wait.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

using namespace quillet::platform;

namespace {

using Answer = std::string;

Answer failed(std::string reason) {
    return "failed: " + reason;
}

// Runs the calling thread's share of the main loop until `done` is set.
void serve_main_until(const std::atomic<bool>& done) {
    // Polls without blocking, because setting `done` does not wake the context and a blocking
    // iteration could sleep past it.
    while (!done.load())
        g_main_context_iteration(nullptr, FALSE);
}

} // namespace

TEST(MainWait, AnswersDeliveredLaterFromTheMainThread) {
    set_main_thread();
    std::atomic<bool> done{false};
    Answer got;
    std::thread worker([&] {
        got = run_on_main_and_wait<Answer>(
            [](Deliver<Answer> deliver) {
                EXPECT_TRUE(on_main_thread());
                // The answer comes from a later callback, as a dialog's response does.
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        // The idle source owns this heap copy; its destroy callback deletes it
                        // once G_SOURCE_REMOVE drops the source.
                        auto* d = static_cast<Deliver<Answer>*>(data);
                        (*d)("picked");
                        (*d)("a second answer is ignored");
                        return G_SOURCE_REMOVE;
                    },
                    new Deliver<Answer>(std::move(deliver)),
                    [](gpointer data) { delete static_cast<Deliver<Answer>*>(data); });
            },
            failed);
        done = true;
    });
    serve_main_until(done);
    worker.join();
    EXPECT_EQ(got, "picked");
}

TEST(MainWait, AFailureOnTheMainThreadIsTheAnswer) {
    set_main_thread();
    std::atomic<bool> done{false};
    Answer got;
    std::thread worker([&] {
        // The exception's text goes through `failed`, giving "failed: no display".
        got = run_on_main_and_wait<Answer>([](Deliver<Answer>) { throw std::runtime_error("no display"); },
                                           failed);
        done = true;
    });
    serve_main_until(done);
    worker.join();
    EXPECT_EQ(got, "failed: no display");
}

TEST(MainWait, TheMainThreadNeverWaitsForItself) {
    set_main_thread();
    bool begun = false;
    // Waiting here would block the thread that has to serve the request, so it is refused before
    // the callback runs.
    const Answer got = run_on_main_and_wait<Answer>([&](Deliver<Answer>) { begun = true; }, failed);
    EXPECT_EQ(got, "failed: this cannot be asked for from the main thread");
    EXPECT_FALSE(begun);
}
