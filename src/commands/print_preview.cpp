/*
 * Runs three printing jobs: a preview window fed from a one-time payload slot, the print dialogs
 * for a page or a granted PDF file, and a print of pages that the calling window draws one at a
 * time. For the last, the shared book records the running job and the page request still open; the
 * printer's calls fill it in, and answers from the window are checked against it before use. The
 * functions take their shell, printer, slot or book as parameters, and the accessors near the end
 * supply the process-wide ones. Results that arrive after a dialog closes are delivered through a
 * callback.
 */
#include "commands/print_preview.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "base/random_token.h"
#include "base/utf8.h"
#include "files/path_broker.h"
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace quillet {

namespace {

// The preview leaves this much of the calling window showing around it.
constexpr int kWidthMargin = 96;
constexpr int kHeightMargin = 112;

using Outcome = std::expected<void, std::string>;

// The main thread's work here is quick; one that has not done it by then has stopped its loop.
constexpr auto kMainThreadLimit = std::chrono::seconds(30);

// Posts `work` to the main thread and waits for the outcome it sends back. Work that is dropped
// without having sent one, or not done in time, answers `interrupted`, so the caller is never left
// waiting.
template <class T>
T ask_main_thread(const PrintPreviewShell& shell, std::move_only_function<T()> work, T interrupted) {
    // The promise moves into the posted closure, so destroying that closure unrun breaks the
    // promise. `get` then throws `future_error`, which becomes `interrupted` below.
    std::promise<T> reply;
    std::future<T> answer = reply.get_future();
    shell.post([reply = std::move(reply), work = std::move(work)]() mutable { reply.set_value(work()); });
    try {
        // Giving up here does not withdraw the work: it may still run later and set a value nobody
        // reads. Whatever it captured by reference must therefore outlive this call.
        if (answer.wait_for(kMainThreadLimit) != std::future_status::ready)
            return interrupted;
        return answer.get();
    } catch (const std::future_error&) {
        return interrupted;
    }
}

} // namespace

// The slot lives for the whole process, so the request that stores a payload and the later one
// that takes it reach the same object.
PrintPreviewSlot& print_preview_slot() {
    static PrintPreviewSlot slot;
    return slot;
}

// A caller of 1200 by 800 gets a preview of 1104 by 688. The floor of 1 keeps a small caller from
// producing a zero or negative side: 100 by 100 gives 4 by 1.
WindowSize print_preview_size(WindowSize caller) {
    return {std::max(caller.width - kWidthMargin, 1), std::max(caller.height - kHeightMargin, 1)};
}

std::expected<bool, std::string> open_print_preview_window(const PrintPreviewShell& shell,
                                                           PrintPreviewSlot& slot, const Caller& caller,
                                                           PrintPreviewPayload payload) {
    // `shell` and `slot` are held by reference and may be used after the wait has timed out, so
    // both must outlive the request. The payload is moved in, which is why the closure is mutable
    // and runs only once.
    auto create = [&shell, &slot, parent = caller.window, payload = std::move(payload)]() mutable -> Outcome {
        // Every request replaces an open preview with a new one.
        shell.destroy_preview();
        // The payload is stored before the window is created, so it is already there when the new
        // page asks for it.
        if (!slot.with([&](auto& held) { held = std::move(payload); }))
            return std::unexpected(std::string(kSlotPoisoned));
        // A failure to measure leaves the payload stored: a later request replaces it.
        auto size = shell.inner_size(parent);
        if (!size)
            return std::unexpected(std::move(size.error()));
        auto made = shell.create(parent, print_preview_size(*size));
        if (!made) {
            // No window exists to take the payload now, so it is dropped rather than left for a
            // later take to find.
            if (!slot.with([](auto& held) { held.reset(); }))
                return std::unexpected(std::string(kSlotPoisoned));
            return std::unexpected(std::move(made.error()));
        }
        return {};
    };
    auto outcome =
        ask_main_thread<Outcome>(shell, std::move(create), std::unexpected(std::string(kPreviewInterrupted)));
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    return true;
}

// Hands the payload out once: a second take without a new preview in between answers
// `kPayloadUnavailable`.
std::expected<nlohmann::json, std::string> take_print_preview_payload(PrintPreviewSlot& slot) {
    auto taken = slot.with([](auto& held) {
        std::optional<PrintPreviewPayload> out = std::move(held);
        // Moving from an optional leaves it engaged with a moved-from value, so without the reset
        // the next take would return hollow content instead of none.
        held.reset();
        return out;
    });
    if (!taken)
        return std::unexpected(std::string(kSlotPoisoned));
    // The outer result tells whether the slot could be entered, the inner optional whether it held
    // a payload.
    if (!*taken)
        return std::unexpected(std::string(kPayloadUnavailable));
    const auto& p = **taken;
    // A missing shadow part is sent as an explicit null, so the key is present either way.
    return nlohmann::json{{"html", p.html},
                          {"shadowHtml", p.shadow_html ? nlohmann::json(*p.shadow_html) : nlohmann::json()}};
}

Later<std::expected<void, CommandError>> print_current_webview(const platform::DialogService& dialogs,
                                                               const Caller& caller) {
    using Answer = std::function<void(std::expected<void, CommandError>)>;
    return {[&dialogs, window = caller.window](Answer answer) {
        // The dialog runs a loop of its own, so the outcome comes well after `print` returned; only
        // its first answer counts.
        auto answered = std::make_shared<bool>(false);
        dialogs.print(window, [answer = std::move(answer), answered](Outcome outcome) {
            if (std::exchange(*answered, true))
                return;
            if (!outcome)
                answer(std::unexpected(CommandError{CommandErrorKind::other, std::move(outcome.error())}));
            else
                answer({});
        });
    }};
}

// The marker may begin at any offset from 0 to 1024. At 1024 its five characters end at 1029, the
// last one looked at; beginning at 1025 it is not found.
bool starts_as_pdf(std::string_view head) {
    constexpr std::size_t kHeaderWithin = 1024;
    return head.substr(0, kHeaderWithin + 5).find("%PDF-") != std::string_view::npos;
}

namespace {

// Authorization comes before any read, so a path without a grant is refused unopened. The path
// returned is built from the grant's key, not from the caller's spelling.
std::expected<std::filesystem::path, CommandError> printable_pdf(PathBroker& broker,
                                                                 const std::string& path) {
    auto key = require_authorized(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    // The key names the file on this platform.
    std::filesystem::path file(*key);
    std::ifstream in(file, std::ios::binary);
    // 1029 is the 1024 offsets plus the five characters of the marker, as `starts_as_pdf` expects.
    std::string head(1029, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer is cut to the bytes really read. One that cannot be opened
    // reads none, leaves an empty head and is refused as not a PDF.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (!starts_as_pdf(head))
        return std::unexpected(CommandError{CommandErrorKind::unsupported_format, kNotAPdf});
    return file;
}

const char* end_text(platform::PdfPrintEnd end) {
    switch (end) {
    case platform::PdfPrintEnd::printed:
        return "printed";
    case platform::PdfPrintEnd::cancelled:
        return "cancelled";
    case platform::PdfPrintEnd::needs_pages:
        return "pages";
    }
    // Reached only by a value outside the enumerators; it is treated like `needs_pages`.
    return "pages";
}

} // namespace

Later<std::expected<std::string, CommandError>> print_pdf_file(const platform::DialogService& dialogs,
                                                               PathBroker& broker, const Caller& caller,
                                                               const std::string& path) {
    using Result = std::expected<std::string, CommandError>;
    using Answer = std::function<void(Result)>;
    // The file is checked while this closure is being built, so the broker is used only during the
    // call and is not captured. A refusal is kept and delivered once the answer callback is given.
    return {[&dialogs, file = printable_pdf(broker, path), window = caller.window](Answer answer) mutable {
        if (!file) {
            answer(std::unexpected(std::move(file.error())));
            return;
        }
        // Shared rather than held by value, so copies of the callback see the same flag and only
        // the first outcome is answered.
        auto answered = std::make_shared<bool>(false);
        dialogs.print_pdf(
            window, file->string(), file->filename().string(),
            [answer = std::move(answer), answered](std::expected<platform::PdfPrintEnd, std::string> end) {
                if (std::exchange(*answered, true))
                    return;
                if (!end)
                    answer(std::unexpected(CommandError{CommandErrorKind::other, std::move(end.error())}));
                else
                    answer(std::string(end_text(*end)));
            });
    }};
}

namespace {

// Whether the answer is for the request asked now, from the window the job belongs to.
std::expected<void, std::string> answers_pending(const PagePrintBook& book, const Caller& caller,
                                                 const std::string& job,
                                                 std::optional<std::int64_t> request) {
    // An empty job marks an idle book, so it is tested first; otherwise an empty job string from
    // the page would equal it.
    if (book.job.empty() || job != book.job || caller.window != book.window)
        return std::unexpected(std::string("no such print of pages is running"));
    // The sign is tested before the cast, since -1 would turn into the largest unsigned value.
    // With request 3 pending, a late answer to request 2 is refused here.
    if (!book.pending || !request || *request < 0 ||
        static_cast<std::uint64_t>(*request) != book.pending->request)
        return std::unexpected(std::string("that page is not asked for now"));
    return {};
}

// Bounds both the title given to the printer and the failure reason sent by the page.
constexpr std::size_t kReasonLimit = 500;

} // namespace

Later<std::expected<std::string, CommandError>>
print_pdf_pages(const PagePrinter& printer, PagePrintBook& book, const Caller& caller,
                std::optional<std::int64_t> pages, std::optional<std::int64_t> width,
                std::optional<std::int64_t> height, const std::optional<std::string>& title) {
    using Result = std::expected<std::string, CommandError>;
    using Answer = std::function<void(Result)>;
    // The checks below run when the answer callback is supplied, not when the command is called.
    // `printer` and `book` are borrowed and must outlive the whole print.
    return {[&printer, &book, window = caller.window, pages, width, height,
             title = title.value_or("Document")](Answer answer) {
        auto refuse = [&answer](std::string text) {
            answer(std::unexpected(CommandError{CommandErrorKind::other, std::move(text)}));
        };
        // Tested before anything is written, so a refused second print leaves the running job's
        // book untouched.
        if (!book.job.empty())
            return refuse("another print of pages is running");
        if (!pages || *pages < 1 || *pages > kMaxPrintPages)
            return refuse("the page count must be between 1 and " + std::to_string(kMaxPrintPages));
        for (auto side : {width, height})
            if (!side || *side < 1 || *side > kMaxPagePoints)
                return refuse("a page side must be between 1 and " + std::to_string(kMaxPagePoints) +
                              " points");
        auto job = printer.new_job();
        if (!job)
            return refuse("no random source for a print job");
        // The book is filled before `start`, because `wanted` ignores calls whose job is not the
        // one recorded, including any made while `start` is still running.
        book = PagePrintBook{.job = *job, .window = window, .pending = std::nullopt, .next_request = 1};
        platform::PagePrintSpec spec{window, utf8_cut(title, kReasonLimit), static_cast<int>(*pages),
                                     static_cast<double>(*width), static_cast<double>(*height)};
        platform::PagePrintCalls calls{
            .wanted =
                [&printer, &book, id = *job](int page) {
                    // A call left over from an earlier job must not replace the request of the
                    // current one.
                    if (book.job != id)
                        return;
                    // The first request is numbered 1 and leaves 2 for the next. Asking for the
                    // same page again takes a new number, so an answer to the earlier ask no
                    // longer matches.
                    book.pending = PagePrintRequest{book.next_request++, page};
                    printer.ask(book.window,
                                {{"job", id}, {"request", book.pending->request}, {"page", page}});
                },
            .ended =
                [&book, id = *job, answer](std::expected<platform::PdfPrintEnd, std::string> end) {
                    // The book is freed before answering, so a new print begun in response is not
                    // refused as busy.
                    if (book.job == id)
                        book = PagePrintBook{};
                    if (!end)
                        answer(
                            std::unexpected(CommandError{CommandErrorKind::other, std::move(end.error())}));
                    else
                        answer(std::string(end_text(*end)));
                },
        };
        // A failed start frees the book as well; otherwise later prints would be refused as if
        // this one were running.
        if (auto started = printer.start(spec, std::move(calls)); !started) {
            if (book.job == *job)
                book = PagePrintBook{};
            refuse(std::move(started.error()));
        }
    }};
}

std::expected<void, std::string> print_pdf_page(const PagePrinter& printer, PagePrintBook& book,
                                                const Caller& caller, const std::string& job,
                                                std::optional<std::int64_t> request,
                                                const BinaryContent& image) {
    // A mismatched answer returns without touching the book, so the real one can still arrive.
    if (auto ok = answers_pending(book, caller, job, request); !ok)
        return ok;
    // From here the answer is the one asked for: an image that cannot be used ends the print, since the
    // page sends no other.
    const int page = book.pending->page;
    // Cleared before drawing: a repeat of this answer is refused, and a new request made during
    // `draw` is not wiped afterwards. The page number is copied first because the reset destroys
    // it.
    book.pending.reset();
    std::string failure;
    if (image.base64)
        failure = "the page image must come as an upload";
    else if (image.data.size() > kMaxPageImageBytes)
        failure = "the page image is too large";
    else if (auto drawn = printer.draw(image.data); !drawn)
        failure = std::move(drawn.error());
    if (failure.empty())
        return {};
    failure = "page " + std::to_string(page) + ": " + failure;
    // Cancelling does not clear the book here; that happens in the `ended` callback, which also
    // delivers the print's result.
    printer.cancel(failure);
    return std::unexpected(std::move(failure));
}

// The page's way of answering a request it cannot draw. It cancels the whole print yet returns
// success, since the report itself was accepted.
std::expected<void, std::string> print_pdf_page_failed(const PagePrinter& printer, PagePrintBook& book,
                                                       const Caller& caller, const std::string& job,
                                                       std::optional<std::int64_t> request,
                                                       const std::string& reason) {
    if (auto ok = answers_pending(book, caller, job, request); !ok)
        return ok;
    const int page = book.pending->page;
    book.pending.reset();
    printer.cancel("page " + std::to_string(page) + " could not be drawn: " + utf8_cut(reason, kReasonLimit));
    return {};
}

// One book for the whole process, which is what limits printing of pages to one job at a time
// across windows.
PagePrintBook& page_print_book() {
    static PagePrintBook book;
    return book;
}

const PagePrinter& platform_page_printer() {
    static const PagePrinter printer{
        .start = platform::start_page_print,
        .draw = platform::draw_print_page,
        .cancel = platform::cancel_page_print,
        .ask = [](platform::WindowId window,
                  const nlohmann::json& ask) { platform::emit_event_to(window, kPdfPrintPageEvent, ask); },
        .new_job = [] { return random_hex_token(); },
    };
    return printer;
}

const PrintPreviewShell& platform_print_shell() {
    static const PrintPreviewShell shell{
        .post =
            [](std::move_only_function<void()> work) {
                // The work is move-only; holding it through a shared pointer makes the posted
                // closure copyable. If the last copy goes away unrun, the work is destroyed with
                // it, and `ask_main_thread` sees the broken promise.
                auto held = std::make_shared<std::move_only_function<void()>>(std::move(work));
                platform::post_to_main([held] { (*held)(); });
            },
        .destroy_preview = [] { platform::window_destroy_labelled(kPrintPreviewLabel); },
        .inner_size = [](platform::WindowId id) -> std::expected<WindowSize, std::string> {
            auto size = platform::window_inner_size(id);
            if (!size)
                return std::unexpected(std::move(size.error()));
            return WindowSize{size->width, size->height};
        },
        .create = [](platform::WindowId parent, WindowSize size) -> std::expected<void, std::string> {
            platform::ChildWindowSpec spec;
            spec.label = kPrintPreviewLabel;
            spec.title = kPrintPreviewTitle;
            spec.page = kPrintPreviewPage;
            spec.width = size.width;
            spec.height = size.height;
            spec.parent = parent;
            auto made = platform::create_child_window(spec);
            if (!made)
                return std::unexpected(std::move(made.error()));
            return {};
        },
    };
    return shell;
}

std::expected<bool, std::string> open_print_preview_window(const Caller& caller,
                                                           PrintPreviewPayload payload) {
    return open_print_preview_window(platform_print_shell(), print_preview_slot(), caller,
                                     std::move(payload));
}

std::expected<nlohmann::json, std::string> take_print_preview_payload() {
    return take_print_preview_payload(print_preview_slot());
}

} // namespace quillet
