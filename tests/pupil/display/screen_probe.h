// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a user of the X display would see, read by a client of its own: the primary
// output's mode and the screen's size and depth; and what other X clients do to our
// windows (take the focus, close them as a window manager would).
#include <QRect>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

struct _XDisplay;

namespace companys::test {

// An X window id; Xlib's own headers stay out of files that see Qt.
using XWindow = unsigned long;

struct ScreenState {
    int width = 0;  // the primary output's mode
    int height = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int depth = 0;
    bool operator==(const ScreenState&) const = default;
};
void PrintTo(const ScreenState& state, std::ostream* out);

class ScreenProbe {
public:
    explicit ScreenProbe(const std::string& display);
    ~ScreenProbe();
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    bool Connected() const { return display_ != nullptr; }
    std::optional<ScreenState> Read() const;
    // Sets the primary output's mode the way a user would, with the xrandr tool.
    bool SetMode(int width, int height) const;
    // Polls the screen until its primary mode has this size or the deadline passes; the
    // state last seen.
    std::optional<ScreenState> WaitForMode(
        int width, int height, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    // A top-level window with this title, anywhere under the root; 0 when there is none.
    XWindow FindWindow(const std::string& title) const;
    // What a window manager sends when the user closes a window.
    void SendDeleteWindow(XWindow window) const;
    // Maps a window of this client and gives it the input focus, as switching to another
    // program would; returns it.
    XWindow TakeFocus();
    // Gives the input focus to a window, as a window manager does on a click into it.
    void GiveFocus(XWindow window) const;
    // A window's place and size on the root window.
    QRect RootGeometry(XWindow window) const;

private:
    std::optional<ScreenState> ReadGrabbed() const;

    _XDisplay* display_ = nullptr;
    std::string name_;
    XWindow own_ = 0;
};

}  // namespace companys::test
