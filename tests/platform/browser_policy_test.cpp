/*
 * Tables pin down the decisions around the browser view as plain function calls, with no engine
 * running. They cover which text counts as a web address, when a new window may open, how a
 * context menu is changed and what its items do, and how a page that ended is named and reopened.
 * Planning a menu yields the link and the document-frame flag, which are also the inputs for
 * choosing an item. Only the new-window gate carries state from one call to the next.
 */
#include "platform/browser_policy.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace quillet::platform;

constexpr const char* kApp = "quillet://app";

TEST(BrowserPolicy, WebAddressTest) {
    const struct {
        const char* text;
        std::optional<std::string> link;
    } cases[] = {
        {" https://x", "https://x"},
        {"HTTP://x", std::nullopt},
        {"http://", "http://"},
        {"\u3000https://x\u3000", "https://x"},
        {"https://x\n", "https://x"},
        {"http:/", std::nullopt},
        {"   ", std::nullopt},
        {"mailto:a@b", std::nullopt},
        {"javascript:https://x", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = http_address(c.text);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.link) << c.text;
        // The yes-or-no form has to agree with the extracting form on each row, so callers can use
        // either without a difference in what they accept.
        EXPECT_EQ(is_http_url(c.text), c.link.has_value()) << c.text;
    }
}

// The scheme decides, not the host: a loopback address passes like a public one, while local
// files, blank pages and the app's own pages give no address to open.
TEST(BrowserPolicy, NewWindowRequests) {
    const struct {
        const char* requested;
        std::optional<std::string> open_url;
    } cases[] = {
        {"https://example.com/a", "https://example.com/a"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"file:///tmp/a.md", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
        {"quillet://app/index.html", std::nullopt},
        {"HTTPS://example.com", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(new_window_open_url(c.requested), c.open_url) << c.requested;
}

// One press of the user's opens at most one new window, and nothing opens without a gesture.
TEST(BrowserPolicy, NewWindowsOnePerUserPress) {
    struct Step {
        const char* what;
        bool press;        // the user pressed a key or button first
        bool user_gesture; // the engine's mark on the request
        bool admitted;
    };
    // The rows share one gate, so their order matters. The first shows that the engine's mark is
    // not enough without a noted press. An admitted window uses up the press, which is why the
    // second and fortieth are refused. A request without a gesture is refused but leaves the press
    // in place, so the sixth row succeeds on the press made in the fifth.
    const std::vector<Step> steps = {
        {"a request before any input", false, true, false},
        {"a click's first window", true, true, true},
        {"the same click's second window", false, true, false},
        {"and its fortieth", false, true, false},
        {"a timer's window after a press", true, false, false},
        {"a press the timer did not use still opens one", false, true, true},
        {"a key press on a link", true, true, true},
    };
    NewWindowGate gate;
    for (const auto& s : steps) {
        if (s.press)
            note_user_input(gate);
        EXPECT_EQ(admit_new_window(gate, s.user_gesture), s.admitted) << s.what;
    }
}

// A menu as the engine builds it over a link: a harmless item, the items that act on the page or open
// windows and downloads, and an empty submenu.
std::vector<MenuItemModel> model_menu() {
    // The position in this list is the index that a plan's removal list names. Inserting an item
    // anywhere but at the end shifts the expected numbers in the menu test.
    return {
        {StockItem::open_link, false},               // 0
        {StockItem::open_link_in_new_window, false}, // 1
        {StockItem::download_link_to_disk, false},   // 2
        {StockItem::other, false},                   // 3 copy link address
        {StockItem::go_back, false},                 // 4
        {StockItem::go_forward, false},              // 5
        {StockItem::stop, false},                    // 6
        {StockItem::reload, false},                  // 7
        {StockItem::other, true},                    // 8 an empty submenu
        {StockItem::download_image_to_disk, false},  // 9
        {StockItem::other, false},                   // 10 inspect element
    };
}

// Frames fall into three groups. Document frames get the source item and the flag, web and app
// pages get link items only, and the rest get nothing added. Link items appear for a mailto link
// too, because whether a link may go anywhere is settled when the item is chosen.
TEST(BrowserPolicy, ContextMenuByFrameAndLink) {
    using C = CustomItem;
    // Indices run from high to low so that items can be taken out one by one: removing 9 first
    // leaves 7 where it was, while removing 0 first would shift all the others. Items 3 and 10
    // stay in both lists.
    const std::vector<std::size_t> page_items = {9, 7, 6, 5, 4, 2, 1, 0};
    // The empty submenu at 8 goes only in frames whose menu the program adjusts; elsewhere it is
    // left as the engine built it.
    const std::vector<std::size_t> page_items_and_empty = {9, 8, 7, 6, 5, 4, 2, 1, 0};
    const struct {
        // No value means that the frame's address is not known, which is treated like a foreign
        // frame and not like the app page.
        std::optional<std::string> frame;
        const char* link;
        std::vector<std::size_t> remove;
        std::vector<CustomItem> append;
        bool in_document_frame;
    } cases[] = {
        // A document frame: the front end acts on its links and shows its source.
        {"about:srcdoc", "", page_items_and_empty, {C::view_source}, true},
        {"about:srcdoc",
         "https://x/",
         page_items_and_empty,
         {C::open_link_in_tab, C::open_link_in_browser, C::view_source},
         true},
        {"about:srcdoc",
         "mailto:a@b",
         page_items_and_empty,
         {C::open_link_in_tab, C::open_link_in_browser, C::view_source},
         true},
        // A web page in a frame.
        {"https://example.com/p", "", page_items_and_empty, {}, false},
        {"https://example.com/p",
         "https://x/",
         page_items_and_empty,
         {C::open_link_in_tab, C::open_link_in_browser},
         false},
        {"https://example.com/p",
         "mailto:a@b",
         page_items_and_empty,
         {C::open_link_in_tab, C::open_link_in_browser},
         false},
        // The app page itself is adjusted too, or it would keep items that reload it.
        {"quillet://app/index.html",
         "https://x/",
         page_items_and_empty,
         {C::open_link_in_tab, C::open_link_in_browser},
         false},
        {"quillet://app", "", page_items_and_empty, {}, false},
        // Elsewhere the program adds nothing, but the items that act on the page still go.
        {"quillet://application/x", "https://x/", page_items, {}, false},
        {"data:text/html,<a>", "https://x/", page_items, {}, false},
        {"about:blank", "https://x/", page_items, {}, false},
        {"HTTPS://example.com/", "https://x/", page_items, {}, false},
        {std::nullopt, "https://x/", page_items, {}, false},
    };
    for (const auto& c : cases) {
        const std::string where = c.frame.value_or("(unknown)") + " / " + c.link;
        const MenuPlan plan = plan_context_menu(c.frame, c.link, model_menu(), kApp);
        EXPECT_EQ(plan.remove, c.remove) << where;
        EXPECT_EQ(plan.append, c.append) << where;
        EXPECT_EQ(plan.in_document_frame, c.in_document_frame) << where;
    }
}

TEST(BrowserPolicy, LinkItemsCarryTheTrimmedLink) {
    const MenuPlan plan = plan_context_menu("https://example.com/", "  https://x/a \n", {}, kApp);
    EXPECT_EQ(plan.link, "https://x/a");
    // A link of nothing but white space, U+3000 included, counts as no link, so even a web page's
    // menu gets no link items.
    const MenuPlan blank = plan_context_menu("https://example.com/", " \u3000 ", {}, kApp);
    EXPECT_TRUE(blank.append.empty());
}

// In a document frame the choice carries just an event name and no address, so the receiver must
// already know which link was meant. Elsewhere the address is checked again at this point, and a
// link that is not a web address ends in doing nothing, although the menu offered the item.
TEST(BrowserPolicy, ChoosingAnItem) {
    using C = CustomItem;
    using K = MenuChoice::Kind;
    const struct {
        C item;
        bool in_document_frame;
        const char* link;
        K kind;
        std::string event;
        std::optional<std::string> url;
    } cases[] = {
        // Inside a document frame every item only tells the front end.
        {C::open_link_in_tab, true, "https://x/", K::emit, "quillet:context-open-link-tab", std::nullopt},
        {C::open_link_in_browser, true, "https://x/", K::emit, "quillet:context-open-link-external",
         std::nullopt},
        {C::view_source, true, "", K::emit, "quillet:context-view-source", std::nullopt},
        // Elsewhere only web addresses go anywhere, and as the trimmed link.
        {C::open_link_in_tab, false, "https://x/", K::emit, "quillet:open-url", "https://x/"},
        {C::open_link_in_tab, false, " https://x/ ", K::emit, "quillet:open-url", "https://x/"},
        {C::open_link_in_browser, false, "https://x/", K::open_in_browser, "", "https://x/"},
        {C::open_link_in_tab, false, "mailto:a@b", K::nothing, "", std::nullopt},
        {C::open_link_in_browser, false, "mailto:a@b", K::nothing, "", std::nullopt},
        {C::open_link_in_browser, false, "file:///etc/passwd", K::nothing, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The row with spaces around its link shows that the trimming happens here as well, so a
        // caller may pass the raw link instead of the one from the plan.
        const MenuChoice got = choose_menu_item(c.item, c.in_document_frame, c.link);
        EXPECT_EQ(got.kind, c.kind) << c.link;
        EXPECT_EQ(got.event, c.event) << c.link;
        EXPECT_EQ(got.url, c.url) << c.link;
    }
}

} // namespace

namespace {

TEST(BrowserPolicy, AStoppedPageNamesItsDocumentAndComesBackWithoutIt) {
    // Only the last separator is cut off, so a document name may itself contain a spaced em dash.
    EXPECT_EQ(document_of_page_title("loop.html \u2014 Quillet"), std::optional<std::string>("loop.html"));
    EXPECT_EQ(document_of_page_title("a \u2014 b.md \u2014 Quillet"), std::optional<std::string>("a \u2014 b.md"));
    // A title names no document when the separator is missing, when it is a plain hyphen, or when
    // nothing stands before it.
    for (const char* none : {"Quillet", "", " \u2014 Quillet", "loop.html - Quillet"})
        EXPECT_EQ(document_of_page_title(none), std::nullopt) << none;

    const auto named = unresponsive_question(std::string("loop.html"));
    EXPECT_EQ(named.title, "\u201Cloop.html\u201D is not responding");
    EXPECT_NE(named.text.find("opens again only when you ask"), std::string::npos);
    // Without a document name the title falls back to a general wording instead of showing empty
    // quotation marks.
    EXPECT_EQ(unresponsive_question(std::nullopt).title, "A document is not responding");

    // The query words are fixed text and not the enumerator names: out_of_memory becomes "memory"
    // and not_answering becomes "hung". Renaming an enumerator must leave them as they are.
    EXPECT_EQ(recovery_page_address(kApp, PageEnd::stopped), "quillet://app/index.html?recover=stopped");
    EXPECT_EQ(recovery_page_address(kApp, PageEnd::crashed), "quillet://app/index.html?recover=crashed");
    EXPECT_EQ(recovery_page_address(kApp, PageEnd::out_of_memory), "quillet://app/index.html?recover=memory");
    EXPECT_EQ(recovery_page_address(kApp, PageEnd::not_answering), "quillet://app/index.html?recover=hung");
    // The path and query must not take the address off the app's origin, or the reopened page
    // would no longer count as the app page.
    EXPECT_TRUE(is_on_origin(recovery_page_address(kApp, PageEnd::stopped), kApp));
}

} // namespace
