/*
 * Reads the desktop clipboard as file paths, a picture or text for a caller that blocks until the
 * answer comes. Each reader passes a request to ask_clipboard, which runs it through
 * run_on_main_and_wait. The request starts one of GTK's asynchronous reads, and the read's
 * callback converts the data and delivers it. The delivery function travels to that callback in a
 * heap-allocated Pending, since the request has returned by the time GTK answers.
 */
#include "platform/clipboard.h"

#include <chrono>
#include <cstring>

#include <gtk/gtk.h>

#include "platform/main_wait.h"

namespace quillet::platform {

namespace {

// The clipboard's owner is another program that may never answer; after this the read fails.
constexpr MainWaitLimits kClipboardLimits{std::chrono::seconds(30), std::chrono::seconds(30)};

// Holds what the three readers share: finding the clipboard, the time limits and the wording of a
// failed wait. T is the converted form, and the request must see that its Deliver gets called.
template <class T>
std::expected<T, std::string>
ask_clipboard(std::function<void(GtkClipboard*, Deliver<std::expected<T, std::string>>)> request) {
    using Answer = std::expected<T, std::string>;
    return run_on_main_and_wait<Answer>(
        [request = std::move(request)](Deliver<Answer> deliver) {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (clipboard == nullptr) {
                // No request is started on this path, so no callback would ever answer; the
                // failure is delivered here instead.
                deliver(std::unexpected(std::string("the clipboard is not available")));
                return;
            }
            request(clipboard, std::move(deliver));
        },
        [](std::string reason) -> Answer {
            return std::unexpected("the clipboard could not be read: " + reason);
        },
        kClipboardLimits);
}

// The callbacks of the toolkit's clipboard requests get this as their data; they own it.
template <class T>
struct Pending {
    Deliver<std::expected<T, std::string>> deliver;
};

std::expected<std::vector<std::string>, std::string> read_file_paths() {
    using T = std::vector<std::string>;
    return ask_clipboard<T>([](GtkClipboard* clipboard, Deliver<std::expected<T, std::string>> deliver) {
        gtk_clipboard_request_uris(
            clipboard,
            [](GtkClipboard*, gchar** uris, gpointer data) {
                auto* pending = static_cast<Pending<T>*>(data);
                T paths;
                // A null array, which GTK passes when the request fails, skips the loop and gives
                // an empty list rather than an error.
                for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
                    // Null for a URI that is not a file URI; that entry is skipped and the others
                    // keep their order.
                    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
                    if (path != nullptr) {
                        paths.emplace_back(path);
                        g_free(path);
                    }
                }
                pending->deliver(std::move(paths));
                delete pending;
            },
            new Pending<T>{std::move(deliver)});
    });
}

// Converts to tightly packed RGBA. An unsupported layout gives the default image, whose zero width
// the caller reads as no picture.
platform::ClipboardImage image_of(GdkPixbuf* pixbuf) {
    ClipboardImage image;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The copy below reads at least three one-byte samples per pixel, so other layouts must stop
    // here.
    if (width <= 0 || height <= 0 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3)
        return image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // Widening to size_t before multiplying keeps a large picture's byte count from overflowing 32
    // bits.
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Source rows may be padded, so each start comes from the stride. With width 3, three
        // channels and stride 12, a row has 9 pixel bytes, and pixel (1,1) starts at 12 + 3 = 15.
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
            *out++ = alpha ? p[3] : 255;
        }
    }
    return image;
}

std::expected<std::optional<ClipboardImage>, std::string> read_image() {
    using T = std::optional<ClipboardImage>;
    return ask_clipboard<T>([](GtkClipboard* clipboard, Deliver<std::expected<T, std::string>> deliver) {
        gtk_clipboard_request_image(
            clipboard,
            [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
                auto* pending = static_cast<Pending<T>*>(data);
                T image;
                if (pixbuf != nullptr) {
                    auto converted = image_of(pixbuf);
                    // Without this test an unconverted picture would be delivered as a present
                    // image with no pixels.
                    if (converted.width > 0)
                        image = std::move(converted);
                }
                pending->deliver(std::move(image));
                delete pending;
            },
            new Pending<T>{std::move(deliver)});
    });
}

std::expected<std::optional<std::string>, std::string> read_text() {
    using T = std::optional<std::string>;
    return ask_clipboard<T>([](GtkClipboard* clipboard, Deliver<std::expected<T, std::string>> deliver) {
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* pending = static_cast<Pending<T>*>(data);
                // Null means no text and gives none; an empty string stays a present, empty value.
                pending->deliver(text != nullptr ? T(std::string(text)) : T());
                delete pending;
            },
            new Pending<T>{std::move(deliver)});
    });
}

} // namespace

ClipboardService system_clipboard() {
    return ClipboardService{read_file_paths, read_image, read_text};
}

} // namespace quillet::platform
