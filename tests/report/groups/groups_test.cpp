// SPDX-License-Identifier: GPL-3.0-or-later
// Work groups on small classes whose best grouping is known, checked against the raw
// namings rather than the library's own assessment; and the time limit on a large class.
#include "report/groups/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "made_up_class.h"
#include "report/class_builder.h"

namespace companys::groups {

// For readable failures.
void PrintTo(const Unmet& u, std::ostream* out) {
    *out << "{pupil " << u.pupil << ", term " << static_cast<int>(u.term) << ", others";
    for (int o : u.others) *out << ' ' << o;
    *out << (u.possible ? ", possible}" : ", impossible}");
}

void PrintTo(const Reason& r, std::ostream* out) {
    *out << "{tie " << static_cast<int>(r.tie) << ", " << r.other << '}';
}

namespace {

using analysis::test::classOf;
using analysis::test::Naming;

// Everyone in each circle chooses everyone else in it on question 1.
void circle(std::vector<Naming>& out, std::vector<int> pupils) {
    for (int a : pupils)
        for (int b : pupils)
            if (a != b) out.push_back({1, a, b});
}

Grouping grouping(const Result& r) {
    if (const auto* f = std::get_if<Failure>(&r)) {
        ADD_FAILURE() << "failure kind " << static_cast<int>(f->kind);
        return {};
    }
    return std::get<Grouping>(r);
}

std::vector<int> groupOf(const Grouping& g, int n) {
    std::vector<int> out(static_cast<std::size_t>(n), -1);
    for (std::size_t k = 0; k < g.groups.size(); ++k)
        for (int p : g.groups[k]) out[static_cast<std::size_t>(p - 1)] = static_cast<int>(k);
    return out;
}

// The hard constraints, read from the namings themselves.
void expectHardConstraintsKept(const std::vector<Naming>& namings, const Request& request,
                               const Grouping& g, int n) {
    const auto of = groupOf(g, n);
    for (int p = 1; p <= n; ++p) EXPECT_GE(of[static_cast<std::size_t>(p - 1)], 0) << p;
    for (const auto& members : g.groups) {
        EXPECT_GE(static_cast<int>(members.size()), g.minSize);
        EXPECT_LE(static_cast<int>(members.size()), g.maxSize);
    }
    std::set<std::pair<int, int>> rejects;
    for (const Naming& m : namings)
        if (m.question == 2) rejects.insert({m.from, m.to});
    auto same = [&](int a, int b) {
        return of[static_cast<std::size_t>(a - 1)] == of[static_cast<std::size_t>(b - 1)];
    };
    for (auto [a, b] : rejects) {
        if (rejects.count({b, a})) {
            EXPECT_FALSE(same(a, b)) << a << " and " << b;
        }
    }
    for (const Pair& p : request.keepApart) EXPECT_FALSE(same(p.a, p.b)) << p.a << "," << p.b;
    for (const Pair& p : request.keepTogether) EXPECT_TRUE(same(p.a, p.b)) << p.a << "," << p.b;
    EXPECT_TRUE(g.assessment.breaks.empty());
}

std::vector<Unmet> unmetOf(const Grouping& g, int pupil) {
    std::vector<Unmet> out;
    for (const Unmet& u : g.assessment.unmet)
        if (u.pupil == pupil) out.push_back(u);
    return out;
}

TEST(Groups, TwoCirclesAndARejectedPupilGoWhereNobodyRejectsThem) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3, 4});
    circle(namings, {5, 6, 7, 8});
    namings.push_back({1, 9, 1});
    namings.push_back({1, 9, 5});
    for (int r : {5, 6, 7}) namings.push_back({2, r, 9});
    const Class c = prepare(classOf(9, namings));
    const Request request{4, {}, {}, 5};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    EXPECT_EQ(g.groups, (std::vector<std::vector<int>>{{1, 2, 3, 4, 9}, {5, 6, 7, 8}}));
    expectHardConstraintsKept(namings, request, g, 9);
    // Nobody chose pupil 9, so nobody can support them: said, and counted as impossible.
    EXPECT_EQ(g.assessment.unmet, (std::vector<Unmet>{{9, Term::NoSupporter, {}, false}}));
    EXPECT_EQ(g.assessment.reasons[8], (std::vector<Reason>{{Tie::Chosen, 1}}));
    EXPECT_EQ(g.assessment.reasons[0][0], (Reason{Tie::MutualChoice, 2}));
}

TEST(Groups, APupilRejectedByEveryoneIsToldApartAsImpossibleToMeet) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3, 4});
    circle(namings, {5, 6, 7});
    for (int r = 1; r <= 7; ++r) namings.push_back({2, r, 8});
    namings.push_back({1, 8, 5});
    const Class c = prepare(classOf(8, namings));
    const Request request{4, {}, {}, 5};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    EXPECT_EQ(g.groups, (std::vector<std::vector<int>>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    expectHardConstraintsKept(namings, request, g, 8);
    EXPECT_EQ(unmetOf(g, 8), (std::vector<Unmet>{{8, Term::NoSupporter, {}, false},
                                                 {8, Term::WithRejector, {5, 6, 7}, false}}));
}

TEST(Groups, KeepApartPairsSplitACircleAndEveryoneStillHasAChosenClassmate) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3, 4});
    circle(namings, {5, 6, 7, 8});
    const Class c = prepare(classOf(8, namings));
    const Request request{4, {{1, 2}, {3, 4}, {5, 6}}, {}, 5};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    expectHardConstraintsKept(namings, request, g, 8);
    EXPECT_TRUE(g.assessment.unmet.empty());
    EXPECT_NE(g.groups[0], (std::vector<int>{1, 2, 3, 4}));
}

TEST(Groups, KeepTogetherJoinsPupilsWhoNeverChoseEachOther) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3});
    circle(namings, {4, 5, 6});
    const Class c = prepare(classOf(6, namings));
    const Request request{3, {}, {{1, 4}}, 5};
    const Grouping& g = grouping(solve(c, request));
    expectHardConstraintsKept(namings, request, g, 6);
    const auto& reasons = g.assessment.reasons[0];
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), Reason{Tie::KeptTogether, 4}),
              reasons.end());
}

TEST(Groups, AggressivePupilsAreSpreadOverTheGroups) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3, 4});
    circle(namings, {5, 6, 7, 8});
    for (int a : {1, 2})
        for (int by : {5, 6}) namings.push_back({5, by, a});
    const Class c = prepare(classOf(8, namings));
    ASSERT_TRUE(c.aggressive[0] && c.aggressive[1] && !c.aggressive[2]);
    const Request request{4, {}, {}, 5};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    const auto of = groupOf(g, 8);
    EXPECT_NE(of[0], of[1]);
    EXPECT_TRUE(g.assessment.unmet.empty());
}

TEST(Groups, APupilToLookAtGoesWithAProsocialClassmateWhoChoseThem) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3, 4});
    circle(namings, {5, 6, 7, 8});
    namings.push_back({1, 9, 1});
    for (int r : {1, 2, 3, 4, 5}) namings.push_back({2, r, 9});
    namings.push_back({12, 6, 9});
    for (int by : {1, 2, 3, 4, 5, 7, 8}) {
        namings.push_back({4, by, 6});
        namings.push_back({7, by, 6});
    }
    const Class c = prepare(classOf(9, namings));
    ASSERT_TRUE(c.attention[8]);
    ASSERT_EQ(c.supporters[8], (std::vector<int>{6}));
    const Request request{4, {}, {}, 5};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    // Pupil 9 chose 1 and is supported by 6: the circles split so that both are with 9,
    // which costs the rejections of the one of 1's circle who comes along, never 5's.
    const auto of = groupOf(g, 9);
    EXPECT_EQ(of[8], of[0]);
    EXPECT_EQ(of[8], of[5]);
    EXPECT_NE(of[8], of[4]);
    const auto unmet = unmetOf(g, 9);
    ASSERT_EQ(unmet.size(), 1u);
    EXPECT_EQ(unmet[0].term, Term::WithRejector);
    EXPECT_EQ(unmet[0].others.size(), 2u);
    EXPECT_EQ(g.assessment.reasons[8],
              (std::vector<Reason>{{Tie::Chosen, 1}, {Tie::Supporter, 6}}));
}

TEST(Groups, AbsentPupilsArePlacedWithWhoeverChoseThem) {
    std::vector<Naming> namings;
    circle(namings, {1, 2, 3});
    circle(namings, {4, 5, 6});
    namings.push_back({12, 4, 7});
    namings.push_back({12, 1, 8});
    const Class c = prepare(classOf(8, namings));
    ASSERT_FALSE(c.present[6]);
    const Grouping& g = grouping(solve(c, {4, {}, {}, 5}));
    EXPECT_EQ(g.groups, (std::vector<std::vector<int>>{{1, 2, 3, 8}, {4, 5, 6, 7}}));
    EXPECT_EQ(g.assessment.reasons[6], (std::vector<Reason>{{Tie::ChosenBy, 4}}));
}

// Classes whose hard constraints cannot all hold: the fewest are broken and the cause named.
struct Conflict {
    const char* name;
    int n, size;
    std::vector<Naming> namings;
    std::vector<Pair> apart, together;
    int broken;                  // how few can be broken
    std::vector<Break> allowed;  // which may be, and why (pairs not compared)
};

class HardConflicts : public ::testing::TestWithParam<Conflict> {};

TEST_P(HardConflicts, BreakTheFewestAndSayWhy) {
    const Conflict& k = GetParam();
    const Class c = prepare(classOf(k.n, k.namings));
    const Grouping& g = grouping(solve(c, {k.size, k.apart, k.together, 5}));
    EXPECT_EQ(g.outcome, Outcome::Optimal);
    EXPECT_EQ(static_cast<int>(g.assessment.breaks.size()), k.broken);
    for (const Break& b : g.assessment.breaks) {
        EXPECT_NE(std::find_if(k.allowed.begin(), k.allowed.end(),
                               [&](const Break& e) {
                                   return e.rule == b.rule && e.cause == b.cause &&
                                          e.pupil == b.pupil && e.count == b.count;
                               }),
                  k.allowed.end())
            << "rule " << static_cast<int>(b.rule) << " pair " << b.pair.a << "," << b.pair.b
            << " cause " << static_cast<int>(b.cause);
    }
    for (const auto& members : g.groups) {
        EXPECT_GE(static_cast<int>(members.size()), g.minSize);
        EXPECT_LE(static_cast<int>(members.size()), g.maxSize);
    }
}

std::vector<Naming> rejectedByAllAndBack() {
    std::vector<Naming> out;
    for (int r = 1; r <= 7; ++r) out.push_back({2, r, 8});
    for (int r : {1, 2, 3}) out.push_back({2, 8, r});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, HardConflicts,
    ::testing::Values(Conflict{"KeptApartFromAlmostEveryone",
                               6,
                               3,
                               {},
                               {{1, 2}, {1, 3}, {1, 4}, {1, 5}},
                               {},
                               1,
                               {{Rule::KeepApart, {}, Cause::TooFewCompatible, 1, 1}}},
                      Conflict{"RejectedByEveryoneAndRejectingBackAndKeptApart",
                               8,
                               4,
                               rejectedByAllAndBack(),
                               {{8, 4}, {8, 5}, {8, 6}},
                               {},
                               2,
                               {{Rule::MutualRejection, {}, Cause::TooFewCompatible, 8, 1},
                                {Rule::KeepApart, {}, Cause::TooFewCompatible, 8, 1}}},
                      Conflict{"TogetherChainHoldsAnApartPair",
                               6,
                               3,
                               {},
                               {{1, 3}},
                               {{1, 2}, {2, 3}},
                               1,
                               {{Rule::KeepApart, {}, Cause::TogetherButApart, 0, 0},
                                {Rule::KeepTogether, {}, Cause::TogetherButApart, 0, 0}}},
                      Conflict{"TogetherChainLongerThanAGroup",
                               6,
                               2,
                               {},
                               {},
                               {{1, 2}, {2, 3}},
                               1,
                               {{Rule::KeepTogether, {}, Cause::TogetherTooLarge, 1, 3}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Groups, TheSameClassGetsTheSameGroups) {
    const Class c = prepare(test::madeUpClass(30, 7));
    const Request request{4, {{1, 2}}, {{3, 9}}, 5};
    const Grouping& first = grouping(solve(c, request));
    for (int run = 0; run < 3; ++run) {
        const Grouping& again = grouping(solve(c, request));
        EXPECT_EQ(again.groups, first.groups);
        EXPECT_EQ(again.assessment.score, first.assessment.score);
    }
}

TEST(Groups, ALargeClassEndsWithinTheLimitWithTheBestFound) {
    const Class c = prepare(test::madeUpClass(300, 11));
    const Request request{4, {{1, 2}, {7, 8}, {100, 101}}, {{3, 150}, {10, 299}}, 3};
    const Grouping& g = grouping(solve(c, request));
    EXPECT_EQ(g.outcome, Outcome::BestFound);
    EXPECT_FALSE(g.solverFinished);
    // GLPK looks at its clock between steps, and a busy machine makes a step longer: the
    // limit is kept to a step, not to the millisecond.
    EXPECT_LE(g.solverSeconds, request.timeLimit * 1.2);
    EXPECT_EQ(g.groups.size(), 75u);
    for (const auto& members : g.groups) EXPECT_EQ(members.size(), 4u);
    EXPECT_TRUE(g.assessment.breaks.empty());
    const auto of = groupOf(g, 300);
    auto same = [&](int a, int b) {
        return of[static_cast<std::size_t>(a - 1)] == of[static_cast<std::size_t>(b - 1)];
    };
    for (const Pair& p : request.keepApart) EXPECT_FALSE(same(p.a, p.b)) << p.a << "," << p.b;
    for (const Pair& p : request.keepTogether) EXPECT_TRUE(same(p.a, p.b)) << p.a << "," << p.b;
    for (const Pair& p : c.mutualRejections) EXPECT_FALSE(same(p.a, p.b)) << p.a << "," << p.b;
}

struct Refusal {
    const char* name;
    int n;
    Request request;
    Failure failure;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, ComeBackAsTypedFailures) {
    const Refusal& r = GetParam();
    const Result result = solve(prepare(classOf(r.n, {})), r.request);
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    EXPECT_EQ(std::get<Failure>(result), r.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, Refusals,
    ::testing::Values(
        Refusal{"OnePupil", 1, {4, {}, {}, 5}, {FailureKind::TooFewPupils, 0, 4, 1, 0}},
        Refusal{"SizeNine", 20, {9, {}, {}, 5}, {FailureKind::SizeOutOfRange, 0, 9, 20, 0}},
        Refusal{"SizeOne", 20, {1, {}, {}, 5}, {FailureKind::SizeOutOfRange, 0, 1, 20, 0}},
        Refusal{"PupilOutsideTheClass",
                20,
                {4, {{3, 21}}, {}, 5},
                {FailureKind::UnknownPupil, 21, 4, 20, 0}},
        Refusal{"SamePupilTwice", 20, {4, {}, {{5, 5}}, 5}, {FailureKind::SamePupil, 5, 4, 20, 0}},
        Refusal{"TenInEights", 10, {8, {}, {}, 5}, {FailureKind::NoSizes, 0, 8, 10, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

struct SizeCase {
    int n, k;
    Sizes sizes;
};

TEST(Groups, SizesAreKWhereTheClassDividesAndKPlusOrMinusOneElsewhere) {
    for (const SizeCase& s :
         {SizeCase{24, 4, {6, 4, 4}}, SizeCase{25, 4, {6, 3, 5}}, SizeCase{26, 4, {7, 3, 5}},
          SizeCase{27, 4, {7, 3, 5}}, SizeCase{7, 2, {3, 2, 3}}, SizeCase{3, 4, {1, 3, 5}}}) {
        Sizes got;
        ASSERT_TRUE(sizesFor(s.n, s.k, &got)) << s.n << " in " << s.k;
        EXPECT_EQ(got.groups, s.sizes.groups) << s.n << " in " << s.k;
        EXPECT_EQ(got.min, s.sizes.min) << s.n << " in " << s.k;
        EXPECT_EQ(got.max, s.sizes.max) << s.n << " in " << s.k;
    }
}

}  // namespace
}  // namespace companys::groups
