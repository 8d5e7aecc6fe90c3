// The right-click menu. The engine offers items that would act on the app page itself (back, forward,
// stop, reload: the page holds unsaved edits), open a window of the engine's own, or write a file to
// disk unasked; they go. Links get "Open link in Quillet tab" and "Open link in browser", and a
// document frame "View source", which the front end acts on since it knows the document.
//
// The frame the menu was asked in is known only in the web process: the web-process extension hands
// its document's address over as the menu's user data (a string).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser_policy.h"
#include "platform/shell_internal.h"

namespace quillet::platform {

using shell_detail::g_shell;

namespace {

StockItem stock_of(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        return StockItem::go_back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        return StockItem::go_forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        return StockItem::stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return StockItem::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        return StockItem::open_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return StockItem::open_link_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return StockItem::open_image_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return StockItem::open_frame_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        return StockItem::open_video_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return StockItem::open_audio_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return StockItem::download_link_to_disk;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return StockItem::download_image_to_disk;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        return StockItem::download_video_to_disk;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return StockItem::download_audio_to_disk;
    default:
        return StockItem::other;
    }
}

const char* label_of(CustomItem item) {
    switch (item) {
    case CustomItem::open_link_in_tab:
        return "Open link in Quillet tab";
    case CustomItem::open_link_in_browser:
        return "Open link in browser";
    case CustomItem::view_source:
        return "View source";
    }
    return "";
}

void on_chosen(GSimpleAction*, GVariant*, gpointer data) {
    const auto& choice = *static_cast<const MenuChoice*>(data);
    switch (choice.kind) {
    case MenuChoice::Kind::nothing:
        break;
    case MenuChoice::Kind::emit:
        emit_event(choice.event, choice.url ? nlohmann::json(*choice.url) : nlohmann::json(nullptr));
        break;
    case MenuChoice::Kind::open_in_browser:
        if (g_shell != nullptr && g_shell->hooks.open_in_browser && choice.url)
            g_shell->hooks.open_in_browser(*choice.url);
        break;
    }
}

void free_choice(gpointer data, GClosure*) {
    delete static_cast<MenuChoice*>(data);
}

std::optional<std::string> frame_address(WebKitContextMenu* menu) {
    GVariant* data = webkit_context_menu_get_user_data(menu);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return std::string(g_variant_get_string(data, nullptr));
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuItemModel> model;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item);
        items.push_back(item);
        model.push_back(MenuItemModel{stock_of(webkit_context_menu_item_get_stock_action(item)),
                                      sub != nullptr && webkit_context_menu_get_n_items(sub) == 0});
    }
    const std::optional<std::string> address = frame_address(menu);
    const char* link = hit != nullptr ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    const MenuPlan plan =
        plan_context_menu(address ? std::optional<std::string_view>(*address) : std::nullopt,
                          link != nullptr ? link : "", model, kAppOrigin);
    for (std::size_t i : plan.remove)
        webkit_context_menu_remove(menu, items[i]);
    for (CustomItem custom : plan.append) {
        GSimpleAction* action = g_simple_action_new("quillet-menu-item", nullptr);
        g_signal_connect_data(action, "activate", G_CALLBACK(on_chosen),
                              new MenuChoice(choose_menu_item(custom, plan.in_document_frame, plan.link)),
                              free_choice, GConnectFlags{});
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), label_of(custom), nullptr));
        g_object_unref(action);
    }
    return FALSE;
}

} // namespace

void shell_detail::connect_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

} // namespace quillet::platform
