// Times typed characters from the key press to the pixels on screen, the same way for every program:
// it presses a key through the X server's test extension (as a keyboard would, to the focused
// window), a fixed gap apart whatever the program does meanwhile, and watches the window's pixels
// change through the damage extension. A key counts as shown once the ink (the text's colour) in the
// typed line has grown by one more character's worth than before the burst: a blinking caret or a
// redrawn line that adds no character does not count.
//
// Usage: key_paint WINDOW GAP_MS KEYS [KEYSYM [X Y WIDTH HEIGHT]]
//   WINDOW  the X window id (decimal or 0x hex) of a window that has the keyboard focus
//   X Y WIDTH HEIGHT  the text area within the window (default: all of it), so that a mark or a count
//           that changes elsewhere with the first edit is not taken for the typed line
// Prints one line per key: the milliseconds from its press to its character on screen, or "missed"
// when it did not show within ten seconds of the last press (exit 1). The first key of each run is a
// calibration key (it measures one character's ink) and is not reported; it is followed by a pause.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// A band of the window's rows, and the columns of its text area (the window's, or the part of it
// that the caller names).
struct Rows {
    int top = 0;
    int bottom = 0; // exclusive
    bool empty() const { return bottom <= top; }
};
struct Columns {
    int left = 0;
    int width = 0;
};

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The text area's background colour (its most common pixel) and its text's colour, set once before
// anything is typed.
unsigned long g_background = 0xffffff;
unsigned long g_text = 0;

long channel_distance(unsigned long p, unsigned long q) {
    long sum = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        sum += std::labs(static_cast<long>((p >> shift) & 0xff) - static_cast<long>((q >> shift) & 0xff));
    return sum;
}

// How much of the text's colour a pixel holds, from 0 (the background) to 1000 (the text's colour):
// for a pixel on the line between the two in colour space (a glyph's core or its smoothed edge), else
// nothing. A caret drawn in an accent colour, as the program's is, and a faint tint (the caret line's
// background) do not count.
long ink_of(unsigned long pixel) {
    double p[3], bg[3], tx[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = static_cast<double>((pixel >> (8 * i)) & 0xff);
        bg[i] = static_cast<double>((g_background >> (8 * i)) & 0xff);
        tx[i] = static_cast<double>((g_text >> (8 * i)) & 0xff);
    }
    double along = 0;
    double span = 0;
    for (int i = 0; i < 3; ++i) {
        along += (p[i] - bg[i]) * (tx[i] - bg[i]);
        span += (tx[i] - bg[i]) * (tx[i] - bg[i]);
    }
    if (span <= 0)
        return 0;
    const double t = along / span;
    if (t < 0.2 || t > 1.15)
        return 0;
    double off = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = p[i] - (bg[i] + t * (tx[i] - bg[i]));
        off += d * d;
    }
    return off > 40.0 * 40.0 ? 0 : static_cast<long>(t * 1000);
}

// The band of rows around the one with the highest count in `after` over `before`, with gaps of up
// to two rows of no change (between the strokes of a glyph); `change` gets the band's total gain.
Rows typed_line(const std::vector<long>& before, const std::vector<long>& after, long* change) {
    const auto n = static_cast<int>(std::min(before.size(), after.size()));
    const auto gain = [&](int y) { return after[static_cast<size_t>(y)] - before[static_cast<size_t>(y)]; };
    int best = -1;
    long best_gain = 0;
    for (int y = 0; y < n; ++y)
        if (gain(y) > best_gain) {
            best_gain = gain(y);
            best = y;
        }
    if (best < 0)
        return {};
    const auto near_change = [&](int y) {
        for (int k = y; k < std::min(n, y + 3); ++k)
            if (gain(k) != 0)
                return true;
        return false;
    };
    int top = best;
    while (top > 0 && near_change(std::max(0, top - 3)))
        --top;
    int bottom = best + 1;
    while (bottom < n && near_change(bottom))
        ++bottom;
    *change = 0;
    for (int y = top; y < bottom; ++y)
        *change += gain(y);
    return {top, bottom};
}

// A picture of the text area.
struct Picture {
    XImage* img = nullptr;
    Picture(Display* dpy, Window w, Columns cols, Rows rows)
        : img(XGetImage(dpy, w, cols.left, rows.top, static_cast<unsigned>(cols.width),
                        static_cast<unsigned>(rows.bottom - rows.top), ~0UL, ZPixmap)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        if (img != nullptr)
            XDestroyImage(img);
    }
    unsigned long at(int x, int y) const { return XGetPixel(img, x, y) & 0xffffff; }
};

// From a picture before the calibration key and one after it: the background (the most common pixel
// before), the band of rows the key changed most (the typed line, apart from a counter or a mark that
// changed elsewhere) and the text's colour (of the pixels that changed there, the one farthest from
// the background that a glyph has several of: a caret in an accent colour is nearer the background).
Rows calibrate(const Picture& before, const Picture& after, int width, int height) {
    std::map<unsigned long, long> counts;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ++counts[before.at(x, y)];
    const auto more = [](auto& p, auto& q) { return p.second < q.second; };
    g_background = std::max_element(counts.begin(), counts.end(), more)->first;
    std::vector<long> none(static_cast<size_t>(height), 0);
    std::vector<long> changed(static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (before.at(x, y) != after.at(x, y))
                ++changed[static_cast<size_t>(y)];
    long ignored = 0;
    const Rows band = typed_line(none, changed, &ignored);
    counts.clear();
    for (int y = band.top; y < band.bottom; ++y)
        for (int x = 0; x < width; ++x)
            if (before.at(x, y) != after.at(x, y))
                ++counts[after.at(x, y)];
    std::erase_if(counts, [](auto& c) { return c.second < 3; });
    const auto farther = [](auto& p, auto& q) {
        return channel_distance(p.first, g_background) < channel_distance(q.first, g_background);
    };
    if (!counts.empty())
        g_text = std::max_element(counts.begin(), counts.end(), farther)->first;
    return band;
}

long picture_ink(const Picture& pic, int width, Rows rows) {
    long total = 0;
    for (int y = rows.top; y < rows.bottom; ++y)
        for (int x = 0; x < width; ++x)
            total += ink_of(pic.at(x, y));
    return total;
}

// Waits for damage until `until_ms` (since t0); answers the rows it touched (wider than a caret).
Rows collect_damage(Display* dpy, int damage_event, Clock::time_point t0, double until_ms, Rows rows) {
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damage_event + XDamageNotify)
                continue;
            const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            if (d->area.width < 5)
                continue;
            const int top = d->area.y;
            const int bottom = d->area.y + d->area.height;
            if (rows.empty())
                rows = {top, bottom};
            else
                rows = {std::min(rows.top, top), std::max(rows.bottom, bottom)};
        }
        const double left = until_ms - ms_since(t0);
        if (left <= 0)
            return rows;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
        if (p.revents != 0 && XPending(dpy) == 0)
            XEventsQueued(dpy, QueuedAfterReading);
    }
}

// With KEY_PAINT_DUMP=PREFIX, writes the window as PREFIX.NAME.ppm (to look at what was measured).
void dump_window(Display* dpy, Window win, const XWindowAttributes& attrs, const char* name) {
    const char* prefix = std::getenv("KEY_PAINT_DUMP");
    if (prefix == nullptr)
        return;
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), ~0UL, ZPixmap);
    if (img == nullptr)
        return;
    const std::string path = std::string(prefix) + "." + name + ".ppm";
    if (FILE* f = std::fopen(path.c_str(), "wb"); f != nullptr) {
        std::fprintf(f, "P6\n%d %d\n255\n", attrs.width, attrs.height);
        for (int y = 0; y < attrs.height; ++y)
            for (int x = 0; x < attrs.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16),
                                              static_cast<unsigned char>(px >> 8),
                                              static_cast<unsigned char>(px)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
    XDestroyImage(img);
}

void press(Display* dpy, KeyCode code) {
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc > 5 && argc != 9)) {
        std::fprintf(stderr, "usage: key_paint WINDOW GAP_MS KEYS [KEYSYM [X Y WIDTH HEIGHT]]\n");
        return 2;
    }
    const Window win = std::strtoul(argv[1], nullptr, 0);
    const double gap = std::strtod(argv[2], nullptr);
    const int keys = std::atoi(argv[3]);
    const char* keysym = argc > 4 ? argv[4] : "m";
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "key_paint: cannot open the display\n");
        return 2;
    }
    int damage_event = 0;
    int damage_error = 0;
    int a = 0, b = 0, c = 0, d = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) ||
        !XTestQueryExtension(dpy, &a, &b, &c, &d)) {
        std::fprintf(stderr, "key_paint: the display lacks the damage or test extension\n");
        return 2;
    }
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, win, &attrs) == 0) {
        std::fprintf(stderr, "key_paint: no such window\n");
        return 2;
    }
    Columns cols{0, attrs.width};
    Rows whole{0, attrs.height};
    if (argc == 9) {
        const int x = std::max(0, std::atoi(argv[5]));
        const int y = std::max(0, std::atoi(argv[6]));
        cols = {x, std::min(attrs.width - x, std::atoi(argv[7]))};
        whole = {y, std::min(attrs.height, y + std::atoi(argv[8]))};
        if (cols.width <= 0 || whole.empty()) {
            std::fprintf(stderr, "key_paint: the text area is outside the window\n");
            return 2;
        }
    }
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
    if (code == 0) {
        std::fprintf(stderr, "key_paint: no key for %s\n", keysym);
        return 2;
    }
    const Damage damage = XDamageCreate(dpy, win, XDamageReportRawRectangles);
    XSync(dpy, False);

    // Calibration: one key, then its drawing settles; the rows it changed most are the typed line,
    // and their gain of ink is one character's.
    const auto t0 = Clock::now();
    const int height = whole.bottom - whole.top;
    const Picture before(dpy, win, cols, whole);
    dump_window(dpy, win, attrs, "before");
    collect_damage(dpy, damage_event, t0, 50, {});
    press(dpy, code);
    collect_damage(dpy, damage_event, t0, 1000, {});
    dump_window(dpy, win, attrs, "after");
    const Picture after(dpy, win, cols, whole);
    if (before.img == nullptr || after.img == nullptr) {
        std::fprintf(stderr, "key_paint: the window could not be read\n");
        return 2;
    }
    Rows rows = calibrate(before, after, cols.width, height);
    const long per_char = picture_ink(after, cols.width, rows) - picture_ink(before, cols.width, rows);
    if (rows.empty() || per_char < 3000) {
        std::fprintf(
            stderr,
            "key_paint: the calibration key showed no character (ink %ld, background %06lx, text %06lx)\n",
            per_char, g_background, g_text);
        return 2;
    }
    rows = {whole.top + std::max(0, rows.top - 2), whole.top + std::min(height, rows.bottom + 2)};

    const auto start = Clock::now();
    const auto ink = [&] {
        const Picture now(dpy, win, cols, rows);
        return now.img == nullptr ? 0 : picture_ink(now, cols.width, {0, rows.bottom - rows.top});
    };
    const long base = ink();
    std::vector<double> sent(static_cast<size_t>(keys), -1);
    std::vector<double> shown(static_cast<size_t>(keys), -1);
    int next = 0;
    int painted = 0;
    const double give_up = gap * keys + 10000;
    while (painted < keys && ms_since(start) < give_up) {
        const double due = next < keys ? gap * next : give_up;
        if (next < keys && ms_since(start) >= due) {
            sent[static_cast<size_t>(next)] = ms_since(start);
            press(dpy, code);
            ++next;
            continue;
        }
        const Rows touched = collect_damage(dpy, damage_event, start, std::min(due, ms_since(start) + 2), {});
        if (touched.empty())
            continue;
        const double now = ms_since(start);
        const long grown = ink() - base;
        if (std::getenv("KEY_PAINT_DEBUG") != nullptr)
            std::fprintf(stderr, "at %.1f ms: rows %d-%d, ink grew by %ld (one character %ld)\n", now,
                         rows.top, rows.bottom, grown, per_char);
        const long visible = std::min<long>(next, (grown + per_char / 2) / per_char);
        for (; painted < visible; ++painted)
            shown[static_cast<size_t>(painted)] = now;
    }
    if (painted < keys) {
        dump_window(dpy, win, attrs, "missed");
        std::fprintf(stderr, "key_paint: %d of %d keys showed; ink grew by %ld, one character is %ld\n",
                     painted, keys, ink() - base, per_char);
    }
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    int code_out = 0;
    for (int i = 0; i < keys; ++i) {
        if (shown[static_cast<size_t>(i)] < 0) {
            std::printf("missed\n");
            code_out = 1;
        } else {
            std::printf("%.1f\n", shown[static_cast<size_t>(i)] - sent[static_cast<size_t>(i)]);
        }
    }
    return code_out;
}
