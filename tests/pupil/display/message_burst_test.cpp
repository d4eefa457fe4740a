// SPDX-License-Identifier: GPL-3.0-or-later
// A burst of messages from the server while the questionnaire window is in use, on a
// dummy Xorg with real message boxes: the program keeps running, shows every message in
// the order it came, stays small, and gives the screen back its size at the end. The
// messages come as far apart as the server keeps them: closer ones would be one reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pupil/forms/display_mode.h"
#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"
#include "pupil/platform/application.h"
#include "screen_probe.h"
#include "support/loopback_listener.h"
#include "support/sanitizer.h"
#include "xorg_server.h"

namespace companys::test {
namespace {

constexpr int kDepth = 24;
constexpr int kMessages = 30;
constexpr auto kBetweenMessages = std::chrono::milliseconds(200);
// Growth of the resident set while the flood is handled; each box costs some 60 KB.
constexpr long kMostGrowthKb = 64 * 1024;

using companys::test::kSanitized;

int argc = 1;
char program[] = "/usr/bin/companys";
char* argv[] = {program, nullptr};

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

std::string message(int i) { return "Mmissatge " + std::to_string(i + 1) + " del professor"; }

// The server in a thread of its own, so that it keeps sending while boxes hold the user
// interface: the class list, then, once the test has seen it arrive (a message read
// together with it would be part of that reply), every message in its own write.
class FloodingServer {
public:
    explicit FloodingServer(int messages = kMessages) : messages_(messages) {
        const test::LoopbackListener listener = test::listenOnLoopback();
        listener_ = listener.fd;
        port_ = listener.port;
    }
    ~FloodingServer() {
        if (thread_.joinable()) thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    int Port() const { return port_; }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Flood() { flood_ = true; }
    bool Done() const { return done_; }

private:
    void Run() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) == 1) {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            char request[64];
            pollfd readable{connection_, POLLIN, 0};
            if (::poll(&readable, 1, 10000) == 1) ::recv(connection_, request, sizeof request, 0);
            Write("L#Anna#Biel#");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!flood_ && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int i = 0; i < messages_; ++i) {
                std::this_thread::sleep_for(kBetweenMessages);
                Write(message(i));
            }
        }
        done_ = true;
    }
    void Write(const std::string& bytes) {
        ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    int messages_;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> flood_ = false;
    std::atomic<bool> done_ = false;
};

int openBoxes() {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++open;
    }
    return open;
}

TEST(MessageBurst, EveryMessageShownInOrderAndTheScreenComesBack) {
    XorgServer& server = XorgServer::Shared(ModeSet::Standard);
    ASSERT_TRUE(server.Running()) << server.Error();
    ScreenProbe probe(server.Name());
    ASSERT_TRUE(probe.Connected());
    ASSERT_TRUE(probe.SetMode(1024, 768));
    useForQt(server);
    SavedScreenWidth = 0;
    SavedScreenHeight = 0;

    FloodingServer flood;
    ASSERT_NE(flood.Port(), 0);
    auto app = std::make_unique<platform::TApplication>(argc, argv);
    std::string shown;
    int shownBoxes = 0;
    int mostOpen = 0;
    app->SetBoxPresenter([&](const platform::MessageBoxInfo& box) {
        // The box's text is what followed the "M" of what one read brought.
        shown += "M" + box.text;
        ++shownBoxes;
        QTimer::singleShot(0, [&] { mostOpen = std::max(mostOpen, openBoxes()); });
        platform::TApplication::ShowModalBox(box);
    });
    app->CreateForm(Form2);
    app->CreateForm(Form1);

    Form2->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    Form2->Edit1->SetText("127.0.0.1");
    Form2->Edit2->SetText(std::to_string(flood.Port()));
    flood.Start();
    const long before = residentKb();
    long peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { peak = std::max(peak, residentKb()); });
    sampler.start(20);
    // Once the flood is over the pupil closes one box after another with Enter.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        if (!flood.Done()) return;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    closer.start(1);
    Form2->Button1Click(Form2->Button1);
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->ComboBox1->Items().Count() == 2; }, 10000));
    flood.Flood();

    std::string expected = "";
    for (int i = 0; i < kMessages; ++i) expected += message(i);
    // Every message shown and every box closed, the pupil back in the questionnaire.
    const bool allShown = QTest::qWaitFor(
        [&] { return flood.Done() && shown.size() >= expected.size() && openBoxes() == 0; },
        100000);
    closer.stop();
    sampler.stop();
    peak = std::max(peak, residentKb());
    ASSERT_TRUE(allShown) << shown.size() << " of " << expected.size() << " bytes shown";
    EXPECT_EQ(shown, expected);
    EXPECT_GT(shownBoxes, 8);
    EXPECT_EQ(mostOpen, 8);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_TRUE(Form1->ClientSocket1->Socket().Connected());
    if (!kSanitized) EXPECT_LT(peak - before, kMostGrowthKb) << "peak " << peak << " kB";
    EXPECT_EQ(probe.Read(), (ScreenState{800, 600, 800, 600, kDepth}));

    probe.SendDeleteWindow(Form1->winId());
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->isVisible(); }, 5000));
    EXPECT_EQ(probe.WaitForMode(1024, 768), (ScreenState{1024, 768, 1024, 768, kDepth}));
    app.reset();
    Form1 = nullptr;
    Form2 = nullptr;
}

// The toolkit drops a close request for a window that a modal box blocks; the pupil's
// close box still ends the program at once, and the boxes still waiting are never shown.
TEST(MessageBurst, CloseBoxEndsTheProgramWhileBoxesWait) {
    constexpr int kQueued = 12;
    XorgServer& server = XorgServer::Shared(ModeSet::Standard);
    ASSERT_TRUE(server.Running()) << server.Error();
    ScreenProbe probe(server.Name());
    ASSERT_TRUE(probe.Connected());
    ASSERT_TRUE(probe.SetMode(1024, 768));
    useForQt(server);
    SavedScreenWidth = 0;
    SavedScreenHeight = 0;

    FloodingServer flood(kQueued);
    ASSERT_NE(flood.Port(), 0);
    auto app = std::make_unique<platform::TApplication>(argc, argv);
    int shownBoxes = 0;
    app->SetBoxPresenter([&](const platform::MessageBoxInfo& box) {
        ++shownBoxes;
        platform::TApplication::ShowModalBox(box);
    });
    app->CreateForm(Form2);
    app->CreateForm(Form1);
    Form2->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    Form2->Edit1->SetText("127.0.0.1");
    Form2->Edit2->SetText(std::to_string(flood.Port()));
    flood.Start();
    Form2->Button1Click(Form2->Button1);
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->ComboBox1->Items().Count() == 2; }, 10000));
    flood.Flood();
    // Eight open and the rest waiting; then the pupil clicks the window's close box. The
    // program's own loop runs, as the end of the program quits it.
    bool closeSent = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        if (closeSent || !flood.Done() || openBoxes() < 8) return;
        closeSent = true;
        probe.SendDeleteWindow(Form1->winId());
    });
    closer.start(5);
    bool timedOut = false;
    QTimer::singleShot(30000, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    app->Run();
    closer.stop();
    ASSERT_FALSE(timedOut) << openBoxes() << " boxes open, " << shownBoxes << " shown";
    EXPECT_TRUE(closeSent);
    EXPECT_TRUE(app->Terminated());
    EXPECT_EQ(openBoxes(), 0);
    EXPECT_EQ(shownBoxes, 8);
    EXPECT_EQ(probe.WaitForMode(1024, 768), (ScreenState{1024, 768, 1024, 768, kDepth}));
    app.reset();
    Form1 = nullptr;
    Form2 = nullptr;
}

}  // namespace
}  // namespace companys::test
