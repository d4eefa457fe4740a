// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection: its descriptor, what it sent and what waits to go out to it.
//
// Output is a queue of replies, each a pointer into an immutable buffer shared by every
// seat that is sent it (the class-list reply is one buffer for the whole class), plus how
// far the one being written has gone: a seat holds no copy of a reply, whatever the class.
// Replies to one seat are kept kReplyGapMs apart, since the pupils' program takes each
// read as one reply.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/budget.h"
#include "server/core/framer.h"

class QTimer;

namespace companys::server {

using SharedBytes = std::shared_ptr<const std::string>;

class SeatOutput {
public:
    static constexpr qint64 kReplyGapMs = 200;

    // What pump() left to do.
    enum class Next {
        Idle,      // everything went out
        Writable,  // wait for the socket to take more
        Gap,       // wait gapMs() before the next reply
        Lost,      // the connection failed: error()
    };

    // Queues a reply; a class list while one waits its turn is answered by that one.
    // false (nothing queued) when it would take the waiting bytes past cap.
    bool queue(SharedBytes bytes, bool classList, std::size_t cap);
    // Drops what waits (the reply half written is finished) and queues bytes alone.
    void replaceWith(SharedBytes bytes);
    // Writes what the socket takes now.
    Next pump(int fd, qint64 nowMs);
    qint64 gapMs() const { return gapMs_; }
    int error() const { return error_; }

    std::size_t queued() const;
    bool idle() const { return !sending_ && waiting_.empty(); }

private:
    struct Reply {
        SharedBytes bytes;
        bool classList = false;
    };
    SharedBytes sending_;
    std::size_t sent_ = 0;
    std::vector<Reply> waiting_;  // oldest first
    std::size_t waitingBytes_ = 0;
    bool listWaiting_ = false;
    qint64 lastSendMs_ = -1;  // when the previous reply was wholly handed over
    qint64 gapMs_ = 0;
    int error_ = 0;
};

struct Seat {
    Seat(std::uint64_t i, int f, int classSize, Clock clock);
    ~Seat();
    std::uint64_t id;  // connection sequence: listings read in arrival order
    int fd;
    QString peer;     // address:port
    QString address;  // the address alone, the per-address budget's key
    Framer framer;
    AnswerBudget budget;
    SeatOutput output;
    // What the poller watches for it (server.cpp's want()).
    bool wantRead = true;
    bool wantWrite = false;
    std::unique_ptr<QTimer> pacer;
    int pupil = 0;             // the pupil number of its answers; 0 before the first
    int forgedAs = 0;          // another pupil it answered as, already logged
    std::uint64_t forged = 0;  // answers refused as another pupil's
    int answers = 0;
    bool inputClosed = false;  // the seat closed its end; what is queued still goes out
    bool doomed = false;       // being let go; no handler touches it any more
    qint64 replacedLoggedMs = -1;
    // Lines about what it sent that is no answer (junk, numbers out of range): the first
    // few each, then counted and said once a minute and on leaving.
    int junkLines = 0;
    std::uint64_t junkUnsaid = 0;
    qint64 junkSaidMs = -1;
};

}  // namespace companys::server
