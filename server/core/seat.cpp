// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/seat.h"

#include <sys/socket.h>

#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace companys::server {

// Sends a connection's replies one at a time without blocking. queue and replaceWith set what
// waits; pump writes until the socket is full, a pause is due or nothing is left, and its result
// tells the caller what to wait for before calling again. The reply being written is held apart
// from the waiting ones, so replacing those cannot cut it short. The descriptor is not closed
// here.
Seat::Seat(std::uint64_t i, int f, int classSize, Clock clock)
    : id(i), fd(f), framer(classSize), budget(std::move(clock)) {}

// Defined here because the header only declares QTimer, and unique_ptr needs the whole type to
// delete it.
Seat::~Seat() = default;

std::size_t SeatOutput::queued() const {
    return (sending_ ? sending_->size() - sent_ : 0) + waitingBytes_;
}

bool SeatOutput::queue(SharedBytes bytes, bool classList, std::size_t cap) {
    // True even at the cap, as nothing is added. A list already being sent does not count.
    if (classList && listWaiting_) return true;
    if (queued() + bytes->size() > cap) return false;
    // Size first: the move below empties bytes.
    waitingBytes_ += bytes->size();
    waiting_.push_back({std::move(bytes), classList});
    listWaiting_ = listWaiting_ || classList;
    return true;
}

void SeatOutput::replaceWith(SharedBytes bytes) {
    waiting_.clear();
    listWaiting_ = false;
    waitingBytes_ = bytes->size();
    waiting_.push_back({std::move(bytes), false});
}

SeatOutput::Next SeatOutput::pump(int fd, qint64 nowMs) {
    for (;;) {
        if (sending_) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE
            // that would end the process.
            const ssize_t n = ::send(fd, sending_->data() + sent_, sending_->size() - sent_,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Next::Writable;
                error_ = errno;
                return Next::Lost;
            }
            sent_ += static_cast<std::size_t>(n);
            if (sent_ < sending_->size()) continue;
            sending_.reset();
            sent_ = 0;
            lastSendMs_ = nowMs;
        }
        if (waiting_.empty()) return Next::Idle;
        const qint64 since = nowMs - lastSendMs_;
        // The first reply goes at once (-1). If the last one ended at 1000 ms and it is now 1150,
        // 50 ms remain.
        if (lastSendMs_ >= 0 && since < kReplyGapMs) {
            gapMs_ = kReplyGapMs - since;
            return Next::Gap;
        }
        Reply next = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        waitingBytes_ -= next.bytes->size();
        if (next.classList) listWaiting_ = false;
        sending_ = std::move(next.bytes);
        // Waiting replies are few (a list and some messages): keep no spare capacity.
        if (waiting_.empty()) waiting_.shrink_to_fit();
    }
}

}  // namespace companys::server
