// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractItemView>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "common/facts/questions.h"
#include "pupil/rules/rules.h"
#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using platform::MessageBoxInfo;
using platform::TComboBox;
using test::LoopbackPeer;
using test::waitUntil;

// Drives the questionnaire window with mouse and keyboard events and checks what it shows, what it
// refuses and which bytes reach a loopback server. The fixture shows the form; Connect plays the
// server's side, and ChooseOwnName settles which pupil answers. Tests then pick, type or move the
// pointer, the last of which triggers the form's recolouring and its reset of refused boxes.
// Message boxes collect in the shared list boxes, and received bytes accumulate in the peer, so a
// test compares the whole exchange since connecting.
const std::string kClassList = "L#Anna#Biel#Carla#Dana#";
const std::vector<std::string> kNames = {"Anna", "Biel", "Carla", "Dana"};
// Positions in the list, counted from zero and in the order of kClassList. The protocol counts
// from one: Dana is 3 here and 4 in an answer.
enum Name { Anna, Biel, Carla, Dana };

const MessageBoxInfo kSelfChoice{"No et pots triar a tu mateix.", "ERRADA"};
// Accented letters are written as single bytes, not as UTF-8, and the comparison is byte for byte.
const MessageBoxInfo kRepeated{"Aquest nom ja est\xE0 seleccionat a aquesta pregunta", "ERRADA"};
const MessageBoxInfo kOwnNameFirst{"Tria primer el teu nom.", "ERRADA"};
const MessageBoxInfo kNotSent{
    "No s'ha pogut enviar la resposta: no hi ha connexi\xF3 amb el servidor.", "ATENCI\xD3"};

// Boxes are numbered from 1. The parameter hides the function's own name inside the body.
TComboBox* box(int box) { return Form1->FindComponent<TComboBox>(questions::boxName(box)); }

std::vector<std::string> entries(const TComboBox* box) {
    std::vector<std::string> entries;
    for (int i = 0; i < box->Items().Count(); ++i) entries.push_back(box->Items()[i]);
    return entries;
}

// Pupil 2 choosing Dana in box 4 gives "Guarda#2#4#4##"; choice 0 stands for text that is no entry
// of the list.
std::string answer(int own, int box, int choice) {
    return "Guarda#" + std::to_string(own) + "#" + std::to_string(box) + "#" +
           std::to_string(choice) + "##";
}

// Tabs to the box, opens its list from the keyboard and clicks the entry. (A click on the
// arrow would open it too, but the list then ignores releases for a double-click interval.)
void pickFromList(TComboBox* box, int entry) {
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = box->view();
    // The list opens in a window of its own, and a click sent before it is exposed could be lost.
    // A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QModelIndex row = list->model()->index(entry, 0);
    // An entry outside the visible part would have its rectangle outside the viewport, and the
    // click would miss.
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    // A closed list shows that the click was taken as a choice.
    ASSERT_FALSE(list->window()->isVisible());
}

// Clicks into the box's text, highlights it all and types over it.
void typeInto(QWidget* box, const QString& text) {
    // Ten pixels from the left lies in the text, well clear of the arrow at the right end.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(10, box->height() / 2));
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// Pixels darker than mid-grey in the part of a box's rendering, text or arrow.
int darkPixels(QWidget* box, const QRect& part) {
    const QImage shot = box->grab().toImage();
    int dark = 0;
    // QRect's bottom and right are the last pixels inside it, hence the inclusive bounds.
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x)
            dark += shot.pixelColor(x, y).lightness() < 128;
    }
    return dark;
}
// Both parts are in the box's own coordinates and keep off its border. In a box 151 wide and 21
// high the text part covers columns 4 to 103 and the arrow part 132 to 146.
const QRect kTextPart(4, 4, 100, 13);
const QRect kArrowPart(132, 4, 15, 13);

// The questionnaire window on screen, as after "Connectar", with a scripted server.
class Questionnaire : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        server = std::make_unique<LoopbackPeer>();
        Form1->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        auto handler = Form1->ClientSocket1->OnRead;
        // Wraps the form's own handler and counts after it has run, so a changed count means the
        // form has already dealt with the data.
        Form1->ClientSocket1->OnRead = [this, handler](auto& sender, auto& socket) {
            handler(sender, socket);
            ++reads;
        };
    }

    void TearDown() override {
        server.reset();
        AppFixture::TearDown();
    }

    LoopbackPeer& peer() { return *server; }

    // Connects and has the server answer the name-list request with a class list.
    void Connect(std::string_view classList = kClassList) {
        Form1->ClientSocket1->SetHost("127.0.0.1");
        Form1->ClientSocket1->SetPort(peer().Port());
        Form1->ClientSocket1->SetActive(true);
        // The whole request must be in before it is cleared, or its tail would turn up among the
        // answers compared later.
        ASSERT_TRUE(peer().WaitForBytes(19));
        peer().ClearReceived();
        Reply(classList);
    }

    void Reply(std::string_view bytes) {
        // Taken before sending, so a read that happens at once is not missed.
        const int before = reads;
        peer().Send(bytes);
        ASSERT_TRUE(waitUntil([&] { return reads > before; }));
    }

    void ChooseOwnName(Name name) {
        pickFromList(Form1->ComboBox1, name);
        // The form hides the list once it accepts a name, so a hidden list confirms the choice.
        ASSERT_TRUE(Form1->ComboBox1->isHidden());
    }

    // Pointer movement over the window's free surface, right of the name label.
    void MoveOverSurface() {
        // Alternates between two columns, since moving the pointer to where it already is might
        // produce no event.
        moveX = moveX == 700 ? 701 : 700;
        QTest::mouseMove(Form1->windowHandle(), QPoint(moveX, 20));
    }

    // Everything the server received equals `bytes`, waiting for it first.
    void ExpectReceived(const std::string& bytes) {
        EXPECT_TRUE(peer().WaitForBytes(bytes.size()));
        EXPECT_EQ(peer().Received(), bytes);
    }

    std::unique_ptr<LoopbackPeer> server;
    int reads = 0;
    int moveX = 700;
};

// One way to choose the own name: the action, the caption it must lead to, and the pupil number
// counted from one.
struct OwnNameCase {
    const char* name;
    // A function, because the table is built before any form exists; Form1 is touched only when
    // the test runs it.
    std::function<void()> choose;
    const char* chosen;
    int own;
};

// Makes the test framework print a row by its name instead of by its raw bytes.
void PrintTo(const OwnNameCase& row, std::ostream* out) { *out << row.name; }

class OwnName : public Questionnaire, public testing::WithParamInterface<OwnNameCase> {};

TEST_P(OwnName, ChosenNameFillsEveryBoxAndNumbersTheAnswers) {
    const OwnNameCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    row.choose();
    EXPECT_EQ(Form1->Label1->Caption(), row.chosen);
    EXPECT_TRUE(Form1->ComboBox1->isHidden());
    EXPECT_TRUE(Form1->Label6->isHidden());
    // The list counts from zero and the pupil number from one, so Biel is index 1 and pupil 2.
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), row.own - 1);
    for (int N = 1; N <= questions::kBoxCount; ++N) {
        EXPECT_EQ(box(N)->Text(), "Tria un/a company/a (" + std::to_string(N) + ")");
        EXPECT_EQ(entries(box(N)), kNames);
        EXPECT_EQ(box(N)->ItemIndex(), -1);
    }
    // Filling the boxes ran none of their checks: nothing was sent or refused.
    EXPECT_TRUE(boxes.empty());
    // The own number is not visible in the window; one answer sent to the server reveals it.
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(4), Dana));
    ExpectReceived(answer(row.own, 4, 4));
}

const OwnNameCase kOwnNames[] = {
    {"PickWithTheMouse", [] { pickFromList(Form1->ComboBox1, Biel); }, "Biel", 2},
    {"ArrowKey",
     [] {
         // With nothing selected yet, the first Down lands on entry 0, Anna, and counts as a
         // choice without Enter.
         Form1->ComboBox1->setFocus(Qt::TabFocusReason);
         QTest::keyClick(Form1->ComboBox1, Qt::Key_Down);
     },
     "Anna", 1},
    {"CompletionConfirmedWithEnter",
     [] {
         // The list completes "c" to Carla, and Enter turns the completion into a choice.
         typeInto(Form1->ComboBox1, QStringLiteral("c"));
         QTest::keyClick(Form1->ComboBox1, Qt::Key_Return);
     },
     "Carla", 3},
};
INSTANTIATE_TEST_SUITE_P(Table, OwnName, testing::ValuesIn(kOwnNames), test::CaseName());

// Text in the field, even when completed to a listed name, is no choice by itself, and Enter does
// not accept a name that is not on the list. The answer boxes therefore keep their placeholder and
// stay empty.
TEST_F(Questionnaire, TypingAloneChoosesNoOwnName) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    typeInto(Form1->ComboBox1, QStringLiteral("a"));
    EXPECT_EQ(Form1->ComboBox1->Text(), "Anna");
    typeInto(Form1->ComboBox1, QStringLiteral("Xavi"));
    QTest::keyClick(Form1->ComboBox1, Qt::Key_Return);
    MoveOverSurface();
    EXPECT_TRUE(Form1->ComboBox1->isVisible());
    EXPECT_TRUE(Form1->Label6->isVisible());
    EXPECT_EQ(Form1->Label1->Caption(), "");
    EXPECT_EQ(box(1)->Text(), ".....");
    EXPECT_EQ(box(1)->Items().Count(), 0);
}

// Never connects, so the list has no entries and neither Enter nor an arrow key can select one.
TEST_F(Questionnaire, NothingIsChosenWhileTheListIsEmpty) {
    typeInto(Form1->ComboBox1, QStringLiteral("A"));
    QTest::keyClick(Form1->ComboBox1, Qt::Key_Return);
    QTest::keyClick(Form1->ComboBox1, Qt::Key_Down);
    EXPECT_TRUE(Form1->ComboBox1->isVisible());
    EXPECT_EQ(box(36)->Text(), ".....");
}

// Mend: a class list that comes after the choice leaves the own number alone.
TEST_F(Questionnaire, LaterClassListKeepsTheOwnStudentNumber) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Carla));
    // Taken as a new list, this would leave a single name and no place for pupil 3.
    ASSERT_NO_FATAL_FAILURE(Reply("L#Zoe#"));
    EXPECT_EQ(entries(Form1->ComboBox1), kNames);
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), Carla);
    EXPECT_EQ(entries(box(7)), kNames);
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(7), Anna));
    // Still pupil 3, and Anna is still entry 1 of the first list.
    ExpectReceived(answer(3, 7, 1));
}

// Whether a question accepts the pupil's own name among its answers.
struct SelfChoiceCase {
    const char* name;
    int question;
    bool refused;
};

void PrintTo(const SelfChoiceCase& row, std::ostream* out) { *out << row.name; }

class SelfChoice : public Questionnaire, public testing::WithParamInterface<SelfChoiceCase> {};

TEST_P(SelfChoice, RefusedOnlyWhereTheQuestionForbidsIt) {
    const SelfChoiceCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    // The middle one of the question's three boxes.
    const int N = questions::firstBoxOf(row.question) + 1;
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(N), Biel));
    if (row.refused) {
        EXPECT_EQ(boxes, std::vector<MessageBoxInfo>{kSelfChoice});
        // The form remembers the refused box by number so that the next pointer movement can reset
        // it.
        EXPECT_EQ(RejectedBox, N);
        // Nothing went out for the refused choice: the next answer is all the server has.
        ASSERT_NO_FATAL_FAILURE(pickFromList(box(N), Dana));
        ExpectReceived(answer(2, N, 4));
    } else {
        EXPECT_TRUE(boxes.empty());
        ExpectReceived(answer(2, N, 2));
    }
}

// Questions 1, 2, 4, 7 and 12 refuse the own name; the other seven accept it.
const SelfChoiceCase kSelfChoices[] = {
    {"Q1", 1, true},  {"Q2", 2, true},    {"Q3", 3, false},   {"Q4", 4, true},
    {"Q5", 5, false}, {"Q6", 6, false},   {"Q7", 7, true},    {"Q8", 8, false},
    {"Q9", 9, false}, {"Q10", 10, false}, {"Q11", 11, false}, {"Q12", 12, true},
};
INSTANTIATE_TEST_SUITE_P(Table, SelfChoice, testing::ValuesIn(kSelfChoices), test::CaseName());

struct Pick {
    int box;
    Name name;
};

// Picks are made in order; shown lists the refusals they cause, and sent joins the answers that
// were accepted.
struct RepeatCase {
    const char* name;
    std::vector<Pick> picks;
    std::vector<MessageBoxInfo> shown;
    std::string sent;
};

void PrintTo(const RepeatCase& row, std::ostream* out) { *out << row.name; }

class RepeatedName : public Questionnaire, public testing::WithParamInterface<RepeatCase> {};

// The three boxes of a question must hold different names, and the check has to work from
// whichever of them changed last.
TEST_P(RepeatedName, ThreePairsComparedWhicheverBoxChanged) {
    const RepeatCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    for (const Pick& pick : row.picks)
        ASSERT_NO_FATAL_FAILURE(pickFromList(box(pick.box), pick.name));
    EXPECT_EQ(boxes, row.shown);
    // A last accepted answer elsewhere closes the stream, so nothing refused hides behind it.
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(36), Anna));
    // In ThirdAgainstSecond the server gets "Guarda#2#5#3##" for box 5, nothing for box 6, then
    // "Guarda#2#36#1##".
    ExpectReceived(row.sent + answer(2, 36, 1));
}

// No pointer movement happens between picks, so a refused name stays in its box and still counts.
// In TheTwoUnchangedBoxes, 4 takes Carla, 5 is refused for repeating it, and 6 is refused as well
// although Dana is new, because 4 and 5 still match. Where both rules are broken, the self-choice
// message is the one shown.
const RepeatCase kRepeats[] = {
    {"ThirdAgainstSecond", {{5, Carla}, {6, Carla}}, {kRepeated}, answer(2, 5, 3)},
    {"ThirdAgainstFirst", {{4, Carla}, {6, Carla}}, {kRepeated}, answer(2, 4, 3)},
    {"FirstAgainstSecond", {{5, Carla}, {4, Carla}}, {kRepeated}, answer(2, 5, 3)},
    {"TheTwoUnchangedBoxes",
     {{4, Carla}, {5, Carla}, {6, Dana}},
     {kRepeated, kRepeated},
     answer(2, 4, 3)},
    {"SameNameInOtherQuestions", {{7, Carla}, {10, Carla}}, {}, answer(2, 7, 3) + answer(2, 10, 3)},
    {"SelfChoiceWinsOverTheRepeat", {{2, Biel}, {1, Biel}}, {kSelfChoice, kSelfChoice}, ""},
    {"OwnNameTwiceWhereAllowed", {{7, Biel}, {8, Biel}}, {kRepeated}, answer(2, 7, 2)},
};
INSTANTIATE_TEST_SUITE_P(Table, RepeatedName, testing::ValuesIn(kRepeats), test::CaseName());

// A changed mind is a further message and not a correction in place; the server sees both answers
// in order.
TEST_F(Questionnaire, SecondAnswerForTheSameBoxIsSentToo) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(13), Anna));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(13), Dana));
    ExpectReceived(answer(2, 13, 1) + answer(2, 13, 4));
}

TEST_F(Questionnaire, TypedTextIsSentWithChoiceNumberZero) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    typeInto(box(8), QStringLiteral("Zo"));
    EXPECT_EQ(box(8)->Text(), "Zo");
    // One answer for each keystroke, "Z" and then "Zo"; neither completes to a listed name, so
    // both carry choice 0.
    ExpectReceived(answer(2, 8, 0) + answer(2, 8, 0));
}

// Each step through a closed list counts as a choice. The second entry passed is the pupil's own
// name, which this box's question allows.
TEST_F(Questionnaire, ArrowKeysSendEveryEntryPassed) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    box(16)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box(16), Qt::Key_Down);
    QTest::keyClick(box(16), Qt::Key_Down);
    ExpectReceived(answer(2, 16, 1) + answer(2, 16, 2));
}

TEST_F(Questionnaire, ColourPassTurnsAnsweredBoxesWhiteAndParksTheFocus) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(1), Anna));
    // Text that starts like the prompt does not count as an answer for the colouring, so this box
    // must stay black although it sent something.
    typeInto(box(3), QStringLiteral("Tria x"));
    // One answer for each keystroke of "Tria x", none completed.
    std::string sent = answer(2, 1, 1);
    for (int i = 0; i < 6; ++i) sent += answer(2, 3, 0);
    ExpectReceived(sent);
    MoveOverSurface();
    EXPECT_EQ(box(1)->FontColor(), platform::clWhite);
    EXPECT_EQ(box(2)->FontColor(), platform::clBlack);
    EXPECT_EQ(box(3)->FontColor(), platform::clBlack);
    EXPECT_EQ(box(1)->Text(), "Anna");
    // The colour pass moves the focus to Edit1, away from the answer boxes.
    EXPECT_TRUE(Form1->Edit1->hasFocus());
    // The name cannot be read on the white field; the arrow still shows a drop-down.
    EXPECT_EQ(darkPixels(box(1), kTextPart), 0);
    EXPECT_GT(darkPixels(box(1), kArrowPart), 0);
    EXPECT_GT(darkPixels(box(2), kTextPart), 0);
    // Taking the focus shows the name in black again.
    QTest::mouseClick(box(1), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(box(1)->FontColor(), platform::clBlack);
    EXPECT_GT(darkPixels(box(1), kTextPart), 0);
    // The box turned black only while it had the focus; the next movement hides the name again.
    MoveOverSurface();
    EXPECT_EQ(box(1)->FontColor(), platform::clWhite);
    EXPECT_TRUE(Form1->Edit1->hasFocus());
}

// Separates two texts: the dots a box shows before any own name is chosen are left alone, while a
// refused box gets the numbered prompt even without a connection.
TEST_F(Questionnaire, PlaceholdersStayBlackAndARefusedTypedTextResetsToThePrompt) {
    typeInto(box(2), QStringLiteral("x"));
    EXPECT_EQ(boxes, std::vector<MessageBoxInfo>{kOwnNameFirst});
    MoveOverSurface();
    for (const int N : {1, 3, 36}) {
        EXPECT_EQ(box(N)->Text(), ".....");
        EXPECT_EQ(box(N)->FontColor(), platform::clBlack);
    }
    EXPECT_EQ(box(2)->Text(), "Tria un/a company/a (2)");
    EXPECT_EQ(box(2)->FontColor(), platform::clBlack);
    // Zero means that no box is waiting for a reset.
    EXPECT_EQ(RejectedBox, 0);
}

TEST_F(Questionnaire, RefusedChoiceIsResetAtTheNextMove) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(34), Anna));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(34), Biel));
    EXPECT_EQ(RejectedBox, 34);
    // The refusal alone does not change the text; the refused name stays until the pointer moves.
    EXPECT_EQ(box(34)->Text(), "Biel");
    MoveOverSurface();
    EXPECT_EQ(box(34)->Text(), "Tria un/a company/a (34)");
    EXPECT_EQ(box(34)->FontColor(), platform::clBlack);
    EXPECT_EQ(RejectedBox, 0);
    EXPECT_TRUE(Form1->Edit1->hasFocus());
    // The earlier answer stays with the server; the reset sent nothing.
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(35), Dana));
    // Box 34 sent Anna before the refusal and nothing after it, so box 35's answer follows
    // directly.
    ExpectReceived(answer(2, 34, 1) + answer(2, 35, 4));
}

// Mend: a second refusal before the reset no longer strands the first.
TEST_F(Questionnaire, EveryRefusedBoxIsReset) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(1), Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(10), Biel));
    // RejectedBox holds the latest refusal only; the older one, box 1, has to wait in
    // EarlierRejectedBoxes.
    EXPECT_EQ(RejectedBox, 10);
    MoveOverSurface();
    for (const int N : {1, 10}) {
        EXPECT_EQ(box(N)->Text(), rules::prompt(N));
        EXPECT_EQ(box(N)->FontColor(), platform::clBlack);
    }
    EXPECT_EQ(RejectedBox, 0);
    // Both records must be empty, or a later movement would reset a box that has been answered
    // since.
    EXPECT_TRUE(EarlierRejectedBoxes.empty());
}

// Mend: an accepted change in a box that waits for its reset keeps the box's answer.
TEST_F(Questionnaire, SentAnswerIsNotWiped) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(19), Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(22), Anna));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(23), Anna));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(19), Carla));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(23), Dana));
    // Two refusals in all; the corrected choices add none.
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{kSelfChoice, kRepeated}));
    MoveOverSurface();
    EXPECT_EQ(box(19)->Text(), "Carla");
    EXPECT_EQ(box(23)->Text(), "Dana");
    EXPECT_EQ(box(19)->FontColor(), platform::clWhite);
    // Answers arrive in the order of acceptance: 22, then 19, then 23.
    ExpectReceived(answer(2, 22, 1) + answer(2, 19, 3) + answer(2, 23, 4));
}

// An answer before the own name would reach the server as pupil 0.
TEST_F(Questionnaire, ChoiceBeforeTheOwnNameIsRefusedAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    typeInto(box(1), QStringLiteral("Biel"));
    typeInto(box(2), QStringLiteral("Anna"));
    ASSERT_FALSE(boxes.empty());
    // Typing may be refused at several keystrokes, so the number of messages is left open and only
    // their content is fixed.
    EXPECT_EQ(boxes, std::vector<MessageBoxInfo>(boxes.size(), kOwnNameFirst));
    MoveOverSurface();
    EXPECT_EQ(box(1)->Text(), "Tria un/a company/a (1)");
    EXPECT_EQ(box(2)->Text(), "Tria un/a company/a (2)");
    // A round trip: whatever the window had sent would have reached the server before it.
    Reply("DHola");
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(2), Anna));
    // The earlier typing left no trace, so this answer is the first thing the server gets after
    // the name-list request.
    ExpectReceived(answer(2, 2, 1));
}

// Before connecting no own name can be chosen, so a choice is refused for that first.
TEST_F(Questionnaire, ChoiceBeforeConnectingIsRefusedAndReset) {
    typeInto(box(1), QStringLiteral("x"));
    typeInto(box(2), QStringLiteral("y"));
    // One character typed in each box gives exactly one refusal for each.
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{kOwnNameFirst, kOwnNameFirst}));
    EXPECT_EQ(RejectedBox, 2);
    MoveOverSurface();
    EXPECT_EQ(box(1)->Text(), "Tria un/a company/a (1)");
    EXPECT_EQ(box(2)->Text(), "Tria un/a company/a (2)");
}

// The way the server's side ends the connection, as a pointer to the peer's method.
struct LinkEndCase {
    const char* name;
    void (LoopbackPeer::*end)();
};

void PrintTo(const LinkEndCase& row, std::ostream* out) { *out << row.name; }

class UnsentAnswer : public Questionnaire, public testing::WithParamInterface<LinkEndCase> {};

TEST_P(UnsentAnswer, AfterTheLinkEndsIsAnnouncedAndReset) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ChooseOwnName(Biel));
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(25), Anna));
    ExpectReceived(answer(2, 25, 1));
    (peer().*GetParam().end)();
    // The form must have noticed the end first; an answer given earlier would go out on a link it
    // still takes for open.
    ASSERT_TRUE(waitUntil([] { return !Form1->ClientSocket1->Socket().Connected(); }));
    // Drops whatever was shown when the link ended, so only messages about the lost answer remain.
    boxes.clear();
    ASSERT_NO_FATAL_FAILURE(pickFromList(box(26), Carla));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), kNotSent);
    // One box for one lost answer; no technical report of the failed send besides it.
    for (const MessageBoxInfo& box : boxes)
        EXPECT_EQ(box.text.find("on API 'send'"), std::string::npos);
    EXPECT_EQ(RejectedBox, 26);
    MoveOverSurface();
    EXPECT_EQ(box(26)->Text(), "Tria un/a company/a (26)");
    // The answer sent before the link ended keeps its text; only the unsent one is reset.
    EXPECT_EQ(box(25)->Text(), "Anna");
}

const LinkEndCase kLinkEnds[] = {
    {"ServerClosed", &LoopbackPeer::Close},
    {"ServerReset", &LoopbackPeer::Reset},
};
INSTANTIATE_TEST_SUITE_P(Table, UnsentAnswer, testing::ValuesIn(kLinkEnds), test::CaseName());

// The background colour that FormPaint gives a row of a client area of that height.
QColor gradient(int row, int clientHeight) {
    return QColor(row / rules::bandHeight(clientHeight), 220, 255);
}

// The question's label and its three boxes share the same top.
struct GridCase {
    const char* name;
    int question;
    int top;
    const char* text;
};

void PrintTo(const GridCase& row, std::ostream* out) { *out << row.name; }

class Grid : public Questionnaire, public testing::WithParamInterface<GridCase> {};

TEST_P(Grid, LabelAndBoxesStandWhereDesigned) {
    const GridCase& row = GetParam();
    const QImage shot = Form1->grab().toImage();
    const int H = Form1->ClientHeight();
    // True where the picture shows the bare gradient, that is, where nothing covers the form at
    // that point.
    const auto background = [&](int x, int y) { return shot.pixelColor(x, y) == gradient(y, H); };

    const auto* label = Form1->FindComponent<platform::TLabel>(questions::labelName(row.question));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Caption(), row.text);
    EXPECT_EQ(label->pos(), QPoint(10, row.top));
    EXPECT_EQ(label->font().pixelSize(), 19);
    // Sized to its text on one line: nothing of the text is cut off.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_GE(label->height(), label->fontMetrics().height());
    // The first letter pixel replaces both limits; with no ink at all inkRight would stay at -1.
    int ink = 0, inkLeft = label->width(), inkRight = -1;
    for (int y = row.top; y < row.top + label->height(); ++y) {
        EXPECT_TRUE(background(9, y)) << "left of the label, row " << y;
        for (int x = 10; x < 10 + label->width(); ++x) {
            // Whatever differs from the gradient counts as part of a letter, smoothed edges
            // included.
            if (background(x, y)) continue;
            ++ink;
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
        }
    }
    // Transparent: the bands show round the letters, which start at the label's left.
    EXPECT_GT(ink, 0);
    // The label starts at column 10, so the first letter may stand at most two pixels in.
    EXPECT_LE(inkLeft, 12);
    EXPECT_LT(inkRight, 10 + label->width());
    EXPECT_TRUE(background(10 + label->width() / 2, row.top - 1));

    for (const int left : {300, 460, 620}) {
        // Columns lie 160 pixels apart: 300, 460 and 620 give the question's first, second and
        // third box.
        const int N = questions::firstBoxOf(row.question) + (left - 300) / 160;
        SCOPED_TRACE(questions::boxName(N));
        EXPECT_EQ(box(N)->geometry(), QRect(left, row.top, 151, 21));
        const int middleX = left + 75, middleY = row.top + 10;
        // Checks the outermost pixels of the box and then those just beyond them. A box at 300
        // covers columns 300 to 450, so 299 and 451 must show the background.
        EXPECT_FALSE(background(left, middleY));
        EXPECT_FALSE(background(left + 150, middleY));
        EXPECT_FALSE(background(middleX, row.top));
        EXPECT_FALSE(background(middleX, row.top + 20));
        EXPECT_TRUE(background(left - 1, middleY));
        EXPECT_TRUE(background(left + 151, middleY));
        EXPECT_TRUE(background(middleX, row.top - 1));
        EXPECT_TRUE(background(middleX, row.top + 21));
    }
}

// Rows are 30 pixels apart within a group of four, and a new group starts 60 below the last row:
// question 4 is at 80 + 3 * 30 = 170 and question 5 at 230.
const GridCase kGrid[] = {
    {"Q1", 1, 80, "Em cau b\xE9"},
    {"Q4LastOfTheFirstGroup", 4, 170, "Ajuda els altres"},
    {"Q5AfterTheGap", 5, 230, "Pega empentes"},
    {"Q8LastOfTheSecondGroup", 8, 320, "Insulta"},
    {"Q9AfterTheGap", 9, 380, "A qui peguen empentes?"},
    {"Q12LongestText", 12, 470, "Qui s\xF3n els teus amics/amigues?"},
};
INSTANTIATE_TEST_SUITE_P(Table, Grid, testing::ValuesIn(kGrid), test::CaseName());

// A row of the client area and the red value expected there.
struct RowRed {
    int row;
    int red;
};

struct GradientCase {
    const char* name;
    int clientHeight;
    std::vector<RowRed> rows;
};

void PrintTo(const GradientCase& row, std::ostream* out) { *out << row.name; }

class Background : public Questionnaire, public testing::WithParamInterface<GradientCase> {};

TEST_P(Background, BandsFollowTheClientHeight) {
    const GradientCase& row = GetParam();
    // Resizing must make the form work out its bands anew from the new height.
    Form1->SetClientSize(Form1->ClientWidth(), row.clientHeight);
    ASSERT_EQ(Form1->ClientHeight(), row.clientHeight);
    const QImage shot = Form1->grab().toImage();
    EXPECT_EQ(std::max(shot.height(), 0), row.clientHeight);
    for (const RowRed& expected : row.rows) {
        SCOPED_TRACE(expected.row);
        // The bands span the full width: the free columns at both edges agree.
        for (const int x : {0, shot.width() - 1}) {
            const QColor seen = shot.pixelColor(x, expected.row);
            EXPECT_EQ(seen.red(), expected.red);
            EXPECT_EQ(seen.green(), 220);
            EXPECT_EQ(seen.blue(), 255);
        }
    }
}

// Bands grow so that red never passes 255. At 256 rows each is one pixel high and the last row
// reaches 255; one row more makes them two pixels, and row 256 gets 128. The empty case has no
// rows to compare and checks that painting a zero height works.
const GradientCase kGradients[] = {
    {"Empty", 0, {}},
    {"OneRow", 1, {{0, 0}}},
    {"OnePixelBandsFillExactly", 256, {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
    {"TwoPixelBands", 257, {{0, 0}, {1, 0}, {2, 1}, {255, 127}, {256, 128}}},
    {"DesignedWindow", 535, {{0, 0}, {2, 0}, {3, 1}, {300, 100}, {534, 178}}},
};
INSTANTIATE_TEST_SUITE_P(Table, Background, testing::ValuesIn(kGradients), test::CaseName());

// The point is computed when the test runs, since the widgets' places are known only once the form
// exists.
struct PointerCase {
    const char* name;
    std::function<QPoint()> at;
    int formMoves;
};

void PrintTo(const PointerCase& row, std::ostream* out) { *out << row.name; }

class Pointer : public Questionnaire, public testing::WithParamInterface<PointerCase> {};

TEST_P(Pointer, OnlyTheFreeSurfaceIsTheWindows) {
    int moves = 0;
    const auto handler = Form1->OnMouseMove;
    // Counts the moves that reach the form and passes them on, so its usual reaction, seen here in
    // the focus, still takes place.
    Form1->OnMouseMove = [&](int x, int y) {
        ++moves;
        handler(x, y);
    };
    const QPoint at = GetParam().at();
    QTest::mouseMove(Form1->windowHandle(), at);
    // A second, different point gives a second movement, so a free surface counts two and a
    // covered one none.
    QTest::mouseMove(Form1->windowHandle(), at + QPoint(1, 1));
    EXPECT_EQ(moves, GetParam().formMoves);
    EXPECT_EQ(Form1->Edit1->hasFocus(), GetParam().formMoves > 0);
}

// In the form's coordinates, far enough inside that the second point one pixel further on still
// hits the same widget.
QPoint inside(const QWidget* widget) { return widget->geometry().topLeft() + QPoint(3, 3); }

// The gap point at row 215 lies between question 4's boxes, which end at row 190, and question
// 5's, which start at 230. The arrow point is measured from the right edge of the last box.
const PointerCase kPointers[] = {
    {"QuestionLabel", [] { return inside(Form1->FindComponent<platform::TLabel>("Pregunta1")); },
     0},
    {"LongestQuestionLabel",
     [] { return inside(Form1->FindComponent<platform::TLabel>("Pregunta12")); }, 0},
    {"AnswerBoxText", [] { return inside(box(1)); }, 0},
    {"AnswerBoxArrow", [] { return box(36)->geometry().topRight() + QPoint(-4, 8); }, 0},
    {"OwnNameLabel", [] { return inside(Form1->Label6); }, 0},
    {"FreeSurface", [] { return QPoint(700, 20); }, 2},
    {"GapBetweenGroups", [] { return QPoint(150, 215); }, 2},
};
INSTANTIATE_TEST_SUITE_P(Table, Pointer, testing::ValuesIn(kPointers), test::CaseName());

}  // namespace
}  // namespace companys
