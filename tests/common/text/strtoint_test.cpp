// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text/strtoint.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

using companys::text::EConvertError;
using companys::text::strToInt;
using companys::text::tryStrToInt;

struct IntCase {
    const char* name;
    const char* text;
    std::int32_t value;
};

class StrToIntValid : public testing::TestWithParam<IntCase> {};

// The result is an optional; an empty one never equals a plain number, so a refused text fails
// here too.
TEST_P(StrToIntValid, Converts) { EXPECT_EQ(tryStrToInt(GetParam().text), GetParam().value); }

// Blanks in front are skipped and $, x or 0x starts a hexadecimal number: 26C3 is 8192 + 1536 +
// 192 + 3 = 9923. Hexadecimal digits fill the 32 bits as they stand, so $FFFFFFFF is -1.
const IntCase kValid[] = {
    {"Plain", "9923", 9923},
    {"LeadingBlank", " 9923", 9923},
    {"LeadingBlanks", "   9923", 9923},
    {"LeadingZeros", "009923", 9923},
    {"Plus", "+80", 80},
    {"Minus", "-1", -1},
    {"DollarHex", "$26C3", 9923},
    {"DollarHexLower", "$26c3", 9923},
    {"XHex", "x26C3", 9923},
    {"UpperXHex", "X26C3", 9923},
    {"ZeroXHex", "0x26C3", 9923},
    {"ZeroUpperXHex", "0X26c3", 9923},
    {"BlankThenHex", " $26C3", 9923},
    {"Large", "70000", 70000},
    {"Max", "2147483647", 2147483647},
    {"Min", "-2147483648", INT32_MIN},
    {"HexAllBitsIsMinusOne", "$FFFFFFFF", -1},
    {"Zero", "0", 0},
};
INSTANTIATE_TEST_SUITE_P(Table, StrToIntValid, testing::ValuesIn(kValid),
                         companys::test::CaseName());

struct BadCase {
    const char* name;
    const char* text;
};

class StrToIntInvalid : public testing::TestWithParam<BadCase> {};

TEST_P(StrToIntInvalid, RaisesTheRunTimeError) {
    const std::string text = GetParam().text;
    EXPECT_EQ(tryStrToInt(text), std::nullopt);
    try {
        strToInt(text);
        // Reached only if nothing was thrown. FAIL returns from the test and does not throw, so
        // the handler below cannot hide it.
        FAIL() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
        // The message quotes the text as given, blanks included.
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
}

// Blanks are accepted in front but not behind, and a tab is not a blank. A sign cannot stand
// before $. $100000000 needs 33 bits, and the decimal rows lie one beyond either end of the 32-bit
// range.
const BadCase kInvalid[] = {
    {"Empty", ""},
    {"Blanks", "   "},
    {"TrailingBlank", "9923 "},
    {"Letters", "abc"},
    {"DigitsThenLetter", "99a"},
    {"SignOnly", "-"},
    {"TwoSigns", "+-1"},
    {"DollarOnly", "$"},
    {"ZeroXOnly", "0x"},
    {"HexBadDigit", "$12G"},
    {"HexTooLong", "$100000000"},
    {"SignedHex", "-$10"},
    {"AboveMax", "2147483648"},
    {"BelowMin", "-2147483649"},
    {"Huge", "99999999999999999999"},
    {"Tab", "\t1"},
    {"Decimal", "1.5"},
};
INSTANTIATE_TEST_SUITE_P(Table, StrToIntInvalid, testing::ValuesIn(kInvalid),
                         companys::test::CaseName());
