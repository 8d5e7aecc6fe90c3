// Times a program from its launch to the first moment one of its windows on the X display shows a
// given colour, by grabbing the windows' pixels over and over. The PDF benchmark puts a red block on
// page 1, so this is the time to the first page on screen, measured the same way for every program.
//
// Usage: first_paint TIMEOUT_MS -- PROGRAM [ARGS...]
// Prints the milliseconds on standard output (exit 0), or "timeout" (exit 1). The program is ended
// (SIGTERM, then SIGKILL) before this returns.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long kRedPixelsNeeded = 400;

bool is_red(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xff;
    const unsigned long g = (pixel >> 8) & 0xff;
    const unsigned long b = pixel & 0xff;
    return r > 200 && g < 60 && b < 60;
}

// Counts red pixels (every second pixel of every second row) in one window's current image.
long red_pixels(Display* dpy, Window w) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, w, &attrs) == 0 || attrs.map_state != IsViewable || attrs.width < 50 ||
        attrs.height < 50)
        return 0;
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), ~0UL, ZPixmap);
    if (img == nullptr)
        return 0;
    long count = 0;
    for (int y = 0; y < attrs.height; y += 2)
        for (int x = 0; x < attrs.width; x += 2)
            if (is_red(XGetPixel(img, x, y)))
                ++count;
    XDestroyImage(img);
    return count;
}

long red_on_screen(Display* dpy) {
    Window root = XDefaultRootWindow(dpy);
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &root, &parent_return, &children, &n) == 0)
        return 0;
    long best = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const long c = red_pixels(dpy, children[i]);
        if (c > best)
            best = c;
    }
    if (children != nullptr)
        XFree(children);
    return best;
}

// A window that goes away between the listing and the grab is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

void end_child(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: first_paint TIMEOUT_MS -- PROGRAM [ARGS...]\n");
        return 2;
    }
    const long timeout_ms = std::strtol(argv[1], nullptr, 10);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "first_paint: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    if (red_on_screen(dpy) >= kRedPixelsNeeded) {
        std::fprintf(stderr, "first_paint: the screen shows red before the launch\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::_Exit(127);
    }
    int code = 1;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        if (red_on_screen(dpy) >= kRedPixelsNeeded) {
            std::printf("%ld\n", ms);
            code = 0;
            break;
        }
        if (ms > timeout_ms || waitpid(pid, nullptr, WNOHANG) == pid) {
            std::printf("timeout\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fflush(stdout);
    end_child(pid);
    XCloseDisplay(dpy);
    return code;
}
