// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/protocol/protocol.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

using namespace std::string_view_literals;
namespace protocol = companys::protocol;
using protocol::ReplyKind;

struct ClassListCase {
    const char* name;
    std::string_view reply;
    std::vector<std::string_view> names;
};

class ClassListReply : public testing::TestWithParam<ClassListCase> {};

// Classification and splitting are checked on the same bytes, so a reply that yields no names,
// such as a bare L, must still count as a class list.
TEST_P(ClassListReply, YieldsTheNamesBetweenSeparators) {
    const auto& c = GetParam();
    EXPECT_EQ(protocol::classify(c.reply), ReplyKind::ClassList);
    EXPECT_EQ(protocol::classListNames(c.reply), c.names);
}

// The reply is cut at every # and the first and last pieces are dropped: LAnna#Biel#Carla gives
// LAnna, Biel and Carla, of which Biel stays. Two separators in a row leave an empty name, so the
// names after it keep their positions. The sv suffix takes the literal's full length; without it
// A\0B would end at the NUL.
const ClassListCase kClassLists[] = {
    {"Regular", "L#Anna#Biel#"sv, {"Anna", "Biel"}},
    {"RegularThree", "L#Anna#Biel#Carla#"sv, {"Anna", "Biel", "Carla"}},
    {"TextBeforeFirstSeparatorDropped", "LClasse 3A#Anna#Biel#"sv, {"Anna", "Biel"}},
    {"FirstAndLastPiecesDropped", "LAnna#Biel#Carla"sv, {"Biel"}},
    {"EmptyNameKeepsItsPlace", "L#Anna##Biel#"sv, {"Anna", "", "Biel"}},
    {"LineEndAfterLastSeparator", "L#Anna#Biel#\r\n"sv, {"Anna", "Biel"}},
    {"KindAlone", "L"sv, {}},
    {"NoSeparator", "LAnna"sv, {}},
    {"SingleSeparator", "L#"sv, {}},
    {"DuplicatesKeptInOrder", "L#Biel#Anna#Biel#"sv, {"Biel", "Anna", "Biel"}},
    {"BlanksNotTrimmed", "L# Anna #"sv, {" Anna "}},
    {"HighBytesUnchanged",
     "L#N\xFAria#Jos\xE9#\x80\x81\xFF#"sv,
     {"N\xFAria", "Jos\xE9", "\x80\x81\xFF"}},
    {"NulInsideName", "L#A\0B#"sv, {"A\0B"sv}},
    {"OnlySeparators", "L###"sv, {"", ""}},
};
INSTANTIATE_TEST_SUITE_P(Table, ClassListReply, testing::ValuesIn(kClassLists),
                         companys::test::CaseName());

struct KindCase {
    const char* name;
    std::string_view reply;
    ReplyKind kind;
};

class ReplyClassification : public testing::TestWithParam<KindCase> {};

TEST_P(ReplyClassification, ByFirstByteAlone) {
    EXPECT_EQ(protocol::classify(GetParam().reply), GetParam().kind);
}

// Capital M, L and D in first place choose a kind; lower case, a NUL, a high byte or an empty read
// are ignored. MHolaL#Anna# stays one message because nothing after the first byte is looked at.
const KindCase kKinds[] = {
    {"Message", "MHola"sv, ReplyKind::Message},
    {"MessageAlone", "M"sv, ReplyKind::Message},
    {"ClassList", "L#Anna#"sv, ReplyKind::ClassList},
    {"Data", "DHola"sv, ReplyKind::Data},
    {"LowerCaseMessage", "mHola"sv, ReplyKind::Ignored},
    {"LowerCaseClassList", "l#Anna#"sv, ReplyKind::Ignored},
    {"LowerCaseData", "d"sv, ReplyKind::Ignored},
    {"Unknown", "Xyz"sv, ReplyKind::Ignored},
    {"EmptyRead", ""sv, ReplyKind::Ignored},
    {"LeadingNul", "\0M"sv, ReplyKind::Ignored},
    {"HighByte", "\xCDM"sv, ReplyKind::Ignored},
    {"MessageThenClassListIsOneMessage", "MHolaL#Anna#"sv, ReplyKind::Message},
};
INSTANTIATE_TEST_SUITE_P(Table, ReplyClassification, testing::ValuesIn(kKinds),
                         companys::test::CaseName());

struct MessageCase {
    const char* name;
    std::string_view reply;
    std::string_view text;
};

class MessageReply : public testing::TestWithParam<MessageCase> {};

// The kind byte is dropped and the text ends at the first NUL or, without one, at the end of the
// reply.
TEST_P(MessageReply, TextUpToNul) {
    EXPECT_EQ(protocol::messageText(GetParam().reply), GetParam().text);
}

// MHo\0la gives Ho, and M followed by NULs gives an empty text. A # or < has no meaning here, so a
// class list stuck to a message is shown as part of it.
const MessageCase kMessages[] = {
    {"Plain", "MHola"sv, "Hola"sv},
    {"Empty", "M"sv, ""sv},
    {"JoinedRepliesShownWhole", "MHolaL#Anna#"sv, "HolaL#Anna#"sv},
    {"StopsAtNul", "MHo\0la"sv, "Ho"sv},
    {"NulFirst", "M\0\0\0"sv, ""sv},
    {"HighBytes", "MATENCI\xD3"sv, "ATENCI\xD3"sv},
    {"MarkupIsJustText", "M<b>x</b>"sv, "<b>x</b>"sv},
};
INSTANTIATE_TEST_SUITE_P(Table, MessageReply, testing::ValuesIn(kMessages),
                         companys::test::CaseName());

struct AnswerCase {
    const char* name;
    int own, box, choice;
    std::string_view bytes;
};

class AnswerMessage : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerMessage, Layout) {
    const auto& c = GetParam();
    EXPECT_EQ(protocol::answerMessage(c.own, c.box, c.choice), c.bytes);
}

// The keyword, then own, box and choice in decimal with a # before each, then ## to close: 3, 36
// and 12 give Guarda#3#36#12##. Zero is written out as 0 and not left empty, which parseAnswer
// would refuse.
const AnswerCase kAnswers[] = {
    {"LastBox", 3, 36, 12, "Guarda#3#36#12##"sv},
    {"SecondQuestion", 12, 4, 7, "Guarda#12#4#7##"sv},
    {"NoOwnName", 0, 1, 2, "Guarda#0#1#2##"sv},
    {"TypedChoice", 5, 9, 0, "Guarda#5#9#0##"sv},
};
INSTANTIATE_TEST_SUITE_P(Table, AnswerMessage, testing::ValuesIn(kAnswers),
                         companys::test::CaseName());

TEST(NameListRequest, IsTheBareKeyword) {
    EXPECT_EQ(protocol::kNameListRequest, "DameTodosLosNombres"sv);
    // The request carries no separator and no counted NUL at its end: 4 + 5 + 3 + 7 letters make
    // 19.
    EXPECT_EQ(protocol::kNameListRequest.size(), 19u);
}

// A NUL ends a message but not a name, so the 16,777,216 NULs between two separators are one name
// of that size, followed by Anna.
TEST(ClassListReplyLarge, SixteenMebibytesOfNulsAndSeparators) {
    std::string reply = "L#";
    reply.append(16u << 20, '\0');
    reply += "#Anna#";
    // The names come back as views, so reply is a variable that outlives them.
    const auto names = protocol::classListNames(reply);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].size(), 16u << 20);
    EXPECT_EQ(names[1], "Anna");
}

// The server's half: its replies, and reading an answer out of the bytes received so far.
TEST(ServerReplies, ClassListAndMessageBytes) {
    // A # follows the kind and every name, so the empty third name shows as the second # of the
    // closing pair. No names at all gives L#, which classListNames reads back as an empty list.
    EXPECT_EQ(protocol::classListReply({"Anna", "Biel", ""}), "L#Anna#Biel##");
    EXPECT_EQ(protocol::classListReply({}), "L#");
    EXPECT_EQ(protocol::messageReply("Temps!"), "MTemps!");
    // What the server builds, the client reads back unchanged.
    EXPECT_EQ(protocol::classListNames(protocol::classListReply({"Anna", "\xC0ngel"})),
              (std::vector<std::string_view>{"Anna", "\xC0ngel"}));
}

// The size and answer columns count only in rows marked Complete; the other rows fill them with
// zeros.
struct ParseCase {
    const char* name;
    std::string_view bytes;
    protocol::Parse status;
    std::size_t size;
    protocol::Answer answer;
};

class ParseAnswer : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAnswer, StatusSizeAndFields) {
    const auto& c = GetParam();
    const protocol::ParsedAnswer parsed = protocol::parseAnswer(c.bytes);
    EXPECT_EQ(parsed.status, c.status);
    // Without a complete answer there is no size or field to compare.
    if (c.status != protocol::Parse::Complete) return;
    EXPECT_EQ(parsed.size, c.size);
    EXPECT_EQ(parsed.answer, c.answer);
}

using protocol::Parse;
// Incomplete means that more bytes could still finish the answer, Invalid that none could. The
// size covers one answer with its closing ##: Guarda#3#14#7## is 15 bytes, and in the second row
// 14 are taken while the next Guarda is left for later. A field has one to nine digits, which fits
// a 32-bit integer, with no sign and no leading zero, though 0 itself is accepted.
const ParseCase kParses[] = {
    {"Whole", "Guarda#3#14#7##"sv, Parse::Complete, 15, {3, 14, 7}},
    {"FollowedByMore", "Guarda#0#1#0##Guarda"sv, Parse::Complete, 14, {0, 1, 0}},
    {"NineDigits", "Guarda#123456789#1#1##"sv, Parse::Complete, 22, {123456789, 1, 1}},
    {"KeywordOnly", "Guarda"sv, Parse::Incomplete, 0, {}},
    {"CutInANumber", "Guarda#3#1"sv, Parse::Incomplete, 0, {}},
    {"CutBeforeTheLastSeparator", "Guarda#3#14#7#"sv, Parse::Incomplete, 0, {}},
    {"LeadingZero", "Guarda#03#1#1##"sv, Parse::Invalid, 0, {}},
    {"TenDigits", "Guarda#1234567890#1#1##"sv, Parse::Invalid, 0, {}},
    {"Sign", "Guarda#-1#1#1##"sv, Parse::Invalid, 0, {}},
    {"EmptyField", "Guarda##1#1##"sv, Parse::Invalid, 0, {}},
    {"OneClosingSeparator", "Guarda#1#1#1#x"sv, Parse::Invalid, 0, {}},
    {"OtherSeparator", "Guarda;1;1;1;;"sv, Parse::Invalid, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseAnswer, testing::ValuesIn(kParses),
                         companys::test::CaseName());

// Text passes while it is the beginning of a keyword, or a keyword with more behind it such as
// Guarda#1. Guardia fails at its sixth letter and DameTodo with a blank at its ninth character, so
// such bytes can be refused without waiting for more.
TEST(ParseAnswer, AMessageMayStartOnlyAtAKeyword) {
    for (std::string_view text :
         {"G"sv, "Guard"sv, "Guarda#1"sv, "Dame"sv, "DameTodosLosNombres"sv}) {
        EXPECT_TRUE(protocol::mayStartMessage(text)) << text;
    }
    for (std::string_view text : {"g"sv, "Guardia"sv, "DameTodo "sv, "xGuarda"sv}) {
        EXPECT_FALSE(protocol::mayStartMessage(text)) << text;
    }
}
