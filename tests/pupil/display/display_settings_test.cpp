// SPDX-License-Identifier: GPL-3.0-or-later
// The display settings layer against a dummy Xorg: what it reads, and that a change
// applies exactly the fields it names.
#include "pupil/platform/display/display_settings.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>
#include <ostream>

#include "screen_probe.h"
#include "support/case_name.h"
#include "xorg_server.h"

namespace companys::test {
namespace {

namespace display = platform::display;

// Checks the display functions against a real X server, with a ScreenProbe as a second client that
// sets the starting mode and reads the result back. The fixture brings the shared server to
// 1024x768 but leaves the application to MakeApp, so a test chooses the platform and whether the
// mode changes before or after Qt connects. A table of rows feeds the one test of mode changes.
// The last test does without the fixture, as it needs a server without RandR. These arguments are
// globals because QGuiApplication refers to them for its whole life.
int argc = 1;
char program[] = "display_test";
char* argv[] = {program, nullptr};

constexpr int kDepth = 24;

class DisplaySettingsTest : public testing::Test {
protected:
    void SetUp() override {
        server = &XorgServer::Shared(ModeSet::Standard);
        ASSERT_TRUE(server->Running()) << server->Error();
        probe = std::make_unique<ScreenProbe>(server->Name());
        ASSERT_TRUE(probe->Connected());
        ASSERT_TRUE(probe->SetMode(1024, 768));
    }
    // Runs even when an assertion in SetUp has failed, so probe may still be null. The server
    // outlives the test, so its size is put back for the next one.
    void TearDown() override {
        app.reset();
        if (probe) probe->SetMode(1024, 768);
    }
    // Qt picks its platform while the application object is constructed, so useForQt has to come
    // first.
    void MakeApp(const char* platform = "xcb") {
        useForQt(*server, platform);
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    XorgServer* server = nullptr;
    std::unique_ptr<ScreenProbe> probe;
    std::unique_ptr<QGuiApplication> app;
};

TEST_F(DisplaySettingsTest, PrimaryScreenSizeIsTheServersAtOnce) {
    MakeApp();
    ASSERT_TRUE(probe->SetMode(640, 480));
    // Qt's own screen object learns of the change only from a later event.
    EXPECT_EQ(display::primaryScreenSize(), (display::ScreenSize{640, 480}));
}

TEST_F(DisplaySettingsTest, ModeZeroIsTheFirstOfTheListNotTheOneInForce) {
    MakeApp();
    // The mode in force is now 640x480 while the list still starts with 1024x768, so the two
    // cannot be confused below.
    ASSERT_TRUE(probe->SetMode(640, 480));
    display::DeviceMode mode;
    ASSERT_TRUE(display::EnumDisplaySettings(0, mode));
    EXPECT_EQ(mode.pelsWidth, 1024u);
    EXPECT_EQ(mode.pelsHeight, 768u);
    EXPECT_EQ(mode.bitsPerPel, static_cast<std::uint32_t>(kDepth));
    EXPECT_EQ(mode.displayFrequency, 60u);
    EXPECT_EQ(mode.fields, display::kPelsWidth | display::kPelsHeight | display::kBitsPerPel |
                               display::kDisplayFrequency);
    // Index 1000 lies past the end of the list, which is reported by false.
    display::DeviceMode beyond;
    EXPECT_FALSE(display::EnumDisplaySettings(1000, beyond));
}

// One change: the size set beforehand, the request, the answer expected and the size the server
// must show afterwards. A refused request ends at its starting size. The request's values stand in
// the order fields, depth, width, height, refresh rate.
struct ChangeCase {
    const char* name;
    int fromWidth;
    int fromHeight;
    display::DeviceMode request;
    display::ChangeResult result;
    int toWidth;
    int toHeight;
};
void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

constexpr std::uint32_t kSize = display::kPelsWidth | display::kPelsHeight;

// The flags decide, not the values alone: 13 Hz passes in the first row, which names only the
// size, and gives BadMode in NamedRefreshNotOnOffer, which adds kDisplayFrequency.
const ChangeCase kChangeCases[] = {
    // Depth and refresh rate that no mode has are ignored when not named.
    {"ShrinkIgnoringUnnamedDepthAndRefresh",
     1024,
     768,
     {kSize, 8, 800, 600, 13},
     display::ChangeResult::Successful,
     800,
     600},
    {"GrowScreenWithMode",
     640,
     480,
     {kSize, 0, 1024, 768, 0},
     display::ChangeResult::Successful,
     1024,
     768},
    {"GrowWidthOnly",
     640,
     480,
     {kSize, 0, 800, 480, 0},
     display::ChangeResult::Successful,
     800,
     480},
    {"SizeInForceChangesNothing",
     800,
     600,
     {kSize, 0, 800, 600, 0},
     display::ChangeResult::Successful,
     800,
     600},
    {"NamedRefreshOnOffer",
     1024,
     768,
     {kSize | display::kDisplayFrequency, 0, 800, 600, 60},
     display::ChangeResult::Successful,
     800,
     600},
    {"NamedRefreshNotOnOffer",
     1024,
     768,
     {kSize | display::kDisplayFrequency, 0, 800, 600, 13},
     display::ChangeResult::BadMode,
     1024,
     768},
    {"NamedDepthNotOnOffer",
     1024,
     768,
     {kSize | display::kBitsPerPel, 16, 800, 600, 0},
     display::ChangeResult::BadMode,
     1024,
     768},
    {"SizeNotOnOffer",
     1024,
     768,
     {kSize, 0, 1000, 700, 0},
     display::ChangeResult::BadMode,
     1024,
     768},
    {"ZeroSize", 1024, 768, {kSize, 0, 0, 0, 0}, display::ChangeResult::BadMode, 1024, 768},
};

class ChangeTest : public DisplaySettingsTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, AppliesOnlyTheNamedFields) {
    const ChangeCase& row = GetParam();
    ASSERT_TRUE(probe->SetMode(row.fromWidth, row.fromHeight));
    MakeApp();
    EXPECT_EQ(display::ChangeDisplaySettings(row.request), row.result);
    // The change is complete when the call returns.
    EXPECT_EQ(probe->Read(),
              (ScreenState{row.toWidth, row.toHeight, row.toWidth, row.toHeight, kDepth}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangeTest, testing::ValuesIn(kChangeCases), CaseName());

TEST_F(DisplaySettingsTest, OffX11NothingIsChanged) {
    // The X server is there, but Qt does not show its windows on it.
    MakeApp("offscreen");
    // On xcb a request for this size succeeds from 1024x768, so the refusal here comes from the
    // platform.
    EXPECT_EQ(display::ChangeDisplaySettings({kSize, 0, 800, 600, 0}),
              display::ChangeResult::NotSupported);
    display::DeviceMode mode;
    EXPECT_FALSE(display::EnumDisplaySettings(0, mode));
    EXPECT_EQ(probe->Read(), (ScreenState{1024, 768, 1024, 768, kDepth}));
}

TEST(DisplaySettingsWithoutRandr, SizeIsTheScreensAndNothingIsChanged) {
    XorgServer& server = XorgServer::Shared(ModeSet::WithoutRandr);
    ASSERT_TRUE(server.Running()) << server.Error();
    useForQt(server);
    const QGuiApplication app(argc, argv);
    EXPECT_EQ(display::primaryScreenSize(), (display::ScreenSize{1024, 768}));
    EXPECT_EQ(display::ChangeDisplaySettings({kSize, 0, 800, 600, 0}),
              display::ChangeResult::NotSupported);
    display::DeviceMode mode;
    EXPECT_FALSE(display::EnumDisplaySettings(0, mode));
    const ScreenProbe probe(server.Name());
    // Without RandR the first pair of sizes reads as zero, while the second still gives the
    // screen's 1024x768.
    EXPECT_EQ(probe.Read(), (ScreenState{0, 0, 1024, 768, kDepth}));
}

}  // namespace
}  // namespace companys::test
