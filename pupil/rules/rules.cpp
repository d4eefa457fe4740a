// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/rules/rules.h"

#include <algorithm>

namespace companys::rules {
namespace {

// Slots count from 1, so the first question's top is 50 + 30 = 80 pixels, not 50.
constexpr int kGridTop = 50;
constexpr int kRowHeight = 30;
constexpr int kQuestionsPerGroup = 4;
constexpr int kFirstBoxLeft = 140;
constexpr int kColumnStep = 160;

}  // namespace

// Each group boundary passed adds one empty slot: question 4 stays in slot 4, 5 moves to 6, 9 to
// 11 and 12 to 14.
int rowSlot(int question) {
    return question + (question > kQuestionsPerGroup ? 1 : 0) +
           (question > 2 * kQuestionsPerGroup ? 1 : 0);
}

int top(int question) { return kGridTop + kRowHeight * rowSlot(question); }

int boxLeft(int column) { return kFirstBoxLeft + kColumnStep * column; }

// Rounds up so that the 256 bands reach the bottom edge: a height of 600 gives 855 / 256 = 3, and
// the bands cover 768 pixels.
int bandHeight(int clientHeight) { return (clientHeight + kBandCount - 1) / kBandCount; }

std::string prompt(int box) { return "Tria un/a company/a (" + std::to_string(box) + ")"; }

bool isUnanswered(std::string_view text) {
    return text.substr(0, kPromptStart.size()) == kPromptStart || text == kPlaceholder;
}

std::string notShownText(std::size_t count) {
    if (count == 1) return "No s'ha mostrat 1 missatge m\xE9s.";
    return "No s'han mostrat " + std::to_string(count) + " missatges m\xE9s.";
}

Verdict checkChoice(int box, std::string_view ownName, const QuestionTexts& texts) {
    const int question = questions::questionOfBox(box);
    // columnOfBox counts from 1, the array from 0.
    if (!questions::allowsSelfChoice(question) &&
        ownName == texts[static_cast<size_t>(questions::columnOfBox(box) - 1)]) {
        return Verdict::SelfChoice;
    }
    // Texts are compared as shown, with no exemption for unanswered boxes; prompts differ from one
    // another because each carries its box number.
    const std::string_view first = texts[0], second = texts[1], third = texts[2];
    if (third == second || third == first || first == second) return Verdict::RepeatedName;
    return Verdict::Accepted;
}

Verdict checkChoice(int box, bool ownNameChosen, std::string_view ownName,
                    const QuestionTexts& texts) {
    if (!ownNameChosen) return Verdict::OwnNameFirst;
    return checkChoice(box, ownName, texts);
}

std::string_view refusalText(Verdict verdict) {
    switch (verdict) {
        case Verdict::OwnNameFirst:
            return kOwnNameFirstText;
        case Verdict::SelfChoice:
            return kSelfChoiceText;
        case Verdict::RepeatedName:
            return kRepeatedNameText;
        case Verdict::Accepted:
            break;
    }
    return {};
}

void WaitingResets::refused(int box) {
    // Removing the box first keeps it from being listed twice: refusals of 3, 5 and 3 leave latest
    // 3 and earlier {5}.
    std::erase(earlier, box);
    if (latest != 0 && latest != box) earlier.push_back(latest);
    latest = box;
}

void WaitingResets::sent(int box) {
    std::erase(earlier, box);
    if (latest != box) return;
    if (earlier.empty()) {
        latest = 0;
    } else {
        // The most recent of the earlier refusals moves up, so latest is 0 only when nothing
        // waits.
        latest = earlier.back();
        earlier.pop_back();
    }
}

bool WaitingResets::waits(int box) const {
    // 0 means no box, and would otherwise match an empty latest.
    return box != 0 &&
           (latest == box || std::find(earlier.begin(), earlier.end(), box) != earlier.end());
}

void WaitingResets::clear() {
    latest = 0;
    earlier.clear();
}

}  // namespace companys::rules
