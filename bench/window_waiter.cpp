// Starts a program and answers the milliseconds until a window with a given title is mapped on the X
// display, then ends the program. Event-driven (it listens for the display's map and title events), so
// what it measures has no polling interval in it. Used by the launch benchmark for both of its sides.
// Usage: window_waiter [--drawn] TITLE TIMEOUT_MS PROGRAM [ARGS...]
// With --drawn it also waits, once the window is mapped, until the window shows anything but one flat
// colour (its first drawn frame), and prints both times: "MAPPED_MS DRAWN_MS". A window mapped while it
// is still empty shows as a gap between the two. The window's pixels are read over and over for that.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string title_of(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return out;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Whether the window shows more than one colour (sampled on a grid), i.e. anything has been drawn in it.
bool drawn(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return false;
    XImage* img =
        XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), ~0UL, ZPixmap);
    if (img == nullptr)
        return false;
    const unsigned long first = XGetPixel(img, 0, 0);
    bool more = false;
    for (int y = 0; y < a.height && !more; y += 4)
        for (int x = 0; x < a.width && !more; x += 4)
            more = XGetPixel(img, x, y) != first;
    XDestroyImage(img);
    return more;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0; // a window may be gone by the time it is asked about
}

} // namespace

int main(int argc, char** argv) {
    const bool until_drawn = argc > 1 && std::strcmp(argv[1], "--drawn") == 0;
    if (until_drawn) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_waiter [--drawn] TITLE TIMEOUT_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string title = argv[1];
    const long timeout_ms = std::atol(argv[2]);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "window_waiter: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        ::close(ConnectionNumber(d));
        // What the program prints is not this tool's answer.
        if (const int null_fd = ::open("/dev/null", O_WRONLY); null_fd >= 0)
            ::dup2(null_fd, STDOUT_FILENO);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int found_ms = -1;
    Window found = 0;
    const Atom wm_name = XInternAtom(d, "WM_NAME", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    while (found_ms < 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        if (waited > timeout_ms)
            break;
        if (XPending(d) == 0) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        Window w = 0;
        if (ev.type == CreateNotify) {
            XSelectInput(d, ev.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask);
        } else if (ev.type == MapNotify) {
            w = ev.xmap.window;
        } else if (ev.type == PropertyNotify &&
                   (ev.xproperty.atom == wm_name || ev.xproperty.atom == net_name)) {
            w = ev.xproperty.window;
        }
        if (w != 0 && title_of(d, w) == title && viewable(d, w)) {
            found = w;
            found_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    int drawn_ms = -1;
    while (until_drawn && found_ms >= 0 && drawn_ms < 0) {
        const auto now = std::chrono::steady_clock::now();
        if (drawn(d, found))
            drawn_ms =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count());
        else if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count() > timeout_ms)
            break;
        else
            ::usleep(2000);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    XCloseDisplay(d);
    if (found_ms < 0) {
        std::fprintf(stderr, "window_waiter: no window titled \"%s\" within %ld ms\n", title.c_str(),
                     timeout_ms);
        return 1;
    }
    if (until_drawn) {
        if (drawn_ms < 0) {
            std::fprintf(stderr, "window_waiter: the window stayed empty\n");
            return 1;
        }
        std::printf("%d %d\n", found_ms, drawn_ms);
    } else {
        std::printf("%d\n", found_ms);
    }
    return 0;
}
