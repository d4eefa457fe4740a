// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cuts one connection's byte stream into protocol messages (the grammar is link/protocol.h).
//
// Bytes are buffered until a message is complete. Anything that is not a message is
// dropped up to the next place a keyword could start, so one bad write costs only itself
// and the stream picks up again at the next message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/protocol.h"

namespace companys::server {

using protocol::Answer;

struct FrameEvent {
    enum class Kind {
        NameListRequest,
        Answer,
        Malformed,   // bytes that are no message
        OutOfRange,  // a well-formed answer whose numbers do not fit the class
    };
    Kind kind;
    Answer answer{};       // Answer and OutOfRange
    std::size_t size = 0;  // bytes the event consumed
    std::string preview;   // Malformed: the first few dropped bytes, for the log
};

class Framer {
public:
    // classSize is the number of names in the class list; it bounds own and choice.
    explicit Framer(int classSize);

    // Takes the next bytes of the stream and returns the events they complete, in order.
    std::vector<FrameEvent> feed(std::string_view bytes);

    // Bytes received since the end of the last valid message (or since the start).
    std::uint64_t bytesSinceValid() const { return received_ - lastValidEnd_; }

    // Bytes held back because they may still become a message.
    std::size_t pending() const { return buffer_.size(); }

private:
    void drop(std::size_t from, std::size_t to, std::vector<FrameEvent>& out);
    std::size_t resyncPoint(std::size_t from) const;

    int classSize_;
    std::string buffer_;
    std::uint64_t received_ = 0;      // stream offset of buffer_.end()
    std::uint64_t lastValidEnd_ = 0;  // stream offset just after the last valid message
};

}  // namespace companys::server
