// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using platform::BoxIcon;
using platform::MessageBoxInfo;

// One row of either text table below: in goes to the function under test and out must come back
// byte for byte.
struct TextCase {
    const char* name;
    const char* in;
    const char* out;
};

class ErrorReportText : public testing::TestWithParam<TextCase> {};

// The decision rests on the last byte alone: a full stop is added when that byte sorts above '.',
// which is 0x2E. The apostrophe (0x27) and hyphen (0x2D) sort below it and the slash (0x2F) above.
// The HighByte row needs an unsigned comparison, since 0xD3 held in a signed char is negative and
// would sort below.
TEST_P(ErrorReportText, AddsAFullStopAfterBytesAboveIt) {
    EXPECT_EQ(platform::errorReportText(GetParam().in), GetParam().out);
}

const TextCase kTexts[] = {
    {"Letter", "abc", "abc."},
    {"Digit", "error 111", "error 111."},
    {"ClosingQuoteSortsBelow", "on API 'send'", "on API 'send'"},
    {"FullStopKept", "done.", "done."},
    {"HyphenSortsBelow", "a-", "a-"},
    {"SlashSortsAbove", "a/", "a/."},
    {"HighByte", "ATENCI\xD3", "ATENCI\xD3."},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, ErrorReportText, testing::ValuesIn(kTexts), test::CaseName());

class ApplicationTitle : public testing::TestWithParam<TextCase> {};

// The rows fix three rules: directories go, the extension goes, and letters after the first are
// lowered. The first letter keeps its case, so COMPANYS.EXE gives Companys while comPanys gives
// companys.
TEST_P(ApplicationTitle, FromTheProgramFileName) {
    EXPECT_EQ(platform::titleFromProgramPath(GetParam().in), GetParam().out);
}

const TextCase kTitles[] = {
    {"Plain", "/usr/bin/companys", "companys"},
    {"Relative", "build/dev/pupil/companys", "companys"},
    {"UpperCaseLowered", "C/COMPANYS.EXE", "Companys"},
    {"MixedCase", "./comPanys", "companys"},
};
INSTANTIATE_TEST_SUITE_P(Table, ApplicationTitle, testing::ValuesIn(kTitles), test::CaseName());

using Application = test::AppFixture;

TEST_F(Application, FirstWindowCreatedIsTheMainWindow) {
    EXPECT_EQ(app->MainForm(), Form2);
    EXPECT_EQ(app->Title(), "companys");
}

TEST_F(Application, EscapingExceptionIsReportedAndTheProgramGoesOn) {
    Form2->Show();
    // The throw leaves the handler in the middle of event delivery. The second click shows that
    // events still reach the button after the first report.
    Form2->Button1->OnClick = [] { throw std::runtime_error("Broken pipe"); };
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    // This is the count constructor: two equal entries, one for each click. The full stop comes
    // from the rule tested in ErrorReportText, as 'e' sorts above '.'.
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>(2, {"Broken pipe.", "companys", BoxIcon::Stop})));
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(Application, RealBoxesAreModalPlainTextWithOneButton) {
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    Form2->Show();
    QMessageBox* seen = nullptr;
    QString text, title;
    // Starts as the zero value, NoIcon, so the Critical check can't pass unless the timer callback
    // ran.
    QMessageBox::Icon icon{};
    // ShowException doesn't return until the box closes, so the inspection must be queued first;
    // it then runs from the box's own event loop.
    QTimer::singleShot(0, [&] {
        test::waitUntil([&] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        });
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The values are copied while the box is open, because after ShowException returns the
        // pointer is only compared with null.
        text = seen->text();
        title = seen->windowTitle();
        icon = seen->icon();
        EXPECT_EQ(seen->textFormat(), Qt::PlainText);
        EXPECT_EQ(seen->buttons().size(), 1);
        // Closing the box is what lets ShowException return; without it the test would hang.
        seen->close();
    });
    app->ShowException(std::runtime_error("'x' is not a valid integer value"));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(text, QStringLiteral("'x' is not a valid integer value."));
    EXPECT_EQ(title, QStringLiteral("companys"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

struct BoundCase {
    const char* name;
    std::size_t length;
    std::size_t shownLength;  // the ellipsis included
};

class BoxTextBound : public test::AppFixture, public testing::WithParamInterface<BoundCase> {};

// The ellipsis is the single byte 0x85 of Windows-1252, so a cut text has 4001 bytes. Exactly 4000
// passes whole. For 4001 the size stays the same but the last 'M' gives way to the ellipsis, which
// only the text comparison can tell.
TEST_P(BoxTextBound, ShowsTheFirst4000CharactersThenAnEllipsis) {
    const std::string text(GetParam().length, 'M');
    app->MessageBox(text, "ATENCI\xD3");
    ASSERT_EQ(boxes.size(), 1u);
    // substr stops at the end of a shorter text, so the rows of 0 and 12 characters expect their
    // input unchanged.
    std::string expected = text.substr(0, 4000);
    if (GetParam().length > 4000) expected += '\x85';
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].text.size(), GetParam().shownLength);
}

const BoundCase kBounds[] = {
    {"Empty", 0, 0},
    {"Short", 12, 12},
    {"Exactly4000", 4000, 4000},
    {"OneOver", 4001, 4001},
    {"Mebibyte", 1u << 20, 4001},
};
INSTANTIATE_TEST_SUITE_P(Table, BoxTextBound, testing::ValuesIn(kBounds), test::CaseName());

TEST_F(Application, ErrorReportIsBoundedToo) {
    // A full stop would go after the 5000th x, beyond the cut at 4000, so the report ends in the
    // ellipsis and not in a full stop.
    app->ShowException(std::runtime_error(std::string(5000, 'x')));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string(4000, 'x') + '\x85');
}

// Each box "receives" the next message while it is open, as a socket read in its nested
// loop does; the presenter returning is the pupil closing that box.
TEST_F(Application, AtMostEightBoxesOpenAtOnceAndTheRestOpenInOrder) {
    constexpr int kMessages = 30;
    int asked = 0;
    int open = 0;
    int deepest = 0;
    std::vector<std::string> shown;
    const auto ask = [&] {
        // Counted before the call, because MessageBox can run the presenter, and through it ask
        // again, before it returns.
        ++asked;
        app->MessageBox("missatge " + std::to_string(asked), "ATENCI\xD3");
    };
    app->SetBoxPresenter([&](const MessageBoxInfo& box) {
        ++open;
        deepest = std::max(deepest, open);
        shown.push_back(box.text);
        // Ends the chain after message 30; without the limit each box would bring another for
        // ever.
        if (asked < kMessages) ask();
        --open;
    });
    ask();
    // Messages 1 to 8 nest inside one another. The ninth is asked for with eight open, so it has
    // to wait and the depth stays at 8.
    EXPECT_EQ(deepest, 8);
    // Checked straight after ask with no event loop run in between: the first call must not return
    // until the waiting boxes have been shown too.
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(shown[i], "missatge " + std::to_string(i + 1));
}

// Eight open, then a flood while the pupil reads the top one: 64 wait, the rest are only
// counted, and one last box says how many.
TEST_F(Application, AtMost64BoxesWaitAndOneLastBoxCountsTheRest) {
    constexpr int kFlood = 100;
    std::vector<std::string> shown;
    int open = 0;
    const auto ask = [&](const std::string& text) { app->MessageBox(text, "ATENCI\xD3"); };
    app->SetBoxPresenter([&](const MessageBoxInfo& box) {
        ++open;
        shown.push_back(box.text);
        // Tests how many were shown and not how many are open, so the flood comes once, from the
        // eighth box; the ones after it ask for nothing.
        if (shown.size() < 8) {
            ask("obert " + std::to_string(shown.size() + 1));
        } else if (shown.size() == 8) {
            for (int i = 1; i <= kFlood; ++i) ask("espera " + std::to_string(i));
        }
        --open;
        EXPECT_EQ(box.caption, "ATENCI\xD3");
    });
    ask("obert 1");
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i) expected.push_back("obert " + std::to_string(i));
    for (int i = 1; i <= 64; ++i) expected.push_back("espera " + std::to_string(i));
    // Of the 100 asked for, 64 wait and 100 - 64 = 36 are only counted. With the eight open ones
    // and this last box, 8 + 64 + 1 = 73 are shown.
    expected.push_back("No s'han mostrat 36 missatges m\xE9s.");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(open, 0);
    // The count starts again: a later box opens as any other.
    ask("final");
    EXPECT_EQ(shown.back(), "final");
    // One more and no further: the old count of 36 must not bring a second closing box after this
    // one.
    EXPECT_EQ(shown.size(), expected.size() + 1);
}

// The 70 requests pass the limit of 64, so both the waiting boxes and the count of the other 6 are
// pending when Terminate is called. Neither may show: just the eight already open are expected.
TEST_F(Application, BoxesWaitingAtTheEndAreDroppedAndALaterBoxStillOpens) {
    std::vector<std::string> shown;
    const auto ask = [&](const std::string& text) { app->MessageBox(text, "ATENCI\xD3"); };
    app->SetBoxPresenter([&](const MessageBoxInfo& box) {
        shown.push_back(box.text);
        if (shown.size() < 8) {
            ask("obert " + std::to_string(shown.size() + 1));
        } else if (shown.size() == 8) {
            // Eight are open: these wait behind them, and the program ends meanwhile.
            for (int i = 0; i < 70; ++i) ask("espera");
            app->Terminate();
        }
    });
    ask("obert 1");
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i) expected.push_back("obert " + std::to_string(i));
    EXPECT_EQ(shown, expected);
    // With none open, a box opens at once: the program's last word at its end.
    ask("final");
    expected.push_back("final");
    EXPECT_EQ(shown, expected);
}

// A real box with a mebibyte of text and no break in it: bounded text, within the
// screen's width, and Enter closes it.
TEST_F(Application, MebibyteWithoutSpacesFitsAndEnterClosesTheBox) {
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    Form2->Show();
    QString text;
    QSize size;
    bool closedByEnter = false;
    QTimer::singleShot(0, [&] {
        // ASSERT_TRUE can be used here because the lambda returns void; on failure it leaves the
        // lambda and not the test.
        ASSERT_TRUE(test::waitUntil([] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        text = box->text();
        size = box->size();
        QTest::keyClick(box, Qt::Key_Return);
        // keyClick delivers the key before it returns, so the box's visibility already tells
        // whether Enter worked.
        closedByEnter = !box->isVisible();
        // If Enter had no effect, the box is closed anyway, so that the test fails on its check
        // below and doesn't hang in MessageBox.
        if (!closedByEnter) box->close();
    });
    app->MessageBox(std::string(1u << 20, 'M'), "ATENCI\xD3");
    // On screen the byte 0x85 has become U+2026, the Unicode ellipsis.
    EXPECT_EQ(text, QString(4000, u'M') + QChar(0x2026));
    EXPECT_TRUE(closedByEnter);
    EXPECT_LE(size.width(), QApplication::primaryScreen()->availableGeometry().width());
}

// 700 lines would make a box of some 7,500 pixels; it stays within the screen, its button
// on it, and the text scrolls.
TEST_F(Application, BoxTallerThanTheScreenScrollsItsText) {
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    Form2->Show();
    std::string text;
    for (int i = 1; i <= 700; ++i) text += "l\xEDnia " + std::to_string(i) + "\n";
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    QRect box, button;
    // Stays -1 when the box has no scroll area, and would be 0 if there were one with nothing to
    // scroll. The check for more than 0 rules out both.
    int scrollRange = -1;
    QString shown;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::waitUntil([] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        }));
        auto* dialog = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box = dialog->frameGeometry();
        QAbstractButton* ok = dialog->button(QMessageBox::Ok);
        // Mapped to global coordinates so that it can be compared with the screen's rectangle.
        button = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        shown = dialog->text();
        if (auto* scroll = dialog->findChild<QScrollArea*>()) {
            scrollRange = scroll->verticalScrollBar()->maximum();
        }
        QTest::keyClick(dialog, Qt::Key_Return);
        if (dialog->isVisible()) dialog->close();
    });
    app->MessageBox(text, "ATENCI\xD3");
    // Latin-1 decoding suits the lines, whose one letter beyond ASCII is 0xED. The ellipsis is
    // added apart, since 0x85 is a control character in Latin-1.
    EXPECT_EQ(shown, QString::fromLatin1(text.substr(0, 4000)) + QChar(0x2026));
    EXPECT_LE(box.height(), screen.height());
    EXPECT_TRUE(screen.contains(button)) << button.y() << " of " << screen.height();
    EXPECT_GT(scrollRange, 0);
}

TEST_F(Application, ShortBoxDoesNotScroll) {
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    Form2->Show();
    // Starts true so that the test fails if the callback never reaches the box.
    bool scrolls = true;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::waitUntil([] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        }));
        auto* dialog = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        scrolls = dialog->findChild<QScrollArea*>() != nullptr;
        dialog->close();
    });
    app->MessageBox("Hola", "ATENCI\xD3");
    EXPECT_FALSE(scrolls);
}

}  // namespace
}  // namespace companys
