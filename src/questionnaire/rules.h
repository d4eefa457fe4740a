#pragma once
// The questionnaire's rules, apart from any window: which texts the grid shows and where,
// the background bands, and whether a pupil's choice in an answer box stands. The window
// handlers read the controls, call these, and write the controls back.
//
// Box N (1..36) belongs to question (N - 1) / 3 + 1 and stands in its column N - 3(Q - 1);
// question Q owns boxes 3Q - 2, 3Q - 1 and 3Q. All texts are Windows-1252 bytes and every
// comparison is exact.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace companys::rules {

inline constexpr int kQuestionCount = 12;
inline constexpr int kBoxesPerQuestion = 3;
inline constexpr int kBoxCount = kQuestionCount * kBoxesPerQuestion;

inline constexpr std::string_view kLabelPrefix = "Pregunta";
inline constexpr std::string_view kBoxPrefix = "Resp";

// The question's text, 1..12.
std::string_view QuestionText(int question);

int QuestionOfBox(int box);
// 1, 2 or 3.
int ColumnOfBox(int box);
int FirstBoxOf(int question);

std::string LabelName(int question);
std::string BoxName(int box);
// The number after "Resp" in a box's name, as written there; 0 when it is no box name.
std::string BoxNumberText(std::string_view name);
int BoxNumber(std::string_view name);

// Grid: fourteen row slots of 30 pixels with slots 5 and 10 left empty, so the questions
// stand in three groups of four. A question's label and its boxes share its top.
inline constexpr int kLabelLeft = 10;
inline constexpr int kBoxWidth = 151;
// The closed height of a drop-down box at the window's 8-point font.
inline constexpr int kBoxHeight = 21;
inline constexpr int kDropDownCount = 15;
// The question labels' font: 14 points at 96 dpi.
inline constexpr int kQuestionFontPixels = 19;
int RowSlot(int question);
int Top(int question);
int BoxLeft(int column);

// Background: 256 horizontal bands over the client area, band i coloured (i, 220, 255).
inline constexpr int kBandCount = 256;
inline constexpr int kBandGreen = 220;
inline constexpr int kBandBlue = 255;
// (height + 255) div 256: 0 for an empty area, so nothing is painted.
int BandHeight(int clientHeight);
// The band that covers a row of the client area, as painted for that height.
int BandAt(int row, int clientHeight);

// Answer-box texts.
inline constexpr std::string_view kPlaceholder = ".....";
inline constexpr std::string_view kPromptStart = "Tria ";
std::string Prompt(int box);
// A box that shows its placeholder or a text beginning like a prompt is unanswered.
bool IsUnanswered(std::string_view text);

inline constexpr std::string_view kRefusalCaption = "ERRADA";
inline constexpr std::string_view kSelfChoiceText = "No et pots triar a tu mateix.";
inline constexpr std::string_view kRepeatedNameText = "Aquest nom ja est\xE0 seleccionat a aquesta pregunta";
inline constexpr std::string_view kNotSentText =
    "No s'ha pogut enviar la resposta: no hi ha connexi\xF3 amb el servidor.";

// Questions 1, 2, 4, 7 and 12 are about the pupil's relations with others, where choosing
// oneself makes no sense; the rest ask about classmates, the pupil included.
bool RefusesSelfChoice(int question);

enum class Verdict { Accepted, SelfChoice, RepeatedName };

// The texts the three boxes of one question show, in box order (3Q - 2, 3Q - 1, 3Q).
using QuestionTexts = std::array<std::string_view, kBoxesPerQuestion>;

// The two tests, in their order: the changed box against the own name (where the question
// forbids it), then the question's three pairs (3Q with 3Q - 1, 3Q with 3Q - 2, 3Q - 2
// with 3Q - 1), whichever box changed.
Verdict CheckChoice(int box, std::string_view ownName, const QuestionTexts& texts);
std::string_view RefusalText(Verdict verdict);

// The boxes whose choice was refused or could not be sent and that wait to be reset at
// the next pointer movement. `latest` is the one refused last (0 for none), `earlier`
// the others, so that a second refusal before the reset does not strand the first.
struct WaitingResets {
    int& latest;
    std::vector<int>& earlier;

    void Refused(int box);
    // A choice of that box that went to the server: its reset would wipe the answer.
    void Sent(int box);
    bool Waits(int box) const;
    void Clear();
};

}  // namespace companys::rules
