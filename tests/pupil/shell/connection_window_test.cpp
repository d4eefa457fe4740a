// SPDX-License-Identifier: GPL-3.0-or-later
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using platform::BoxIcon;
using platform::MessageBoxInfo;
using test::LoopbackPeer;

// Works the connection window as a pupil would, with key presses and mouse clicks, then looks at
// the recorded message boxes, at which window is visible and at the settings of Form1's socket. A
// refused input must leave Form2 up and the socket inactive; an accepted one hides Form2, shows
// Form1 and, where a LoopbackPeer listens, sends it the first request. The fixture shows Form2
// before each test, and the two table fixtures add only their parameter to it.
const std::string kAttention = "ATENCI\xD3";

class ConnectionWindow : public test::AppFixture {
protected:
    // The base set-up has to come first, because Form2 is used straight after it.
    void SetUp() override {
        AppFixture::SetUp();
        Form2->Show();
    }
    // Clears the field first, since the port field starts with 9923 and typed keys would otherwise
    // be added to that text.
    void type(platform::TEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    bool StillConnecting() const { return Form2->isVisible() && !Form1->isVisible(); }
};

TEST_F(ConnectionWindow, IsDesignedAsTheMainWindow) {
    EXPECT_EQ(app->MainForm(), Form2);
    EXPECT_EQ(Form2->windowTitle(), QStringLiteral("Connexió"));
    EXPECT_EQ(Form2->size(), QSize(247, 115));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(Form2->minimumSize(), Form2->maximumSize());
    EXPECT_FALSE(Form2->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Form2->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Form2->windowType(), Qt::Window);  // keeps its task-bar entry
    EXPECT_EQ(Form2->pos(), QPoint(393, 313));
    // Labels size themselves to their text, so only their corner and height are fixed.
    EXPECT_EQ(Form2->Label1->pos(), QPoint(32, 8));
    EXPECT_EQ(Form2->Label1->height(), 13);
    EXPECT_EQ(Form2->Label1->width(), Form2->Label1->sizeHint().width());
    EXPECT_EQ(Form2->Edit1->geometry(), QRect(32, 24, 193, 21));
    EXPECT_EQ(Form2->Label2->pos(), QPoint(32, 64));
    EXPECT_EQ(Form2->Label2->height(), 13);
    EXPECT_EQ(Form2->Edit2->geometry(), QRect(32, 80, 41, 21));
    EXPECT_EQ(Form2->Button1->geometry(), QRect(120, 72, 89, 25));
    EXPECT_EQ(Form2->Label1->text(), QStringLiteral("Host"));
    EXPECT_EQ(Form2->Label2->text(), QStringLiteral("Port"));
    EXPECT_EQ(Form2->Edit1->Text(), "");
    EXPECT_EQ(Form2->Edit2->Text(), "9923");
    EXPECT_EQ(Form2->Button1->text(), QStringLiteral("Connectar"));
    // Fits the tests below: Enter connects from the host field but does nothing in the port field.
    EXPECT_FALSE(Form2->Button1->isDefault());
    EXPECT_EQ(Form2->Edit1->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(Form2->Edit1->font().pixelSize(), 11);
    EXPECT_FALSE(Form1->isVisible());
}

// Qt's focus chain is a ring that also holds labels and the window itself, so widgets that Tab
// does not reach are skipped. The starting widget must accept Tab itself, which guarantees that
// the loop ends.
QWidget* nextInTabOrder(QWidget* from) {
    QWidget* next = from->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
}

TEST_F(ConnectionWindow, TabOrderIsHostPortButtonAndTheHostFieldHasTheFocus) {
    // A widget reports focus only while its window is active, so the checks have to wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    EXPECT_TRUE(Form2->Edit1->hasFocus());
    EXPECT_EQ(nextInTabOrder(Form2->Edit1), Form2->Edit2);
    EXPECT_EQ(nextInTabOrder(Form2->Edit2), Form2->Button1);
    EXPECT_EQ(nextInTabOrder(Form2->Button1), Form2->Edit1);
}

struct RefusedInput {
    const char* name;
    const char* host;
    const char* port;
    MessageBoxInfo box;
};

// Takes WithParamInterface instead of TestWithParam because ConnectionWindow already derives from
// testing::Test, and a second Test base would be ambiguous.
class ConnectionRefusedInput : public ConnectionWindow,
                               public testing::WithParamInterface<RefusedInput> {};

TEST_P(ConnectionRefusedInput, ShowsOneBoxAndStaysReady) {
    const auto& c = GetParam();
    type(Form2->Edit1, QString::fromLatin1(c.host));
    type(Form2->Edit2, QString::fromLatin1(c.port));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    // Comparing the whole list also proves that no second box followed the first.
    EXPECT_EQ(boxes, std::vector<MessageBoxInfo>{c.box});
    EXPECT_TRUE(StillConnecting());
    EXPECT_FALSE(Form1->ClientSocket1->Active());
    // The socket keeps its designed port, so a refused text leaves no trace in it.
    EXPECT_EQ(Form1->ClientSocket1->Port(), 9923);
}

// Three checks in order, and the first that fails gives the only box. Empty fields come first,
// host before port. Next the port must convert to a 32-bit integer, which a trailing blank,
// letters or 99999999999 fail, with the Stop icon and the program's name as title. Last comes the
// range 1 to 65535: 65536 converts but is refused here.
const RefusedInput kRefused[] = {
    {"EmptyHost", "", "9923", {"HAS DE POSAR EL HOST QUE T'INDIQUIN.", kAttention, BoxIcon::None}},
    {"EmptyPort",
     "127.0.0.1",
     "",
     {"HAS DE POSAR EL PORT QUE T'INDIQUIN.", kAttention, BoxIcon::None}},
    {"BothEmptyOnlyHost",
     "",
     "",
     {"HAS DE POSAR EL HOST QUE T'INDIQUIN.", kAttention, BoxIcon::None}},
    {"TrailingBlank",
     "127.0.0.1",
     "9923 ",
     {"'9923 ' is not a valid integer value.", "companys", BoxIcon::Stop}},
    {"Letters",
     "127.0.0.1",
     "abc",
     {"'abc' is not a valid integer value.", "companys", BoxIcon::Stop}},
    {"BeyondInt32",
     "127.0.0.1",
     "99999999999",
     {"'99999999999' is not a valid integer value.", "companys", BoxIcon::Stop}},
    {"JustAboveTcpRange",
     "127.0.0.1",
     "65536",
     {"EL PORT HA DE SER UN NOMBRE ENTRE 1 I 65535.", kAttention, BoxIcon::None}},
    {"AboveTcpRange",
     "127.0.0.1",
     "70000",
     {"EL PORT HA DE SER UN NOMBRE ENTRE 1 I 65535.", kAttention, BoxIcon::None}},
    {"Zero",
     "127.0.0.1",
     "0",
     {"EL PORT HA DE SER UN NOMBRE ENTRE 1 I 65535.", kAttention, BoxIcon::None}},
    {"Negative",
     "127.0.0.1",
     "-1",
     {"EL PORT HA DE SER UN NOMBRE ENTRE 1 I 65535.", kAttention, BoxIcon::None}},
};
INSTANTIATE_TEST_SUITE_P(Table, ConnectionRefusedInput, testing::ValuesIn(kRefused),
                         test::CaseName());

struct AcceptedPort {
    const char* name;
    const char* text;  // %1 stands for the peer's port
    bool hex;
};

// A fixture of its own, since its rows have another type than those of the refused inputs.
class ConnectionAcceptedPort : public ConnectionWindow,
                               public testing::WithParamInterface<AcceptedPort> {};

TEST_P(ConnectionAcceptedPort, ConnectsToThePeer) {
    LoopbackPeer peer;
    // The peer's port is known only at run time, so the rows hold a pattern. For port 9923 the
    // hexadecimal rows would type "$26C3" and "0x26C3".
    const QString number =
        GetParam().hex ? QString::number(peer.Port(), 16).toUpper() : QString::number(peer.Port());
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    type(Form2->Edit2, QString::fromLatin1(GetParam().text).arg(number));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->ClientSocket1->Port(), peer.Port());
    EXPECT_EQ(Form1->ClientSocket1->Host(), "127.0.0.1");
    // The request "DameTodosLosNombres" is 19 bytes long; waiting for all of them avoids comparing
    // a partly received text.
    ASSERT_TRUE(peer.WaitForBytes(19));
    EXPECT_EQ(peer.Received(), "DameTodosLosNombres");
}

// A leading blank is accepted here, although a trailing one is refused in the table above.
const AcceptedPort kAccepted[] = {
    {"Decimal", "%1", false},
    {"LeadingBlank", " %1", false},
    {"DollarHex", "$%1", true},
    {"ZeroXHex", "0x%1", true},
};
INSTANTIATE_TEST_SUITE_P(Table, ConnectionAcceptedPort, testing::ValuesIn(kAccepted),
                         test::CaseName());

// No peer is set up here, so the questionnaire window must appear without waiting for a
// connection. The digits check by hand: 2 * 4096 + 6 * 256 + 12 * 16 + 3 = 9923.
TEST_F(ConnectionWindow, HexDollar26C3IsPort9923) {
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    type(Form2->Edit2, QStringLiteral("$26C3"));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    EXPECT_EQ(Form1->ClientSocket1->Port(), 9923);
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(ConnectionWindow, HighestTcpPortIsTaken) {
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    type(Form2->Edit2, QStringLiteral("65535"));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    EXPECT_EQ(Form1->ClientSocket1->Port(), 65535);
    EXPECT_TRUE(Form1->isVisible());
}

// Two blanks are not an empty host: they pass the check and reach the socket unchanged, while the
// port stays at its default.
TEST_F(ConnectionWindow, HostIsTakenAsTypedWithoutTrimming) {
    type(Form2->Edit1, QStringLiteral("  "));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Form1->ClientSocket1->Host(), "  ");
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(ConnectionWindow, CorrectedPortConnectsAfterAConversionError) {
    LoopbackPeer peer;
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    type(Form2->Edit2, QStringLiteral("x9z"));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StillConnecting());
    type(Form2->Edit2, QString::number(peer.Port()));
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    // Still the one box from the first attempt, so the second click raised no new one.
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(peer.WaitForBytes(19));
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(ConnectionWindow, EnterInTheHostFieldConnects) {
    LoopbackPeer peer;
    type(Form2->Edit2, QString::number(peer.Port()));
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    QTest::keyClick(Form2->Edit1, Qt::Key_Return);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_TRUE(peer.WaitForClient());
}

// Nothing is typed, so the host is still empty and Enter must give the same box as a click.
TEST_F(ConnectionWindow, EnterInTheHostFieldChecksLikeTheButton) {
    QTest::keyClick(Form2->Edit1, Qt::Key_Return);
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{
                         {"HAS DE POSAR EL HOST QUE T'INDIQUIN.", kAttention, BoxIcon::None}}));
}

// The host is filled in so that a connection attempt, if Enter started one, would go through and
// be noticed.
TEST_F(ConnectionWindow, EnterInThePortFieldDoesNothing) {
    type(Form2->Edit1, QStringLiteral("127.0.0.1"));
    QTest::keyClick(Form2->Edit2, Qt::Key_Return);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(StillConnecting());
    EXPECT_FALSE(Form1->ClientSocket1->Active());
}

TEST_F(ConnectionWindow, ClosingItBeforeConnectingEndsTheProgram) {
    bool formCloseRan = false;
    // Replaces the questionnaire window's close handler to prove that closing Form2 does not run
    // it.
    Form1->OnClose = [&](platform::TCloseAction&) { formCloseRan = true; };
    // Queued with a zero delay, so the window closes once Run is handling events.
    QTimer::singleShot(0, Form2, [] { Form2->Close(); });
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(app->Terminated());
    EXPECT_FALSE(formCloseRan);
}

// Form1 is not the main form, yet closing it must end Run too, with exit code 0.
TEST_F(ConnectionWindow, ClosingTheQuestionnaireWindowEndsTheProgram) {
    Form2->Hide();
    Form1->Show();
    QTimer::singleShot(0, Form1, [] { Form1->Close(); });
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(app->Terminated());
}

}  // namespace
}  // namespace companys
