// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small classes for the analysis tests, written as who names whom on which question.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "report/analysis/analysis.h"

namespace companys::analysis::test {

struct Naming {
    int question, from, to;
};

// Pupils "P1".."Pn"; each naming goes into the nominator's next box of that question.
inline Nominations classOf(int n, const std::vector<Naming>& namings) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("P" + std::to_string(i));
    Nominations in = Nominations::empty(std::move(names));
    std::map<std::pair<int, int>, int> used;  // (pupil, question) -> boxes filled
    for (const Naming& m : namings) {
        const int column = used[{m.from, m.question}]++;
        in.answer(m.from, questions::firstBoxOf(m.question) + column, m.to);
    }
    return in;
}

// A class whose pupils receive exactly these counts on questions 1 and 2: each nominee
// is named by the classmates who have named least so far on that question.
inline Nominations classReceiving(const std::vector<int>& lm, const std::vector<int>& ll) {
    const int n = static_cast<int>(lm.size());
    std::vector<Naming> namings;
    for (int q : {kLikedQuestion, kDislikedQuestion}) {
        const auto& counts = q == kLikedQuestion ? lm : ll;
        std::vector<int> given(static_cast<std::size_t>(n) + 1, 0);
        for (int to = 1; to <= n; ++to) {
            std::vector<int> from;
            for (int i = 1; i <= n; ++i) {
                if (i != to && given[static_cast<std::size_t>(i)] < questions::kBoxesPerQuestion)
                    from.push_back(i);
            }
            std::stable_sort(from.begin(), from.end(), [&](int a, int b) {
                return given[static_cast<std::size_t>(a)] < given[static_cast<std::size_t>(b)];
            });
            for (int k = 0; k < counts[static_cast<std::size_t>(to - 1)]; ++k) {
                const int i = from.at(static_cast<std::size_t>(k));
                ++given[static_cast<std::size_t>(i)];
                namings.push_back({q, i, to});
            }
        }
    }
    return classOf(n, namings);
}

}  // namespace companys::analysis::test
