// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

using namespace std::string_view_literals;
using companys::server::FrameEvent;
using companys::server::Framer;

namespace {

// Checks how a byte stream is cut into list requests, answers and junk, wherever the reads happen
// to split it. A table pairs input chunks with the events they must give, which describe() turns
// into short strings so that a mismatch is easy to read. Two parameterised tests run every row,
// first in the chunks as given and then byte by byte, each on a new Framer because unfinished
// bytes carry over from one feed() to the next. Two plain tests cover long junk: the count of
// bytes since the last valid message, and the shortened preview.
constexpr int kClassSize = 20;

// L = list request, A/R = answer accepted/out of range "own/box/choice", J = junk bytes.
std::string describe(const FrameEvent& e) {
    const auto numbers = std::to_string(e.answer.own) + "/" + std::to_string(e.answer.box) + "/" +
                         std::to_string(e.answer.choice);
    switch (e.kind) {
        case FrameEvent::Kind::NameListRequest:
            return "L";
        case FrameEvent::Kind::Answer:
            return "A" + numbers;
        case FrameEvent::Kind::OutOfRange:
            return "R" + numbers;
        case FrameEvent::Kind::Malformed:
            return "J" + std::to_string(e.size);
    }
    // Reached only by a kind outside the four above; "?" matches no row of the table, so the test
    // fails.
    return "?";
}

struct FramingCase {
    const char* name;
    // Views of string literals, which outlive every copy of the case; a literal with a NUL byte
    // needs the sv suffix, or the view would end at the NUL.
    std::vector<std::string_view> chunks;  // one feed() each
    std::vector<std::string> events;
    std::size_t pending = 0;  // bytes held back at the end
};

// Own and choice run from 0 to kClassSize, box from 1 to 36. A well-formed answer outside these
// gives R, but an empty field, a sign, a leading zero or a ten-digit number turns it into junk.
// One J covers a whole run: the two 15-byte answers of Sign give a single J30.
const FramingCase kCases[] = {
    {"Request", {"DameTodosLosNombres"}, {"L"}},
    {"Answer", {"Guarda#3#7#12##"}, {"A3/7/12"}},
    {"NoPupilNoClassmate", {"Guarda#0#5#0##"}, {"A0/5/0"}},
    {"LargestInRange", {"Guarda#20#36#20##"}, {"A20/36/20"}},
    {"JoinedInOneRead",
     {"DameTodosLosNombresGuarda#1#1#0##Guarda#1#2#20##"},
     {"L", "A1/1/0", "A1/2/20"}},
    {"SplitInRequest", {"DameTodos", "LosNombres"}, {"L"}},
    {"SplitInKeyword", {"Gua", "rda#1#1#1##"}, {"A1/1/1"}},
    {"SplitInNumber", {"Guarda#1#3", "6#5##"}, {"A1/36/5"}},
    {"SplitBetweenFinalSeparators", {"Guarda#1#2#3#", "#Guarda#1#3#3##"}, {"A1/2/3", "A1/3/3"}},
    {"UnfinishedAnswerWaits", {"Guarda#1#1#1#"}, {}, 13},
    {"UnfinishedKeywordAfterJunkWaits", {"xyzGuar"}, {"J3"}, 4},
    {"JunkBeforeAnswer", {"hello Guarda#1#1#1##"}, {"J6", "A1/1/1"}},
    {"DoubleHashInsideJunk", {"xx##y#Guarda#2#2#2##"}, {"J6", "A2/2/2"}},
    {"DoubleHashBeforeRequest", {"##DameTodosLosNombres"}, {"J2", "L"}},
    {"LineEndAfterAnswer", {"Guarda#1#1#1##\r\n"}, {"A1/1/1", "J2"}},
    {"NulAndHighBytes", {"\0\xFF\x80Guarda#1#1#1##"sv}, {"J3", "A1/1/1"}},
    {"LowerCaseKeyword", {"guarda#1#1#1##"}, {"J14"}},
    {"OwnOutOfRange", {"Guarda#21#1#1##"}, {"R21/1/1"}},
    {"BoxZero", {"Guarda#1#0#1##"}, {"R1/0/1"}},
    {"Box37", {"Guarda#1#37#1##"}, {"R1/37/1"}},
    {"ChoiceOutOfRange", {"Guarda#1#1#21##"}, {"R1/1/21"}},
    {"NineDigitsOutOfRange", {"Guarda#123456789#1#1##"}, {"R123456789/1/1"}},
    {"OutOfRangeThenValid", {"Guarda#99#1#1##Guarda#1#1#1##"}, {"R99/1/1", "A1/1/1"}},
    {"TwentyDigitNumber", {"Guarda#12345678901234567890#1#1##"}, {"J33"}},
    {"TenDigitNumberThenValid", {"Guarda#1#1#1234567890##Guarda#1#1#1##"}, {"J23", "A1/1/1"}},
    {"EmptyOwn", {"Guarda##1#1##"}, {"J13"}},
    {"EmptyBox", {"Guarda#1##1##"}, {"J13"}},
    {"EmptyChoiceThenValid", {"Guarda#1#1###Guarda#1#2#2##"}, {"J13", "A1/2/2"}},
    {"LeadingZero", {"Guarda#01#1#1##"}, {"J15"}},
    {"Sign", {"Guarda#+1#1#1##Guarda#-1#1#1##"}, {"J30"}},
    {"MissingFinalSeparator", {"Guarda#1#1#1#Guarda#1#1#2##"}, {"J13", "A1/1/2"}},
    {"KeywordInsideBrokenAnswer", {"Guarda#1#Guarda#1#1#1##"}, {"J9", "A1/1/1"}},
    {"TooManyFields", {"Guarda#1#1#1#1##"}, {"J16"}},
    {"RequestInsideJunkAcrossReads", {"abcDame", "TodosLosNombres"}, {"J3", "L"}},
    {"BrokenRequest", {"DameTodosLosNombrez"}, {"J19"}},
};

class ServerFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(ServerFraming, EventsInOrder) {
    const auto& c = GetParam();
    Framer framer(kClassSize);
    std::vector<std::string> events;
    for (std::string_view chunk : c.chunks) {
        for (const FrameEvent& e : framer.feed(chunk)) events.push_back(describe(e));
    }
    EXPECT_EQ(events, c.events);
    // Rows that give no pending count expect 0, so they also check that nothing stays held back.
    EXPECT_EQ(framer.pending(), c.pending);
}

// Fed one byte at a time the stream yields the same messages and drops the same bytes;
// only the junk may come in more pieces.
TEST_P(ServerFraming, SameMessagesFedByteByByte) {
    const auto& c = GetParam();
    Framer framer(kClassSize);
    std::vector<std::string> messages;
    std::size_t junk = 0;
    for (std::string_view chunk : c.chunks) {
        for (char byte : chunk) {
            // The view covers a loop variable that is gone after this pass, so the framer must
            // keep its own copy of any byte it holds back.
            for (const FrameEvent& e : framer.feed(std::string_view(&byte, 1))) {
                if (e.kind == FrameEvent::Kind::Malformed) {
                    // Only the sum can be compared: a J6 of the table may arrive here as several
                    // smaller events.
                    junk += e.size;
                } else {
                    messages.push_back(describe(e));
                }
            }
        }
    }
    std::vector<std::string> expected;
    std::size_t expectedJunk = 0;
    for (const std::string& e : c.events) {
        // The table's J entries are summed the same way and the rest keep their order, so J6,
        // A1/1/1 becomes 6 bytes of junk and one message.
        if (e[0] == 'J') {
            expectedJunk += std::stoul(e.substr(1));
        } else {
            expected.push_back(e);
        }
    }
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(junk, expectedJunk);
    EXPECT_EQ(framer.pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerFraming, testing::ValuesIn(kCases),
                         companys::test::CaseName());

TEST(ServerFramingLimits, JunkIsCountedUntilAValidMessageAndNeverHeldBack) {
    Framer framer(kClassSize);
    const std::string junk(1 << 20, 'x');
    framer.feed(junk);
    EXPECT_EQ(framer.bytesSinceValid(), junk.size());
    EXPECT_EQ(framer.pending(), 0u);

    // The 14-byte answer sets the count back to zero, and the three bytes after it start a new
    // one.
    const auto events = framer.feed("Guarda#1#1#1##Gua");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(framer.bytesSinceValid(), 3u);  // the unfinished keyword is not yet valid

    framer.feed("Guarda#99#1#1##");  // out of range is no valid message
    EXPECT_EQ(framer.bytesSinceValid(), 3u + 15u);
    // A list request is valid too, so it clears the 18 bytes and its own are not counted.
    framer.feed("DameTodosLosNombres");
    EXPECT_EQ(framer.bytesSinceValid(), 0u);
}

TEST(ServerFramingLimits, LongJunkPreviewIsShortButCountsEveryByte) {
    Framer framer(kClassSize);
    const auto events = framer.feed(std::string(5000, '#'));
    // Stops the test here if the junk gave no event, since the next lines index the first one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size, 5000u);
    EXPECT_EQ(events[0].preview, std::string(40, '#'));
}

}  // namespace
