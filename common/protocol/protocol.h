// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// clang-format off
// The questionnaire protocol: plain Windows-1252 text over one TCP connection, no framing.
//
//   client -> server
//     name-list request   "DameTodosLosNombres"
//     answer message      "Guarda" "#" own "#" box "#" choice "##"
//                         own    = 1-based position of the pupil's name in the class list, 0 if none
//                         box    = answer box number, 1..36 (question = (box - 1) / 3 + 1)
//                         choice = 1-based position of the chosen name in the box's list, 0 if typed
//                         numbers in decimal, no sign, no leading zeros
//   server -> client (each read is one reply, told apart by its first byte alone)
//     message reply       "M" text            shown up to the first NUL
//     class-list reply    "L" junk "#" (name "#")* junk
//                         the pieces between consecutive "#" are the names, empty ones kept
//     D reply             "D" anything        accepted, changes nothing
//     anything else, lower-case kinds and empty reads included, is ignored
// clang-format on
//
// The client never frames its writes and TCP may split or join them, so the server reads
// messages out of a byte stream (parseAnswer says whether one is complete yet); the client
// takes each read as one reply, so the server keeps its replies apart in time.
//
// Everything here is bytes in, value out; results that are views point into the caller's buffer.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace companys::protocol {

inline constexpr std::string_view kNameListRequest = "DameTodosLosNombres";
inline constexpr std::string_view kAnswerKeyword = "Guarda";
inline constexpr char kSeparator = '#';

enum class ReplyKind { Message, ClassList, Data, Ignored };

ReplyKind classify(std::string_view reply);

// The text of a message reply: everything after the kind byte, cut at the first NUL.
std::string_view messageText(std::string_view reply);

// The names of a class-list reply, in order of arrival; views into reply.
std::vector<std::string_view> classListNames(std::string_view reply);

// "Guarda#own#box#choice##".
std::string answerMessage(int ownStudent, int box, int choice);

// The server's side.

// "M" + text.
std::string messageReply(std::string_view text);

// "L#" + each name + "#".
std::string classListReply(const std::vector<std::string>& names);

struct Answer {
    int own = 0;     // 1-based pupil number, 0 when the seat picked no name
    int box = 0;     // as sent; the receiver checks it against the boxes
    int choice = 0;  // 1-based classmate number, 0 for typed text
    friend bool operator==(const Answer&, const Answer&) = default;
};

enum class Parse {
    Complete,    // an answer message of `size` bytes
    Incomplete,  // the bytes so far may still become one
    Invalid,     // they cannot
};

struct ParsedAnswer {
    Parse status = Parse::Incomplete;
    std::size_t size = 0;
    Answer answer{};
};

// Numbers longer than this are no pupil or box number; the bound also keeps what is held
// back for an unfinished answer to a few dozen bytes.
inline constexpr std::size_t kMaxDigits = 9;

// Reads the answer message at the start of bytes, which begin with "Guarda".
ParsedAnswer parseAnswer(std::string_view bytes);

// True when text starts with a client message's keyword or is the start of one.
bool mayStartMessage(std::string_view text);

}  // namespace companys::protocol
