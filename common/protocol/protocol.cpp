// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/protocol/protocol.h"

namespace companys::protocol {

// Builds and reads the protocol's messages, keeping no state between calls. The first byte of a
// reply, judged by classify(), tells whether messageText() or classListNames() applies; both
// return views, so the reply must outlive them. In the other direction, parseAnswer() skips the
// keyword without checking it, so its caller must have matched it first.
ReplyKind classify(std::string_view reply) {
    if (reply.empty()) return ReplyKind::Ignored;
    switch (reply.front()) {
        case 'M':
            return ReplyKind::Message;
        case 'L':
            return ReplyKind::ClassList;
        case 'D':
            return ReplyKind::Data;
        default:
            return ReplyKind::Ignored;
    }
}

std::string_view messageText(std::string_view reply) {
    if (reply.empty()) return {};
    std::string_view text = reply.substr(1);
    return text.substr(0, text.find('\0'));
}

std::vector<std::string_view> classListNames(std::string_view reply) {
    std::vector<std::string_view> names;
    // The piece before the first '#' holds the kind byte and is never a name.
    size_t start = reply.find(kSeparator);
    if (start == std::string_view::npos) return names;
    ++start;
    // A name needs a '#' on both sides: "L#Ana##Eva#x" gives Ana, an empty name and Eva, and drops
    // the x.
    for (size_t end; (end = reply.find(kSeparator, start)) != std::string_view::npos;
         start = end + 1) {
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

std::string messageReply(std::string_view text) {
    std::string reply = "M";
    reply += text;
    return reply;
}

std::string classListReply(const std::vector<std::string>& names) {
    std::string reply = "L";
    reply += kSeparator;
    for (const std::string& name : names) {
        reply += name;
        reply += kSeparator;
    }
    return reply;
}

ParsedAnswer parseAnswer(std::string_view bytes) {
    std::size_t i = kAnswerKeyword.size();
    auto separator = [&]() -> Parse {
        // Running out of bytes may be cured by more input; a wrong byte cannot be.
        if (i >= bytes.size()) return Parse::Incomplete;
        if (bytes[i] != kSeparator) return Parse::Invalid;
        ++i;
        return Parse::Complete;
    };
    ParsedAnswer result;
    for (int* field : {&result.answer.own, &result.answer.box, &result.answer.choice}) {
        if (const Parse p = separator(); p != Parse::Complete) return {p};
        if (i >= bytes.size()) return {Parse::Incomplete};
        const char first = bytes[i];
        if (first < '0' || first > '9') return {Parse::Invalid};
        std::size_t digits = 0;
        int value = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
            // Tested only when another digit follows, so a lone 0 passes and 05 is refused at the
            // 5.
            if (digits == 1 && first == '0') return {Parse::Invalid};  // leading zero
            // Nine digits reach at most 999999999, so value cannot overflow an int.
            if (++digits > kMaxDigits) return {Parse::Invalid};
            value = value * 10 + (bytes[i] - '0');
            ++i;
        }
        *field = value;
    }
    // These also mark the end of the last number: "Guarda#1#2#3" stays Incomplete, since more
    // digits of choice may follow.
    for (int k = 0; k < 2; ++k) {
        if (const Parse p = separator(); p != Parse::Complete) return {p};
    }
    result.status = Parse::Complete;
    result.size = i;
    return result;
}

bool mayStartMessage(std::string_view text) {
    for (const std::string_view keyword : {kAnswerKeyword, kNameListRequest}) {
        // The second test accepts a split keyword such as "Gua", and empty text too.
        if (text.starts_with(keyword) || keyword.starts_with(text)) return true;
    }
    return false;
}

}  // namespace companys::protocol
