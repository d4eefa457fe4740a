// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis on classes small enough to check on paper; the figures in the comments are
// worked out by hand with the formulas the report's method section prints.
#include "report/analysis/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "class_builder.h"

namespace companys::analysis {
namespace {

using test::classOf;
using test::classReceiving;
using S = Status;

constexpr double kTolerance = 1e-6;

struct StatusCase {
    const char* name;
    std::vector<int> lm, ll;
    std::vector<Status> coieDodge, newcombBukowski;
};

class StatusRules : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusRules, ClassifyEveryPupilAsWorkedOut) {
    const StatusCase& c = GetParam();
    const Analysis a = analyse(classReceiving(c.lm, c.ll));
    ASSERT_EQ(a.n, static_cast<int>(c.lm.size()));
    for (int i = 0; i < a.n; ++i) {
        const Pupil& p = a.pupils[static_cast<std::size_t>(i)];
        ASSERT_EQ(p.lm(), c.lm[static_cast<std::size_t>(i)]) << "pupil " << i + 1;
        ASSERT_EQ(p.ll(), c.ll[static_cast<std::size_t>(i)]) << "pupil " << i + 1;
        EXPECT_EQ(statusKey(p.statusCd),
                  std::string(statusKey(c.coieDodge[static_cast<std::size_t>(i)])))
            << "pupil " << i + 1;
        EXPECT_EQ(statusKey(p.statusNb),
                  std::string(statusKey(c.newcombBukowski[static_cast<std::size_t>(i)])))
            << "pupil " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, StatusRules,
    testing::Values(
        // zLM = (1, -1, 0), zLL = (-1, 1, 0); SP = (2, -2, 0), s = 2, so zSP = (1, -1, 0): exactly
        // at the threshold is not beyond it. SI is 0 for all (SD 0): nobody is classified by it.
        // N&B: p = 1/2, P(X >= 2) = 1/4 for X ~ B(2, 1/2): nothing significant.
        StatusCase{"ZspExactlyOneIsNeitherPopularNorRejected",
                   {2, 0, 1},
                   {0, 2, 1},
                   {S::Unclassified, S::Unclassified, S::Average},
                   {S::Average, S::Average, S::Average}},
        // zLL = (2.04, -0.41 x5), zLM = (-0.63, 0.88, 1.63, -0.63 x3); zSP(1) = -1.65, zSP(3)
        // = 1.26. N&B: p = 1/6; P(X >= 5) = (1/6)^5 for pupil 1, P(X >= 3) = 276/7776 = 0.035 for
        // pupil 3.
        StatusCase{"RejectedAndPopular",
                   {0, 2, 3, 0, 0, 0},
                   {5, 0, 0, 0, 0, 0},
                   {S::Rejected, S::Unclassified, S::Popular, S::Average, S::Average, S::Average},
                   {S::Rejected, S::Average, S::Popular, S::Average, S::Average, S::Average}},
        // Pupil 3: zLM = -1.06, zLL = -0.71, zSI = -1.33 but zSP = -0.23: neglected comes before
        // average. Pupil 5: zSI = 1.23, zSP = 0.14: controversial before average.
        StatusCase{"NeglectedAndControversialComeBeforeAverage",
                   {0, 2, 0, 3, 3},
                   {3, 3, 1, 0, 3},
                   {S::Rejected, S::Average, S::Neglected, S::Popular, S::Controversial},
                   {S::Average, S::Average, S::Average, S::Average, S::Average}},
        // SP is 0 for everybody (SD 0): nobody is average by it. Pupil 10 has zSI = -2.85.
        // N&B: Y ~ B(18, 1/3), P(Y <= 0) = (2/3)^18 = 0.0007: impact significantly low.
        StatusCase{
            "NobodyChoosesOrRejectsOne",
            {3, 3, 3, 3, 3, 3, 3, 3, 3, 0},
            {3, 3, 3, 3, 3, 3, 3, 3, 3, 0},
            {S::Unclassified, S::Unclassified, S::Unclassified, S::Unclassified, S::Unclassified,
             S::Unclassified, S::Unclassified, S::Unclassified, S::Unclassified, S::Neglected},
            {S::Average, S::Average, S::Average, S::Average, S::Average, S::Average, S::Average,
             S::Average, S::Average, S::Neglected}},
        // Everybody names pupil 1: zLM = (1.41, 0, -0.71, -0.71); LL has SD 0, so only the
        // average rule, which reads zSP = zLM, can classify. N&B: P(X >= 3) = 1/27 is high, but
        // LL = 0 is not below the mean of 0, so not popular.
        StatusCase{"EverybodyNamesTheSamePupil",
                   {3, 1, 0, 0},
                   {0, 0, 0, 0},
                   {S::Unclassified, S::Average, S::Unclassified, S::Unclassified},
                   {S::Average, S::Average, S::Average, S::Average}},
        // Liking is the same for all (SD 0): zLM = 0 for every pupil, so no rule reading zLM fires.
        StatusCase{"FlatLikingClassifiesNobodyByIt",
                   {1, 1, 1},
                   {1, 0, 0},
                   {S::Unclassified, S::Unclassified, S::Unclassified},
                   {S::Average, S::Average, S::Average}}),
    [](const auto& row) { return std::string(row.param.name); });

// LM = (1,1,4,1,0,3,1,6,0,5,6,2), LL = (5,2,0,3,1,1,1,6,0,4,6,1): both sum to 30, mean 2.5,
// and both have squared deviations summing to 55, so s = sqrt(55 / 11) = sqrt(5) for each.
// SP = zLM - zLL = (dLM - dLL) / sqrt(5) with dLM - dLL = (-4,-1,4,-2,-1,2,0,0,0,1,0,1):
// mean 0, squares 44, s = sqrt(44 / 11) / sqrt(5) = 2 / sqrt(5), so zSP = (dLM - dLL) / 2 =
// (-2,-0.5,2,-1,-0.5,1,0,0,0,0.5,0,0.5). Pupils 2 and 12 sit exactly on the average band's
// edge (|zSP| < 0.5 is average) and beyond no other rule: unclassified, not average.
TEST(StandardScores, ZspExactlyAtTheAverageBandIsNotAverage) {
    const Analysis a = analyse(
        classReceiving({1, 1, 4, 1, 0, 3, 1, 6, 0, 5, 6, 2}, {5, 2, 0, 3, 1, 1, 1, 6, 0, 4, 6, 1}));
    ASSERT_EQ(a.n, 12);
    for (int pupil : {2, 5}) EXPECT_EQ(*a.pupils[pupil - 1].zSp, -0.5) << "pupil " << pupil;
    for (int pupil : {10, 12}) EXPECT_EQ(*a.pupils[pupil - 1].zSp, 0.5) << "pupil " << pupil;
    EXPECT_EQ(*a.pupils[6].zSp, 0.0);
    EXPECT_STREQ(statusKey(a.pupils[1].statusCd), statusKey(S::Unclassified));
    EXPECT_STREQ(statusKey(a.pupils[11].statusCd), statusKey(S::Unclassified));
    EXPECT_STREQ(statusKey(a.pupils[6].statusCd), statusKey(S::Average));  // zSP = 0
}

TEST(StandardScores, UseTheSampleDeviationAndAreZeroWhenItIsZero) {
    const Analysis a = analyse(classReceiving({2, 0, 1}, {0, 0, 0}));
    EXPECT_DOUBLE_EQ(*a.pupils[0].zLm, 1.0);  // mean 1, s = sqrt(2 / (3 - 1)) = 1
    EXPECT_DOUBLE_EQ(*a.pupils[1].zLm, -1.0);
    for (const Pupil& p : a.pupils) EXPECT_EQ(*p.zLl, 0.0);
}

TEST(StandardScores, AreUndefinedForOnePupil) {
    const Analysis a = analyse(classOf(1, {{3, 1, 1}}));
    const Pupil& p = a.pupils[0];
    EXPECT_FALSE(p.zLm || p.zLl || p.zSp || p.zSi || p.pLmHigh);
    EXPECT_EQ(p.statusCd, S::Unclassified);
    EXPECT_EQ(p.statusNb, S::Unclassified);
    EXPECT_FALSE(a.cohesion);
    EXPECT_FALSE(a.reciprocity[0]);
    EXPECT_TRUE(p.selfNamed[2]);
    EXPECT_TRUE(p.respondent);
}

TEST(StandardScores, TwoPupils) {
    // One choice: LM = (0, 1), zLM = -+0.71; LL all 0. SP = zLM is standardised to -+0.71.
    const Analysis a = analyse(classOf(2, {{1, 1, 2}}));
    EXPECT_NEAR(*a.pupils[1].zLm, std::sqrt(0.5), kTolerance);
    EXPECT_NEAR(*a.pupils[0].zSp, -std::sqrt(0.5), kTolerance);
    EXPECT_EQ(a.pupils[0].statusCd, S::Unclassified);
    // p = (1/2) / 1; P(X >= 1) = 1/2 for X ~ B(1, 1/2).
    EXPECT_DOUBLE_EQ(*a.pupils[1].pLmHigh, 0.5);
    EXPECT_EQ(a.pupils[1].statusNb, S::Average);
    EXPECT_DOUBLE_EQ(*a.cohesion, 0.0);
    EXPECT_DOUBLE_EQ(*a.reciprocity[0], 0.0);
}

TEST(Binomial, TailsAreExact) {
    EXPECT_NEAR(binomialUpperTail(3, 1.0 / 3, 3), 1.0 / 27, 1e-15);
    EXPECT_NEAR(binomialLowerTail(4, 0.5, 2), 11.0 / 16, 1e-15);
    EXPECT_DOUBLE_EQ(binomialUpperTail(5, 0.2, 0), 1.0);
    EXPECT_DOUBLE_EQ(binomialUpperTail(5, 0.0, 1), 0.0);
    EXPECT_DOUBLE_EQ(binomialLowerTail(5, 1.0, 4), 0.0);
    // Far in the tail, where a normal approximation is off by orders of magnitude: the sum of
    // C(999, j) (3/999)^j (996/999)^(999-j) for j >= 10, in exact rational arithmetic.
    EXPECT_NEAR(binomialUpperTail(999, 3.0 / 999, 10) / 0.0010783054296591946, 1.0, 1e-9);
}

TEST(Nominations, CountOnlyTheLatestDistinctPeerChoices) {
    Nominations in =
        classOf(3, {{1, 1, 2}, {1, 1, 2}, {1, 1, 0}});  // the same pupil twice, then text
    in.answer(2, 1, 3);
    in.answer(2, 1, 1);  // changed: only the latest counts
    const Analysis a = analyse(in);
    EXPECT_EQ(a.pupils[1].lm(), 1);
    EXPECT_EQ(a.pupils[2].lm(), 0);
    EXPECT_EQ(a.pupils[0].lm(), 1);
    EXPECT_EQ(a.nominationCount[0], 2);
    EXPECT_EQ(a.respondents, 2);
    EXPECT_FALSE(a.pupils[2].respondent);
}

TEST(Behaviour, SelfNominationsAreSelfPerceptionAndAbsenteesAreRatedByAllWhoAnswered) {
    // Question 5: 1 names themself and 4; 2 names 4; 3 names 1. Pupil 4 is absent.
    // Respondents 1, 2, 3. Peer scores: 1 -> 1/2, 2 -> 0/2, 3 -> 0/2, 4 -> 2/3.
    // Mean 0.2917, s = 0.3436; z(4) = (0.6667 - 0.2917) / 0.3436 = 1.0914.
    const Analysis a = analyse(classOf(4, {{5, 1, 1}, {5, 1, 4}, {5, 2, 4}, {5, 3, 1}}));
    EXPECT_EQ(a.respondents, 3);
    EXPECT_TRUE(a.pupils[0].selfNamed[4]);
    EXPECT_EQ(a.pupils[0].received[4], 1);
    EXPECT_DOUBLE_EQ(*a.pupils[0].peerScore[4], 0.5);
    EXPECT_DOUBLE_EQ(*a.pupils[3].peerScore[4], 2.0 / 3);
    EXPECT_NEAR(*a.pupils[3].scale[static_cast<int>(Scale::PhysicalAggression)], 1.0914, 1e-4);
    EXPECT_NEAR(*a.pupils[0].scale[static_cast<int>(Scale::PhysicalAggression)], 0.6063, 1e-4);
    // Relational aggression is the mean of questions 3 and 6, nobody named there: all z 0.
    EXPECT_DOUBLE_EQ(*a.pupils[3].scale[static_cast<int>(Scale::RelationalAggression)], 0.0);
}

TEST(Behaviour, NobodyAnsweringLeavesPeerScoresUndefined) {
    const Analysis a = analyse(Nominations::empty({"A", "B", "C"}));
    EXPECT_EQ(a.respondents, 0);
    for (const Pupil& p : a.pupils) {
        EXPECT_FALSE(p.peerScore[4]);
        EXPECT_FALSE(p.scale[0]);
        EXPECT_EQ(*p.zLm, 0.0);
        EXPECT_EQ(p.statusCd, S::Unclassified);
        EXPECT_EQ(p.statusNb, S::Average);  // P(Y <= 0) = 1 when nobody names anybody
        EXPECT_TRUE(p.isolated);
    }
}

TEST(Ties, MutualPairsReciprocityCohesionAndSubgroups) {
    // Friends: 1<->2, 3<->4, 1->3; 5 named by nobody. Rejection: 1<->3.
    const Analysis a = analyse(classOf(5, {{12, 1, 2},
                                           {12, 2, 1},
                                           {12, 3, 4},
                                           {12, 4, 3},
                                           {12, 1, 3},
                                           {2, 1, 3},
                                           {2, 3, 1},
                                           {1, 5, 1}}));
    EXPECT_EQ(a.mutualPairs[11], 2);
    EXPECT_EQ(a.mutualPairs[1], 1);
    EXPECT_DOUBLE_EQ(*a.reciprocity[11], 4.0 / 5);  // four of five nominations returned
    EXPECT_DOUBLE_EQ(*a.reciprocity[1], 1.0);
    EXPECT_DOUBLE_EQ(*a.cohesion, 2.0 / 10);  // 2 pairs of 5 * 4 / 2
    EXPECT_EQ(a.pupils[0].mutualFriends, std::vector<int>({2}));
    EXPECT_TRUE(a.mutual(12, 4, 3));
    EXPECT_FALSE(a.mutual(12, 1, 3));
    EXPECT_EQ(a.subgroups, (std::vector<std::vector<int>>{{1, 2}, {3, 4}}));
    EXPECT_EQ(a.pupils[2].subgroup, 2);
    EXPECT_EQ(a.pupils[4].subgroup, 0);
    // Isolated: no choice received on question 1 and no mutual friend. Pupil 1 is chosen.
    std::vector<bool> isolated;
    for (const Pupil& p : a.pupils) isolated.push_back(p.isolated);
    EXPECT_EQ(isolated, (std::vector<bool>{false, false, false, false, true}));
}

// Four pupils, every index worked out by hand. N = 4: N - 1 = 3 classmates each, N(N - 1) = 12
// ordered pairs, N(N - 1)/2 = 6 pairs.
//   friends (12): 1->2, 2->1, 2->3, 3->4     liked (1): 1->2, 2->1, 3->1, 4->1
//   disliked (2): 1->4, 4->1, 2->4
TEST(Indices, OfAFourPupilClassByHand) {
    const Analysis a = analyse(classOf(4, {{12, 1, 2},
                                           {12, 2, 1},
                                           {12, 2, 3},
                                           {12, 3, 4},
                                           {1, 1, 2},
                                           {1, 2, 1},
                                           {1, 3, 1},
                                           {1, 4, 1},
                                           {2, 1, 4},
                                           {2, 4, 1},
                                           {2, 2, 4}}));
    // Question 12: 4 nominations, 2 of them returned (1<->2): arc reciprocity 2/4. Pairs joined
    // by any nomination: {1,2}, {2,3}, {3,4}; one of them mutual: dyad reciprocity 1/3.
    // Density 4/12.
    EXPECT_DOUBLE_EQ(*a.reciprocity[11], 0.5);
    EXPECT_DOUBLE_EQ(*a.dyadReciprocity[11], 1.0 / 3);
    EXPECT_DOUBLE_EQ(*a.density[11], 4.0 / 12);
    // Question 2: 1<->4 mutual, 2->4 not: arcs 2/3, dyads 1/2, density 3/12.
    EXPECT_DOUBLE_EQ(*a.reciprocity[1], 2.0 / 3);
    EXPECT_DOUBLE_EQ(*a.dyadReciprocity[1], 0.5);
    EXPECT_DOUBLE_EQ(*a.density[1], 3.0 / 12);
    // Questions 3..11 name nobody: nothing to return, density 0.
    EXPECT_FALSE(a.dyadReciprocity[4].has_value());
    EXPECT_DOUBLE_EQ(*a.density[4], 0.0);
    // Cohesion: 1 mutual friendship of 6 pairs; tension: 1 mutual rejection (1, 4) of 6.
    EXPECT_DOUBLE_EQ(*a.cohesion, 1.0 / 6);
    EXPECT_DOUBLE_EQ(*a.tension, 1.0 / 6);
    // Coherence: choices returned on 1 (1<->2: two) and 12 (1<->2: two), of 4 + 4 choices.
    EXPECT_DOUBLE_EQ(*a.coherence, 4.0 / 8);
    // Acceptance LM / 3: pupil 1 is liked by 2, 3 and 4, pupil 2 by 1. Rejection LL / 3:
    // pupil 4 by 1 and 2, pupil 1 by 4.
    const std::vector<double> acceptance = {1.0, 1.0 / 3, 0, 0},
                              rejection = {1.0 / 3, 0, 0, 2.0 / 3};
    // Betweenness in 1<->2->3->4: the only shortest path 1->3 runs through 2; 1->4 through 2
    // and 3; 2->4 through 3. Nobody reaches 1 or 2 through another, and 4 reaches nobody.
    const std::vector<double> betweenness = {0, 2, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        const Pupil& p = a.pupils[i];
        EXPECT_DOUBLE_EQ(*p.acceptance, acceptance[i]) << i + 1;
        EXPECT_DOUBLE_EQ(*p.rejection, rejection[i]) << i + 1;
        EXPECT_DOUBLE_EQ(*p.betweenness, betweenness[i]) << i + 1;
        EXPECT_EQ(p.friendsInDegree(), 1) << i + 1;  // each is named once on 12
    }
}

TEST(Indices, UndefinedForOnePupilAndBetweennessLeftOutAboveItsLimit) {
    const Analysis one = analyse(classOf(1, {}));
    EXPECT_FALSE(one.tension.has_value());
    EXPECT_FALSE(one.coherence.has_value());
    EXPECT_FALSE(one.pupils[0].acceptance.has_value());
    EXPECT_FALSE(one.density[0].has_value());
    std::vector<test::Naming> ring;
    const int n = kMaxBetweennessPupils + 1;
    for (int i = 1; i <= n; ++i) ring.push_back({12, i, i % n + 1});
    const Analysis large = analyse(classOf(n, ring));
    EXPECT_FALSE(large.pupils[0].betweenness.has_value());
    EXPECT_DOUBLE_EQ(*large.pupils[0].acceptance, 0.0);
}

struct AttentionCase {
    const char* name;
    int n;
    std::vector<test::Naming> namings;
    std::vector<int> attention;
    // The first listed pupil's reason of this kind, with its scale's z and nominators.
    Reason::Kind kind;
    double z;
    int nominators;
    std::size_t reasonCount;  // the first listed pupil's reasons in all
};

class Attention : public testing::TestWithParam<AttentionCase> {};

TEST_P(Attention, ListsThePupilsWithTheirReasons) {
    const AttentionCase& c = GetParam();
    const Analysis a = analyse(classOf(c.n, c.namings));
    EXPECT_EQ(a.attention, c.attention);
    if (c.attention.empty()) return;
    const auto& reasons = a.pupils[static_cast<std::size_t>(a.attention[0] - 1)].reasons;
    EXPECT_EQ(reasons.size(), c.reasonCount);
    const auto it = std::find_if(reasons.begin(), reasons.end(),
                                 [&](const Reason& r) { return r.kind == c.kind; });
    ASSERT_NE(it, reasons.end());
    EXPECT_NEAR(it->z, c.z, 0.005);
    EXPECT_EQ(it->nominators, c.nominators);
}

// Everybody chooses a friend mutually on question 12 and likes one on question 1, so only
// the behaviour questions' namings show.
const std::vector<test::Naming> kSixFriends = {{12, 1, 2}, {12, 2, 1}, {12, 3, 4}, {12, 4, 3},
                                               {12, 5, 6}, {12, 6, 5}, {1, 1, 2},  {1, 2, 3},
                                               {1, 3, 4},  {1, 4, 5},  {1, 5, 6},  {1, 6, 1}};

std::vector<test::Naming> withFriends(std::vector<test::Naming> namings) {
    namings.insert(namings.end(), kSixFriends.begin(), kSixFriends.end());
    return namings;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Attention,
    testing::Values(
        // Question 10 names pupil 1 three times (score 1, the rest 0): z = (5/6) / sqrt(1/6)
        // = 2.04.
        AttentionCase{"VerbalVictimisationByThree",
                      6,
                      withFriends({{10, 2, 1}, {10, 3, 1}, {10, 4, 1}}),
                      {1},
                      Reason::Kind::Victimised,
                      2.04,
                      3,
                      1},
        // The same on question 5, physical aggression: a reason of its own, and not a
        // victimisation.
        AttentionCase{"PhysicalAggressionByThree",
                      6,
                      withFriends({{5, 2, 1}, {5, 3, 1}, {5, 4, 1}}),
                      {1},
                      Reason::Kind::Aggressive,
                      2.04,
                      3,
                      1},
        // Aggression named by one classmate only: z = 2.04 again, but not two classmates.
        AttentionCase{"OneAggressionNominatorIsNotEnough",
                      6,
                      withFriends({{8, 2, 1}}),
                      {},
                      Reason::Kind::Aggressive,
                      0,
                      0,
                      0},
        // One nominator only: z = 1.79 but not two classmates, so pupil 1 is not listed for it;
        // pupils 3..6 are isolated, nobody chose them.
        AttentionCase{"OneNominatorIsNotEnough",
                      6,
                      {{10, 2, 1}, {1, 2, 1}, {1, 1, 2}},
                      {3, 4, 5, 6},
                      Reason::Kind::Isolated,
                      0,
                      0,
                      1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Scale, HundredThousandNamesFitInLinearMemory) {
    std::vector<std::string> names(100000, "x");
    Nominations in = Nominations::empty(std::move(names));
    for (int i = 1; i <= 100000; ++i) in.answer(i, 34, i % 100000 + 1);
    const Analysis a = analyse(in);
    EXPECT_EQ(a.mutualPairs[11], 0);
    EXPECT_EQ(a.pupils[0].received[11], 1);
    EXPECT_NEAR(*a.cohesion, 0.0, 1e-12);
}

}  // namespace
}  // namespace companys::analysis
