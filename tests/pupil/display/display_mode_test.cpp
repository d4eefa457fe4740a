// SPDX-License-Identifier: GPL-3.0-or-later
// The questionnaire window switching a dummy Xorg's screen while it is in use: the whole
// program in this process on the xcb platform, the screen read back by another client.
// There is no window manager: the probe moves the focus as one (or the user) would.
#include "pupil/forms/display_mode.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHostAddress>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"
#include "pupil/platform/application.h"
#include "screen_probe.h"
#include "support/case_name.h"
#include "xorg_server.h"

namespace companys::test {
namespace {

constexpr int kDepth = 24;

ScreenState showing(int width, int height) { return {width, height, width, height, kDepth}; }

int argc = 1;
char program[] = "/usr/bin/companys";
char* argv[] = {program, nullptr};

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return QTest::qWaitFor(done, timeoutMs);
}

class DisplayModeTest : public testing::Test {
protected:
    void Start(ModeSet modes, int width, int height) {
        server = &XorgServer::Shared(modes);
        ASSERT_TRUE(server->Running()) << server->Error();
        probe = std::make_unique<ScreenProbe>(server->Name());
        ASSERT_TRUE(probe->Connected());
        ASSERT_TRUE(probe->SetMode(width, height)) << "cannot set up " << width << "x" << height;
        useForQt(*server);
        SavedScreenWidth = 0;
        SavedScreenHeight = 0;
        // Both windows as the program makes them, with the boxes recorded.
        app = std::make_unique<platform::TApplication>(argc, argv);
        app->SetBoxPresenter([this](const platform::MessageBoxInfo& box) { boxes.push_back(box); });
        app->CreateForm(Form2);
        app->CreateForm(Form1);
        listener = std::make_unique<QTcpServer>();
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0));
    }
    void TearDown() override {
        listener.reset();
        app.reset();
        Form1 = nullptr;
        Form2 = nullptr;
        if (probe) probe->SetMode(1024, 768);
    }

    // The pupil's road from the connection window to the questionnaire window.
    void OpenQuestionnaire() {
        Form2->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
        Form2->Edit1->SetText("127.0.0.1");
        Form2->Edit2->SetText(std::to_string(listener->serverPort()));
        Form2->Button1Click(Form2->Button1);
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        ASSERT_TRUE(waitUntil([this] { return listener->hasPendingConnections(); }));
    }
    // The close box, as the window manager passes it on.
    void CloseQuestionnaire() {
        probe->SendDeleteWindow(Form1->winId());
        ASSERT_TRUE(waitUntil([] { return !Form1->isVisible(); }));
    }
    // Back from another program, or a click into the window.
    void Refocus() {
        probe->GiveFocus(Form1->winId());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

    XorgServer* server = nullptr;
    std::unique_ptr<ScreenProbe> probe;
    std::unique_ptr<platform::TApplication> app;
    std::vector<platform::MessageBoxInfo> boxes;
    std::unique_ptr<QTcpServer> listener;
};

struct RoundTripCase {
    const char* name;
    int width;
    int height;
    int inUseWidth;
    int inUseHeight;
};
void PrintTo(const RoundTripCase& row, std::ostream* out) { *out << row.name; }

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
    EXPECT_EQ(probe->WaitForMode(row.inUseWidth, row.inUseHeight),
              showing(row.inUseWidth, row.inUseHeight));
    EXPECT_EQ(SavedScreenWidth, row.width);
    EXPECT_EQ(SavedScreenHeight, row.height);
    // In use: the pupil works in it, as far as the screen is concerned.
    QTest::mouseMove(Form1, QPoint(400, 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->Read(), showing(row.inUseWidth, row.inUseHeight));

    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(row.width, row.height), showing(row.width, row.height));
    EXPECT_TRUE(app->Terminated());
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, testing::ValuesIn(kRoundTrips), CaseName());

TEST_F(DisplayModeTest, WindowFillsTheSwitchedScreenFromItsTopLeftCorner) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), showing(800, 600));
    const QRect frame = probe->RootGeometry(Form1->winId());
    EXPECT_EQ(frame.topLeft(), QPoint(0, 0));
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(frame)) << frame.width() << "x" << frame.height();
}

TEST_F(DisplayModeTest, MessageBoxOverTheWindowChangesNothing) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), showing(800, 600));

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
    EXPECT_EQ(probe->Read(), showing(800, 600));
    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(1024, 768), showing(1024, 768));
}

TEST_F(DisplayModeTest, FocusRoundTripToAnotherClientChangesNothing) {
    Start(ModeSet::Standard, 1024, 768);
    OpenQuestionnaire();
    ASSERT_EQ(probe->WaitForMode(800, 600), showing(800, 600));

    probe->TakeFocus();
    ASSERT_TRUE(waitUntil([] { return QApplication::activeWindow() == nullptr; }));
    Refocus();

    EXPECT_EQ(SavedScreenWidth, 1024);
    EXPECT_EQ(SavedScreenHeight, 768);
    EXPECT_EQ(probe->Read(), showing(800, 600));
    CloseQuestionnaire();
    EXPECT_EQ(probe->WaitForMode(1024, 768), showing(1024, 768));
}

TEST_F(DisplayModeTest, NoSuchModeLeavesTheScreenAndShowsNothing) {
    Start(ModeSet::Without800x600, 1024, 768);
    OpenQuestionnaire();
    // The switch is over when activation is: mode requests are synchronous.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->Read(), showing(1024, 768));
    EXPECT_EQ(SavedScreenWidth, 1024);
    CloseQuestionnaire();
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->Read(), showing(1024, 768));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace companys::test
