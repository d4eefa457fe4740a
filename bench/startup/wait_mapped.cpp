// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program and reports how long it took until a top-level window whose title
// begins with a given prefix was mapped on the X display; then kills the program.
//
//   wait_mapped [--timeout-ms N] <title-prefix> <program> [args...]
//
// Prints the exec-to-map time in milliseconds on stdout. Exit status 2 when the program
// ended first, 3 on timeout. Waiting on MapNotify avoids the half-second polling of
// xdotool's --sync, which would swamp the figures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> property(Display* display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        type == None || data == nullptr) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::string value(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
    XFree(data);
    return value;
}

bool titled(Display* display, Window window, std::string_view prefix) {
    static const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    for (Atom name : {netName, static_cast<Atom>(XA_WM_NAME)}) {
        if (auto title = property(display, window, name); title && title->starts_with(prefix))
            return true;
    }
    return false;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    long timeoutMs = 30000;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--timeout-ms") == 0) {
        timeoutMs = std::strtol(argv[arg + 1], nullptr, 10);
        arg += 2;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr,
                     "usage: wait_mapped [--timeout-ms N] <title-prefix> <program> [args...]\n");
        return 64;
    }
    const std::string_view prefix = argv[arg];
    char** program = argv + arg + 1;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "wait_mapped: cannot open display\n");
        return 1;
    }
    // Windows may vanish between their event and our questions about them.
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(program[0], program);
        _exit(127);
    }

    int status = 3;
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    while (status == 3 && Clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 20);
            int childStatus = 0;
            if (waitpid(child, &childStatus, WNOHANG) == child) {
                std::fprintf(stderr, "wait_mapped: %s ended before its window was shown\n",
                             program[0]);
                return 2;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        Window window = None;
        if (event.type == MapNotify) {
            window = event.xmap.window;
            // A title set after mapping still counts, from the moment it arrives.
            XSelectInput(display, window, PropertyChangeMask);
        } else if (event.type == PropertyNotify) {
            window = event.xproperty.window;
        }
        if (window != None && titled(display, window, prefix)) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("%.3f\n", ms);
            status = 0;
        }
    }
    if (status == 3)
        std::fprintf(stderr, "wait_mapped: no window titled '%s...' in time\n", argv[arg]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return status;
}
