#pragma once
// Cuts one connection's byte stream into protocol messages.
//
// The client never frames its writes, and TCP may split or join them, so bytes are
// buffered until a message is complete. Anything that is not a message is dropped up to
// the next place a keyword ("Guarda" or the name-list request) could start, so one bad
// write costs only itself and the stream picks up again at the next message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace companys::server {

inline constexpr int kBoxCount = 36;
inline constexpr int kQuestionCount = 12;

inline constexpr int questionOfBox(int box) { return (box - 1) / 3 + 1; }

struct Answer {
    int own = 0;     // 1-based pupil number, 0 when the seat picked no name
    int box = 0;     // 1..36
    int choice = 0;  // 1-based classmate number, 0 for typed text
    friend bool operator==(const Answer&, const Answer&) = default;
};

struct FrameEvent {
    enum class Kind {
        NameListRequest,
        Answer,
        Malformed,   // bytes that are no message
        OutOfRange,  // a well-formed answer whose numbers do not fit the class
    };
    Kind kind;
    Answer answer{};      // Answer and OutOfRange
    std::size_t size = 0; // bytes the event consumed
    std::string preview;  // Malformed: the first few dropped bytes, for the log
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
