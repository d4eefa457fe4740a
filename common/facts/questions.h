// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The questionnaire's shared facts, the same for the pupils' program, the server and the
// report: the twelve questions, their boxes and how they are numbered and named, and which
// questions let a pupil name themself. Standard library only.
//
// Box N (1..36) belongs to question (N - 1) / 3 + 1 and stands in its column N - 3(Q - 1);
// question Q owns boxes 3Q - 2, 3Q - 1 and 3Q. Texts are Windows-1252 bytes, as the
// pupils read them.
#include <string>
#include <string_view>

namespace companys::questions {

inline constexpr int kQuestionCount = 12;
inline constexpr int kBoxesPerQuestion = 3;
inline constexpr int kBoxCount = kQuestionCount * kBoxesPerQuestion;

inline constexpr std::string_view kLabelPrefix = "Pregunta";
inline constexpr std::string_view kBoxPrefix = "Resp";

// The question's text, 1..12.
std::string_view questionText(int question);

constexpr bool isBox(int box) { return box >= 1 && box <= kBoxCount; }
constexpr int questionOfBox(int box) { return (box - 1) / kBoxesPerQuestion + 1; }
// 1, 2 or 3.
constexpr int columnOfBox(int box) { return box - kBoxesPerQuestion * (questionOfBox(box) - 1); }
constexpr int firstBoxOf(int question) { return kBoxesPerQuestion * question - 2; }

// "Pregunta" + question, "Resp" + box, in decimal without leading zeros.
std::string labelName(int question);
std::string boxName(int box);
// The box number a component name spells; 0 when it is no box name.
int boxNumber(std::string_view name);

// Questions 1, 2, 4, 7 and 12 are about the pupil's relations with others, where naming
// oneself makes no sense; the rest ask about classmates, the pupil included.
bool allowsSelfChoice(int question);

}  // namespace companys::questions
