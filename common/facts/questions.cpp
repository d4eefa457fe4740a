// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/facts/questions.h"

#include <array>
#include <charconv>

namespace companys::questions {
namespace {

// Holds the question texts and converts between numbers and widget names, all counted from 1. The
// accented letters are single Latin-1 bytes, not UTF-8, so convert them before mixing them with
// UTF-8 text. A hex escape takes in every hex digit after it, so split the literal if a letter
// from a to f follows one.
constexpr std::array<std::string_view, kQuestionCount> kTexts = {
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

std::string numbered(std::string_view prefix, int number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

}  // namespace

std::string_view questionText(int question) {
    // Question 1 is index 0; 0 wraps to a huge index and at() throws.
    return kTexts.at(static_cast<std::size_t>(question - 1));
}

std::string labelName(int question) { return numbered(kLabelPrefix, question); }
std::string boxName(int box) { return numbered(kBoxPrefix, box); }

int boxNumber(std::string_view name) {
    if (!name.starts_with(kBoxPrefix)) return 0;
    const std::string_view digits = name.substr(kBoxPrefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole rest must be a number that fits an int: 12x gives 0.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return number;
}

bool allowsSelfChoice(int question) {
    switch (question) {
        case 3:
        case 5:
        case 6:
        case 8:
        case 9:
        case 10:
        case 11:
            return true;
        // Unknown numbers also land here, without throwing.
        default:
            return false;
    }
}

}  // namespace companys::questions
