// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start: the connection window first and on screen before the questionnaire
// window is built; and that window, with its whole grid, before any input reaches either.
#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pupil/forms/start.h"
#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"
#include "pupil/platform/application.h"
#include "support/app_fixture.h"
#include "support/case_name.h"

namespace companys {
namespace {

using platform::BoxIcon;
using platform::MessageBoxInfo;

// Follows the moment at which createForms' second window comes into being. Right after SetUp only
// Form2 exists; Form1 is then built either while Run handles events, after the first paint, or
// sooner if input arrives. FirstEvent notes the state at the exact event, and questionnaireBuilt
// tells whether the window is complete at that point.
int argc = 1;
char program[] = "/usr/bin/companys";
// Qt keeps referring to argc and argv while the application object lives, so they are globals and
// not locals of SetUp.
char* argv[] = {program, nullptr};

// Whether the questionnaire window exists hidden with its twelve questions and 36 boxes.
bool questionnaireBuilt() {
    if (Form1 == nullptr || Form1->isVisible()) return false;
    for (int box = 1; box <= 36; ++box) {
        if (Form1->FindComponent<platform::TComboBox>("Resp" + std::to_string(box)) == nullptr)
            return false;
    }
    for (int question = 1; question <= 12; ++question) {
        if (Form1->FindComponent<platform::TLabel>("Pregunta" + std::to_string(question)) ==
            nullptr)
            return false;
    }
    return true;
}

// Calls `seen` once for the first event of a kind that reaches an object.
class FirstEvent : public QObject {
public:
    // Qt calls the filter installed last first, so this one sees the event before the target does
    // and before filters put on that target earlier.
    FirstEvent(QObject* target, QEvent::Type type, std::function<void()> seen)
        : type_(type), seen_(std::move(seen)) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // Empties seen_ before calling it, so an event of the same type raised inside the callback
        // cannot call it twice. Returning false lets the event go on to its target.
        if (event->type() == type_ && seen_) std::exchange(seen_, nullptr)();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> seen_;
};

class Startup : public testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<platform::TApplication>(argc, argv);
        // Boxes are recorded instead of shown, so no test stops to wait for a click.
        app->SetBoxPresenter([this](const MessageBoxInfo& box) { boxes.push_back(box); });
        createForms(*app);
    }
    void TearDown() override {
        // The application goes first, then the globals are cleared; the next test expects to find
        // Form1 null.
        app.reset();
        Form1 = nullptr;
        Form2 = nullptr;
    }
    std::unique_ptr<platform::TApplication> app;
    std::vector<MessageBoxInfo> boxes;
};

TEST_F(Startup, ConnectionWindowIsPaintedBeforeTheQuestionnaireWindowIsBuilt) {
    ASSERT_NE(Form2, nullptr);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(app->MainForm(), Form2);
    bool painted = false;
    // Starts as true so that the test fails if no paint ever arrives.
    bool builtAtFirstPaint = true;
    FirstEvent paint(Form2, QEvent::Paint, [&] {
        painted = true;
        builtAtFirstPaint = Form1 != nullptr;
    });
    bool built = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Until the window exists there is nothing to check. Once the pointer is set the grid must
        // be complete, as it is checked only this once.
        if (Form1 == nullptr) return;
        built = questionnaireBuilt();
        app->Terminate();
    });
    poll.start(1);
    // Ends Run after ten seconds if the window never appears, so the test fails instead of
    // hanging.
    QTimer::singleShot(10000, &poll, [this] { app->Terminate(); });
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(painted);
    EXPECT_FALSE(builtAtFirstPaint);
    EXPECT_TRUE(built);
    EXPECT_EQ(app->MainForm(), Form2);
    EXPECT_TRUE(boxes.empty());
}

// Input that comes before the connection window was ever painted.
struct InputCase {
    const char* name;
    // A function, because the table is filled before any test runs, when Form2 does not exist yet.
    std::function<QObject*()> target;
    QEvent::Type type;
    std::function<void()> send;
    std::vector<MessageBoxInfo> boxes;
};

// Found by googletest when it prints a parameter; without it the row would be printed as raw
// bytes.
void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }

class StartupInput : public Startup, public testing::WithParamInterface<InputCase> {};

TEST_P(StartupInput, FindsTheQuestionnaireWindowBuilt) {
    Form2->Show();
    // Showing the window must not build the other one, or the input would prove nothing.
    ASSERT_EQ(Form1, nullptr);
    bool seen = false;
    bool builtWhenSeen = false;
    FirstEvent input(GetParam().target(), GetParam().type, [&] {
        seen = true;
        builtWhenSeen = questionnaireBuilt();
    });
    GetParam().send();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(builtWhenSeen);
    EXPECT_EQ(boxes, GetParam().boxes);
}

const std::vector<MessageBoxInfo> kNoHost = {
    {"HAS DE POSAR EL HOST QUE T'INDIQUIN.", "ATENCI\xD3", BoxIcon::None}};

// The host field is empty at the start, so Enter and the click both end in the missing-host box,
// while closing raises none.
const InputCase kInputs[] = {
    {"EnterInTheHostField", [] { return Form2->Edit1; }, QEvent::KeyPress,
     [] { QTest::keyClick(Form2->Edit1, Qt::Key_Return); }, kNoHost},
    {"ClickOnConnectar", [] { return Form2->Button1; }, QEvent::MouseButtonPress,
     [] { QTest::mouseClick(Form2->Button1, Qt::LeftButton); }, kNoHost},
    {"CloseBox", [] { return Form2; }, QEvent::Close, [] { Form2->close(); }, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, StartupInput, testing::ValuesIn(kInputs), test::CaseName());

}  // namespace
}  // namespace companys
