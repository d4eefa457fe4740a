// SPDX-License-Identifier: GPL-3.0-or-later
// Reply classification, message text and class-list parsing on arbitrary reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/protocol/protocol.h"

namespace {

using namespace companys::protocol;

void require(bool condition) {
    if (!condition) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
    // The ends may coincide, so an empty view just past the last byte still counts as within.
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The first byte alone decides the kind; an empty reply and one with another first byte are both
// Ignored.
void checkKind(std::string_view reply) {
    const ReplyKind kind = classify(reply);
    ReplyKind expected = ReplyKind::Ignored;
    if (!reply.empty() && reply[0] == 'M') expected = ReplyKind::Message;
    if (!reply.empty() && reply[0] == 'L') expected = ReplyKind::ClassList;
    if (!reply.empty() && reply[0] == 'D') expected = ReplyKind::Data;
    require(kind == expected);
}

void checkMessage(std::string_view reply) {
    const std::string_view text = messageText(reply);
    if (reply.empty()) {
        require(text.empty());
        return;
    }
    // The first byte is dropped whatever it is, as the kind is not checked here. For "Mhola", a
    // NUL and "x", the text is "hola" and rest[4] is the NUL.
    const std::string_view rest = reply.substr(1);
    require(text.find('\0') == std::string_view::npos);
    require(rest.substr(0, text.size()) == text);
    // Cut exactly at the first NUL, or the whole rest when there is none.
    require(text.size() == rest.size() || rest[text.size()] == '\0');
}

// Names lie between separators, so what stands before the first or after the last is no name.
// Three separators give two names, two side by side give one empty name, and a single one gives
// none.
void checkNames(std::string_view reply) {
    const auto names = classListNames(reply);
    const size_t first = reply.find(kSeparator);
    if (first == std::string_view::npos) {
        require(names.empty());
        return;
    }
    const size_t last = reply.rfind(kSeparator);
    size_t separators = 0;
    for (char c : reply) separators += c == kSeparator;
    require(names.size() == separators - 1);

    std::string joined;
    // Each name must start one byte after the separator that closes the name before it, which also
    // fixes where an empty name points.
    size_t offset = first + 1;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        require(name.find(kSeparator) == std::string_view::npos);
        // Views into the read, in order of arrival.
        require(within(name, reply));
        require(static_cast<size_t>(name.data() - reply.data()) == offset);
        offset += name.size() + 1;
        if (i > 0) joined += kSeparator;
        joined += name;
    }
    // With a single separator, last - first - 1 would wrap round to the largest size_t and substr
    // would take all that follows, so that case is set apart.
    const std::string_view middle =
        last == first ? std::string_view{} : reply.substr(first + 1, last - first - 1);
    require(joined == middle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    checkKind(reply);
    checkMessage(reply);
    checkNames(reply);
    return 0;
}
