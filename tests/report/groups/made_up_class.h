// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A made-up class of any size for the solver's time limit and the benchmarks: friendship
// circles of about six, a few rejections and aggression nominations, every tenth pupil absent.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/facts/questions.h"
#include "report/analysis/analysis.h"

namespace companys::groups::test {

inline analysis::Nominations madeUpClass(int n, unsigned seed) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("Alumne " + std::to_string(i));
    auto in = analysis::Nominations::empty(std::move(names));
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int i = 1; i <= n; ++i) {
        if (i % 10 == 0) continue;
        const int circle = (i - 1) / 6 * 6 + 1, last = std::min(n, circle + 5);
        for (int q : {1, 2, 4, 5, 12}) {
            std::set<int> named;
            // A short last circle has fewer than three others to choose.
            const int wanted = q == 1 || q == 12 ? std::min(3, last - circle) : pick(0, 1);
            while (static_cast<int>(named.size()) < wanted) {
                const int j = q == 1 || q == 12 ? pick(circle, last) : pick(1, n);
                if (j != i) named.insert(j);
            }
            int column = 0;
            for (int j : named) in.answer(i, questions::firstBoxOf(q) + column++, j);
        }
    }
    return in;
}

}  // namespace companys::groups::test
