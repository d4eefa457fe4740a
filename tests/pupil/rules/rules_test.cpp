// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/rules/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace companys::rules {
namespace {

// Holds the questionnaire's rules to literal expected values: question texts and positions, box
// numbering, bands of the window height, and the verdict on a pupil's choice. Rows of a case table
// go through a parameterised fixture whose one TEST_P runs once per row, while single facts stand
// in plain TESTs. The calls checked there depend on their arguments alone, so rows can be added in
// any order. Only the Resets fixture carries state from one call to the next, and there the order
// of calls is what is being tested.
struct QuestionCase {
    const char* name;
    int question;
    const char* text;
    int top;
    bool refusesSelf;
};

class Questions : public testing::TestWithParam<QuestionCase> {};

TEST_P(Questions, TextTopAndSelfChoiceRule) {
    const QuestionCase& row = GetParam();
    EXPECT_EQ(questions::questionText(row.question), row.text);
    EXPECT_EQ(top(row.question), row.top);
    // Negated, so true in the table means that the pupil's own name is refused on that question.
    EXPECT_EQ(!questions::allowsSelfChoice(row.question), row.refusesSelf);
    EXPECT_EQ(questions::labelName(row.question), "Pregunta" + std::to_string(row.question));
}

// Tops rise by 30 per question plus 30 more after questions 4 and 8, so question 9 is at 80 + 8 *
// 30 + 2 * 30 = 380. Accented letters are single Latin-1 bytes; a hex escape takes in every hex
// digit that follows, so the next character must not be one.
const QuestionCase kQuestions[] = {
    {"Q1", 1, "Em cau b\xE9", 80, true},
    {"Q2", 2, "No em cau b\xE9", 110, true},
    {"Q3", 3, "Fa c\xF3rrer rumors", 140, false},
    {"Q4", 4, "Ajuda els altres", 170, true},
    {"Q5AfterTheFirstGap", 5, "Pega empentes", 230, false},
    {"Q6", 6, "No deixa participar", 260, false},
    {"Q7", 7, "Anima els altres", 290, true},
    {"Q8", 8, "Insulta", 320, false},
    {"Q9AfterTheSecondGap", 9, "A qui peguen empentes?", 380, false},
    {"Q10", 10, "A qui insulten o ridiculitzen?", 410, false},
    {"Q11", 11, "A qui no deixen participar?", 440, false},
    {"Q12", 12, "Qui s\xF3n els teus amics/amigues?", 470, true},
};
INSTANTIATE_TEST_SUITE_P(Table, Questions, testing::ValuesIn(kQuestions), test::CaseName());

struct BoxCase {
    const char* name;
    int box;
    int question;
    int column;
    int left;
    const char* prompt;
};

class Boxes : public testing::TestWithParam<BoxCase> {};

TEST_P(Boxes, NumberingNameAndPrompt) {
    const BoxCase& row = GetParam();
    EXPECT_EQ(questions::questionOfBox(row.box), row.question);
    EXPECT_EQ(questions::columnOfBox(row.box), row.column);
    EXPECT_EQ(boxLeft(row.column), row.left);
    // Goes back from question and column to the box: box 6 is column 3 of question 2, whose first
    // box is 4, and 4 + 3 - 1 = 6.
    EXPECT_EQ(questions::firstBoxOf(row.question) + row.column - 1, row.box);
    EXPECT_EQ(questions::boxName(row.box), "Resp" + std::to_string(row.box));
    EXPECT_EQ(questions::boxNumber(questions::boxName(row.box)), row.box);
    EXPECT_EQ(prompt(row.box), row.prompt);
}

const BoxCase kBoxes[] = {
    {"First", 1, 1, 1, 300, "Tria un/a company/a (1)"},
    {"SecondColumn", 5, 2, 2, 460, "Tria un/a company/a (5)"},
    {"LastOfQuestion2", 6, 2, 3, 620, "Tria un/a company/a (6)"},
    {"FirstOfQuestion5", 13, 5, 1, 300, "Tria un/a company/a (13)"},
    {"Last", 36, 12, 3, 620, "Tria un/a company/a (36)"},
};
INSTANTIATE_TEST_SUITE_P(Table, Boxes, testing::ValuesIn(kBoxes), test::CaseName());

// Boxes count from 1, so 0 is free to mean "not a box". Digits with anything after them are
// refused whole, not read up to the first letter.
TEST(BoxNumber, OnlyFromABoxName) {
    EXPECT_EQ(questions::boxNumber("Resp12"), 12);
    EXPECT_EQ(questions::boxNumber("Pregunta3"), 0);
    EXPECT_EQ(questions::boxNumber("Resp"), 0);
    EXPECT_EQ(questions::boxNumber("Resp1x"), 0);
}

// The outer edges of the grid: the third column starts at 620 and the last row at 470, which
// leaves 151 for a box's width and 21 for its height.
TEST(Grid, FitsTheWindow) {
    EXPECT_EQ(boxLeft(3) + kBoxWidth, 771);
    EXPECT_EQ(top(12) + kBoxHeight, 491);
}

struct BandCase {
    const char* name;
    int clientHeight;
    int bandHeight;
    int bottomRowBand;  // band of the last row; -1 when there is no row
};

class Bands : public testing::TestWithParam<BandCase> {};

TEST_P(Bands, HeightAndTheBandOfTheBottomRow) {
    const BandCase& row = GetParam();
    EXPECT_EQ(bandHeight(row.clientHeight), row.bandHeight);
    // The band height for an empty window is 0, so the division must be skipped there. Otherwise
    // the last row is clientHeight - 1: for 535 that is 534 / 3 = band 178.
    EXPECT_EQ(row.clientHeight == 0 ? -1 : (row.clientHeight - 1) / bandHeight(row.clientHeight),
              row.bottomRowBand);
}

// Heights are rounded up so that at most 256 bands, 0 to 255, cover the window: 257 needs bands of
// 2 pixels, and 769 needs 4 because 3 * 256 is only 768.
const BandCase kBands[] = {
    {"Empty", 0, 0, -1},
    {"OneRow", 1, 1, 0},
    {"BelowBandCount", 200, 1, 199},
    {"ExactlyBandCount", 256, 1, 255},
    {"JustAbove", 257, 2, 128},
    {"DesignedWindow", 535, 3, 178},
    {"ThreeFull", 768, 3, 255},
    {"FourPixelBands", 769, 4, 192},
};
INSTANTIATE_TEST_SUITE_P(Table, Bands, testing::ValuesIn(kBands), test::CaseName());

struct UnansweredCase {
    const char* name;
    const char* text;
    bool unanswered;
};

class Unanswered : public testing::TestWithParam<UnansweredCase> {};

TEST_P(Unanswered, PlaceholderOrPromptStart) {
    EXPECT_EQ(isUnanswered(GetParam().text), GetParam().unanswered);
}

// Exactly five stops, or a text starting with "Tria " including its blank and capital, counts as
// unanswered. Typed text with that start counts too, but an empty text does not.
const UnansweredCase kUnanswered[] = {
    {"Placeholder", ".....", true},
    {"Prompt", "Tria un/a company/a (7)", true},
    {"TypedPromptStart", "Tria x", true},
    {"PromptStartAlone", "Tria ", true},
    {"ShorterThanPromptStart", "Tria", false},
    {"LowerCasePromptStart", "tria un", false},
    {"FourStops", "....", false},
    {"SixStops", "......", false},
    {"Name", "Anna", false},
    {"Empty", "", false},
};
INSTANTIATE_TEST_SUITE_P(Table, Unanswered, testing::ValuesIn(kUnanswered), test::CaseName());

struct CheckCase {
    const char* name;
    int box;
    const char* own;
    QuestionTexts texts;
    Verdict verdict;
};

class Checks : public testing::TestWithParam<CheckCase> {};

TEST_P(Checks, SelfChoiceThenTheThreePairs) {
    const CheckCase& row = GetParam();
    EXPECT_EQ(checkChoice(row.box, row.own, row.texts), row.verdict);
}

// Own name is compared only with the box being changed, and only on a question that refuses it;
// this comes before the repeat check. The repeat check then covers all three pairs, even two boxes
// that were not touched, and equal placeholders count as a repeat. Comparison is exact: case,
// trailing blanks and accents all make names different.
const CheckCase kChecks[] = {
    {"DifferentNames", 1, "Biel", {"Anna", "Carla", "Dana"}, Verdict::Accepted},
    {"OwnNameOnQuestion1", 1, "Biel", {"Biel", "Carla", "Dana"}, Verdict::SelfChoice},
    {"OwnNameOnQuestion12LastBox", 36, "Biel", {"Anna", "Carla", "Biel"}, Verdict::SelfChoice},
    {"OwnNameOnQuestion3", 7, "Biel", {"Biel", "Carla", "Dana"}, Verdict::Accepted},
    {"OwnNameOnQuestion11", 32, "Biel", {"Anna", "Biel", "Dana"}, Verdict::Accepted},
    {"OwnNameElsewhereInTheQuestion", 1, "Biel", {"Anna", "Biel", "Dana"}, Verdict::Accepted},
    {"ThirdEqualsSecond", 3, "Biel", {"Anna", "Dana", "Dana"}, Verdict::RepeatedName},
    {"ThirdEqualsFirst", 3, "Biel", {"Dana", "Anna", "Dana"}, Verdict::RepeatedName},
    {"FirstEqualsSecond", 2, "Biel", {"Dana", "Dana", "Anna"}, Verdict::RepeatedName},
    {"UnchangedBoxesEqual", 3, "Biel", {"Dana", "Dana", "Anna"}, Verdict::RepeatedName},
    {"TwoPlaceholders", 1, "Tria el teu nom...", {"x", ".....", "....."}, Verdict::RepeatedName},
    {"SelfChoiceWinsOverRepeat", 2, "Biel", {"Biel", "Biel", "Anna"}, Verdict::SelfChoice},
    {"RepeatOnAnAllowingQuestion", 8, "Biel", {"Biel", "Biel", "Anna"}, Verdict::RepeatedName},
    {"CaseCounts", 1, "Biel", {"biel", "Anna", "Carla"}, Verdict::Accepted},
    {"BlanksCount", 1, "Biel", {"Anna", "Anna ", "Carla"}, Verdict::Accepted},
    {"AccentsCount", 3, "Biel", {"Angel", "\xC0ngel", "Carla"}, Verdict::Accepted},
};
INSTANTIATE_TEST_SUITE_P(Table, Checks, testing::ValuesIn(kChecks), test::CaseName());

// The flag alone decides the first refusal: box 8 is on question 3, which allows self-choice, and
// the own text is a real name, yet the choice is still refused. With the flag set, the verdicts
// are the usual ones.
TEST(Checks, EveryChoiceBeforeTheOwnNameIsRefused) {
    const QuestionTexts texts = {"Anna", "Carla", "Dana"};
    EXPECT_EQ(checkChoice(1, false, "Tria el teu nom...", texts), Verdict::OwnNameFirst);
    EXPECT_EQ(checkChoice(8, false, "Biel", texts), Verdict::OwnNameFirst);
    EXPECT_EQ(checkChoice(1, true, "Biel", texts), Verdict::Accepted);
    EXPECT_EQ(checkChoice(1, true, "Anna", texts), Verdict::SelfChoice);
}

// The verb and the noun both change between one and several, and the number has no thousands
// separator.
TEST(NotShownText, CountsTheMessagesInCatalan) {
    EXPECT_EQ(notShownText(1), "No s'ha mostrat 1 missatge m\xE9s.");
    EXPECT_EQ(notShownText(2), "No s'han mostrat 2 missatges m\xE9s.");
    EXPECT_EQ(notShownText(2936), "No s'han mostrat 2936 missatges m\xE9s.");
}

TEST(RefusalText, ExactTexts) {
    EXPECT_EQ(refusalText(Verdict::OwnNameFirst), "Tria primer el teu nom.");
    EXPECT_EQ(refusalText(Verdict::SelfChoice), "No et pots triar a tu mateix.");
    EXPECT_EQ(refusalText(Verdict::RepeatedName),
              "Aquest nom ja est\xE0 seleccionat a aquesta pregunta");
    EXPECT_EQ(refusalText(Verdict::Accepted), "");
}

class Resets : public testing::Test {
protected:
    // Asks about every box in turn, so the result is in ascending order whatever the order of the
    // refusals.
    std::vector<int> Waiting() const {
        std::vector<int> boxes;
        for (int box = 1; box <= kBoxCount; ++box) {
            if (waits.waits(box)) boxes.push_back(box);
        }
        return boxes;
    }
    int latest = 0;
    std::vector<int> earlier;
    // Must stay below latest and earlier: members are initialised in the order of declaration, and
    // this one is built from both.
    WaitingResets waits{latest, earlier};
};

TEST_F(Resets, EveryRefusedBoxWaits) {
    waits.refused(4);
    waits.refused(9);
    waits.refused(4);
    EXPECT_EQ(latest, 4);
    EXPECT_EQ(Waiting(), (std::vector<int>{4, 9}));
    waits.clear();
    EXPECT_EQ(latest, 0);
    EXPECT_TRUE(Waiting().empty());
}

TEST_F(Resets, ASentChoiceCancelsOnlyItsOwnReset) {
    waits.refused(4);
    waits.refused(9);
    // Withdrawing the latest refusal brings the one before it back as latest, here box 4; with
    // none left, latest returns to 0.
    waits.sent(9);
    EXPECT_EQ(latest, 4);
    EXPECT_EQ(Waiting(), (std::vector<int>{4}));
    // A box that was not waiting changes nothing.
    waits.sent(5);
    EXPECT_EQ(Waiting(), (std::vector<int>{4}));
    waits.sent(4);
    EXPECT_EQ(latest, 0);
    EXPECT_TRUE(Waiting().empty());
}

TEST_F(Resets, EarlierBoxSentKeepsTheLatest) {
    waits.refused(4);
    waits.refused(9);
    waits.sent(4);
    EXPECT_EQ(latest, 9);
    EXPECT_EQ(Waiting(), (std::vector<int>{9}));
}

}  // namespace
}  // namespace companys::rules
