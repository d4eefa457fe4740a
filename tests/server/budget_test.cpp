// SPDX-License-Identifier: GPL-3.0-or-later
// The answer budget on a clock the test moves: what is written at once, what waits (the
// latest of each box, with the time it arrived), and when it goes.
#include "server/core/budget.h"

#include <gtest/gtest.h>

using namespace companys::server;
using companys::protocol::Answer;

namespace {

class Budget : public testing::Test {
protected:
    TimedAnswer at(int own, int box, int choice) { return {Answer{own, box, choice}, utc++}; }
    std::vector<TimedAnswer> due(bool all = false, TokenBucket* address = nullptr,
                                 bool slow = false) {
        return budget.due(
            address, [slow](int) { return slow; }, all);
    }

    qint64 now = 1000;
    qint64 utc = 1'700'000'000'000;
    AnswerBudget budget{[this] { return now; }};
};

TEST_F(Budget, BurstGoesAtOnceThenOnePerTwentiethOfASecond) {
    for (int i = 0; i < AnswerBudget::kBurst; ++i)
        EXPECT_TRUE(budget.arrive(at(1, i % 36 + 1, 2), nullptr, false)) << i;
    EXPECT_FALSE(budget.arrive(at(1, 5, 3), nullptr, false));
    EXPECT_TRUE(budget.holding());
    EXPECT_TRUE(due().empty());
    now += 1000 / AnswerBudget::kPerSecond;
    const auto out = due();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].answer, (Answer{1, 5, 3}));
    EXPECT_FALSE(budget.holding());
}

TEST_F(Budget, WaitingKeepsTheLatestOfEachBoxWithItsArrivalTime) {
    for (int i = 0; i < AnswerBudget::kBurst; ++i) budget.arrive(at(1, 1, 1), nullptr, false);
    const TimedAnswer first = at(1, 7, 1);
    const TimedAnswer other = at(1, 8, 4);
    const TimedAnswer last = at(1, 7, 3);
    budget.arrive(first, nullptr, false);
    budget.arrive(other, nullptr, false);
    budget.arrive(last, nullptr, false);
    EXPECT_EQ(budget.replaced(), 1u);
    now += 5000;  // long after: the rows still say when the answers came
    const auto out = due();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].answer, last.answer);  // box 7 waited first, its latest answer goes
    EXPECT_EQ(out[0].receivedMs, last.receivedMs);
    EXPECT_EQ(out[1].answer, other.answer);
    EXPECT_EQ(out[1].receivedMs, other.receivedMs);
}

TEST_F(Budget, OnceAnswersWaitNewOnesWaitBehindThem) {
    for (int i = 0; i < AnswerBudget::kBurst; ++i) budget.arrive(at(1, 1, 1), nullptr, false);
    EXPECT_FALSE(budget.arrive(at(1, 2, 1), nullptr, false));
    now += 10'000;  // the bucket is full again, but box 2 waits: box 3 goes after it
    EXPECT_FALSE(budget.arrive(at(1, 3, 1), nullptr, false));
    const auto out = due();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].answer.box, 2);
    EXPECT_EQ(out[1].answer.box, 3);
}

TEST_F(Budget, AnAddressBudgetHoldsBackEverySeatOfIt) {
    TokenBucket address(2, 1, now);
    AnswerBudget neighbour{[this] { return now; }};
    EXPECT_TRUE(budget.arrive(at(1, 1, 1), &address, false));
    EXPECT_TRUE(neighbour.arrive(at(2, 1, 1), &address, false));
    EXPECT_FALSE(neighbour.arrive(at(2, 2, 1), &address, false));  // the address is spent
    EXPECT_FALSE(budget.arrive(at(1, 2, 1), &address, false));
    now += 1000;  // one more for the whole address
    EXPECT_EQ(neighbour.due(&address, {}, false).size(), 1u);
    EXPECT_TRUE(budget.due(&address, {}, false).empty());
    now += 1000;
    EXPECT_EQ(budget.due(&address, {}, false).size(), 1u);
}

TEST_F(Budget, PastTheRowCapEachBoxGoesOncePerTenSeconds) {
    EXPECT_TRUE(budget.arrive(at(1, 1, 1), nullptr, true));
    now += 1000;
    EXPECT_FALSE(budget.arrive(at(1, 1, 2), nullptr, true));  // box 1 again, too soon
    EXPECT_FALSE(budget.arrive(at(1, 2, 1), nullptr, true));  // waits behind it, in order
    auto out = due(false, nullptr, true);
    ASSERT_EQ(out.size(), 1u);  // box 2 may go; box 1 waits out its ten seconds
    EXPECT_EQ(out[0].answer.box, 2);
    budget.arrive(at(1, 1, 3), nullptr, true);
    EXPECT_EQ(budget.replaced(), 1u);
    now += AnswerBudget::kSlowBoxMs;
    out = due(false, nullptr, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].answer, (Answer{1, 1, 3}));  // the final choice
}

TEST_F(Budget, EverythingWaitingGoesWhenTheSeatLeaves) {
    for (int i = 0; i < AnswerBudget::kBurst; ++i) budget.arrive(at(1, 1, 1), nullptr, false);
    for (int box = 1; box <= 36; ++box) budget.arrive(at(1, box, 2), nullptr, true);
    const auto out = due(true, nullptr, true);
    EXPECT_EQ(out.size(), 36u);
    EXPECT_FALSE(budget.holding());
}

}  // namespace
