#include "commands/print_preview.h"

#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace quillet;
using nlohmann::json;

namespace {

// A shell whose main thread is the test itself: posted work runs at once unless it is to be lost.
struct FakeShell {
    bool lose_posts = false;
    std::expected<WindowSize, std::string> caller_size = WindowSize{1100, 750};
    std::optional<std::string> create_error;
    std::vector<std::string> log;
    std::vector<WindowSize> created;
    // How each print ends; nothing left keeps the outcome back (the dialog still up).
    std::deque<std::expected<void, std::string>> print_outcomes;
    // Handed the dialog's answer when no outcome is queued, from whichever thread asked.
    std::promise<std::function<void(std::expected<void, std::string>)>> dialog_up;

    PrintPreviewShell shell() {
        return {
            .post =
                [this](std::move_only_function<void()> work) {
                    if (!lose_posts)
                        work();
                },
            .destroy_preview = [this] { log.push_back("destroy"); },
            .inner_size = [this](platform::WindowId) { return caller_size; },
            .create = [this](platform::WindowId, WindowSize size) -> std::expected<void, std::string> {
                if (create_error)
                    return std::unexpected(*create_error);
                created.push_back(size);
                log.push_back("create");
                return {};
            },
            .print =
                [this](platform::WindowId, std::function<void(std::expected<void, std::string>)> done) {
                    if (print_outcomes.empty()) {
                        dialog_up.set_value(std::move(done));
                        return;
                    }
                    auto outcome = print_outcomes.front();
                    print_outcomes.pop_front();
                    done(outcome);
                    done(std::expected<void, std::string>{}); // a second answer is ignored
                },
        };
    }
};

const Caller kMain{"main", 1};

PrintPreviewPayload payload(std::string html, std::optional<std::string> shadow = std::nullopt) {
    return {std::move(html), std::move(shadow)};
}

void poison(PrintPreviewSlot& slot) {
    auto r = slot.with([](auto&) -> int { throw std::runtime_error("holder failed"); });
    ASSERT_FALSE(r);
}

} // namespace

TEST(PrintPreview, SizeLeavesTheCallerShowingAroundIt) {
    struct Case {
        WindowSize caller, preview;
    };
    const std::vector<Case> cases = {
        {{1100, 750}, {1004, 638}}, {{90, 100}, {1, 1}},      {{97, 113}, {1, 1}},
        {{98, 500}, {2, 388}},      {{2000, 112}, {1904, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(print_preview_size(c.caller), c.preview) << c.caller.width << "x" << c.caller.height;
}

TEST(PrintPreview, PayloadIsTakenOnceWithShadowAsNullWhenAbsent) {
    FakeShell fake;
    PrintPreviewSlot slot;
    EXPECT_EQ(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>a</p>")), true);
    EXPECT_EQ(fake.log, (std::vector<std::string>{"destroy", "create"}));
    EXPECT_EQ(fake.created, (std::vector<WindowSize>{{1004, 638}}));
    EXPECT_EQ(take_print_preview_payload(slot), (json{{"html", "<p>a</p>"}, {"shadowHtml", nullptr}}));
    EXPECT_EQ(take_print_preview_payload(slot), std::unexpected(std::string(kPayloadUnavailable)));

    // A later request replaces the earlier payload and the earlier window.
    ASSERT_TRUE(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>1</p>")));
    ASSERT_TRUE(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>2</p>", "<i>s</i>")));
    EXPECT_EQ(fake.log.size(), 6u);
    EXPECT_EQ(take_print_preview_payload(slot), (json{{"html", "<p>2</p>"}, {"shadowHtml", "<i>s</i>"}}));
}

TEST(PrintPreview, FailuresLeaveTheSlotAsTheyShould) {
    struct Case {
        const char* name;
        std::function<void(FakeShell&)> arrange;
        std::string error;
        bool payload_kept;
    };
    const std::vector<Case> cases = {
        {"creation fails", [](FakeShell& f) { f.create_error = "cannot create window"; },
         "cannot create window", false},
        {"the caller cannot be measured",
         [](FakeShell& f) { f.caller_size = std::unexpected(std::string("the window is gone")); },
         "the window is gone", true},
        {"the reply is lost", [](FakeShell& f) { f.lose_posts = true; }, kPreviewInterrupted, false},
    };
    for (const auto& c : cases) {
        FakeShell fake;
        c.arrange(fake);
        PrintPreviewSlot slot;
        EXPECT_EQ(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>x</p>")),
                  std::unexpected(c.error))
            << c.name;
        EXPECT_EQ(take_print_preview_payload(slot).has_value(), c.payload_kept) << c.name;
    }
}

TEST(PrintPreview, AFailedSlotLockIsReportedByEveryCommandThatTouchesIt) {
    FakeShell fake;
    PrintPreviewSlot slot;
    poison(slot);
    const auto poisoned = std::unexpected(std::string(kSlotPoisoned));
    EXPECT_EQ(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>x</p>")), poisoned);
    EXPECT_TRUE(fake.created.empty());
    EXPECT_EQ(take_print_preview_payload(slot), poisoned);
}

TEST(PrintPreview, PrintAnswersOnceTheDialogHasRun) {
    FakeShell fake;
    fake.print_outcomes = {std::expected<void, std::string>{},
                           std::unexpected(std::string("Error opening file /x/out.pdf"))};
    const PrintPreviewShell shell = fake.shell();
    EXPECT_TRUE(print_current_webview(shell, kMain));
    EXPECT_EQ(print_current_webview(shell, kMain),
              std::unexpected(CommandError{CommandErrorKind::other, "Error opening file /x/out.pdf"}));

    fake.lose_posts = true;
    const auto lost = print_current_webview(fake.shell(), kMain);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, CommandErrorKind::other);
}

TEST(PrintPreview, PrintWaitsUntilTheDialogIsDone) {
    FakeShell fake;
    const PrintPreviewShell shell = fake.shell();
    std::promise<std::expected<void, CommandError>> result;
    auto answer = result.get_future();
    std::thread worker([&] { result.set_value(print_current_webview(shell, kMain)); });
    auto close_dialog = fake.dialog_up.get_future().get();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    close_dialog(std::expected<void, std::string>{});
    EXPECT_TRUE(answer.get());
    worker.join();
}
