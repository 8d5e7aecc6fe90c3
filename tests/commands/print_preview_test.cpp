/*
 * Drives the print preview and PDF printing commands against fakes, so no real window or dialog
 * opens. An open request stores its payload in a PrintPreviewSlot and goes through FakeShell's
 * callbacks to measure the caller, destroy the old preview and create the new one; a separate take
 * then empties the slot. The print tests keep the dialog's completion callback and call it by
 * hand, which shows that no answer comes before the dialog ends and that a second end changes
 * nothing. The PDF test works on real files and grants in a temporary folder.
 */
#include "commands/print_preview.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

using namespace quillet;
using nlohmann::json;

namespace {

// A shell whose main thread is the test itself: posted work runs at once unless it is to be lost.
struct FakeShell {
    // When set, posted work is destroyed without being called, so the command has to answer with
    // kPreviewInterrupted instead of waiting for a result.
    bool lose_posts = false;
    std::expected<WindowSize, std::string> caller_size = WindowSize{1100, 750};
    std::optional<std::string> create_error;
    // Records calls in the order they happen; a refused creation adds no entry.
    std::vector<std::string> log;
    std::vector<WindowSize> created;

    // The callbacks capture `this`, so the FakeShell must outlive the returned shell and must not
    // move while it is in use.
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
                // The error is looked at before anything is recorded, so `created` holds only the
                // sizes of windows that were really made.
                if (create_error)
                    return std::unexpected(*create_error);
                created.push_back(size);
                log.push_back("create");
                return {};
            },
        };
    }
};

const Caller kMain{"main", 1};

PrintPreviewPayload payload(std::string html, std::optional<std::string> shadow = std::nullopt) {
    return {std::move(html), std::move(shadow)};
}

// Puts the slot in its failed state: the exception thrown inside `with` comes back as an error
// result, and later uses of the slot report kSlotPoisoned. The ASSERT leaves only this helper, not
// the calling test.
void poison(PrintPreviewSlot& slot) {
    // The body only throws, so without `-> int` the lambda's result type would be void.
    auto r = slot.with([](auto&) -> int { throw std::runtime_error("holder failed"); });
    ASSERT_FALSE(r);
}

} // namespace

TEST(PrintPreview, SizeLeavesTheCallerShowingAroundIt) {
    struct Case {
        WindowSize caller, preview;
    };
    // The preview is 96 narrower and 112 lower than its caller, and neither side goes below 1. A
    // width of 98 gives 2 and 97 gives 1; 90 would give -6 and is raised to 1. A height of 112
    // would give 0 and also becomes 1.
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
    // Comparing with `true` checks the value inside the result, while the ASSERT_TRUE calls below
    // only check that there is a value.
    EXPECT_EQ(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>a</p>")), true);
    // The old preview is destroyed before the new one is created, and the destroy call is made
    // even on a first request.
    EXPECT_EQ(fake.log, (std::vector<std::string>{"destroy", "create"}));
    EXPECT_EQ(fake.created, (std::vector<WindowSize>{{1004, 638}}));
    EXPECT_EQ(take_print_preview_payload(slot), (json{{"html", "<p>a</p>"}, {"shadowHtml", nullptr}}));
    EXPECT_EQ(take_print_preview_payload(slot), std::unexpected(std::string(kPayloadUnavailable)));

    // A later request replaces the earlier payload and the earlier window.
    ASSERT_TRUE(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>1</p>")));
    ASSERT_TRUE(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>2</p>", "<i>s</i>")));
    // Three requests have been made, each logging one destroy and one create.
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
    // The payload is stored before the caller is measured, so a measuring error leaves it in the
    // slot. A failed creation or a lost reply takes it out again, so a later take finds nothing.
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
        // A new slot for each case keeps a payload left by one case from answering the take of the
        // next.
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
    // An unexpected value compares with any result whose error is a string, so one constant serves
    // both commands although their value types differ.
    const auto poisoned = std::unexpected(std::string(kSlotPoisoned));
    EXPECT_EQ(open_print_preview_window(fake.shell(), slot, kMain, payload("<p>x</p>")), poisoned);
    // Failing to store the payload ends the command before a window is made.
    EXPECT_TRUE(fake.created.empty());
    EXPECT_EQ(take_print_preview_payload(slot), poisoned);
}

// The print dialog answers when its user is done with it: printed, cancelled, or failed.
TEST(PrintPreview, PrintAnswersWhenTheDialogHasRun) {
    using Outcome = std::expected<void, std::string>;
    struct Case {
        const char* name;
        Outcome outcome;
        std::expected<void, CommandError> answer;
    };
    const std::vector<Case> cases = {
        {"printed or cancelled", Outcome{}, {}},
        {"failed", std::unexpected(std::string("Error opening file /x/out.pdf")),
         std::unexpected(CommandError{CommandErrorKind::other, "Error opening file /x/out.pdf"})},
    };
    for (const auto& c : cases) {
        std::vector<platform::WindowId> asked;
        platform::PrintDialogDone close_dialog;
        // The initialisers are positional: the print callback is the third member, and a member
        // added before it would shift the list.
        const platform::DialogService dialogs{{},
                                              {},
                                              [&](platform::WindowId w, platform::PrintDialogDone done) {
                                                  asked.push_back(w);
                                                  close_dialog = std::move(done);
                                              },
                                              {}};
        // Answers are collected in a vector so that a repeated answer would show as a second
        // element.
        std::vector<std::expected<void, CommandError>> answers;
        print_current_webview(dialogs, Caller{"print-preview", 7}).start([&](auto a) {
            answers.push_back(a);
        });
        EXPECT_EQ(asked, std::vector<platform::WindowId>{7}) << c.name;
        EXPECT_TRUE(answers.empty()) << c.name << ": no answer while the dialog is up";
        ASSERT_TRUE(close_dialog) << c.name;
        close_dialog(c.outcome);
        close_dialog(Outcome{}); // a second answer from the dialog is ignored
        EXPECT_EQ(answers, (std::vector<std::expected<void, CommandError>>{c.answer})) << c.name;
    }
}

TEST(PrintPdfFile, HeaderWithinTheFirstKilobyte) {
    struct Case {
        std::string head;
        bool pdf;
    };
    // The header may start at offset 1024 at the latest: after 1024 spaces it is found, after 1025
    // it is not. The four characters `%PDF` alone are not enough.
    const std::vector<Case> cases = {
        {"%PDF-1.7\n", true},
        {std::string(1024, ' ') + "%PDF-1.4", true}, // a header after leading junk, as readers allow
        {std::string(1025, ' ') + "%PDF-1.4", false},
        {"%PDF", false},
        {"", false},
        {"%!PS-Adobe-3.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(starts_as_pdf(c.head), c.pdf) << c.head.substr(0, 40) << " (" << c.head.size() << " bytes)";
}

// Only a granted PDF reaches the dialog, which gets the file itself; the dialog's end is the answer.
TEST(PrintPdfFile, GrantedPdfGoesToTheDialogAsItIs) {
    using End = std::expected<platform::PdfPrintEnd, std::string>;
    using Answer = std::expected<std::string, CommandError>;
    quillet::test::TempEnv env;
    // Full paths are compared below, and a temporary folder reached through a symbolic link could
    // otherwise be spelled in two ways.
    const auto dir = std::filesystem::canonical(env.work());
    quillet::test::write_file(dir / "report.pdf", "%PDF-1.4\n1 0 obj\n");
    // This file has the extension and a grant but no PDF header, while other.pdf has the header
    // but no grant; each lacks just one condition.
    quillet::test::write_file(dir / "notes.pdf", "plain words");
    quillet::test::write_file(dir / "other.pdf", "%PDF-1.4\n");
    PathBroker broker;
    ASSERT_TRUE(grant_existing_file(broker, (dir / "report.pdf").string()));
    ASSERT_TRUE(grant_existing_file(broker, (dir / "notes.pdf").string()));

    struct Asked {
        platform::WindowId window;
        std::string file;
        std::string title;
    };
    std::vector<Asked> asked;
    platform::PdfPrintDone close_dialog;
    platform::DialogService dialogs;
    dialogs.print_pdf = [&](platform::WindowId w, const std::string& file, const std::string& title,
                            platform::PdfPrintDone done) {
        asked.push_back({w, file, title});
        close_dialog = std::move(done);
    };
    // Fits only requests that are answered at once. The continuation refers to the local
    // `answers`, so it must not run after this lambda returns; the dialog cases below therefore
    // keep their own vector.
    auto run = [&](const std::filesystem::path& path) {
        std::vector<Answer> answers;
        print_pdf_file(dialogs, broker, Caller{"main", 3}, path.string()).start([&](Answer a) {
            answers.push_back(std::move(a));
        });
        return answers;
    };

    struct Refused {
        const char* name;
        std::filesystem::path path;
        CommandErrorKind kind;
    };
    // gone.pdf has no grant either, yet the answer is file_not_found, so a missing file is not
    // reported as a denied one.
    for (const auto& c :
         std::vector<Refused>{{"not granted", dir / "other.pdf", CommandErrorKind::broker_denied},
                              {"missing", dir / "gone.pdf", CommandErrorKind::file_not_found},
                              {"not a PDF", dir / "notes.pdf", CommandErrorKind::unsupported_format}}) {
        const auto answers = run(c.path);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        // Reading error() from a result that holds a value is undefined, so the case has to stop
        // here if the request succeeded.
        ASSERT_FALSE(answers[0].has_value()) << c.name;
        EXPECT_EQ(answers[0].error().kind, c.kind) << c.name << ": " << answers[0].error().message;
    }
    EXPECT_TRUE(asked.empty()) << "a refused file never reaches the dialog";

    struct Ended {
        End end;
        Answer answer;
    };
    // An end without error is a success even when nothing was printed: `cancelled` and
    // `needs_pages` answer with "cancelled" and "pages". A dialog error keeps its text and gets
    // the kind `other`.
    const std::vector<Ended> ends = {
        {platform::PdfPrintEnd::printed, std::string("printed")},
        {platform::PdfPrintEnd::cancelled, std::string("cancelled")},
        {platform::PdfPrintEnd::needs_pages, std::string("pages")},
        {std::unexpected(std::string("Error opening file /x/out.pdf")),
         std::unexpected(CommandError{CommandErrorKind::other, "Error opening file /x/out.pdf"})},
    };
    for (const auto& e : ends) {
        // Emptied for each case so that the size check below counts this request alone.
        asked.clear();
        std::vector<Answer> answers;
        print_pdf_file(dialogs, broker, Caller{"main", 3}, (dir / "report.pdf").string())
            .start([&](Answer a) { answers.push_back(std::move(a)); });
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].window, 3u);
        EXPECT_EQ(asked[0].file, (dir / "report.pdf").string());
        EXPECT_EQ(asked[0].title, "report.pdf");
        EXPECT_TRUE(answers.empty()) << "no answer while the dialog is up";
        close_dialog(e.end);
        close_dialog(platform::PdfPrintEnd::printed); // a second end is ignored
        EXPECT_EQ(answers, std::vector<Answer>{e.answer});
    }
}
