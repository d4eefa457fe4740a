// SPDX-License-Identifier: GPL-3.0-or-later
// The server's framer on arbitrary streams: fed whole, byte by byte and split in two at a
// point the input chooses, it must find the same messages as a plain reference reader,
// account for every byte, and hold back only what may still become a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "server/core/framer.h"

namespace {

using companys::server::FrameEvent;
using companys::server::Framer;
namespace protocol = companys::protocol;

constexpr int kClassSize = 25;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Message {
    FrameEvent::Kind kind;
    protocol::Answer answer;
    bool operator==(const Message&) const = default;
};

const std::regex& answerPattern() {
    static const std::regex pattern(
        "^Guarda#(0|[1-9][0-9]{0,8})#(0|[1-9][0-9]{0,8})#(0|[1-9][0-9]{0,8})##");
    return pattern;
}

bool isWholeAnswer(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, answerPattern()) &&
           m.length(0) == static_cast<long>(text.size());
}

// Whether the end of the stream may still grow into a message.
bool mayComplete(std::string_view rest) {
    if (std::string_view(protocol::kNameListRequest).starts_with(rest)) return true;
    if (std::string_view(protocol::kAnswerKeyword).starts_with(rest)) return true;
    if (!rest.starts_with(protocol::kAnswerKeyword)) return false;
    for (const char* tail : {"#", "##", "0##", "#0##", "0#0##", "#0#0##", "0#0#0##", "#0#0#0##"}) {
        if (isWholeAnswer(std::string(rest) + tail)) return true;
    }
    return false;
}

// Tries every position in turn: a message where one starts, otherwise one byte of junk.
std::vector<Message> reference(std::string_view data, std::size_t* held) {
    std::vector<Message> out;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::string_view rest = data.substr(i);
        if (rest.starts_with(protocol::kNameListRequest)) {
            out.push_back({FrameEvent::Kind::NameListRequest, {}});
            i += protocol::kNameListRequest.size();
            continue;
        }
        std::cmatch m;
        if (std::regex_search(rest.data(), rest.data() + rest.size(), m, answerPattern())) {
            const protocol::Answer a{std::stoi(m.str(1)), std::stoi(m.str(2)), std::stoi(m.str(3))};
            const bool fits =
                a.own <= kClassSize && companys::questions::isBox(a.box) && a.choice <= kClassSize;
            out.push_back({fits ? FrameEvent::Kind::Answer : FrameEvent::Kind::OutOfRange, a});
            i += static_cast<std::size_t>(m.length(0));
            continue;
        }
        if (mayComplete(rest)) break;
        ++i;
    }
    *held = data.size() - i;
    return out;
}

// Feeds the pieces in order; returns the messages, checking that every byte is either in
// an event or still held back.
std::vector<Message> feed(const std::vector<std::string_view>& pieces, std::size_t total) {
    Framer framer(kClassSize);
    std::vector<Message> out;
    std::size_t consumed = 0;
    for (const std::string_view piece : pieces) {
        for (const FrameEvent& e : framer.feed(piece)) {
            consumed += e.size;
            require(e.size > 0);
            if (e.kind == FrameEvent::Kind::Malformed) {
                require(!e.preview.empty() && e.preview.size() <= e.size);
                continue;
            }
            out.push_back({e.kind, e.answer});
        }
    }
    require(consumed + framer.pending() == total);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 4096) return 0;  // the reference reader is quadratic
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    std::size_t held = 0;
    const std::vector<Message> expected = reference(data, &held);

    require(feed({data}, size) == expected);

    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < size; ++i) single.push_back(data.substr(i, 1));
    require(feed(single, size) == expected);

    const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
    require(feed({data.substr(0, split), data.substr(split)}, size) == expected);

    Framer whole(kClassSize);
    whole.feed(data);
    require(whole.pending() == held);
    return 0;
}
