// The bookkeeping of a PDF printed as page images: which answers the host takes while its print
// operation asks for one page at a time.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/print_preview.h"

using namespace quillet;
using nlohmann::json;

namespace {

using End = std::expected<platform::PdfPrintEnd, std::string>;
using Answer = std::expected<std::string, CommandError>;

// The platform's print operation, driven by the test: it asks for pages when told to.
struct FakeOperation {
    // Holds only the starts that were accepted; one refused through start_error leaves no entry.
    std::vector<platform::PagePrintSpec> started;
    // The host's callbacks from the latest accepted start. Tests play the operation by calling
    // wanted and ended on them.
    platform::PagePrintCalls calls;
    std::vector<std::string> drawn;
    // Cancelling is only recorded and does not end the print. A test that needs the end must call
    // calls.ended itself.
    std::vector<std::string> cancelled;
    std::vector<std::pair<platform::WindowId, json>> asks;
    std::optional<std::string> start_error;
    std::optional<std::string> draw_error;
    // Numbers the jobs, so the first print of a fake is "job1" and the next "job2".
    int jobs = 0;

    // The callbacks hold this, so the fake must stay where it is while the printer is in use. They
    // read the error fields on each call, so a test can set those after the printer was made.
    PagePrinter printer() {
        return {
            .start = [this](const platform::PagePrintSpec& spec,
                            platform::PagePrintCalls c) -> std::expected<void, std::string> {
                if (start_error)
                    return std::unexpected(*start_error);
                started.push_back(spec);
                calls = std::move(c);
                return {};
            },
            .draw = [this](std::string_view png) -> std::expected<void, std::string> {
                if (draw_error)
                    return std::unexpected(*draw_error);
                drawn.emplace_back(png);
                return {};
            },
            .cancel = [this](const std::string& reason) { cancelled.push_back(reason); },
            .ask = [this](platform::WindowId w, const json& ask) { asks.emplace_back(w, ask); },
            .new_job = [this] { return std::optional<std::string>("job" + std::to_string(++jobs)); },
        };
    }
};

// Another caller may share the label "main"; a test below uses window 9 to show that the window
// counts too.
const Caller kMain{"main", 4};
// The false marks raw uploaded bytes; true would mean base64 text from the arguments.
const BinaryContent kImage{"\x89PNG-page", false};

// op has to be declared before printer, whose initializer calls it. A copied Fixture would have a
// printer still pointing at the first one's op, so tests build each in place.
struct Fixture {
    FakeOperation op;
    PagePrinter printer = op.printer();
    PagePrintBook book;
    std::vector<Answer> answers;

    // The callback adds an answer when the print ends or is refused, so an empty answers list
    // means the print is still running.
    void start(std::optional<std::int64_t> pages = 3, std::optional<std::int64_t> width = 612,
               std::optional<std::int64_t> height = 792) {
        print_pdf_pages(printer, book, kMain, pages, width, height, std::string("report.pdf"))
            .start([this](Answer a) { answers.push_back(std::move(a)); });
    }
    // The operation wants `page`; answers the request the page was sent.
    std::int64_t want(int page) {
        // The host sends its ask to the page before wanted returns, so the last entry is the one
        // for this page.
        op.calls.wanted(page);
        return op.asks.back().second["request"].get<std::int64_t>();
    }
    // The default job fits only the first print of a fixture; after a second start the running job
    // is "job2".
    std::expected<void, std::string> supply(std::int64_t request, const BinaryContent& image = kImage,
                                            const Caller& from = kMain, std::string job = "job1") {
        return print_pdf_page(printer, book, from, job, request, image);
    }
};

} // namespace

TEST(PagePrint, PagesAreAskedOneAtATimeInTheOperationsOrder) {
    Fixture f;
    f.start();
    ASSERT_EQ(f.op.started.size(), 1u);
    EXPECT_EQ(f.op.started[0].window, kMain.window);
    EXPECT_EQ(f.op.started[0].pages, 3);
    EXPECT_EQ(f.op.started[0].width_pt, 612.0);
    EXPECT_EQ(f.op.started[0].title, "report.pdf");
    EXPECT_TRUE(f.answers.empty()) << "no answer while printing";

    for (int page : {1, 2, 3}) {
        const auto request = f.want(page);
        EXPECT_EQ(f.op.asks.back().first, kMain.window) << "asked of the calling window only";
        EXPECT_EQ(f.op.asks.back().second, (json{{"job", "job1"}, {"request", request}, {"page", page}}));
        EXPECT_TRUE(f.supply(request));
        // An answer uses its request up, so a repeated upload cannot draw the page twice.
        EXPECT_FALSE(f.supply(request)) << "a second answer to one request is refused";
    }
    EXPECT_EQ(f.op.drawn.size(), 3u) << "each page drawn once";
    f.op.calls.ended(platform::PdfPrintEnd::printed);
    EXPECT_EQ(f.answers, std::vector<Answer>{std::string("printed")});
    // An empty job is how the book shows that no print is running.
    EXPECT_TRUE(f.book.job.empty());
    EXPECT_FALSE(f.supply(3)) << "nothing is taken once the print has ended";
}

// Job, request and window must all match the page being asked for. A mismatch is refused without
// ending the print, so a stray answer cannot spoil a running one.
TEST(PagePrint, AnswersNotForThePageAskedNowAreRefusedAndChangeNothing) {
    Fixture f;
    f.start();
    EXPECT_FALSE(f.supply(1)) << "nothing asked yet";
    const auto request = f.want(1);
    struct Case {
        const char* name;
        std::int64_t request;
        Caller from;
        std::string job;
    };
    for (const auto& c : std::vector<Case>{
             {"an earlier request", request - 1, kMain, "job1"},
             {"a later request", request + 1, kMain, "job1"},
             {"another job", request, kMain, "job2"},
             {"another window", request, Caller{"main", 9}, "job1"},
         }) {
        EXPECT_FALSE(f.supply(c.request, kImage, c.from, c.job)) << c.name;
        // A report of failure passes the same checks as an image; otherwise a stray one could
        // cancel the print.
        EXPECT_FALSE(print_pdf_page_failed(f.printer, f.book, c.from, c.job, c.request, "x")) << c.name;
    }
    EXPECT_FALSE(print_pdf_page(f.printer, f.book, kMain, "job1", std::nullopt, kImage)) << "no request";
    EXPECT_TRUE(f.op.drawn.empty());
    EXPECT_TRUE(f.op.cancelled.empty());
    EXPECT_TRUE(f.supply(request)) << "the awaited answer is still taken";
}

// Here the request matches but its image cannot be used. The print is then cancelled, with the
// same reason the page gets as its error.
TEST(PagePrint, AnUnusableAnswerToThePageAskedEndsThePrint) {
    struct Case {
        const char* name;
        BinaryContent image;
        std::optional<std::string> draw_error;
        std::string reason;
    };
    for (const auto& c : std::vector<Case>{
             {"base64 in the arguments",
              BinaryContent{"iVBORw0K", true},
              {},
              "page 2: the page image must come as an upload"},
             {"too large",
              BinaryContent{std::string(kMaxPageImageBytes + 1, 'x'), false},
              {},
              "page 2: the page image is too large"},
             {"not drawable", kImage, "the page image is not a PNG", "page 2: the page image is not a PNG"},
         }) {
        Fixture f;
        f.start();
        f.op.draw_error = c.draw_error;
        // Page 2 is the first one asked for, so the "page 2" in the reasons comes from the
        // operation's wish and not from a count of answers.
        const auto request = f.want(2);
        const auto taken = f.supply(request, c.image);
        ASSERT_FALSE(taken) << c.name;
        EXPECT_EQ(taken.error(), c.reason) << c.name;
        EXPECT_EQ(f.op.cancelled, std::vector<std::string>{c.reason}) << c.name;
    }

    Fixture f;
    f.start();
    const auto request = f.want(1);
    // The call succeeds because the report was accepted, even though it ends the print.
    EXPECT_TRUE(print_pdf_page_failed(f.printer, f.book, kMain, "job1", request, "render timed out"));
    EXPECT_EQ(f.op.cancelled, std::vector<std::string>{"page 1 could not be drawn: render timed out"});
    EXPECT_FALSE(f.supply(request)) << "the request was answered";
    // The reason given to cancel comes back as the operation's error and so becomes the answer to
    // the original print call.
    f.op.calls.ended(std::unexpected(f.op.cancelled[0]));
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].error().message, "page 1 could not be drawn: render timed out");
}

TEST(PagePrint, EndsFromTheOperationFreeTheBookForTheNextPrint) {
    // A cancelled print is a successful answer with the text "cancelled"; only an error from the
    // operation turns into a CommandError.
    const std::vector<std::pair<End, Answer>> ends = {
        {platform::PdfPrintEnd::cancelled, std::string("cancelled")},
        {std::unexpected(std::string("the window closed while printing")),
         std::unexpected(CommandError{CommandErrorKind::other, "the window closed while printing"})},
    };
    for (const auto& [end, answer] : ends) {
        Fixture f;
        f.start();
        const auto request = f.want(1);
        f.op.calls.ended(end);
        EXPECT_EQ(f.answers.front(), answer);
        EXPECT_FALSE(f.supply(request)) << "a late answer is refused";
        EXPECT_TRUE(f.op.drawn.empty());
        // The same book is used again: it was freed by the end of the first print, though one page
        // was never answered.
        f.start();
        EXPECT_EQ(f.op.started.size(), 2u) << "a new print can start";
        EXPECT_EQ(f.book.job, "job2");
    }
}

TEST(PagePrint, StartsOnlyOneSensiblePrintAtATime) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> pages, width, height;
    };
    // Each row breaks one rule: a count of 0, missing or one above the limit, a width of 0, or a
    // height one above the limit.
    for (const auto& c : std::vector<Case>{{"no pages", 0, 612, 792},
                                           {"no page count", std::nullopt, 612, 792},
                                           {"too many pages", kMaxPrintPages + 1, 612, 792},
                                           {"no width", 3, 0, 792},
                                           {"a huge page", 3, 612, kMaxPagePoints + 1}}) {
        Fixture f;
        f.start(c.pages, c.width, c.height);
        ASSERT_EQ(f.answers.size(), 1u) << c.name;
        EXPECT_FALSE(f.answers[0]) << c.name;
        // The refusal comes before the platform is involved, so no operation has to be cancelled.
        EXPECT_TRUE(f.op.started.empty()) << c.name;
        EXPECT_TRUE(f.book.job.empty()) << c.name;
    }

    Fixture f;
    f.start();
    f.start();
    // The one answer belongs to the second start; the first print has not been answered yet.
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].error().message, "another print of pages is running");
    EXPECT_EQ(f.book.job, "job1") << "the running print goes on";

    Fixture refused;
    refused.op.start_error = "the window is gone";
    refused.start();
    ASSERT_EQ(refused.answers.size(), 1u);
    EXPECT_EQ(refused.answers[0].error().message, "the window is gone");
    // A start the platform refuses must free the book again, or every later print would be turned
    // away as a second one.
    EXPECT_TRUE(refused.book.job.empty());
}
