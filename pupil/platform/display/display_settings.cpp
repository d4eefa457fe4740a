// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/display/display_settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// Last: Xlib's macros (Status, Bool, None) break Qt headers that come after them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace companys::platform::display {
namespace {

// Reads and changes the mode of the primary monitor under X11 through RandR, over a private
// connection that each public call opens and closes. All three public functions rest on
// readPrimary, which picks one output and keeps it with its CRTC and the resource list that
// describes the modes. EnumDisplaySettings numbers modes by their place in the output's list, and
// ChangeDisplaySettings searches that same list. A change runs with the server grabbed and X
// errors trapped, and it resizes the screen in steps around the mode switch. On other platforms
// the size comes from Qt and the other two functions report failure.
constexpr double kMillimetresPerInch = 25.4;
constexpr double kDesignedDotsPerInch = 96.0;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// RandR replies each have their own release function. unique_ptr calls it only for a non-null
// pointer, so a request that failed needs no special care.
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
    void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* crtc) const { XRRFreeCrtcInfo(crtc); }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputFree>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

// The platform name has meaning only once the application object exists. "xcb" is Qt's X11
// platform; a native Wayland session gives false.
bool onX11() {
    return qGuiApp != nullptr && QGuiApplication::platformName() == QStringLiteral("xcb");
}

// A connection of our own to the display Qt shows its windows on.
DisplayPtr openDisplay() {
    if (!onX11()) return {};
    // With a null name XOpenDisplay falls back on the DISPLAY variable. Taking the name from Qt's
    // own connection keeps both on the same server even when Qt was started on another display.
    const char* name = nullptr;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        x11 != nullptr && x11->display() != nullptr) {
        name = DisplayString(x11->display());
    }
    return DisplayPtr(XOpenDisplay(name));
}

// Outputs, CRTCs and their modes came with RandR 1.2.
bool hasRandr12(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // The version may be asked for only once the extension is known to be there, which the order
    // of the && ensures. Version 1.1 is refused; 1.2 and 2.0 pass.
    return XRRQueryExtension(display, &eventBase, &errorBase) &&
           XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}

// Null stands for every reason RandR cannot be used, so callers need a single test.
DisplayPtr openDisplayWithRandr() {
    DisplayPtr display = openDisplay();
    if (display && !hasRandr12(display.get())) display.reset();
    return display;
}

// The value is a bit mask that can also hold reflections, so the bits are tested instead of
// comparing the whole. A half turn does not swap width and height.
bool sideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// Pixel clock divided by the pixels of one full frame, blanking included: 148500000 / (2200 *
// 1125) = 60. Double scan sends each line twice, and interlace sends half the lines per field.
// Rounding makes 59.94 and 60 the same rate; 0 means the mode lacks its totals.
std::uint32_t refreshRate(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if ((mode.modeFlags & RR_DoubleScan) != 0) lines *= 2;
    if ((mode.modeFlags & RR_Interlace) != 0) lines /= 2;
    if (mode.hTotal == 0 || lines <= 0) return 0;
    return static_cast<std::uint32_t>(
        std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

// The result points into resources and is valid only as long as they are. An id that is not
// listed, such as None, gives null.
const XRRModeInfo* findMode(const XRRScreenResources& resources, RRMode id) {
    for (int i = 0; i < resources.nmode; ++i) {
        if (resources.modes[i].id == id) return &resources.modes[i];
    }
    return nullptr;
}

// The primary output and the CRTC that lights it, as one snapshot of the server's state.
struct Primary {
    Window root = None;
    ResourcesPtr resources;
    OutputPtr output;
    // Null when no CRTC drives the output or the server gave no answer; callers must test it.
    CrtcPtr crtc;
    RRCrtc crtcId = None;
};

std::optional<Primary> readPrimary(Display* display) {
    Primary primary;
    primary.root = DefaultRootWindow(display);
    // The Current variant returns what the server already knows, without the slow probing of every
    // connector.
    primary.resources.reset(XRRGetScreenResourcesCurrent(display, primary.root));
    if (!primary.resources) return std::nullopt;
    const XRRScreenResources& resources = *primary.resources;

    // The output marked primary; without one, the first lit output, then the first connected.
    std::vector<RROutput> candidates;
    if (const RROutput marked = XRRGetOutputPrimary(display, primary.root); marked != None) {
        candidates.push_back(marked);
    }
    for (int i = 0; i < resources.noutput; ++i) candidates.push_back(resources.outputs[i]);
    OutputPtr connected;
    // The marked output stands first but wins outright only if it is lit. If it is connected and
    // dark while another output is lit, the lit one is taken. With nothing lit, the first
    // connected output in this order remains. Its second appearance in the list does no harm.
    for (const RROutput id : candidates) {
        OutputPtr output(XRRGetOutputInfo(display, primary.resources.get(), id));
        if (!output || output->connection != RR_Connected) continue;
        if (output->crtc != None) {
            primary.output = std::move(output);
            break;
        }
        if (!connected) connected = std::move(output);
    }
    if (!primary.output) primary.output = std::move(connected);
    // A returned Primary therefore has an output, and callers use it without a test.
    if (!primary.output) return std::nullopt;
    primary.crtcId = primary.output->crtc;
    if (primary.crtcId != None) {
        primary.crtc.reset(XRRGetCrtcInfo(display, primary.resources.get(), primary.crtcId));
    }
    return primary;
}

// Errors of our own requests, recorded instead of ending the program as Xlib's default
// handler would. Everything runs on the user-interface thread.
int lastError = Success;
int recordError(Display*, XErrorEvent* event) {
    lastError = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    // The handler holds for the whole process and lastError is shared, so a second trap inside
    // this one would wipe out what the first had recorded.
    explicit ErrorTrap(Display* display)
        : display_(display), previous_(XSetErrorHandler(&recordError)) {
        lastError = Success;
    }
    ~ErrorTrap() {
        // Errors arrive later than the requests that cause them. Without waiting here, a late one
        // would reach the previous handler, which may end the program.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits until the server has dealt with all requests so far. The error is not cleared, so once
    // this is true it stays true for this trap.
    bool Failed() {
        XSync(display_, False);
        return lastError != Success;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Only the fields flagged in the request are compared; with no flag set, every mode fits. Sizes
// are compared as seen on the turned screen: a 1920x1080 mode on a screen turned by 90 degrees
// fits a request for 1080x1920. The depth is the screen's and the same for every mode, so asking
// for another depth fits none.
bool matches(const XRRModeInfo& info, const DeviceMode& request, Rotation rotation, int depth) {
    const std::uint32_t width = sideways(rotation) ? info.height : info.width;
    const std::uint32_t height = sideways(rotation) ? info.width : info.height;
    if ((request.fields & kPelsWidth) != 0 && width != request.pelsWidth) return false;
    if ((request.fields & kPelsHeight) != 0 && height != request.pelsHeight) return false;
    if ((request.fields & kDisplayFrequency) != 0 &&
        refreshRate(info) != request.displayFrequency) {
        return false;
    }
    if ((request.fields & kBitsPerPel) != 0 &&
        static_cast<std::uint32_t>(depth) != request.bitsPerPel) {
        return false;
    }
    return true;
}

// Keeps the screen's present dots per inch: at 1920 pixels and 508 mm, 1280 pixels become 339 mm.
// If the present size is unknown, 96 dots per inch are assumed.
int toMillimetres(int pixels, int currentPixels, int currentMillimetres) {
    if (currentPixels > 0 && currentMillimetres > 0) {
        return static_cast<int>(
            std::lround(static_cast<double>(pixels) * currentMillimetres / currentPixels));
    }
    return static_cast<int>(std::lround(pixels * kMillimetresPerInch / kDesignedDotsPerInch));
}

}  // namespace

ScreenSize primaryScreenSize() {
    if (!onX11()) {
        if (qGuiApp == nullptr || QGuiApplication::primaryScreen() == nullptr) return {};
        const QSize size = QGuiApplication::primaryScreen()->size();
        return {size.width(), size.height()};
    }
    DisplayPtr display = openDisplay();
    if (!display) return {};
    if (hasRandr12(display.get())) {
        if (const auto primary = readPrimary(display.get());
            primary && primary->crtc && primary->crtc->mode != None) {
            // The CRTC's size already takes rotation into account, so nothing is swapped here.
            return {static_cast<std::int32_t>(primary->crtc->width),
                    static_cast<std::int32_t>(primary->crtc->height)};
        }
    }
    // Without RandR, or with the primary output dark, the one X screen is the screen.
    const int screen = DefaultScreen(display.get());
    return {DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
}

// A caller can count modeNumber up from 0 until this returns false. False also covers a missing
// RandR or monitor, and mode is then left untouched.
bool EnumDisplaySettings(std::uint32_t modeNumber, DeviceMode& mode) {
    DisplayPtr display = openDisplayWithRandr();
    if (!display) return false;
    const auto primary = readPrimary(display.get());
    if (!primary || modeNumber >= static_cast<std::uint32_t>(primary->output->nmode)) return false;
    // The output lists only mode ids; their sizes and timings are in the shared resource list.
    const XRRModeInfo* info = findMode(*primary->resources, primary->output->modes[modeNumber]);
    if (info == nullptr) return false;
    mode.fields = kBitsPerPel | kPelsWidth | kPelsHeight | kDisplayFrequency;
    mode.bitsPerPel =
        static_cast<std::uint32_t>(DefaultDepth(display.get(), DefaultScreen(display.get())));
    mode.pelsWidth = info->width;
    mode.pelsHeight = info->height;
    mode.displayFrequency = refreshRate(*info);
    return true;
}

ChangeResult ChangeDisplaySettings(const DeviceMode& request) {
    DisplayPtr display = openDisplayWithRandr();
    if (!display) return ChangeResult::NotSupported;
    Display* const dpy = display.get();
    const int screen = DefaultScreen(dpy);
    const int depth = DefaultDepth(dpy, screen);

    // Keeps other clients from changing the monitors between the reading below and the change.
    // Requests on other connections wait meanwhile, Qt's included, so nothing up to the release
    // may depend on them.
    XGrabServer(dpy);
    // Released on every way out; the connection's close would release it too.
    const std::unique_ptr<Display, void (*)(Display*)> ungrab(dpy,
                                                              [](Display* d) { XUngrabServer(d); });

    const auto primary = readPrimary(dpy);
    // An output that no CRTC lights cannot be switched here; it is not turned on.
    if (!primary || !primary->crtc) return ChangeResult::Failed;
    const XRRCrtcInfo& crtc = *primary->crtc;
    const XRROutputInfo& output = *primary->output;

    // The mode in force stays when it already fits the request, so asking for the size
    // that is on the screen changes nothing.
    const XRRModeInfo* chosen = nullptr;
    if (const XRRModeInfo* current = findMode(*primary->resources, crtc.mode);
        current != nullptr && matches(*current, request, crtc.rotation, depth)) {
        chosen = current;
    }
    // The first fitting mode in the output's own order wins. A request without a frequency
    // therefore takes the first rate listed for that size.
    for (int i = 0; chosen == nullptr && i < output.nmode; ++i) {
        const XRRModeInfo* info = findMode(*primary->resources, output.modes[i]);
        if (info != nullptr && matches(*info, request, crtc.rotation, depth)) chosen = info;
    }
    if (chosen == nullptr) return ChangeResult::BadMode;

    const int width = static_cast<int>(sideways(crtc.rotation) ? chosen->height : chosen->width);
    const int height = static_cast<int>(sideways(crtc.rotation) ? chosen->width : chosen->height);

    // The screen must hold every lit CRTC, the primary's at its new size.
    int screenWidth = crtc.x + width;
    int screenHeight = crtc.y + height;
    // Other monitors keep their places. If the primary at 0 shrinks from 1920 to 1280 wide and a
    // second one, 1280 wide, starts at 1920, the screen stays 3200 wide. The primary's own CRTC is
    // left out because its old size would count.
    for (int i = 0; i < primary->resources->ncrtc; ++i) {
        const RRCrtc id = primary->resources->crtcs[i];
        if (id == primary->crtcId) continue;
        const CrtcPtr other(XRRGetCrtcInfo(dpy, primary->resources.get(), id));
        if (!other || other->mode == None) continue;
        screenWidth = std::max(screenWidth, other->x + static_cast<int>(other->width));
        screenHeight = std::max(screenHeight, other->y + static_cast<int>(other->height));
    }
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    if (XRRGetScreenSizeRange(dpy, primary->root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
        // Too large a screen is refused before anything has been changed; one that is too small is
        // raised to the minimum below.
        if (screenWidth > maxWidth || screenHeight > maxHeight) return ChangeResult::BadMode;
        screenWidth = std::max(screenWidth, minWidth);
        screenHeight = std::max(screenHeight, minHeight);
    }

    const int oldWidth = DisplayWidth(dpy, screen);
    const int oldHeight = DisplayHeight(dpy, screen);
    const int oldWidthMm = DisplayWidthMM(dpy, screen);
    const int oldHeightMm = DisplayHeightMM(dpy, screen);
    int currentWidth = oldWidth;
    int currentHeight = oldHeight;
    // Remembers the last size asked for, so a repeated size sends nothing. Millimetres are worked
    // out from the original size, so rounding does not add up over two steps. A refusal by the
    // server shows only in trap.Failed().
    auto resize = [&](int w, int h) {
        if (w == currentWidth && h == currentHeight) return;
        XRRSetScreenSize(dpy, primary->root, w, h, toMillimetres(w, oldWidth, oldWidthMm),
                         toMillimetres(h, oldHeight, oldHeightMm));
        currentWidth = w;
        currentHeight = h;
    };

    // Avoids a needless mode switch. When only the screen size differs, the change still goes
    // ahead.
    if (chosen->id == crtc.mode && screenWidth == oldWidth && screenHeight == oldHeight) {
        return ChangeResult::Successful;
    }

    // Set before the first request that changes anything. Being declared last, it is undone first,
    // while the connection its XSync needs is still open.
    ErrorTrap trap(dpy);
    // A CRTC may never reach past the screen: grow first, shrink last.
    const bool fitsNow = crtc.x + width <= oldWidth && crtc.y + height <= oldHeight;
    // Going from 1920x1080 to 2560x1440, the screen grows before the switch. Going down to
    // 1280x1024, it keeps its old size until the CRTC has shrunk. Taking the larger of old and new
    // keeps the other monitors inside meanwhile.
    if (!fitsNow) resize(std::max(oldWidth, screenWidth), std::max(oldHeight, screenHeight));
    if (trap.Failed()) return ChangeResult::Failed;
    // Position, rotation and outputs are passed on as they were, so monitors that mirror the
    // primary through the same CRTC stay lit.
    const Status status =
        XRRSetCrtcConfig(dpy, primary->resources.get(), primary->crtcId, CurrentTime, crtc.x,
                         crtc.y, chosen->id, crtc.rotation, crtc.outputs, crtc.noutput);
    // A refusal can come as the status or as an X error, so both are checked. The resize then
    // takes back any growth made beforehand.
    if (status != RRSetConfigSuccess || trap.Failed()) {
        resize(oldWidth, oldHeight);
        return ChangeResult::Failed;
    }
    // Now that the CRTC has its new size, the screen can shrink to what is needed; if it already
    // has that size, nothing is sent.
    resize(screenWidth, screenHeight);
    return trap.Failed() ? ChangeResult::Failed : ChangeResult::Successful;
}

}  // namespace companys::platform::display
