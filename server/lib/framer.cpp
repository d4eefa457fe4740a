/*
 * Splits a growing byte buffer into events, leaving in it only bytes that may still become a
 * message. feed appends the new bytes and walks the buffer with pos: a complete message becomes an
 * event, an unfinished one stops the walk, and junk is skipped with resyncPoint and reported
 * through drop. The buffer is trimmed once, after the walk, so views and offsets into it hold
 * throughout. Offsets in the whole stream are kept beside it to tell how many bytes have passed
 * since the last valid message.
 */
#include "framer.h"

#include <algorithm>

#include "link/protocol.h"

namespace companys::server {
namespace {

using protocol::kAnswerKeyword;
using protocol::kNameListRequest;
using protocol::kSeparator;

constexpr std::size_t kPreviewBytes = 40;
// Class lists and box numbers are small; longer numbers are garbage, and the bound keeps
// the bytes held back for an unfinished answer to a few dozen.
constexpr std::size_t kMaxDigits = 9;

// Incomplete means more bytes could still finish the answer; Invalid means none could.
enum class Parse { Incomplete, Invalid, Complete };

// Only a Complete result carries a size and fields; the others leave them zero.
struct ParsedAnswer {
    Parse status;
    std::size_t size = 0;
    int fields[3] = {0, 0, 0};
};

// rest starts with "Guarda".
ParsedAnswer parseAnswer(std::string_view rest) {
    ParsedAnswer result{Parse::Incomplete};
    std::size_t i = kAnswerKeyword.size();
    auto expectSeparator = [&]() -> Parse {
        if (i >= rest.size()) return Parse::Incomplete;
        if (rest[i] != kSeparator) return Parse::Invalid;
        ++i;
        return Parse::Complete;
    };
    // The layout is the keyword, three times a separator and a number, then two separators. With
    // 3, 14 and 5 as the numbers that is 6 + 2 + 3 + 2 + 2 = 15 bytes.
    for (int& field : result.fields) {
        if (Parse p = expectSeparator(); p != Parse::Complete) return {p};
        if (i >= rest.size()) return {Parse::Incomplete};
        const char first = rest[i];
        if (first < '0' || first > '9') return {Parse::Invalid};
        std::size_t digits = 0;
        std::int64_t value = 0;
        // A number cut off by the end of the buffer is not taken as finished: the separator check
        // after it reports Incomplete, so a 1 and a later 4 still make 14.
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            // 0 alone passes, 05 fails at its second digit.
            if (digits == 1 && first == '0') return {Parse::Invalid};  // leading zero
            if (++digits > kMaxDigits) return {Parse::Invalid};
            value = value * 10 + (rest[i] - '0');
            ++i;
        }
        field = static_cast<int>(value);
    }
    for (int k = 0; k < 2; ++k) {
        if (Parse p = expectSeparator(); p != Parse::Complete) return {p};
    }
    result.status = Parse::Complete;
    result.size = i;
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// True when text is a keyword or could still grow into one.
bool keywordMayStart(std::string_view text) {
    for (std::string_view keyword : {kAnswerKeyword, kNameListRequest}) {
        if (startsWith(text, keyword) || startsWith(keyword, text)) return true;
    }
    return false;
}

}  // namespace

Framer::Framer(int classSize) : classSize_(classSize) {}

std::size_t Framer::resyncPoint(std::size_t from) const {
    const std::string_view all = buffer_;
    // A partial keyword at the very end counts too, so two junk bytes followed by "Gua" give 2 and
    // the "Gua" is kept.
    for (std::size_t k = from; k < all.size(); ++k) {
        const char c = all[k];
        if ((c == kAnswerKeyword.front() || c == kNameListRequest.front()) &&
            keywordMayStart(all.substr(k))) {
            return k;
        }
    }
    return all.size();
}

void Framer::drop(std::size_t from, std::size_t to, std::vector<FrameEvent>& out) {
    if (to <= from) return;
    // Consecutive drops in one feed are one stretch of junk to whoever reads the log.
    if (!out.empty() && out.back().kind == FrameEvent::Kind::Malformed) {
        FrameEvent& last = out.back();
        last.size += to - from;
        if (last.preview.size() < kPreviewBytes) {
            last.preview += buffer_.substr(from, std::min(to - from, kPreviewBytes - last.preview.size()));
        }
        return;
    }
    FrameEvent e{FrameEvent::Kind::Malformed, {}, 0, {}};
    e.size = to - from;
    e.preview = buffer_.substr(from, std::min(to - from, kPreviewBytes));
    out.push_back(std::move(e));
}

std::vector<FrameEvent> Framer::feed(std::string_view bytes) {
    std::vector<FrameEvent> out;
    buffer_.append(bytes);
    received_ += bytes.size();
    // With 100 bytes received and 15 in the buffer, the buffer starts at stream offset 85.
    const std::uint64_t bufferStart = received_ - buffer_.size();
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        const std::string_view rest = std::string_view(buffer_).substr(pos);
        if (startsWith(rest, kNameListRequest)) {
            out.push_back({FrameEvent::Kind::NameListRequest, {}, kNameListRequest.size(), {}});
            pos += kNameListRequest.size();
            lastValidEnd_ = bufferStart + pos;
            continue;
        }
        if (startsWith(rest, kAnswerKeyword)) {
            const ParsedAnswer parsed = parseAnswer(rest);
            if (parsed.status == Parse::Incomplete) break;
            if (parsed.status == Parse::Invalid) {
                // Skip the keyword itself so the search finds the next one.
                const std::size_t next = resyncPoint(pos + 1);
                drop(pos, next, out);
                pos = next;
                continue;
            }
            const Answer a{parsed.fields[0], parsed.fields[1], parsed.fields[2]};
            const bool fits = a.own <= classSize_ && a.box >= 1 && a.box <= kBoxCount &&
                              a.choice <= classSize_;
            out.push_back({fits ? FrameEvent::Kind::Answer : FrameEvent::Kind::OutOfRange, a,
                           parsed.size, {}});
            pos += parsed.size;
            // An answer out of range is consumed, yet its bytes keep counting in bytesSinceValid.
            if (fits) lastValidEnd_ = bufferStart + pos;
            continue;
        }
        if (keywordMayStart(rest)) break;  // an unfinished keyword at the end
        // No keyword can start at pos here, so the result lies beyond it and the loop moves on.
        const std::size_t next = resyncPoint(pos);
        drop(pos, next, out);
        pos = next;
    }
    buffer_.erase(0, pos);
    return out;
}

}  // namespace companys::server
