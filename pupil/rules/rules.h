// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The questionnaire's rules, apart from any window: which texts the grid shows and where,
// the background bands, and whether a pupil's choice in an answer box stands. The window
// handlers read the controls, call these, and write the controls back.
//
// The questions, their boxes and names are the shared facts of facts/questions.h. All
// texts are Windows-1252 bytes and every comparison is exact.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/facts/questions.h"

namespace companys::rules {

using questions::kBoxCount;
using questions::kBoxesPerQuestion;
using questions::kQuestionCount;

// Grid: fourteen row slots of 30 pixels with slots 5 and 10 left empty, so the questions
// stand in three groups of four. A question's label and its boxes share its top.
inline constexpr int kLabelLeft = 10;
inline constexpr int kBoxWidth = 151;
// The closed height of a drop-down box at the window's 8-point font.
inline constexpr int kBoxHeight = 21;
inline constexpr int kDropDownCount = 15;
// The question labels' font: 14 points at 96 dpi.
inline constexpr int kQuestionFontPixels = 19;
int rowSlot(int question);
int top(int question);
int boxLeft(int column);

// Background: 256 horizontal bands over the client area, band i coloured (i, 220, 255).
inline constexpr int kBandCount = 256;
inline constexpr int kBandGreen = 220;
inline constexpr int kBandBlue = 255;
// (height + 255) div 256: 0 for an empty area, so nothing is painted.
int bandHeight(int clientHeight);

// Answer-box texts.
inline constexpr std::string_view kPlaceholder = ".....";
inline constexpr std::string_view kPromptStart = "Tria ";
std::string prompt(int box);
// A box that shows its placeholder or a text beginning like a prompt is unanswered.
bool isUnanswered(std::string_view text);

inline constexpr std::string_view kRefusalCaption = "ERRADA";
inline constexpr std::string_view kSelfChoiceText = "No et pots triar a tu mateix.";
inline constexpr std::string_view kRepeatedNameText =
    "Aquest nom ja est\xE0 seleccionat a aquesta pregunta";
// An answer before the own name is chosen would carry no student number.
inline constexpr std::string_view kOwnNameFirstText = "Tria primer el teu nom.";
inline constexpr std::string_view kNotSentText =
    "No s'ha pogut enviar la resposta: no hi ha connexi\xF3 amb el servidor.";

// The last box after a flood of messages: how many of them were not shown.
std::string notShownText(std::size_t count);

enum class Verdict { Accepted, OwnNameFirst, SelfChoice, RepeatedName };

// The texts the three boxes of one question show, in box order (3Q - 2, 3Q - 1, 3Q).
using QuestionTexts = std::array<std::string_view, kBoxesPerQuestion>;

// The two tests, in their order: the changed box against the own name (where the question
// forbids it), then the question's three pairs (3Q with 3Q - 1, 3Q with 3Q - 2, 3Q - 2
// with 3Q - 1), whichever box changed.
Verdict checkChoice(int box, std::string_view ownName, const QuestionTexts& texts);
// The same, after the own name: until it is chosen every choice is refused.
Verdict checkChoice(int box, bool ownNameChosen, std::string_view ownName,
                    const QuestionTexts& texts);
std::string_view refusalText(Verdict verdict);

// The boxes whose choice was refused or could not be sent and that wait to be reset at
// the next pointer movement. `latest` is the one refused last (0 for none), `earlier`
// the others, so that a second refusal before the reset does not strand the first.
struct WaitingResets {
    int& latest;
    std::vector<int>& earlier;

    void refused(int box);
    // A choice of that box that went to the server: its reset would wipe the answer.
    void sent(int box);
    bool waits(int box) const;
    void clear();
};

}  // namespace companys::rules
