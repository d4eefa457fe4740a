// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/framer.h"

#include <algorithm>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"

namespace companys::server {
namespace {

using protocol::kAnswerKeyword;
using protocol::kNameListRequest;
using protocol::mayStartMessage;
using protocol::Parse;

// Caps the preview of a Malformed event, also when several drops are merged into it; the event's
// size still counts every dropped byte.
constexpr std::size_t kPreviewBytes = 40;

}  // namespace

Framer::Framer(int classSize) : classSize_(classSize) {}

// Returns the first index at or after from where a message may begin, or the buffer's size when
// there is none, so the caller then drops everything left. The first-character test spares most
// positions the full check.
std::size_t Framer::resyncPoint(std::size_t from) const {
    const std::string_view all = buffer_;
    for (std::size_t k = from; k < all.size(); ++k) {
        const char c = all[k];
        if ((c == kAnswerKeyword.front() || c == kNameListRequest.front()) &&
            mayStartMessage(all.substr(k))) {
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
        // Tops the preview up to the cap: with 30 bytes held and 20 more dropped, 10 are added and
        // size becomes 50.
        if (last.preview.size() < kPreviewBytes) {
            last.preview +=
                buffer_.substr(from, std::min(to - from, kPreviewBytes - last.preview.size()));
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
    // Stream offset of buffer_[0], fixed for the whole loop because nothing is erased until it
    // ends. With 100 bytes received and 10 buffered it is 90, so a message ending at pos 6 sets
    // lastValidEnd_ to 96.
    const std::uint64_t bufferStart = received_ - buffer_.size();
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        const std::string_view rest = std::string_view(buffer_).substr(pos);
        if (rest.starts_with(kNameListRequest)) {
            out.push_back({FrameEvent::Kind::NameListRequest, {}, kNameListRequest.size(), {}});
            pos += kNameListRequest.size();
            lastValidEnd_ = bufferStart + pos;
            continue;
        }
        if (rest.starts_with(kAnswerKeyword)) {
            const protocol::ParsedAnswer parsed = protocol::parseAnswer(rest);
            if (parsed.status == Parse::Incomplete) break;
            if (parsed.status == Parse::Invalid) {
                // Skip the keyword itself so the search finds the next one.
                const std::size_t next = resyncPoint(pos + 1);
                drop(pos, next, out);
                pos = next;
                continue;
            }
            const Answer& a = parsed.answer;
            const bool fits =
                a.own <= classSize_ && questions::isBox(a.box) && a.choice <= classSize_;
            out.push_back({fits ? FrameEvent::Kind::Answer : FrameEvent::Kind::OutOfRange,
                           a,
                           parsed.size,
                           {}});
            pos += parsed.size;
            // An out-of-range answer is consumed but leaves lastValidEnd_ alone, so
            // bytesSinceValid() goes on growing across it.
            if (fits) lastValidEnd_ = bufferStart + pos;
            continue;
        }
        if (mayStartMessage(rest)) break;  // an unfinished keyword at the end
        // The check above has just ruled out pos itself, so next lies beyond it and the loop moves
        // on.
        const std::size_t next = resyncPoint(pos);
        drop(pos, next, out);
        pos = next;
    }
    // What stays is the start of an unfinished message, which the next feed() completes.
    buffer_.erase(0, pos);
    return out;
}

}  // namespace companys::server
