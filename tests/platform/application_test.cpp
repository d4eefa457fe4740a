/*
 * Checks how the application object names itself and reports errors. Two tables drive the plain
 * text functions, one for the wording of a report and one for the title, and share a row type. The
 * other tests run on the fixture's app and Form2: one compares the reports collected in boxes,
 * another switches to real message boxes and closes the box from a timer.
 */
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using platform::BoxIcon;
using platform::MessageBoxInfo;

struct TextCase {
    const char* name;
    const char* in;
    const char* out;
};

class ErrorReportText : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorReportText, AddsAFullStopAfterBytesAboveIt) {
    EXPECT_EQ(platform::errorReportText(GetParam().in), GetParam().out);
}

// Only a last byte above the full stop, 0x2E, gets one added: the quote is 0x27 and the hyphen
// 0x2D, the slash 0x2F. 0xD3 has to be compared as unsigned, since as a negative char it would
// sort below.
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

TEST_P(ApplicationTitle, FromTheProgramFileName) {
    EXPECT_EQ(platform::titleFromProgramPath(GetParam().in), GetParam().out);
}

// Folders and extension go, the first letter keeps its case and the rest is lowered.
const TextCase kTitles[] = {
    {"Plain", "/usr/bin/companys", "companys"},
    {"Relative", "build/dev/src/shell/companys", "companys"},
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
    Form2->Button1->OnClick = [] { throw std::runtime_error("Broken pipe"); };
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    // The second click shows that the first exception left the program handling events.
    QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>(2, {"Broken pipe.", "companys", BoxIcon::Stop})));
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(Application, RealBoxesAreModalPlainTextWithOneButton) {
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    Form2->Show();
    QMessageBox* seen = nullptr;
    QString text, title;
    QMessageBox::Icon icon{};
    // Set before ShowException, which does not return while the modal box is open; the timer then
    // fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        test::waitUntil([&] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        });
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Copied out now, because the box may be gone once it is closed; afterwards seen is only
        // compared with null.
        text = seen->text();
        title = seen->windowTitle();
        icon = seen->icon();
        EXPECT_EQ(seen->textFormat(), Qt::PlainText);
        EXPECT_EQ(seen->buttons().size(), 1);
        seen->close();
    });
    app->ShowException(std::runtime_error("'x' is not a valid integer value"));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(text, QStringLiteral("'x' is not a valid integer value."));
    EXPECT_EQ(title, QStringLiteral("companys"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace companys
