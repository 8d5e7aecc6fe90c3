/*
 * Implements the desktop actions behind `DesktopLauncher` with GIO and D-Bus. Paths become URIs
 * through `file_uri` before they go to a default handler or the file manager, while the paint
 * program is given a GFile. Failures come back as text taken from the GError. Showing a file is
 * the exception in timing: it returns once the request is sent, and a later failure is handled in
 * `on_show_items_done`, which opens the folder instead.
 */
#include "platform/launcher.h"

#include <cstdio>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace quillet::platform {

namespace {

// Serves as both the bus name and the interface name in the ShowItems call.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Applies to each query separately, so the two in `file_manager_reachable` can take up to about 4
// seconds together.
constexpr int kBusQueryTimeoutMs = 2000;
// The file manager may need starting first; the request is answered long after the command has.
constexpr int kShowItemsTimeoutMs = 30000;

struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the error and copies its message out before freeing it. Null is accepted and
// gives a fixed text.
std::string take_message(GError* error) {
    ErrorPtr owned(error);
    return owned ? std::string(owned->message) : std::string("unknown failure");
}

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

std::expected<void, std::string> open_folder_uri(const std::filesystem::path& folder) {
    auto uri = file_uri(folder);
    if (!uri)
        return std::unexpected(uri.error());
    return launch_default(*uri);
}

// Whether the bus can reach a file manager: one is running, or the bus can start one on demand.
bool file_manager_reachable(GDBusConnection* bus) {
    // No reply is treated like "no owner": the second query still gets its chance.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kBusQueryTimeoutMs, nullptr, nullptr);
    if (owned != nullptr) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner)
            return true;
    }
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, nullptr);
    if (names == nullptr)
        return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const gchar* name = nullptr;
    // "&s" lends a pointer into `names` instead of copying, so `names` must outlive the loop and
    // `name` is not freed.
    while (!found && g_variant_iter_next(iter, "&s", &name))
        found = g_strcmp0(name, kFileManagerName) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

// Owned by the pending ShowItems call; freed when it ends.
struct ShowItemsRequest {
    // Kept on the heap because the reply arrives after `show_items` has returned; it is what the
    // fallback needs.
    std::filesystem::path folder;
};

// Runs once the call ends, whether by reply, error or timeout. Taking the request into a
// `unique_ptr` first frees it on each path out.
void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItemsRequest> request(static_cast<ShowItemsRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    const std::string why = take_message(error);
    try {
        std::fprintf(stderr, "Quillet: the file manager did not show the file (%s); opening its folder\n",
                     why.c_str());
        (void)open_folder_uri(request->folder);
    } catch (...) {
        // Nothing may leave a GLib callback.
    }
}

std::expected<void, std::string> show_items(const std::filesystem::path& file) {
    auto uri = file_uri(file);
    if (!uri)
        return std::unexpected(uri.error());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
        return std::unexpected(take_message(error));
    // Checked before sending, so that a missing file manager is reported to the caller directly
    // and not found out later in the callback.
    if (!file_manager_reachable(bus)) {
        g_object_unref(bus);
        return std::unexpected(std::string("no file manager answers on the session bus"));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri->c_str());
    // Ownership passes to `on_show_items_done`. For /docs/a.png the folder kept is /docs.
    auto* request = new ShowItemsRequest{file.parent_path()};
    // "as" in the format consumes the builder, so it needs no clearing; the empty string is the
    // startup id.
    g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kShowItemsTimeoutMs, nullptr, on_show_items_done, request);
    g_object_unref(bus); // the pending call keeps its own reference
    return {};
}

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The first program for the content type that is a paint program, in the desktop's order of
// preference (the default handler first).
ObjectPtr<GAppInfo> first_paint_program(const char* content_type) {
    // The list and a reference to each entry belong to us. The chosen program gets a reference of
    // its own, since freeing the list drops the others.
    GList* apps = g_app_info_get_all_for_type(content_type);
    ObjectPtr<GAppInfo> chosen;
    for (GList* l = apps; l != nullptr && !chosen; l = l->next) {
        // Categories can be read from desktop-entry programs alone, so other kinds are passed
        // over.
        if (!G_IS_DESKTOP_APP_INFO(l->data))
            continue;
        const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(l->data));
        if (categories != nullptr && has_desktop_category(categories, "RasterGraphics"))
            chosen.reset(G_APP_INFO(g_object_ref(l->data)));
    }
    g_list_free_full(apps, g_object_unref);
    return chosen;
}

std::expected<void, std::string> launch_paint_program(const std::filesystem::path& file) {
    // By name alone: nothing of the file is read here, and an image's extension names its type.
    gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    std::unique_ptr<gchar, decltype(&g_free)> owned_type(type, &g_free);
    ObjectPtr<GAppInfo> app = first_paint_program(type);
    if (!app)
        return std::unexpected("no paint program is registered for " + std::string(type));
    // The program's own command line takes the file as its one argument; no shell is involved.
    ObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
    // A one-node list on the stack that borrows `target`. It must not be passed to a GList free
    // function.
    GList files{target.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(app.get(), &files, nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

} // namespace

// Compares whole entries between semicolons. In "Graphics;RasterGraphics;" a search for
// "RasterGraphics" rejects "Graphics", drops its 9 characters with the semicolon, then matches; a
// search for "Raster" finds nothing.
bool has_desktop_category(std::string_view categories, std::string_view category) {
    while (!categories.empty()) {
        const std::size_t end = categories.find(';');
        // Without a further semicolon `end` is npos and `substr` takes the rest, so a last entry
        // with no terminator still counts.
        if (categories.substr(0, end) == category)
            return !category.empty();
        if (end == std::string_view::npos)
            break;
        categories.remove_prefix(end + 1);
    }
    return false;
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    // GLib refuses a relative path here, and that comes back as an error.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr)
        return std::unexpected(take_message(error));
    std::string out(uri);
    g_free(uri);
    return out;
}

const DesktopLauncher& desktop_launcher() {
    // Initialised by position, so the order must follow the struct's fields. The last three share
    // one signature, and swapping them would still compile.
    static const DesktopLauncher launcher{launch_default, show_items, open_folder_uri, launch_paint_program};
    return launcher;
}

} // namespace quillet::platform
