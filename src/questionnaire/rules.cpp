/*
 * Turns box and question numbers into texts, names and pixel positions, and judges the choice made
 * in a box. Nearly everything is a pure function of its arguments, built on the numbering of three
 * consecutive boxes per question. WaitingResets is the exception: it changes a caller's variables
 * through references, which must outlive it.
 */
#include "questionnaire/rules.h"

#include <algorithm>
#include <charconv>

namespace companys::rules {
namespace {

constexpr std::array<std::string_view, kQuestionCount> kQuestions = {
    "Em cau b\xE9",
    "No em cau b\xE9",
    "Fa c\xF3rrer rumors",
    "Ajuda els altres",
    "Pega empentes",
    "No deixa participar",
    "Anima els altres",
    "Insulta",
    "A qui peguen empentes?",
    "A qui insulten o ridiculitzen?",
    "A qui no deixen participar?",
    "Qui s\xF3n els teus amics/amigues?",
};

constexpr int kGridTop = 50;
constexpr int kRowHeight = 30;
constexpr int kQuestionsPerGroup = 4;
constexpr int kFirstBoxLeft = 140;
constexpr int kColumnStep = 160;

std::string Numbered(std::string_view prefix, int number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

}  // namespace

// Question 0 or 13 makes at() throw std::out_of_range; the cast turns -1 into a huge index.
std::string_view QuestionText(int question) { return kQuestions.at(static_cast<size_t>(question - 1)); }

// Box 6 gives (6 - 1) / 3 + 1 = 2, and so column 6 - 3 * 1 = 3.
int QuestionOfBox(int box) { return (box - 1) / kBoxesPerQuestion + 1; }
int ColumnOfBox(int box) { return box - kBoxesPerQuestion * (QuestionOfBox(box) - 1); }
int FirstBoxOf(int question) { return kBoxesPerQuestion * question - 2; }

std::string LabelName(int question) { return Numbered(kLabelPrefix, question); }
std::string BoxName(int box) { return Numbered(kBoxPrefix, box); }

std::string BoxNumberText(std::string_view name) {
    if (!name.starts_with(kBoxPrefix)) return {};
    return std::string(name.substr(kBoxPrefix.size()));
}

int BoxNumber(std::string_view name) {
    const std::string digits = BoxNumberText(name);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars stops at the first character that is no digit, so the end test turns "Resp12a"
    // into 0 instead of 12.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return number;
}

// Each finished group of four pushes later questions down one slot: 4 stays at 4, 5 goes to 6, 9
// to 11.
int RowSlot(int question) {
    return question + (question > kQuestionsPerGroup ? 1 : 0) + (question > 2 * kQuestionsPerGroup ? 1 : 0);
}

int Top(int question) { return kGridTop + kRowHeight * RowSlot(question); }

int BoxLeft(int column) { return kFirstBoxLeft + kColumnStep * column; }

// Rounded up so that 256 bands always reach the bottom: a height of 600 gives 3, where plain
// division would give 2 and cover only 512 rows.
int BandHeight(int clientHeight) { return (clientHeight + kBandCount - 1) / kBandCount; }

int BandAt(int row, int clientHeight) {
    const int height = BandHeight(clientHeight);
    return height == 0 ? -1 : row / height;
}

std::string Prompt(int box) { return "Tria un/a company/a (" + std::to_string(box) + ")"; }

bool IsUnanswered(std::string_view text) {
    // substr shortens to what is there, so a text shorter than the prompt start simply compares
    // unequal.
    return text.substr(0, kPromptStart.size()) == kPromptStart || text == kPlaceholder;
}

bool RefusesSelfChoice(int question) {
    switch (question) {
        case 3:
        case 5:
        case 6:
        case 8:
        case 9:
        case 10:
        case 11:
            return false;
        default:
            return true;
    }
}

// The self test comes first, so a choice that breaks both rules reports SelfChoice. Untouched
// boxes do not clash with each other, because each prompt carries its own box number.
Verdict CheckChoice(int box, std::string_view ownName, const QuestionTexts& texts) {
    const int question = QuestionOfBox(box);
    if (RefusesSelfChoice(question) && ownName == texts[static_cast<size_t>(ColumnOfBox(box) - 1)]) {
        return Verdict::SelfChoice;
    }
    const std::string_view first = texts[0], second = texts[1], third = texts[2];
    if (third == second || third == first || first == second) return Verdict::RepeatedName;
    return Verdict::Accepted;
}

std::string_view RefusalText(Verdict verdict) {
    switch (verdict) {
        case Verdict::SelfChoice:
            return kSelfChoiceText;
        case Verdict::RepeatedName:
            return kRepeatedNameText;
        case Verdict::Accepted:
            break;
    }
    return {};
}

// A box is held at most once, in latest or in earlier. Refusing 4, 7 and 4 again leaves latest 4
// and earlier {7}; Sent(4) then makes 7 the latest.
void WaitingResets::Refused(int box) {
    std::erase(earlier, box);
    if (latest != 0 && latest != box) earlier.push_back(latest);
    latest = box;
}

void WaitingResets::Sent(int box) {
    std::erase(earlier, box);
    if (latest != box) return;
    if (earlier.empty()) {
        latest = 0;
    } else {
        latest = earlier.back();
        earlier.pop_back();
    }
}

bool WaitingResets::Waits(int box) const {
    // Zero in latest means none, so box 0 must not match it.
    return box != 0 && (latest == box || std::find(earlier.begin(), earlier.end(), box) != earlier.end());
}

void WaitingResets::Clear() {
    latest = 0;
    earlier.clear();
}

}  // namespace companys::rules
