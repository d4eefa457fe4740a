// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/combobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "pupil/platform/application.h"
#include "support/case_name.h"

namespace companys::platform {
namespace {

// Kept at namespace scope so that they outlive each application object; Qt requires argc and argv
// to stay valid as long as its application does.
int argc = 1;
char program[] = "/usr/bin/companys";
char* argv[] = {program, nullptr};

// What the box showed at one notification.
struct Seen {
    std::string what;
    std::string text;
    int index;
    // Compares all three fields, which lets a test check a whole sequence of notifications, order
    // included, with one EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument type and uses it to print a readable entry when a comparison
// fails.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.what << " \"" << seen.text << "\" " << seen.index;
}

// Key by key, as keyClicks does, but also for letters beyond ASCII.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Qt's key codes for Latin-1 letters are the codes of the capitals, so 0xE0 is sent as key
        // 0xC0, while the text sent with it keeps the case typed.
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

// Builds a fresh application and an active form for each test, with focus in the box and its text
// highlighted. The first key typed therefore replaces the prompt. Box and other are plain pointers
// to children of the form and are not to be used once it is gone.
class ComboBoxFixture : public testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<TApplication>(argc, argv);
        form = std::make_unique<TForm>("Prova", TForm::Border::ToolWindow);
        form->SetClientSize(400, 300);
        form->OnMouseMove = [this](int, int) { ++formMoves; };
        other = new TEdit(form.get());
        placeControl(other, form.get(), "Edit1", 200, 10, 50, 21);
        box = new TComboBox(form.get());
        placeControl(box, form.get(), "Resp1", 10, 10, 151, 21);
        // The order matters: Anna comes before albert, so "a" has two candidates, and the last
        // entry tests case folding beyond ASCII.
        box->Items().Assign({"Anna", "Biel", "Carla", "albert", "\xC0ngel"});
        // A prompt that matches no entry, so tests start with ItemIndex at -1.
        box->SetText("Tria un/a company/a (1)");
        box->OnChange = [this] { seen.push_back({"change", box->Text(), box->ItemIndex()}); };
        box->OnSelect = [this] { seen.push_back({"select", box->Text(), box->ItemIndex()}); };
        box->OnEnter = [this] { ++enters; };
        form->Show();
        // Focus events need an active window, so a failure here ends the test before its body
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        box->setFocus(Qt::OtherFocusReason);
        // As Tab into the box would leave it: the whole text highlighted.
        box->lineEdit()->selectAll();
        // Drops what the setup itself caused, such as the OnEnter from setFocus, so that tests
        // count from zero.
        seen.clear();
        enters = 0;
    }
    void TearDown() override {
        // The form goes first, as widgets must not outlive the application object.
        form.reset();
        app.reset();
    }

    // Gives UTF-8, whereas Text() holds one byte per letter. The two agree for the ASCII endings
    // the tests expect.
    std::string Highlighted() const { return box->lineEdit()->selectedText().toStdString(); }

    std::unique_ptr<TApplication> app;
    std::unique_ptr<TForm> form;
    TComboBox* box = nullptr;
    TEdit* other = nullptr;
    std::vector<Seen> seen;
    int enters = 0;
    int formMoves = 0;
};

struct TypingCase {
    const char* name;
    const char* typed;
    Qt::Key then;  // Qt::Key_unknown for none
    const char* text;
    int index;
    const char* highlighted;
    // One for each key sent, the one in then included: "b" and Backspace make 2.
    int changes;
};

class TypeAhead : public ComboBoxFixture, public testing::WithParamInterface<TypingCase> {};

// Each key is matched against the list without regard to case, and the part not typed is left
// highlighted for the next key to replace. With "bi", the b shows Biel with "iel" highlighted; the
// i replaces that and completes again, leaving "el".
TEST_P(TypeAhead, CompletesToTheFirstEntryInItsOwnSpelling) {
    const TypingCase& row = GetParam();
    type(box, QString::fromLatin1(row.typed));
    if (row.then != Qt::Key_unknown) QTest::keyClick(box, row.then);
    EXPECT_EQ(box->Text(), row.text);
    EXPECT_EQ(box->ItemIndex(), row.index);
    EXPECT_EQ(Highlighted(), row.highlighted);
    // Must stop the test on a mismatch, because seen.back() below needs at least one entry.
    ASSERT_EQ(static_cast<int>(seen.size()), row.changes);
    for (const Seen& each : seen) EXPECT_EQ(each.what, "change");
    EXPECT_EQ(seen.back(), (Seen{"change", row.text, row.index}));
}

const TypingCase kTyping[] = {
    {"LowerCaseShowsTheEntrysSpelling", "b", Qt::Key_unknown, "Biel", 1, "iel", 1},
    {"EachKeystrokeCompletesAgain", "bi", Qt::Key_unknown, "Biel", 1, "el", 2},
    {"FirstEntryInListOrderWins", "a", Qt::Key_unknown, "Anna", 0, "nna", 1},
    {"UpperCaseFindsALowerCaseEntry", "AL", Qt::Key_unknown, "albert", 3, "bert", 2},
    {"NoEntryBeginsSoTheTextStays", "x", Qt::Key_unknown, "x", -1, "", 1},
    {"TypedPastAnEntryStaysTyped", "Bielx", Qt::Key_unknown, "Bielx", -1, "", 5},
    {"WholeNameTypedSelectsIt", "carla", Qt::Key_unknown, "Carla", 2, "", 5},
    {"AccentedLetterFoldsCase", "\xE0", Qt::Key_unknown, "\xC0ngel", 4, "ngel", 1},
    {"BackspaceRemovesTheCompletionWithoutRedoingIt", "b", Qt::Key_Backspace, "B", -1, "", 2},
};
INSTANTIATE_TEST_SUITE_P(Table, TypeAhead, testing::ValuesIn(kTyping), test::CaseName());

using ComboBox = ComboBoxFixture;

// Completing reports a change only; it takes Enter to report the select, and Enter adds no second
// change.
TEST_F(ComboBox, EnterOnACompletionPicksIt) {
    QTest::keyClicks(box, QStringLiteral("c"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(seen, (std::vector<Seen>{{"change", "Carla", 2}, {"select", "Carla", 2}}));
    EXPECT_EQ(Highlighted(), "");
}

TEST_F(ComboBox, EnterOnATextThatIsNoEntryDoesNothing) {
    QTest::keyClicks(box, QStringLiteral("xy"));
    seen.clear();
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ComboBox, EnterOnAnEmptyListDoesNothing) {
    box->Items().Clear();
    // End removes the highlight, so the A is added after the prompt instead of replacing it.
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClicks(box, QStringLiteral("A"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(seen, (std::vector<Seen>{{"change", "Tria un/a company/a (1)A", -1}}));
}

// From no selection (-1) Down goes to entry 0. Each step reports its change before its select.
TEST_F(ComboBox, ArrowKeysPickEveryEntryPassed) {
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(seen, (std::vector<Seen>{{"change", "Anna", 0},
                                       {"select", "Anna", 0},
                                       {"change", "Biel", 1},
                                       {"select", "Biel", 1},
                                       {"change", "Anna", 0},
                                       {"select", "Anna", 0}}));
}

// Completion must set the index and not just the text: from Biel at 1, Down reaches Carla at 2.
// Had the index stayed at -1, it would reach Anna.
TEST_F(ComboBox, ArrowKeyStartsFromTheCompletedEntry) {
    QTest::keyClicks(box, QStringLiteral("b"));
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(seen.back(), (Seen{"select", "Carla", 2}));
}

TEST_F(ComboBox, PickFromTheOpenListWithTheMouse) {
    box->showPopup();
    QAbstractItemView* list = box->view();
    // The list is a window of its own and must be on screen before its row positions are read and
    // clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QRect row = list->visualRect(list->model()->index(2, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(seen, (std::vector<Seen>{{"change", "Carla", 2}, {"select", "Carla", 2}}));
    EXPECT_FALSE(list->window()->isVisible());
}

// The index is already 1 from the completion, so the click changes nothing, yet the select must
// still be reported.
TEST_F(ComboBox, PickingTheCompletedEntryFromTheListStillPicks) {
    QTest::keyClicks(box, QStringLiteral("b"));
    seen.clear();
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(seen.back(), (Seen{"select", "Biel", 1}));
}

TEST_F(ComboBox, LeavingTheFieldPicksNothing) {
    QTest::keyClicks(box, QStringLiteral("Biel"));
    seen.clear();
    other->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(other, Qt::Key_Tab);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ComboBox, WheelOverTheClosedBoxChoosesNothing) {
    // An angle of -120 is one wheel notch downwards, which would move a plain QComboBox to its
    // next entry.
    QWheelEvent wheel(QPointF(20, 10), box->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(box->ItemIndex(), -1);
}

// OnChange and OnSelect are for the user's actions; handlers would otherwise run whenever the
// program fills the list or sets the text.
TEST_F(ComboBox, ProgramWritesNotifyNothing) {
    box->SetText("Biel");
    box->SetItemIndex(2);
    box->Items().Assign({"Eva"});
    box->Items().Clear();
    box->SetFontColor(clWhite);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ComboBox, ListChangesKeepTheText) {
    box->Items().Clear();
    EXPECT_EQ(box->Text(), "Tria un/a company/a (1)");
    box->Items().Assign({"Dana", "Eva"});
    EXPECT_EQ(box->Text(), "Tria un/a company/a (1)");
    EXPECT_EQ(box->ItemIndex(), -1);
    EXPECT_EQ(box->Items().Count(), 2);
    EXPECT_EQ(box->Items()[1], "Eva");
}

// Writing the selected entry's own text keeps index 1; a different text resets it to -1, so index
// and text can't disagree.
TEST_F(ComboBox, TextOtherThanTheSelectedEntryDropsTheSelection) {
    box->SetItemIndex(1);
    box->SetText("Biel");
    EXPECT_EQ(box->ItemIndex(), 1);
    box->SetText("Tria un/a company/a (1)");
    EXPECT_EQ(box->ItemIndex(), -1);
    EXPECT_EQ(box->Text(), "Tria un/a company/a (1)");
}

TEST_F(ComboBox, CopiedListSharesOneBlockUntilChanged) {
    auto* second = new TComboBox(form.get());
    second->Items().AddStrings(box->Items());
    ASSERT_EQ(second->Items().Count(), 5);
    // Equal addresses of the first strings show that filling an empty list shares the storage and
    // copies no strings.
    EXPECT_EQ(&second->Items()[0], &box->Items()[0]);
    // Adding to the shared list must first give it storage of its own, or the five entries of box
    // would grow to ten as well.
    second->Items().AddStrings(box->Items());
    EXPECT_NE(&second->Items()[0], &box->Items()[0]);
    EXPECT_EQ(box->Items().Count(), 5);
    EXPECT_EQ(second->Items().Count(), 10);
    EXPECT_EQ(second->Items()[5], "Anna");
}

TEST_F(ComboBox, FocusInRunsOnEnterButTheWindowComingBackDoesNot) {
    other->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(other, Qt::Key_Tab);
    ASSERT_TRUE(box->hasFocus());
    EXPECT_EQ(enters, 1);
    // The reason Qt gives when a window becomes active again. It is sent directly, so the result
    // doesn't depend on a window manager.
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(box, &back);
    EXPECT_EQ(enters, 1);
}

TEST_F(ComboBox, PointerMovesOverTheBoxStayTheBoxs) {
    QTest::mouseMove(box->lineEdit(), QPoint(5, 5));
    // Three pixels from the right edge lies over the arrow, outside the line edit covered by the
    // move before.
    QTest::mouseMove(box, QPoint(box->width() - 3, 5));
    EXPECT_EQ(formMoves, 0);
    // A point outside both controls, to prove that the form's handler does count; without it the
    // zero above would mean nothing.
    QTest::mouseMove(form.get(), QPoint(100, 200));
    EXPECT_EQ(formMoves, 1);
}

TEST_F(ComboBox, FontColour) {
    EXPECT_EQ(box->FontColor(), clBlack);
    box->SetFontColor(clWhite);
    EXPECT_EQ(box->FontColor(), clWhite);
}

}  // namespace
}  // namespace companys::platform
