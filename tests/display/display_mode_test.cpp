// The questionnaire window switching a dummy Xorg's screen while it is in use: the whole
// program in this process on the xcb platform, the screen read back by another client.
// There is no window manager: the probe moves the focus as one (or the user) would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "screen_probe.h"
#include "shell/display_mode.h"
#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_peer.h"
#include "xorg_server.h"

namespace companys::test {
namespace {

constexpr int kDepth = 24;

ScreenState Showing(int width, int height) { return {width, height, width, height, kDepth}; }

class DisplayModeTest : public AppFixture {
protected:
    void Start(ModeSet modes, int width, int height) {
        server = &XorgServer::Shared(modes);
        ASSERT_TRUE(server->Running()) << server->Error();
        probe = std::make_unique<ScreenProbe>(server->Name());
        ASSERT_TRUE(probe->Connected());
        ASSERT_TRUE(probe->SetMode(width, height)) << "cannot set up " << width << "x" << height;
        UseForQt(*server);
        SavedScreenWidth = 0;
        SavedScreenHeight = 0;
        AppFixture::SetUp();
        peer = std::make_unique<LoopbackPeer>();
    }
    void SetUp() override {}
    void TearDown() override {
        peer.reset();
        AppFixture::TearDown();
        if (probe) probe->SetMode(1024, 768);
    }

    // The pupil's road from the connection window to the questionnaire window.
    void OpenQuestionnaire() {
        Form2->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
        Form2->Edit1->SetText("127.0.0.1");
        Form2->Edit2->SetText(std::to_string(peer->Port()));
        Form2->Button1Click(Form2->Button1);
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        ASSERT_TRUE(peer->WaitForClient());
    }
    // The close box, as the window manager passes it on.
    void CloseQuestionnaire() {
        probe->SendDeleteWindow(Form1->winId());
        ASSERT_TRUE(WaitUntil([] { return !Form1->isVisible(); }));
    }
    // Back from another program, or a click into the window.
    void Refocus() {
        probe->GiveFocus(Form1->winId());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

    XorgServer* server = nullptr;
    std::unique_ptr<ScreenProbe> probe;
    std::unique_ptr<LoopbackPeer> peer;
};

struct RoundTripCase {
    const char* name;
    int width;
    int height;
    int inUseWidth;
    int inUseHeight;
};

const RoundTripCase kRoundTrips[] = {
    {"From1024x768", 1024, 768, 800, 600},
    {"From640x480", 640, 480, 800, 600},
    {"Already800x600", 800, 600, 800, 600},
    // The width alone decides.
    {"Already800Wide", 800, 480, 800, 480},
};

class RoundTripTest : public DisplayModeTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, SwitchedWhileInUseAndBackAfterClose) {
    const RoundTripCase& row = GetParam();
    Start(ModeSet::Standard, row.width, row.height);
    OpenQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(row.inUseWidth, row.inUseHeight), Showing(row.inUseWidth, row.inUseHeight));
    EXPECT_EQ(SavedScreenWidth, row.width);
    EXPECT_EQ(SavedScreenHeight, row.height);
    // In use: the pupil works in it, as far as the screen is concerned.
    QTest::mouseMove(Form1, QPoint(400, 300));
    QTest::qWait(50);
    EXPECT_EQ(probe->Read(), Showing(row.inUseWidth, row.inUseHeight));

    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(row.width, row.height), Showing(row.width, row.height));
    EXPECT_TRUE(app->Terminated());
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, testing::ValuesIn(kRoundTrips), CaseName());

TEST_F(DisplayModeTest, WindowFillsTheSwitchedScreenFromItsTopLeftCorner) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), Showing(800, 600));
    const QRect frame = probe->RootGeometry(Form1->winId());
    EXPECT_EQ(frame.topLeft(), QPoint(0, 0));
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(frame)) << frame.width() << "x" << frame.height();
}

TEST_F(DisplayModeTest, MessageBoxOverTheWindowChangesNothing) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), Showing(800, 600));

    // A real modal box this time, which takes the focus and gives it up again.
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    bool boxWasActive = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&boxWasActive] {
        QWidget* box = QApplication::activeModalWidget();
        if (box != nullptr && QApplication::activeWindow() == box) {
            boxWasActive = true;
            box->close();
        }
    });
    closer.start(10);
    QTimer::singleShot(10000, &closer, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    app->MessageBox("HOLA", kAttentionCaption);
    closer.stop();
    EXPECT_TRUE(boxWasActive);
    Refocus();

    EXPECT_EQ(SavedScreenWidth, 1024);
    EXPECT_EQ(SavedScreenHeight, 768);
    EXPECT_EQ(probe->Read(), Showing(800, 600));
    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(1024, 768), Showing(1024, 768));
}

TEST_F(DisplayModeTest, FocusRoundTripToAnotherClientChangesNothing) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), Showing(800, 600));

    probe->TakeFocus();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == nullptr; }));
    Refocus();

    EXPECT_EQ(SavedScreenWidth, 1024);
    EXPECT_EQ(SavedScreenHeight, 768);
    EXPECT_EQ(probe->Read(), Showing(800, 600));
    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(1024, 768), Showing(1024, 768));
}

TEST_F(DisplayModeTest, NoSuchModeLeavesTheScreenAndShowsNothing) {
    Start(ModeSet::Without800x600, 1024, 768);
    OpenQuestionnaire();
    // The switch is over when activation is; nothing is left to wait for.
    QTest::qWait(50);
    EXPECT_EQ(probe->Read(), Showing(1024, 768));
    EXPECT_EQ(SavedScreenWidth, 1024);
    CloseQuestionnaire();
    QTest::qWait(50);
    EXPECT_EQ(probe->Read(), Showing(1024, 768));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace companys::test
