// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/budget.h"

#include <algorithm>
#include <limits>

namespace companys::server {

bool TokenBucket::has(qint64 nowMs) {
    tokens_ = std::min(burst_, tokens_ + static_cast<double>(nowMs - atMs_) * perSecond_ / 1000.0);
    atMs_ = nowMs;
    return tokens_ >= 1;
}

struct AnswerBudget::Waiting {
    std::array<TimedAnswer, questions::kBoxCount> held{};
    std::bitset<questions::kBoxCount> isHeld;
    std::vector<std::uint8_t> order;  // box indices, oldest first
    // When each box was last written, for a pupil past the row cap.
    std::array<qint64, questions::kBoxCount> writtenMs{};
};

AnswerBudget::AnswerBudget(Clock clock)
    : clock_(std::move(clock)), own_(kBurst, kPerSecond, clock_()) {}

AnswerBudget::~AnswerBudget() = default;

bool AnswerBudget::holding() const { return waiting_ && !waiting_->order.empty(); }

bool AnswerBudget::mayWrite(int box, TokenBucket* address, bool slow) {
    const qint64 now = clock_();
    if (slow && waiting_ && waiting_->writtenMs[static_cast<std::size_t>(box)] != 0 &&
        now - waiting_->writtenMs[static_cast<std::size_t>(box)] < kSlowBoxMs)
        return false;
    if (!own_.has(now) || (address && !address->has(now))) return false;
    own_.take();
    if (address) address->take();
    return true;
}

void AnswerBudget::wrote(int box) {
    if (!waiting_) waiting_ = std::make_unique<Waiting>();
    waiting_->writtenMs[static_cast<std::size_t>(box)] = std::max<qint64>(clock_(), 1);
}

bool AnswerBudget::arrive(const TimedAnswer& a, TokenBucket* address, bool slow) {
    const int box = a.answer.box - 1;
    // Once answers wait, every later one waits behind them, so no older answer is ever
    // written after a newer one of the same box.
    if (!holding() && mayWrite(box, address, slow)) {
        if (slow) wrote(box);
        return true;
    }
    if (!waiting_) waiting_ = std::make_unique<Waiting>();
    Waiting& w = *waiting_;
    const auto i = static_cast<std::size_t>(box);
    w.held[i] = a;
    if (w.isHeld[i]) {
        ++replaced_;
        return false;
    }
    w.isHeld.set(i);
    w.order.push_back(static_cast<std::uint8_t>(box));
    return false;
}

std::vector<TimedAnswer> AnswerBudget::due(TokenBucket* address,
                                           const std::function<bool(int)>& slowOf, bool all) {
    std::vector<TimedAnswer> out;
    if (!holding()) return out;
    Waiting& w = *waiting_;
    std::vector<std::uint8_t> left;
    for (std::size_t k = 0; k < w.order.size(); ++k) {
        const std::uint8_t box = w.order[k];
        const TimedAnswer& a = w.held[box];
        const bool slow = slowOf && slowOf(a.answer.own);
        if (!all && !mayWrite(box, address, slow)) {
            // Out of tokens: the rest waits, in order. A box only waiting out its slow
            // interval lets the ones behind it go.
            if (!slow || !own_.has(clock_())) {
                left.insert(left.end(), w.order.begin() + static_cast<std::ptrdiff_t>(k),
                            w.order.end());
                break;
            }
            left.push_back(box);
            continue;
        }
        if (slow) wrote(box);
        out.push_back(a);
        w.isHeld.reset(box);
    }
    w.order = std::move(left);
    return out;
}

}  // namespace companys::server
