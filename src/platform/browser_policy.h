#pragma once
// What the browser view's own behaviours are changed to, decided apart from the engine so that every
// rule can be checked without a display: which web addresses the program hands on, what a request for
// a new window becomes, and how the right-click menu is adjusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// Whether `uri` is `origin` itself or an address under it ("quillet://app/..." but not
// "quillet://application").
bool is_on_origin(std::string_view uri, std::string_view origin);

// The link itself when `text`, trimmed of Unicode white space at both ends, begins with "http://" or
// "https://" (case-sensitive, at least 7 characters); else none. The trimmed text is what goes on.
std::optional<std::string_view> http_address(std::string_view text);
inline bool is_http_url(std::string_view text) {
    return http_address(text).has_value();
}

// A request for a new window (a link with a target, `window.open`) never opens one: an http(s)
// address becomes a tab through "quillet:open-url" with this payload; anything else opens nothing.
std::optional<std::string> new_window_open_url(std::string_view requested);

// A page opens a tab only in answer to the user's own input, and one input opens at most one: a click
// answered with a burst of `window.open` calls (or of links with a target) gives one tab, not forty.
// The view counts the presses of keys and mouse buttons it gets; a request for a new window goes
// through only when the engine marks it as made during a user gesture and no request went through
// since the last press.
struct NewWindowGate {
    std::uint64_t inputs = 0;        // presses seen by the view so far
    std::uint64_t last_admitted = 0; // the presses seen when a request last went through
};
void note_user_input(NewWindowGate& gate);
bool admit_new_window(NewWindowGate& gate, bool user_gesture);

// The engine's stock menu items the adjustment knows by name.
enum class StockItem {
    other,
    go_back,
    go_forward,
    stop,
    reload,
    open_link,
    open_link_in_new_window,
    open_image_in_new_window,
    open_frame_in_new_window,
    open_video_in_new_window,
    open_audio_in_new_window,
    download_link_to_disk,
    download_image_to_disk,
    download_video_to_disk,
    download_audio_to_disk,
};

// One top-level item of the menu as the engine built it.
struct MenuItemModel {
    StockItem stock = StockItem::other;
    bool empty_submenu = false; // a submenu with no children
};

// The program's own items, appended in this order.
enum class CustomItem { open_link_in_tab, open_link_in_browser, view_source };

struct MenuPlan {
    std::vector<std::size_t> remove; // indexes into the model, from the last to the first
    std::vector<CustomItem> append;  // in order
    bool in_document_frame = false;  // the frame's address is exactly "about:srcdoc"
    std::string link;                // the trimmed link the link items act on
};

// A frame the program adjusts the menu of: a document frame ("about:srcdoc"), an http(s) page or the
// app's own page (case-sensitive schemes). Elsewhere (about:blank, data:, blob:, an unreadable
// address) the program adds nothing. The stock items that act on the app page or write files unasked
// (back, forward, stop, reload, open link, open in a new window, download to disk) go in every frame,
// whatever the address.
MenuPlan plan_context_menu(std::optional<std::string_view> frame_address, std::string_view link_uri,
                           const std::vector<MenuItemModel>& items, std::string_view app_origin);

// What choosing one of the program's items does.
struct MenuChoice {
    enum class Kind { nothing, emit, open_in_browser } kind = Kind::nothing;
    std::string event;              // for emit
    std::optional<std::string> url; // the payload of "quillet:open-url", or the link to open
};
MenuChoice choose_menu_item(CustomItem item, bool in_document_frame, std::string_view link);

// ---- a page that stops answering, a web process that ends ----------------------------------------

// The document the app page shows in front, by the page's title ("<name> — Quillet"); none when the
// title names no document.
std::optional<std::string> document_of_page_title(std::string_view title);

// The question put to the user when the app page has stopped answering: its title line and its text.
struct UnresponsiveQuestion {
    std::string title;
    std::string text;
};
UnresponsiveQuestion unresponsive_question(const std::optional<std::string>& document);

// Why the page's web process ended, and the address the app page is loaded again at so that it puts
// the workspace back without the document that was in front ("?recover=<why>").
// `not_answering`: the last run ended while its page did not answer.
enum class PageEnd { stopped, crashed, out_of_memory, not_answering };
std::string recovery_page_address(std::string_view app_origin, PageEnd why);

} // namespace quillet::platform
