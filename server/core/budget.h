// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How fast answers go into the file. A seat may send kBurst answers at once and then
// kPerSecond; every seat from one address shares that address's budget too (a lab behind
// one NAT address is well inside it); a pupil past kPupilRowCap rows has each box written at
// most once per kSlowBoxMs. Beyond any of these nothing a pupil meant is lost: the latest
// answer of each box waits, with the time it arrived, and is written as the budget allows
// and whenever the seat leaves or the session ends. A plain class on an injected clock, so
// that it is tested without sockets or waiting.
#include <QtGlobal>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"

namespace companys::server {

// Milliseconds on a monotonic clock.
using Clock = std::function<qint64()>;

class TokenBucket {
public:
    TokenBucket(double burst, double perSecond, qint64 nowMs)
        : burst_(burst), perSecond_(perSecond), tokens_(burst), atMs_(nowMs) {}
    bool has(qint64 nowMs);
    void take() { tokens_ -= 1; }

private:
    double burst_;
    double perSecond_;
    double tokens_;
    qint64 atMs_;
};

struct TimedAnswer {
    protocol::Answer answer;
    qint64 receivedMs = 0;  // when it arrived, ms since the epoch (UTC): the row's time
};

class AnswerBudget {
public:
    static constexpr int kBurst = 100;
    static constexpr int kPerSecond = 20;
    // One address: seats and answers.
    static constexpr int kAddressSeats = 64;
    static constexpr int kAddressBurst = 1000;
    static constexpr int kAddressPerSecond = 200;
    // One pupil: rows in the file before each box is written only now and then.
    static constexpr std::uint64_t kPupilRowCap = 300;
    static constexpr qint64 kSlowBoxMs = 10 * 1000;

    explicit AnswerBudget(Clock clock);
    ~AnswerBudget();
    AnswerBudget(const AnswerBudget&) = delete;
    AnswerBudget& operator=(const AnswerBudget&) = delete;

    // An answer arrived. true: write it now (its tokens are taken). false: it waits, in
    // place of an earlier answer to the same box if one waited (counted in replaced()).
    // address may be null; slow: its pupil is past the row cap.
    bool arrive(const TimedAnswer& answer, TokenBucket* address, bool slow);
    // The waiting answers that may go now, oldest first; every one when all. slowOf says
    // whether a pupil is past the row cap.
    std::vector<TimedAnswer> due(TokenBucket* address, const std::function<bool(int)>& slowOf,
                                 bool all);
    bool holding() const;
    std::uint64_t replaced() const { return replaced_; }
    void clearReplaced() { replaced_ = 0; }

private:
    struct Waiting;
    bool mayWrite(int box, TokenBucket* address, bool slow);
    void wrote(int box);

    Clock clock_;
    TokenBucket own_;
    // Made on the first answer that waits: most seats never need it.
    std::unique_ptr<Waiting> waiting_;
    std::uint64_t replaced_ = 0;
};

}  // namespace companys::server
