// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a window program will find a screen, from the environment alone.
#include "common/process/screen_check.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/case_name.h"

namespace {

using companys::platform::displayAvailable;

// One environment and the verdict expected for it; name is also what PrintTo shows in a failure.
struct DisplayCase {
    const char* name;
    const char* platform;
    const char* display;
    const char* wayland;
    bool available;
};

void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class DisplayTable : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTable, KnowsWhenThereIsAScreen) {
    const DisplayCase& c = GetParam();
    QProcessEnvironment env;
    // An empty string in a row leaves the variable out of the environment, rather than setting it
    // to nothing.
    if (*c.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
    if (*c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    if (*c.wayland) env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
    EXPECT_EQ(displayAvailable(env), c.available);
}

// With no platform named, either display variable is enough. A named platform is judged by its own
// variable: xcb with only WAYLAND_DISPLAY set finds no screen, nor does wayland with only
// DISPLAY=:0. The offscreen and vnc rows need neither variable.
const DisplayCase kDisplays[] = {
    {"Nothing", "", "", "", false},
    {"X11", "", ":0", "", true},
    {"Wayland", "", "", "wayland-0", true},
    {"XcbWithoutDisplay", "xcb", "", "wayland-0", false},
    {"WaylandAsked", "wayland", ":0", "", false},
    {"Offscreen", "offscreen", "", "", true},
    {"VncWithArguments", "vnc:size=800x600", "", "", true},
};

INSTANTIATE_TEST_SUITE_P(Environments, DisplayTable, testing::ValuesIn(kDisplays),
                         companys::test::CaseName{});

}  // namespace
