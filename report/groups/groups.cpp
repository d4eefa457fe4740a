// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/groups/groups.h"

#include <glpk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>

namespace companys::groups {
namespace {

using analysis::kDislikedQuestion;
using analysis::kFriendsQuestion;
using analysis::kLikedQuestion;

// Weights of the soft terms, in the order the teacher ranks them; absent pupils' terms
// weigh least, so they are placed once everyone who answered is.
constexpr long kChosen = 16, kMutualBonus = 8, kSupporter = 12, kRejector = 6, kAggressor = 4;
constexpr long kAbsentChosenBy = 2, kAbsentSupporter = 2, kAbsentRejector = 1;
// Share of the time limit the local search may take before GLPK gets the rest.
constexpr double kSearchShare = 0.3;
constexpr unsigned kSearchSeed = 20261218;
constexpr int kSearchRounds = 100;
// GLPK looks at its clock between steps, and its first factorisation of a large LP is one
// long step: it gets this share of what is left, so that it ends within the limit.
constexpr double kGlpkShare = 0.75;
// Above this many pupil-group cells the whole model's LP alone outlasts the limit: GLPK
// then improves a few groups at a time instead.
constexpr long kWholeModelCells = 1000;
// The parts are small models whose steps are short: they may run closer to the limit.
constexpr double kPartsShare = 0.9;

std::size_t at(int pupil) { return static_cast<std::size_t>(pupil - 1); }

void insertSorted(std::vector<int>& v, int x) {
    auto it = std::lower_bound(v.begin(), v.end(), x);
    if (it == v.end() || *it != x) v.insert(it, x);
}

bool contains(const std::vector<int>& v, int x) {
    return std::binary_search(v.begin(), v.end(), x);
}

struct HardPair {
    Rule rule;
    Pair pair;
};

// Everything the scoring needs, fixed for one request.
struct Model {
    const Class* c = nullptr;
    int n = 0, groups = 0, minSize = 0, maxSize = 0;
    long hard = 0;  // the weight of one broken hard constraint: more than every soft term
    std::vector<HardPair> hardPairs;
    std::vector<std::vector<int>> hardOf;         // pupil -> indexes of hardPairs where pupil is .a
    std::vector<std::vector<int>> dependents;     // pupil -> pupils whose terms read where it is
    std::vector<std::vector<int>> softRejectors;  // rejectors without the mutual ones (hard)
    std::vector<int> aggressors;

    long chosenWeight(int k) const { return c->present[at(k)] ? kChosen : 0; }
    long supporterWeight(int k) const { return c->present[at(k)] ? kSupporter : kAbsentSupporter; }
    long rejectorWeight(int k) const { return c->present[at(k)] ? kRejector : kAbsentRejector; }

    bool anyIn(const std::vector<int>& pupils, int group, const std::vector<int>& groupOf) const {
        for (int j : pupils)
            if (groupOf[at(j)] == group) return true;
        return false;
    }

    long personal(int k, const std::vector<int>& groupOf) const {
        const auto ki = at(k);
        const int g = groupOf[ki];
        long s = 0;
        if (c->present[ki]) {
            if (anyIn(c->chosen[ki], g, groupOf)) s += kChosen;
            if (anyIn(c->mutual[ki], g, groupOf)) s += kMutualBonus;
        } else if (anyIn(c->chosenBy[ki], g, groupOf)) {
            s += kAbsentChosenBy;
        }
        if (c->attention[ki] && anyIn(c->supporters[ki], g, groupOf)) s += supporterWeight(k);
        for (int r : softRejectors[ki])
            if (groupOf[at(r)] == g) s -= rejectorWeight(k);
        for (int h : hardOf[ki]) {
            const HardPair& p = hardPairs[static_cast<std::size_t>(h)];
            const bool together = groupOf[at(p.pair.b)] == g;
            if (together != (p.rule == Rule::KeepTogether)) s -= hard;
        }
        return s;
    }

    long aggression(int count) const { return count > 1 ? -kAggressor * (count - 1) : 0; }

    long score(const std::vector<int>& groupOf) const {
        long s = 0;
        for (int k = 1; k <= n; ++k) s += personal(k, groupOf);
        std::vector<int> count(static_cast<std::size_t>(groups), 0);
        for (int a : aggressors) ++count[static_cast<std::size_t>(groupOf[at(a)])];
        for (int x : count) s += aggression(x);
        return s;
    }
};

Model makeModel(const Class& c, const Request& r, const Sizes& sizes) {
    Model m;
    m.c = &c;
    m.n = c.n;
    m.groups = sizes.groups;
    m.minSize = sizes.min;
    m.maxSize = sizes.max;
    const auto un = static_cast<std::size_t>(c.n);
    m.hardOf.assign(un, {});
    m.softRejectors = c.rejectors;
    std::set<std::pair<int, int>> seen;
    auto addHard = [&](Rule rule, Pair p) {
        if (p.a > p.b) std::swap(p.a, p.b);
        if (!seen.insert({static_cast<int>(rule) * (c.n + 1) + p.a, p.b}).second) return;
        m.hardOf[at(p.a)].push_back(static_cast<int>(m.hardPairs.size()));
        m.hardPairs.push_back({rule, p});
    };
    for (const Pair& p : c.mutualRejections) {
        addHard(Rule::MutualRejection, p);
        auto drop = [](std::vector<int>& v, int x) {
            v.erase(std::remove(v.begin(), v.end(), x), v.end());
        };
        drop(m.softRejectors[at(p.a)], p.b);
        drop(m.softRejectors[at(p.b)], p.a);
    }
    for (const Pair& p : r.keepApart) addHard(Rule::KeepApart, p);
    for (const Pair& p : r.keepTogether) addHard(Rule::KeepTogether, p);
    for (int k = 1; k <= c.n; ++k)
        if (c.aggressive[at(k)]) m.aggressors.push_back(k);

    std::vector<std::set<int>> deps(un);
    for (int k = 1; k <= c.n; ++k) {
        const auto ki = at(k);
        for (const std::vector<int>* list : std::initializer_list<const std::vector<int>*>{
                 &c.chosen[ki], &c.mutual[ki], &c.chosenBy[ki], &c.supporters[ki],
                 &m.softRejectors[ki]}) {
            for (int j : *list) deps[at(j)].insert(k);
        }
        for (int h : m.hardOf[ki])
            deps[at(m.hardPairs[static_cast<std::size_t>(h)].pair.b)].insert(k);
    }
    m.dependents.resize(un);
    for (std::size_t i = 0; i < un; ++i) m.dependents[i].assign(deps[i].begin(), deps[i].end());

    long most = 1;
    for (int k = 1; k <= c.n; ++k) {
        const auto ki = at(k);
        most += c.present[ki] ? kChosen + kMutualBonus : kAbsentChosenBy;
        if (c.attention[ki]) most += m.supporterWeight(k);
        most += m.rejectorWeight(k) * static_cast<long>(m.softRejectors[ki].size());
    }
    most += kAggressor * static_cast<long>(m.aggressors.size());
    m.hard = most;
    return m;
}

// Groups renumbered by their first pupil, so that pupil i is in a group numbered at most
// i - 1: the same partition always reads the same, and GLPK's columns for later groups of
// early pupils can be left out.
std::vector<int> canonical(const std::vector<int>& groupOf, int groups) {
    std::vector<int> rename(static_cast<std::size_t>(groups), -1);
    std::vector<int> out(groupOf.size());
    int next = 0;
    for (std::size_t i = 0; i < groupOf.size(); ++i) {
        int& r = rename[static_cast<std::size_t>(groupOf[i])];
        if (r < 0) r = next++;
        out[i] = r;
    }
    return out;
}

// A first grouping: keep-together chains side by side, then greedy moves and swaps that
// raise the score until none does or the time is up. Deterministic up to the deadline.
std::vector<int> localSearch(const Model& m, double seconds) {
    const double start = glp_time();
    auto elapsed = [&] { return glp_difftime(glp_time(), start); };
    const auto un = static_cast<std::size_t>(m.n);
    // Order pupils so that kept-together pupils are adjacent.
    std::vector<int> root(un);
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int x) {
        while (root[static_cast<std::size_t>(x)] != x)
            x = root[static_cast<std::size_t>(x)] =
                root[static_cast<std::size_t>(root[static_cast<std::size_t>(x)])];
        return x;
    };
    for (const HardPair& h : m.hardPairs) {
        if (h.rule == Rule::KeepTogether)
            root[static_cast<std::size_t>(find(h.pair.b - 1))] = find(h.pair.a - 1);
    }
    std::vector<int> order(un);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return find(a) < find(b); });
    std::vector<int> groupOf(un);
    std::vector<int> size(static_cast<std::size_t>(m.groups), 0);
    {
        const int base = m.n / m.groups, extra = m.n % m.groups;
        int g = 0;
        for (int i : order) {
            const int target = base + (g < extra ? 1 : 0);
            if (size[static_cast<std::size_t>(g)] == target) ++g;
            groupOf[static_cast<std::size_t>(i)] = g;
            ++size[static_cast<std::size_t>(g)];
        }
    }
    std::vector<int> aggCount(static_cast<std::size_t>(m.groups), 0);
    for (int a : m.aggressors) ++aggCount[static_cast<std::size_t>(groupOf[at(a)])];

    std::vector<int> mark(un, 0);
    int stamp = 0;
    std::vector<int> touched;
    auto gather = [&](std::initializer_list<int> movers) {
        ++stamp;
        touched.clear();
        for (int p : movers) {
            if (mark[at(p)] != stamp) {
                mark[at(p)] = stamp;
                touched.push_back(p);
            }
            for (int d : m.dependents[at(p)]) {
                if (mark[at(d)] != stamp) {
                    mark[at(d)] = stamp;
                    touched.push_back(d);
                }
            }
        }
    };
    auto localScore = [&](int g1, int g2) {
        long s = 0;
        for (int k : touched) s += m.personal(k, groupOf);
        return s + m.aggression(aggCount[static_cast<std::size_t>(g1)]) +
               m.aggression(aggCount[static_cast<std::size_t>(g2)]);
    };
    auto place = [&](int p, int g) {
        const int from = groupOf[at(p)];
        --size[static_cast<std::size_t>(from)];
        ++size[static_cast<std::size_t>(g)];
        if (m.c->aggressive[at(p)]) {
            --aggCount[static_cast<std::size_t>(from)];
            ++aggCount[static_cast<std::size_t>(g)];
        }
        groupOf[at(p)] = g;
    };

    auto descend = [&] {
        bool improved = true;
        while (improved && elapsed() < seconds) {
            improved = false;
            for (int i = 1; i <= m.n && elapsed() < seconds; ++i) {
                for (int g = 0; g < m.groups; ++g) {
                    const int from = groupOf[at(i)];
                    if (g == from || size[static_cast<std::size_t>(from)] <= m.minSize ||
                        size[static_cast<std::size_t>(g)] >= m.maxSize)
                        continue;
                    gather({i});
                    const long before = localScore(from, g);
                    place(i, g);
                    if (localScore(from, g) > before) {
                        improved = true;
                    } else {
                        place(i, from);
                    }
                }
            }
            for (int i = 1; i <= m.n && elapsed() < seconds; ++i) {
                for (int j = i + 1; j <= m.n; ++j) {
                    const int gi = groupOf[at(i)], gj = groupOf[at(j)];
                    if (gi == gj) continue;
                    gather({i, j});
                    const long before = localScore(gi, gj);
                    place(i, gj);
                    place(j, gi);
                    if (localScore(gi, gj) > before) {
                        improved = true;
                    } else {
                        place(i, gi);
                        place(j, gj);
                    }
                }
            }
        }
    };

    // Then kicks: a few swaps at random (fixed seed) and a descent again, keeping the best.
    // The number of rounds is capped, so a class that descends quickly always gets the
    // same grouping; a large one stops at the deadline instead.
    descend();
    long bestScore = m.score(groupOf);
    std::vector<int> best = groupOf;
    std::mt19937 random(kSearchSeed);
    const int kicks = std::max(2, m.n / 10);
    for (int round = 0; round < kSearchRounds && elapsed() < seconds; ++round) {
        for (int k = 0; k < kicks; ++k) {
            const int i = std::uniform_int_distribution<int>(1, m.n)(random);
            const int j = std::uniform_int_distribution<int>(1, m.n)(random);
            const int gi = groupOf[at(i)], gj = groupOf[at(j)];
            if (gi == gj) continue;
            place(i, gj);
            place(j, gi);
        }
        descend();
        const long score = m.score(groupOf);
        if (score > bestScore) {
            bestScore = score;
            best = groupOf;
        } else {
            for (int i = 1; i <= m.n; ++i)
                if (groupOf[at(i)] != best[at(i)]) place(i, best[at(i)]);
        }
    }
    groupOf = best;
    return canonical(groupOf, m.groups);
}

// The MIP: x[i][g] = pupil i in group g (only g < i, see canonical), indicator columns for
// "someone of this set is in my group", penalty columns for pairs together or apart.
class Mip {
public:
    // strict: the hard constraints as rows, for when the start keeps them all (so the model
    // is feasible); otherwise as penalties of the model's hard weight, to break the fewest.
    Mip(const Model& m, bool strict) : m_(m), lp_(glp_create_prob()) {
        glp_set_obj_dir(lp_, GLP_MAX);
        const int n = m.n, groups = m.groups;
        x_.assign(static_cast<std::size_t>(n),
                  std::vector<int>(static_cast<std::size_t>(groups), 0));
        for (int i = 0; i < n; ++i) {
            for (int g = 0; g < groups && g <= i; ++g) {
                x_[static_cast<std::size_t>(i)][static_cast<std::size_t>(g)] =
                    column(GLP_BV, 0, 1, 0);
            }
        }
        for (int i = 0; i < n; ++i) {
            std::vector<std::pair<int, double>> row;
            for (int col : x_[static_cast<std::size_t>(i)])
                if (col) row.push_back({col, 1});
            addRow(row, GLP_FX, 1, 1);
        }
        for (int g = 0; g < groups; ++g) {
            std::vector<std::pair<int, double>> row;
            for (int i = 0; i < n; ++i)
                if (int col = xc(i + 1, g)) row.push_back({col, 1});
            addRow(row, m.minSize == m.maxSize ? GLP_FX : GLP_DB, m.minSize, m.maxSize);
        }
        // Group g opens only after a smaller pupil opened group g - 1: each partition has
        // one labelling (the canonical one), so the search never revisits a grouping.
        // seen[i][g] counts group g's pupils up to i, kept sparse so that the rows stay
        // linear in the class.
        std::vector<int> seen(static_cast<std::size_t>(n), 0);
        for (int g = 0; g + 1 < groups; ++g) {
            for (int i = g; i < n; ++i) {
                const int col = column(GLP_CV, 0, m.maxSize, 0);
                std::vector<std::pair<int, double>> row{{col, 1}, {xc(i + 1, g), -1}};
                if (i > g) row.push_back({seen[static_cast<std::size_t>(i - 1)], -1});
                addRow(row, GLP_FX, 0, 0);
                seen[static_cast<std::size_t>(i)] = col;
                extras_.push_back({Extra::Seen, col, g, i + 1, 0, {}});
                if (i + 1 < n && xc(i + 2, g + 1))
                    addRow({{xc(i + 2, g + 1), 1}, {col, -1}}, GLP_UP, 0, 0);
            }
        }
        const Class& c = *m.c;
        for (int k = 1; k <= n; ++k) {
            const auto ki = at(k);
            if (c.present[ki]) {
                indicator(k, c.chosen[ki], kChosen);
                indicator(k, c.mutual[ki], kMutualBonus);
            } else {
                indicator(k, c.chosenBy[ki], kAbsentChosenBy);
            }
            if (c.attention[ki]) indicator(k, c.supporters[ki], m.supporterWeight(k));
            for (int r : m.softRejectors[ki]) together(k, r, m.rejectorWeight(k));
        }
        for (const HardPair& h : m.hardPairs) {
            const int a = h.pair.a, b = h.pair.b;
            if (!strict) {
                if (h.rule == Rule::KeepTogether) {
                    apart(a, b, m.hard);
                } else {
                    together(a, b, m.hard);
                }
                continue;
            }
            for (int g = 0; g < groups; ++g) {
                const int xa = xc(a, g), xb = xc(b, g);
                if (h.rule == Rule::KeepTogether) {
                    std::vector<std::pair<int, double>> row;
                    if (xa) row.push_back({xa, 1});
                    if (xb) row.push_back({xb, -1});
                    if (!row.empty()) addRow(row, GLP_FX, 0, 0);
                } else if (xa && xb) {
                    addRow({{xa, 1}, {xb, 1}}, GLP_UP, 0, 1);
                }
            }
        }
        if (m.aggressors.size() > 1) {
            for (int g = 0; g < groups; ++g) {
                std::vector<std::pair<int, double>> row;
                for (int a : m.aggressors)
                    if (int col = xc(a, g)) row.push_back({col, 1});
                if (row.size() < 2) continue;
                const int e = column(GLP_CV, 0, static_cast<double>(row.size()),
                                     -static_cast<double>(kAggressor));
                row.push_back({e, -1});
                addRow(row, GLP_UP, 0, 1);
                extras_.push_back({Extra::Aggression, e, g, 0, 0, {}});
            }
        }
    }
    ~Mip() { glp_delete_prob(lp_); }
    Mip(const Mip&) = delete;
    Mip& operator=(const Mip&) = delete;

    // Runs the LP and the branch and bound from start, within seconds; fills groupOf with
    // GLPK's best integer solution when it has one. Returns GLPK's code (0 when it ran).
    int run(const std::vector<int>& start, long startScore, double seconds, bool* optimal,
            std::vector<int>* groupOf) {
        *optimal = false;
        start_ = &start;
        if (seconds <= 0) return 0;
        const double began = glp_time();
        glp_smcp smcp;
        glp_init_smcp(&smcp);
        smcp.msg_lev = GLP_MSG_OFF;
        smcp.tm_lim = milliseconds(seconds * kGlpkShare);
        const int lp = glp_simplex(lp_, &smcp);
        if (lp == GLP_ETMLIM) return 0;
        if (lp != 0) return lp;
        if (glp_get_status(lp_) != GLP_OPT) return GLP_EFAIL;
        glp_iocp iocp;
        glp_init_iocp(&iocp);
        iocp.msg_lev = GLP_MSG_OFF;
        iocp.tm_lim = milliseconds((seconds - glp_difftime(glp_time(), began)) * kGlpkShare);
        if (iocp.tm_lim <= 0) return 0;
        iocp.cb_func = &Mip::callback;
        iocp.cb_info = this;
        // Clique cuts pay on these models; Gomory cuts slowed the proofs on made-up classes, and
        // pseudocost branching's start ran far past the time limit.
        iocp.clq_cuts = GLP_ON;
        // For integer x the objective is an integer, so a bound less than one above the
        // best grouping proves it optimal: stop there rather than close the last fraction.
        iocp.mip_gap = 0.999 / static_cast<double>(std::max(m_.hard, std::abs(startScore)) + 1);
        const int ret = glp_intopt(lp_, &iocp);
        if (ret != 0 && ret != GLP_ETMLIM && ret != GLP_EMIPGAP) return ret;
        const int status = glp_mip_status(lp_);
        if (status != GLP_OPT && status != GLP_FEAS) return 0;
        // Stopped by the gap (status "feasible") is optimal too, by the integrality above.
        *optimal = (ret == 0 && status == GLP_OPT) || ret == GLP_EMIPGAP;
        groupOf->assign(static_cast<std::size_t>(m_.n), 0);
        for (int i = 1; i <= m_.n; ++i) {
            for (int g = 0; g < m_.groups; ++g) {
                if (int col = xc(i, g); col && glp_mip_col_val(lp_, col) > 0.5)
                    (*groupOf)[at(i)] = g;
            }
        }
        return 0;
    }

private:
    struct Extra {
        enum Kind { Indicator, Product, Apart, Aggression, Seen } kind;
        int col, group, a, b;
        std::vector<int> set;
    };

    static int milliseconds(double seconds) {
        return std::max(0, static_cast<int>(std::floor(seconds * 1000)));
    }

    int xc(int pupil, int g) const { return x_[at(pupil)][static_cast<std::size_t>(g)]; }

    int column(int kind, double lo, double hi, double objective) {
        const int col = glp_add_cols(lp_, 1);
        glp_set_col_kind(lp_, col, kind);
        if (kind != GLP_BV) glp_set_col_bnds(lp_, col, lo == hi ? GLP_FX : GLP_DB, lo, hi);
        glp_set_obj_coef(lp_, col, objective);
        return col;
    }

    void addRow(const std::vector<std::pair<int, double>>& entries, int type, double lo,
                double hi) {
        const int row = glp_add_rows(lp_, 1);
        glp_set_row_bnds(lp_, row, type, lo, hi);
        std::vector<int> ind(entries.size() + 1);
        std::vector<double> val(entries.size() + 1);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            ind[e + 1] = entries[e].first;
            val[e + 1] = entries[e].second;
        }
        glp_set_mat_row(lp_, row, static_cast<int>(entries.size()), ind.data(), val.data());
    }

    // w = x[a][g] * x[b][g], one column per pair and group shared by every term that reads
    // it: a choice and a rejection of the same pair then bound each other in the LP.
    int product(int a, int b, int g) {
        if (a > b) std::swap(a, b);
        const int xa = xc(a, g), xb = xc(b, g);
        if (!xa || !xb) return 0;
        const auto key = (static_cast<long>(a) * (m_.n + 1) + b) * m_.groups + g;
        auto [it, fresh] = products_.try_emplace(key, 0);
        if (!fresh) return it->second;
        it->second = column(GLP_CV, 0, 1, 0);
        addRow({{it->second, 1}, {xa, -1}}, GLP_UP, 0, 0);
        addRow({{it->second, 1}, {xb, -1}}, GLP_UP, 0, 0);
        extras_.push_back({Extra::Product, it->second, g, a, b, {}});
        return it->second;
    }

    // u <= x[k][g] and u <= the sum of the products with the set: u is 1 when k's group
    // holds one of them.
    void indicator(int k, const std::vector<int>& set, long weight) {
        if (set.empty()) return;
        for (int g = 0; g < m_.groups; ++g) {
            const int xk = xc(k, g);
            if (!xk) continue;
            std::vector<std::pair<int, double>> row;
            for (int j : set)
                if (int w = product(k, j, g)) row.push_back({w, -1});
            if (row.empty()) continue;
            const int u = column(GLP_CV, 0, 1, static_cast<double>(weight));
            addRow({{u, 1}, {xk, -1}}, GLP_UP, 0, 0);
            row.push_back({u, 1});
            addRow(row, GLP_UP, 0, 0);
            extras_.push_back({Extra::Indicator, u, g, k, 0, set});
        }
    }

    // The products of a and b, at least x[a][g] + x[b][g] - 1, cost weight each.
    void together(int a, int b, long weight) {
        for (int g = 0; g < m_.groups; ++g) {
            const int w = product(a, b, g);
            if (!w) continue;
            if (together_.insert(w).second)
                addRow({{xc(std::min(a, b), g), 1}, {xc(std::max(a, b), g), 1}, {w, -1}}, GLP_UP, 0,
                       1);
            glp_set_obj_coef(lp_, w, glp_get_obj_coef(lp_, w) - static_cast<double>(weight));
        }
    }

    // t >= |x[a][g] - x[b][g]|: t is 1 when a and b are apart.
    void apart(int a, int b, long weight) {
        const int t = column(GLP_CV, 0, 1, -static_cast<double>(weight));
        for (int g = 0; g < m_.groups; ++g) {
            const int xa = xc(a, g), xb = xc(b, g);
            if (!xa && !xb) continue;
            std::vector<std::pair<int, double>> one{{t, -1}}, other{{t, -1}};
            if (xa) {
                one.push_back({xa, 1});
                other.push_back({xa, -1});
            }
            if (xb) {
                one.push_back({xb, -1});
                other.push_back({xb, 1});
            }
            addRow(one, GLP_UP, 0, 0);
            addRow(other, GLP_UP, 0, 0);
        }
        extras_.push_back({Extra::Apart, t, 0, a, b, {}});
    }

    // The local search's grouping as a full solution vector, offered once at the root.
    static void callback(glp_tree* tree, void* info) {
        auto* self = static_cast<Mip*>(info);
        if (glp_ios_reason(tree) != GLP_IHEUR || self->offered_) return;
        self->offered_ = true;
        const std::vector<int>& groupOf = *self->start_;
        std::vector<double> x(static_cast<std::size_t>(glp_get_num_cols(self->lp_)) + 1, 0.0);
        for (int i = 1; i <= self->m_.n; ++i) {
            if (int col = self->xc(i, groupOf[at(i)])) x[static_cast<std::size_t>(col)] = 1;
        }
        std::vector<int> aggCount(static_cast<std::size_t>(self->m_.groups), 0);
        for (int a : self->m_.aggressors) ++aggCount[static_cast<std::size_t>(groupOf[at(a)])];
        for (const Extra& e : self->extras_) {
            double v = 0;
            const int ga = e.a ? groupOf[at(e.a)] : -1, gb = e.b ? groupOf[at(e.b)] : -1;
            switch (e.kind) {
                case Extra::Indicator:
                    if (ga == e.group)
                        for (int j : e.set) v = std::max(v, groupOf[at(j)] == e.group ? 1.0 : 0.0);
                    break;
                case Extra::Product:
                    v = ga == e.group && gb == e.group ? 1 : 0;
                    break;
                case Extra::Apart:
                    v = ga != gb ? 1 : 0;
                    break;
                case Extra::Seen:
                    for (int i = 1; i <= e.a; ++i) v += groupOf[at(i)] == e.group ? 1 : 0;
                    break;
                case Extra::Aggression:
                    v = std::max(0, aggCount[static_cast<std::size_t>(e.group)] - 1);
                    break;
            }
            x[static_cast<std::size_t>(e.col)] = v;
        }
        glp_ios_heur_sol(tree, x.data());
    }

    const Model& m_;
    glp_prob* lp_;
    std::vector<std::vector<int>> x_;
    std::vector<Extra> extras_;
    std::map<long, int> products_;
    std::set<int> together_;
    const std::vector<int>* start_ = nullptr;
    bool offered_ = false;
};

// Why a broken hard pair could not be kept, from the constraints' structure alone.
void explain(const Model& m, Break& b) {
    const auto un = static_cast<std::size_t>(m.n);
    std::vector<int> root(un);
    std::iota(root.begin(), root.end(), 0);
    std::function<int(int)> find = [&](int x) {
        return root[static_cast<std::size_t>(x)] == x
                   ? x
                   : root[static_cast<std::size_t>(x)] = find(root[static_cast<std::size_t>(x)]);
    };
    std::vector<std::vector<int>> incompatible(un);
    for (const HardPair& h : m.hardPairs) {
        if (h.rule == Rule::KeepTogether) {
            root[static_cast<std::size_t>(find(h.pair.b - 1))] = find(h.pair.a - 1);
        } else {
            incompatible[at(h.pair.a)].push_back(h.pair.b);
            incompatible[at(h.pair.b)].push_back(h.pair.a);
        }
    }
    const int chain = find(b.pair.a - 1);
    if (b.rule == Rule::KeepTogether) {
        int members = 0, first = 0;
        for (int i = 0; i < m.n; ++i) {
            if (find(i) != chain) continue;
            if (members++ == 0) first = i + 1;
        }
        if (members > m.maxSize) {
            b.cause = Cause::TogetherTooLarge;
            b.pupil = first;
            b.count = members;
            return;
        }
        for (const HardPair& h : m.hardPairs) {
            if (h.rule != Rule::KeepTogether && find(h.pair.a - 1) == chain &&
                find(h.pair.b - 1) == chain) {
                b.cause = Cause::TogetherButApart;
                return;
            }
        }
    } else if (chain == find(b.pair.b - 1)) {
        b.cause = Cause::TogetherButApart;
        return;
    }
    for (int p : {b.pair.a, b.pair.b}) {
        std::set<int> others(incompatible[at(p)].begin(), incompatible[at(p)].end());
        const int compatible = m.n - 1 - static_cast<int>(others.size());
        if (compatible < m.minSize - 1) {
            b.cause = Cause::TooFewCompatible;
            b.pupil = p;
            b.count = compatible;
            return;
        }
    }
}

Assessment assessWith(const Model& m, const std::vector<int>& groupOf) {
    const Class& c = *m.c;
    Assessment out;
    out.reasons.resize(static_cast<std::size_t>(c.n));
    std::vector<int> size(static_cast<std::size_t>(m.groups), 0);
    for (int g : groupOf) {
        if (g >= static_cast<int>(size.size())) size.resize(static_cast<std::size_t>(g) + 1, 0);
        ++size[static_cast<std::size_t>(g)];
    }
    for (std::size_t g = 0; g < size.size(); ++g) {
        if (size[g] > 0 && (size[g] < m.minSize || size[g] > m.maxSize))
            out.sizesOutOfRange.push_back(static_cast<int>(g));
    }
    for (const HardPair& h : m.hardPairs) {
        const bool together = groupOf[at(h.pair.a)] == groupOf[at(h.pair.b)];
        if (together == (h.rule == Rule::KeepTogether)) {
            if (h.rule == Rule::KeepTogether) {
                out.reasons[at(h.pair.a)].push_back({Tie::KeptTogether, h.pair.b});
                out.reasons[at(h.pair.b)].push_back({Tie::KeptTogether, h.pair.a});
            }
            continue;
        }
        Break b{h.rule, h.pair};
        explain(m, b);
        out.breaks.push_back(b);
    }
    std::vector<std::vector<int>> members(size.size());
    for (int k = 1; k <= c.n; ++k) members[static_cast<std::size_t>(groupOf[at(k)])].push_back(k);
    for (int k = 1; k <= c.n; ++k) {
        const auto ki = at(k);
        const int g = groupOf[ki];
        auto inGroup = [&](const std::vector<int>& set) {
            std::vector<int> found;
            for (int j : set)
                if (groupOf[at(j)] == g) found.push_back(j);
            return found;
        };
        auto& why = out.reasons[ki];
        if (c.present[ki]) {
            const auto chosen = inGroup(c.chosen[ki]);
            for (int j : chosen)
                why.push_back({contains(c.mutual[ki], j) ? Tie::MutualChoice : Tie::Chosen, j});
            if (chosen.empty())
                out.unmet.push_back({k, Term::NoChosenClassmate, {}, !c.chosen[ki].empty()});
        } else {
            const auto by = inGroup(c.chosenBy[ki]);
            for (int j : by) why.push_back({Tie::ChosenBy, j});
            if (by.empty())
                out.unmet.push_back({k, Term::AbsentNotChosen, {}, !c.chosenBy[ki].empty()});
        }
        if (c.attention[ki]) {
            const auto support = inGroup(c.supporters[ki]);
            for (int j : support) why.push_back({Tie::Supporter, j});
            if (support.empty())
                out.unmet.push_back({k, Term::NoSupporter, {}, !c.supporters[ki].empty()});
        }
        // A mutual rejection in one group is a broken constraint, said once as such.
        const auto rejectors = inGroup(m.softRejectors[ki]);
        if (!rejectors.empty()) {
            const int free = c.n - 1 - static_cast<int>(c.rejectors[ki].size());
            out.unmet.push_back({k, Term::WithRejector, rejectors, free >= m.minSize - 1});
        }
        if (c.aggressive[ki]) {
            std::vector<int> others;
            for (int j : members[static_cast<std::size_t>(g)])
                if (j != k && c.aggressive[at(j)]) others.push_back(j);
            if (!others.empty()) {
                out.unmet.push_back({k, Term::AggressorsTogether, others,
                                     static_cast<int>(m.aggressors.size()) <= m.groups});
            }
        }
        std::sort(why.begin(), why.end(), [](const Reason& a, const Reason& b) {
            return std::pair(static_cast<int>(a.tie), a.other) <
                   std::pair(static_cast<int>(b.tie), b.other);
        });
        why.erase(std::unique(why.begin(), why.end()), why.end());
    }
    out.score = m.score(groupOf);
    return out;
}

// The class restricted to some pupils (ascending): every tie to a pupil left out dropped,
// for a sub-model over a few groups while the rest stay where they are.
Class subClass(const Class& c, const std::vector<int>& pupils, std::vector<int>* index) {
    index->assign(static_cast<std::size_t>(c.n) + 1, 0);
    for (std::size_t k = 0; k < pupils.size(); ++k)
        (*index)[static_cast<std::size_t>(pupils[k])] = static_cast<int>(k) + 1;
    auto keep = [&](const std::vector<int>& from) {
        std::vector<int> out;
        for (int j : from)
            if (int k = (*index)[static_cast<std::size_t>(j)]) out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    };
    Class s;
    s.n = static_cast<int>(pupils.size());
    for (int p : pupils) {
        const auto pi = at(p);
        s.names.push_back(c.names[pi]);
        s.present.push_back(c.present[pi]);
        s.chosen.push_back(keep(c.chosen[pi]));
        s.mutual.push_back(keep(c.mutual[pi]));
        s.chosenBy.push_back(keep(c.chosenBy[pi]));
        s.rejectors.push_back(keep(c.rejectors[pi]));
        s.attention.push_back(c.attention[pi]);
        s.supporters.push_back(keep(c.supporters[pi]));
        s.aggressive.push_back(c.aggressive[pi]);
    }
    for (const Pair& p : c.mutualRejections) {
        const int a = (*index)[static_cast<std::size_t>(p.a)],
                  b = (*index)[static_cast<std::size_t>(p.b)];
        if (a && b) s.mutualRejections.push_back({a, b});
    }
    return s;
}

// For a class too large for one model in the time: GLPK re-solves a few related groups at a
// time, the others fixed, and each better grouping of them is kept (a large neighbourhood
// search). Groups are taken in turn with those their pupils chose most, so the rounds do not
// depend on the clock until it runs out.
void improveByParts(const Model& m, const Request& request, std::vector<int>& best, long& bestScore,
                    double deadline) {
    constexpr int kPartGroups = 4;
    constexpr double kPartSeconds = 0.5;
    const Class& c = *m.c;
    const int parts = std::min(kPartGroups, m.groups);
    for (int round = 0; glp_difftime(deadline, glp_time()) > 0.05; ++round) {
        const int seed = round % m.groups;
        std::vector<int> links(static_cast<std::size_t>(m.groups), 0);
        for (int p = 1; p <= c.n; ++p) {
            if (best[at(p)] != seed) continue;
            for (const auto* list : {&c.chosen[at(p)], &c.chosenBy[at(p)], &c.rejectors[at(p)]})
                for (int j : *list) ++links[static_cast<std::size_t>(best[at(j)])];
        }
        std::vector<int> order(static_cast<std::size_t>(m.groups));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if ((a == seed) != (b == seed)) return a == seed;
            return links[static_cast<std::size_t>(a)] > links[static_cast<std::size_t>(b)];
        });
        // After a full turn, the partners rotate so that unlinked groups meet too.
        const int shift = round / m.groups;
        std::vector<bool> chosenGroup(static_cast<std::size_t>(m.groups), false);
        chosenGroup[static_cast<std::size_t>(seed)] = true;
        for (int k = 1; k < parts; ++k) {
            const int pick = 1 + (k - 1 + shift * (parts - 1)) % (m.groups - 1);
            chosenGroup[static_cast<std::size_t>(order[static_cast<std::size_t>(pick)])] = true;
        }
        std::vector<int> pupils;
        for (int p = 1; p <= c.n; ++p)
            if (chosenGroup[static_cast<std::size_t>(best[at(p)])]) pupils.push_back(p);
        std::vector<int> index;
        const Class part = subClass(c, pupils, &index);
        Request partRequest;
        for (const auto& [from, to] :
             {std::pair{&request.keepApart, &partRequest.keepApart},
              std::pair{&request.keepTogether, &partRequest.keepTogether}}) {
            for (const Pair& p : *from) {
                const int a = index[static_cast<std::size_t>(p.a)],
                          b = index[static_cast<std::size_t>(p.b)];
                if (a && b) to->push_back({a, b});
            }
        }
        const Model pm = makeModel(part, partRequest, {parts, m.minSize, m.maxSize});
        std::vector<int> rename(static_cast<std::size_t>(m.groups), -1), start;
        int next = 0;
        for (int p : pupils) {
            int& r = rename[static_cast<std::size_t>(best[at(p)])];
            if (r < 0) r = next++;
            start.push_back(r);
        }
        bool keepsAll = true;
        for (const HardPair& h : pm.hardPairs) {
            const bool together = start[at(h.pair.a)] == start[at(h.pair.b)];
            keepsAll = keepsAll && together == (h.rule == Rule::KeepTogether);
        }
        Mip mip(pm, keepsAll);
        bool optimal = false;
        std::vector<int> found;
        const double seconds = std::min(kPartSeconds, glp_difftime(deadline, glp_time()));
        if (mip.run(start, pm.score(start), seconds, &optimal, &found) != 0 || found.empty())
            continue;
        // Back to the class's group numbers: the part's k-th group takes the k-th one chosen.
        std::vector<int> groupsOfPart;
        for (int g = 0; g < m.groups; ++g)
            if (chosenGroup[static_cast<std::size_t>(g)]) groupsOfPart.push_back(g);
        std::vector<int> trial = best;
        for (std::size_t k = 0; k < pupils.size(); ++k)
            trial[at(pupils[k])] = groupsOfPart[static_cast<std::size_t>(found[k])];
        const long score = m.score(trial);
        if (score > bestScore) {
            best = canonical(trial, m.groups);
            bestScore = score;
        }
    }
}

std::optional<Failure> check(const Class& c, const Request& r, Sizes* sizes) {
    if (c.n < 2) return Failure{FailureKind::TooFewPupils, 0, r.size, c.n, 0};
    if (r.size < kMinSize || r.size > kMaxSize)
        return Failure{FailureKind::SizeOutOfRange, 0, r.size, c.n, 0};
    for (const auto* pairs : {&r.keepApart, &r.keepTogether}) {
        for (const Pair& p : *pairs) {
            for (int x : {p.a, p.b})
                if (x < 1 || x > c.n) return Failure{FailureKind::UnknownPupil, x, r.size, c.n, 0};
            if (p.a == p.b) return Failure{FailureKind::SamePupil, p.a, r.size, c.n, 0};
        }
    }
    if (!sizesFor(c.n, r.size, sizes)) return Failure{FailureKind::NoSizes, 0, r.size, c.n, 0};
    return std::nullopt;
}

}  // namespace

Class prepare(const analysis::Nominations& nominations) {
    const analysis::Analysis a = analysis::analyse(nominations);
    Class c;
    c.n = a.n;
    c.names = nominations.names;
    const auto un = static_cast<std::size_t>(a.n);
    c.present.resize(un);
    c.chosen.resize(un);
    c.mutual.resize(un);
    c.chosenBy.resize(un);
    c.rejectors.resize(un);
    c.attention.resize(un);
    c.supporters.resize(un);
    c.aggressive.resize(un);
    auto of = [&](int q, int pupil, bool by) -> const std::vector<int>& {
        const auto& table = by ? a.nominators : a.nominees;
        return table[static_cast<std::size_t>(q - 1)][at(pupil)];
    };
    for (int i = 1; i <= a.n; ++i) {
        const auto ii = at(i);
        c.present[ii] = a.pupils[ii].respondent;
        for (int q : {kLikedQuestion, kFriendsQuestion}) {
            for (int j : of(q, i, false)) insertSorted(c.chosen[ii], j);
            for (int j : of(q, i, true)) insertSorted(c.chosenBy[ii], j);
        }
        c.rejectors[ii] = of(kDislikedQuestion, i, true);
    }
    for (int i = 1; i <= a.n; ++i) {
        for (int j : c.chosen[at(i)])
            if (contains(c.chosen[at(j)], i)) c.mutual[at(i)].push_back(j);
        for (int j : of(kDislikedQuestion, i, false)) {
            if (j > i && contains(of(kDislikedQuestion, j, false), i))
                c.mutualRejections.push_back({i, j});
        }
    }
    // Aggressive conduct alone puts a pupil on the list to look at, not with a supporter: the
    // aggressive are spread over the groups instead.
    for (int i : a.attention) {
        const auto& reasons = a.pupils[at(i)].reasons;
        if (std::any_of(reasons.begin(), reasons.end(), [](const analysis::Reason& r) {
                return r.kind != analysis::Reason::Kind::Aggressive;
            }))
            c.attention[at(i)] = true;
    }
    const auto prosocial = static_cast<std::size_t>(analysis::Scale::Prosocial);
    double sum = 0;
    int count = 0;
    for (const auto& p : a.pupils) {
        if (p.scale[prosocial]) {
            sum += *p.scale[prosocial];
            ++count;
        }
    }
    if (count > 0) {
        const double mean = sum / count;
        for (int i = 1; i <= a.n; ++i) {
            for (int j : c.chosenBy[at(i)]) {
                const auto& s = a.pupils[at(j)].scale[prosocial];
                if (s && *s > mean) c.supporters[at(i)].push_back(j);
            }
        }
    }
    for (int i = 1; i <= a.n; ++i) {
        std::set<int> by;
        for (const auto& s : analysis::scales()) {
            if (s.scale != analysis::Scale::PhysicalAggression &&
                s.scale != analysis::Scale::VerbalAggression &&
                s.scale != analysis::Scale::RelationalAggression)
                continue;
            for (int q : s.items) {
                const auto& who = of(q, i, true);
                by.insert(who.begin(), who.end());
            }
        }
        c.aggressive[at(i)] = static_cast<int>(by.size()) >= analysis::kVictimMinNominators;
    }
    return c;
}

bool sizesFor(int n, int k, Sizes* out) {
    if (n < 2 || k < 1) return false;
    if (n % k == 0) {
        *out = {n / k, k, k};
        return true;
    }
    // The number of groups whose mean size is nearest K, among those K-1..K+1 can fill.
    // A group of one is no group: pairs are at least two.
    const int least = std::max(2, k - 1);
    int best = 0;
    double bestDistance = 0;
    for (int g : {n / k, n / k + 1}) {
        if (g < 1 || g * least > n || g * (k + 1) < n) continue;
        const double distance = std::abs(static_cast<double>(n) / g - k);
        if (best == 0 || distance < bestDistance - 1e-12) {
            best = g;
            bestDistance = distance;
        }
    }
    if (best == 0) return false;
    *out = {best, least, k + 1};
    return true;
}

Result solve(const Class& c, const Request& request) {
    // GLPK prints some steps (the clique cuts) whatever the message level.
    glp_term_out(GLP_OFF);
    Sizes sizes;
    if (auto failure = check(c, request, &sizes)) return *failure;
    const Model m = makeModel(c, request, sizes);
    const double began = glp_time();
    const double limit = std::max(0.0, request.timeLimit);
    std::vector<int> best = localSearch(m, limit * kSearchShare);
    long bestScore = m.score(best);
    bool optimal = false;
    bool finished = false;
    if (static_cast<long>(c.n) * m.groups > kWholeModelCells) {
        improveByParts(m, request, best, bestScore, began + limit * 1000 * kPartsShare);
    } else {
        const double building = glp_time();
        bool keepsAll = true;
        for (const HardPair& h : m.hardPairs) {
            const bool together = best[at(h.pair.a)] == best[at(h.pair.b)];
            keepsAll = keepsAll && together == (h.rule == Rule::KeepTogether);
        }
        Mip mip(m, keepsAll);
        // GLPK's first step on the LP (before it looks at its clock) takes about as long as
        // building the model did: that much is kept back from its limit.
        const double firstStep = glp_difftime(glp_time(), building);
        std::vector<int> found;
        const int code = mip.run(
            best, bestScore, limit - glp_difftime(glp_time(), began) - firstStep, &optimal, &found);
        if (code != 0) return Failure{FailureKind::SolverFailed, 0, request.size, c.n, code};
        finished = optimal;
        if (!found.empty()) {
            found = canonical(found, m.groups);
            const long score = m.score(found);
            if (score > bestScore || (score == bestScore && optimal)) {
                best = found;
                bestScore = score;
            } else {
                optimal = optimal && score == bestScore;
            }
        }
    }
    Grouping out;
    out.solverSeconds = glp_difftime(glp_time(), began);
    out.solverFinished = finished;
    out.outcome = optimal ? Outcome::Optimal : Outcome::BestFound;
    out.minSize = sizes.min;
    out.maxSize = sizes.max;
    out.groups.assign(static_cast<std::size_t>(m.groups), {});
    for (int i = 1; i <= c.n; ++i) out.groups[static_cast<std::size_t>(best[at(i)])].push_back(i);
    out.assessment = assessWith(m, best);
    return out;
}

Assessment assess(const Class& c, const Request& request, const std::vector<int>& groupOf,
                  int minSize, int maxSize) {
    int groups = 0;
    for (int g : groupOf) groups = std::max(groups, g + 1);
    const Model m = makeModel(c, request, {groups, minSize, maxSize});
    return assessWith(m, groupOf);
}

}  // namespace companys::groups
