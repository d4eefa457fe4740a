// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <thread>

namespace companys::test {

// Watches an X screen and acts on windows from a separate client connection. The constructor opens
// that connection, every method that talks to the server shares it, and the destructor closes it.
// Read takes a snapshot through ReadGrabbed; SetMode runs an outside tool and then polls Read
// through WaitForMode until the change shows. FindWindow yields ids that the focus, close and
// geometry methods take. Those methods use the connection without testing it, so Connected() must
// be true before they are called.
void PrintTo(const ScreenState& state, std::ostream* out) {
    *out << "{mode " << state.width << "x" << state.height << ", screen " << state.screenWidth
         << "x" << state.screenHeight << ", depth " << state.depth << "}";
}

ScreenProbe::ScreenProbe(const std::string& display)
    : display_(XOpenDisplay(display.c_str())), name_(display) {}

ScreenProbe::~ScreenProbe() {
    // XOpenDisplay gives null when no server answers, and XCloseDisplay must not get that null.
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Empty when there is no connection or the RandR resources cannot be fetched; a state with mode 0
// x 0 is still a successful read.
std::optional<ScreenState> ScreenProbe::Read() const {
    if (display_ == nullptr) return std::nullopt;
    // One snapshot: a change between reading the screen and the CRTC would tear it.
    XGrabServer(display_);
    const std::optional<ScreenState> state = ReadGrabbed();
    XUngrabServer(display_);
    // Xlib only queues the ungrab. Without the flush the server could stay grabbed and every other
    // client would stall until this one next sent something.
    XFlush(display_);
    return state;
}

std::optional<ScreenState> ScreenProbe::ReadGrabbed() const {
    const Window root = DefaultRootWindow(display_);
    ScreenState state;
    Window ignoredRoot = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The root window's size is the size of the whole screen, which can differ from the mode of
    // one output.
    XGetGeometry(display_, root, &ignoredRoot, &x, &y, &width, &height, &border, &depth);
    state.screenWidth = static_cast<int>(width);
    state.screenHeight = static_cast<int>(height);
    state.depth = static_cast<int>(depth);

    int eventBase = 0;
    int errorBase = 0;
    // Without RandR there is no mode to read: 0 x 0.
    if (!XRRQueryExtension(display_, &eventBase, &errorBase)) return state;
    // The "Current" call returns what the server already knows and does not probe the outputs
    // again, so the grab stays short.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
    if (resources == nullptr) return std::nullopt;
    RROutput primary = XRRGetOutputPrimary(display_, root);
    // With no output marked as primary, the first one listed stands in for it.
    if (primary == None && resources->noutput > 0) primary = resources->outputs[0];
    if (XRROutputInfo* output = XRRGetOutputInfo(display_, resources, primary)) {
        // An output that is switched off has no CRTC; the mode then stays 0 x 0.
        if (output->crtc != None) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc)) {
                state.width = static_cast<int>(crtc->width);
                state.height = static_cast<int>(crtc->height);
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return state;
}

bool ScreenProbe::SetMode(int width, int height) const {
    // For display ":1" and 800 by 600 this runs "xrandr -display :1 -s 800x600" with its output
    // thrown away.
    const std::string command = "xrandr -display " + name_ + " -s " + std::to_string(width) + "x" +
                                std::to_string(height) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    const auto state = WaitForMode(width, height);
    // WaitForMode also returns a state when time runs out, so the size has to be compared once
    // more.
    return state && state->width == width && state->height == height;
}

std::optional<ScreenState> ScreenProbe::WaitForMode(int width, int height,
                                                    std::chrono::milliseconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::optional<ScreenState> state;
    // The body runs before the clock is checked, so even a zero deadline gets one read.
    do {
        state = Read();
        if (state && state->width == width && state->height == height) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return state;
}

// Goes through the root's direct children and returns the first whose _NET_WM_NAME equals the
// title exactly.
XWindow ScreenProbe::FindWindow(const std::string& title) const {
    if (display_ == nullptr) return None;
    const Atom netWmName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 4096 bytes of a title are read; a longer one
        // does not match.
        if (XGetWindowProperty(display_, children[i], netWmName, 0, 1024, False, utf8, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            if (std::string(reinterpret_cast<char*>(data), items) == title) found = children[i];
            XFree(data);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

void ScreenProbe::SendDeleteWindow(XWindow window) const {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the data as longs, whatever the width of a long.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

XWindow ScreenProbe::TakeFocus() {
    // The window is made on the first call and reused later, so repeated calls return the same id.
    if (own_ == None) {
        own_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 200, 100, 0, 0, 0);
        // Exposure must be selected before mapping, or the event awaited below could be missed.
        XSelectInput(display_, own_, ExposureMask);
        XMapWindow(display_, own_);
        // Focus can go only to a viewable window.
        XEvent event;
        XWindowEvent(display_, own_, ExposureMask, &event);
    }
    XSetInputFocus(display_, own_, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled the request, so the focus has been dealt with when this
    // returns.
    XSync(display_, False);
    return own_;
}

void ScreenProbe::GiveFocus(XWindow window) const {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

QRect ScreenProbe::RootGeometry(XWindow window) const {
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth)) return {};
    Window child = None;
    // XGetGeometry gives a position relative to the parent. Translating the window's own corner
    // (0, 0) replaces it with root coordinates: a borderless window at (0, 20) in a frame at (100,
    // 100) gives (100, 120).
    XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace companys::test
