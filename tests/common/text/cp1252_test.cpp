// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text/cp1252.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

using companys::text::fitsWindows1252;
using companys::text::fromWindows1252;
using companys::text::toWindows1252;

TEST(Windows1252, EveryByteRoundTrips) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const QString decoded = fromWindows1252(all);
    // One character per byte, so none was dropped or joined with its neighbour.
    ASSERT_EQ(decoded.size(), 256);
    EXPECT_EQ(toWindows1252(decoded), all);
}

struct CharCase {
    const char* name;
    unsigned char byte;
    char16_t unicode;
};

class Windows1252Char : public testing::TestWithParam<CharCase> {};

TEST_P(Windows1252Char, DecodesAndEncodes) {
    const auto& c = GetParam();
    // Built by count and not from a C string, so that the NUL row gives a string of one byte and
    // not an empty one.
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(fromWindows1252(byte), QString(QChar(c.unicode)));
    EXPECT_EQ(toWindows1252(QString(QChar(c.unicode))), byte);
}

// 0x80 and 0x93 are where the code page differs from Latin-1; 0xD3 and 0xFF keep their number as
// code point. 0x81 and 0x9D have no character assigned and become the control character of the
// same number, without which not every byte could round trip.
const CharCase kChars[] = {
    {"Ascii", 'A', u'A'},
    {"Nul", 0x00, u'\0'},
    {"EuroSign", 0x80, u'€'},
    {"UndefinedIsC1", 0x81, u'\u0081'},
    {"UndefinedIsC1_9D", 0x9D, u'\u009D'},
    {"LeftDoubleQuote", 0x93, u'\u201C'},
    {"OAcute", 0xD3, u'Ó'},
    {"CCedilla", 0xE7, u'ç'},
    {"YDiaeresis", 0xFF, u'ÿ'},
};
INSTANTIATE_TEST_SUITE_P(Table, Windows1252Char, testing::ValuesIn(kChars),
                         companys::test::CaseName());

TEST(Windows1252, CatalanTextIsOneBytePerLetter) {
    EXPECT_EQ(toWindows1252(QStringLiteral("ATENCIÓ")), "ATENCI\xD3");
    EXPECT_EQ(fromWindows1252("Fa c\xF3rrer rumors"), QStringLiteral("Fa córrer rumors"));
}

TEST(Windows1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(toWindows1252(QStringLiteral("a\u0142b")), "a?b");               // ł
    // The emoji is two UTF-16 units, a surrogate pair, and must be replaced as one character; half
    // a pair alone gives one mark too.
    EXPECT_EQ(toWindows1252(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y");  // one emoji, one '?'
    EXPECT_EQ(toWindows1252(QString(QChar(0xD800))), "?");                     // lone surrogate
    EXPECT_TRUE(fitsWindows1252(QStringLiteral("Núria")));
    EXPECT_FALSE(fitsWindows1252(QStringLiteral("Łukasz")));
}

// The C library's converter drops these silently; a name holding one must not pass for
// the name without it.
TEST(Windows1252, TagCharactersBecomeQuestionMarksToo) {
    // The literal in the middle may look empty in an editor but holds two invisible characters.
    // With the ╣ they make the three question marks expected below, so retyping this line would
    // break the test.
    const QString tagged =
        QStringLiteral("Anna") + QString::fromUcs4(U"󠁁󠁿") + QStringLiteral("╣");
    EXPECT_EQ(toWindows1252(tagged), "Anna???");
    EXPECT_FALSE(fitsWindows1252(tagged));
    EXPECT_EQ(toWindows1252(QString::fromUcs4(U"󠀁")), "?");
}

TEST(Windows1252, EmptyText) {
    EXPECT_TRUE(fromWindows1252("").isEmpty());
    EXPECT_EQ(toWindows1252(QString()), "");
}
