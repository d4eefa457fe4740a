// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The display settings the program switches, over X11 RandR (1.2 or later): the primary
// output's mode list, its current size, and a change that applies only the fields a
// request names. Each call opens its own connection to the display Qt uses, so a change
// is complete on the server when the call returns, and the sizes read are the server's
// own, not Qt's screen objects, which follow a change only later.
//
// Where the platform is not X11 (Wayland, offscreen) or the server has no RandR 1.2,
// nothing is changed and nothing is reported; the calls just say so in their results.
#include <cstdint>

namespace companys::platform::display {

// Which fields of a DeviceMode a change applies.
enum DeviceModeField : std::uint32_t {
    kBitsPerPel = 0x00040000,
    kPelsWidth = 0x00080000,
    kPelsHeight = 0x00100000,
    kDisplayFrequency = 0x00400000,
};

struct DeviceMode {
    std::uint32_t fields = 0;
    std::uint32_t bitsPerPel = 0;
    std::uint32_t pelsWidth = 0;
    std::uint32_t pelsHeight = 0;
    // Whole hertz, rounded.
    std::uint32_t displayFrequency = 0;
};

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// The primary output's size on the screen (its CRTC's extent, rotation included). Off X11,
// what the windowing platform says of its primary screen; 0 x 0 without one.
ScreenSize primaryScreenSize();

// Fills `mode` with mode number `modeNumber` of the primary output's list, in the
// server's order (the preferred mode first), all four fields set. False when there is no
// such mode or no X11 display.
bool EnumDisplaySettings(std::uint32_t modeNumber, DeviceMode& mode);

enum class ChangeResult { Successful, BadMode, Failed, NotSupported };

// Applies the fields of `mode` that `mode.fields` names to the primary output: the first
// mode of its list with that width and height (and depth and refresh rate, when named),
// at the same position and rotation, the screen resized to hold every lit output. Other
// outputs keep their modes. Nothing is stored anywhere; the change lasts until the next
// one or the end of the X session.
ChangeResult ChangeDisplaySettings(const DeviceMode& mode);

}  // namespace companys::platform::display
