/*
 * Holds the browser view's decisions as plain functions over strings, enums and small structs,
 * with no engine types. The context menu takes two steps: plan_context_menu says what to remove
 * and append, and its in_document_frame and link are the values choose_menu_item expects once an
 * item is picked. New windows also pass two tests, the press-counting gate and the address check.
 * The only state that lasts between calls is the NewWindowGate its caller owns.
 */
#include "platform/browser_policy.h"

#include "base/utf8.h"

namespace quillet::platform {

namespace {

constexpr std::string_view kDocumentFrame = "about:srcdoc";

// Items that would take the app page somewhere else, stop or reload it (losing unsaved edits), open a
// browser window of the engine's own, or write a file to disk without the user choosing where.
bool acts_on_app_page(StockItem item) {
    // Anything but `other` is removed, so a value added to StockItem is removed as well unless
    // this test changes.
    return item != StockItem::other;
}

bool adjusted_frame(std::string_view address, std::string_view app_origin) {
    return address == kDocumentFrame || address.starts_with("http://") || address.starts_with("https://") ||
           is_on_origin(address, app_origin);
}

} // namespace

bool is_on_origin(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::optional<std::string_view> http_address(std::string_view text) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.size() < 7)
        return std::nullopt;
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://"))
        return trimmed;
    return std::nullopt;
}

std::optional<std::string> new_window_open_url(std::string_view requested) {
    if (!is_http_url(requested))
        return std::nullopt;
    return std::string(requested);
}

void note_user_input(NewWindowGate& gate) {
    ++gate.inputs;
}

// Both counters start at 0, so nothing passes before the first press. After one press inputs is 1
// and last_admitted 0: the first request passes and sets last_admitted to 1, and a second is
// refused until another press. Presses do not add up: three presses followed by two requests still
// admit one.
bool admit_new_window(NewWindowGate& gate, bool user_gesture) {
    if (!user_gesture || gate.inputs == gate.last_admitted)
        return false;
    gate.last_admitted = gate.inputs;
    return true;
}

MenuPlan plan_context_menu(std::optional<std::string_view> frame_address, std::string_view link_uri,
                           const std::vector<MenuItemModel>& items, std::string_view app_origin) {
    MenuPlan plan;
    const bool adjusted = frame_address && adjusted_frame(*frame_address, app_origin);
    // Walking from the end lets the caller remove by index without shifting the indexes still to
    // come: reload, other, stop gives 2, then 0. Empty submenus go only in adjusted frames.
    for (std::size_t i = items.size(); i-- > 0;) {
        if (acts_on_app_page(items[i].stock) || (adjusted && items[i].empty_submenu))
            plan.remove.push_back(i);
    }
    if (!adjusted)
        return plan;
    // `adjusted` is true only when an address is present, so the optional can be read from here
    // on.
    plan.in_document_frame = *frame_address == kDocumentFrame;
    plan.link = std::string(trim_unicode_whitespace(link_uri));
    if (!plan.link.empty()) {
        plan.append.push_back(CustomItem::open_link_in_tab);
        plan.append.push_back(CustomItem::open_link_in_browser);
    }
    if (plan.in_document_frame)
        plan.append.push_back(CustomItem::view_source);
    return plan;
}

MenuChoice choose_menu_item(CustomItem item, bool in_document_frame, std::string_view link) {
    MenuChoice choice;
    if (in_document_frame) {
        // The front end knows the document the frame shows, and what its links mean.
        choice.kind = MenuChoice::Kind::emit;
        switch (item) {
        case CustomItem::open_link_in_tab:
            choice.event = "quillet:context-open-link-tab";
            break;
        case CustomItem::open_link_in_browser:
            choice.event = "quillet:context-open-link-external";
            break;
        case CustomItem::view_source:
            choice.event = "quillet:context-view-source";
            break;
        }
        return choice;
    }
    const auto address = http_address(link);
    // Outside a document frame, a link that is not http(s), or view_source, leaves the kind at
    // `nothing`.
    if (!address || item == CustomItem::view_source)
        return choice;
    choice.url = std::string(*address);
    if (item == CustomItem::open_link_in_tab) {
        choice.kind = MenuChoice::Kind::emit;
        choice.event = "quillet:open-url";
    } else {
        choice.kind = MenuChoice::Kind::open_in_browser;
    }
    return choice;
}

std::optional<std::string> document_of_page_title(std::string_view title) {
    constexpr std::string_view kSuffix = " \u2014 Quillet";
    if (!title.ends_with(kSuffix) || title.size() == kSuffix.size())
        return std::nullopt;
    return std::string(title.substr(0, title.size() - kSuffix.size()));
}

UnresponsiveQuestion unresponsive_question(const std::optional<std::string>& document) {
    const std::string what = document ? "\u201C" + *document + "\u201D" : std::string("A document");
    return {what + " is not responding",
            "A script in it keeps the window from answering. Stop it to get the workspace back with its "
            "tabs and unsaved changes; the document opens again only when you ask."};
}

std::string recovery_page_address(std::string_view app_origin, PageEnd why) {
    // The app page receives these words in its query, for example "/index.html?recover=memory"
    // after out_of_memory, so they must match what it expects. The last branch takes whatever is
    // not named above it.
    const char* reason = why == PageEnd::stopped         ? "stopped"
                         : why == PageEnd::crashed       ? "crashed"
                         : why == PageEnd::out_of_memory ? "memory"
                                                         : "hung";
    return std::string(app_origin) + "/index.html?recover=" + reason;
}

} // namespace quillet::platform
