// SPDX-License-Identifier: GPL-3.0-or-later
// Work groups for made-up classes: 30 pupils in groups of 4 should be proven optimal well
// within a second; 300 pupils end with the best found within the default limit. Counters:
// optimal (share of runs proven optimal), solver_s (GLPK's own clock), score.
#include <benchmark/benchmark.h>

#include "made_up_class.h"
#include "report/groups/groups.h"

namespace {

using namespace companys::groups;

void groupsOf(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Class c = prepare(test::madeUpClass(n, static_cast<unsigned>(state.range(1))));
    Request request{4, {}, {}, kDefaultTimeLimit};
    // A third argument of 1 adds what a teacher typically asks: two pairs apart, one together.
    if (state.range(2) == 1) {
        request.keepApart = {{1, 2}, {7, 8}};
        request.keepTogether = {{3, 20}};
    }
    double optimal = 0, solver = 0, score = 0, worst = 0;
    for (auto _ : state) {
        const Result r = solve(c, request);
        const auto& g = std::get<Grouping>(r);
        optimal += g.outcome == Outcome::Optimal ? 1 : 0;
        solver += g.solverSeconds;
        worst = std::max(worst, g.solverSeconds);
        score = static_cast<double>(g.assessment.score);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["optimal"] = optimal / runs;
    state.counters["solver_s"] = solver / runs;
    state.counters["worst_solver_s"] = worst;
    state.counters["score"] = score;
}

// Three different classes of 30 and two of 300 (the second argument seeds the class), each
// as it comes and with the teacher's pairs.
BENCHMARK(groupsOf)
    ->Args({30, 7, 0})
    ->Args({30, 8, 0})
    ->Args({30, 9, 0})
    ->Args({30, 7, 1})
    ->Args({30, 8, 1})
    ->Args({30, 9, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(groupsOf)
    ->Args({300, 11, 0})
    ->Args({300, 12, 0})
    ->Args({300, 11, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
