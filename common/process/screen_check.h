// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a window program will find a screen. Asked before the application object is
// made: without one, Qt aborts with a page about platform plugins that a pupil or a
// teacher cannot act on.
#include <QProcessEnvironment>

namespace companys::platform {

// A platform named in QT_QPA_PLATFORM other than X11 or Wayland needs no display
// (offscreen, vnc, eglfs...); those two need DISPLAY or WAYLAND_DISPLAY.
bool displayAvailable(const QProcessEnvironment& environment);

}  // namespace companys::platform
