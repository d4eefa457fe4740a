/*
 * Sorts a server reply by its first byte, cuts the text or the names out of it, and builds the
 * answer message. The reply functions never check the kind byte themselves, so a caller runs
 * classify first.
 */
#include "link/protocol.h"

namespace companys::protocol {

ReplyKind classify(std::string_view reply) {
    if (reply.empty()) return ReplyKind::Ignored;
    switch (reply.front()) {
        case 'M': return ReplyKind::Message;
        case 'L': return ReplyKind::ClassList;
        case 'D': return ReplyKind::Data;
        default: return ReplyKind::Ignored;
    }
}

std::string_view messageText(std::string_view reply) {
    if (reply.empty()) return {};
    std::string_view text = reply.substr(1);
    // Without a NUL, find gives npos and substr keeps the whole rest.
    return text.substr(0, text.find('\0'));
}

std::vector<std::string_view> classListNames(std::string_view reply) {
    std::vector<std::string_view> names;
    // The piece before the first '#' holds the kind byte and is never a name.
    size_t start = reply.find(kSeparator);
    if (start == std::string_view::npos) return names;
    ++start;
    // A name counts only once its closing '#' is found: "L#Ann##Bo#x" gives "Ann", "" and "Bo",
    // and the "x" is dropped.
    for (size_t end; (end = reply.find(kSeparator, start)) != std::string_view::npos; start = end + 1) {
        names.push_back(reply.substr(start, end - start));
    }
    return names;
}

std::string answerMessage(int ownStudent, int box, int choice) {
    std::string message(kAnswerKeyword);
    for (int field : {ownStudent, box, choice}) {
        message += kSeparator;
        message += std::to_string(field);
    }
    message += kSeparator;
    message += kSeparator;
    return message;
}

}  // namespace companys::protocol
