#pragma once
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
//
// Everything here is bytes in, value out; results that are views point into the caller's buffer.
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

}  // namespace companys::protocol
