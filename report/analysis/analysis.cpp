// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/analysis/analysis.h"

#include <igraph.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>

namespace companys::analysis {
namespace {

// Standard scores are rounded to this many decimals before they are compared, so that a
// score that is exactly 1 on paper is not 1.0000000000000002 after the subtractions.
constexpr double kScoreGrain = 1e9;
// The seed of the community search, so the same class always gets the same subgroups.
constexpr igraph_integer_t kCommunitySeed = 20240506;

// Both vectors run parallel to the input, and a missing input stays missing in both. Use z for
// thresholds and display, exact when another score is to be computed from it.
struct Standardised {
    std::vector<Score> z;
    // Unrounded, for scores built from scores: rounding twice moves an exact 0.5 off it.
    std::vector<std::optional<double>> exact;
    bool spread = false;  // false when the SD is 0 or undefined: nobody is classified by it
};

// z = (x - mean) / s with the sample SD; all 0 when s is 0, undefined with fewer than two values.
Standardised standardise(const std::vector<std::optional<double>>& values) {
    Standardised out;
    out.z.resize(values.size());
    out.exact.resize(values.size());
    double sum = 0;
    int count = 0;
    for (const auto& v : values) {
        if (v) {
            sum += *v;
            ++count;
        }
    }
    // The sample SD divides by count - 1, so one value would divide by zero. Every score stays
    // undefined here, and spread stays false.
    if (count < 2) return out;
    const double mean = sum / count;
    double squares = 0, largest = 0;
    for (const auto& v : values) {
        if (v) {
            squares += (*v - mean) * (*v - mean);
            largest = std::max(largest, std::abs(*v));
        }
    }
    const double sd = std::sqrt(squares / (count - 1));
    // The limit scales with the data because equal values can leave a tiny SD after rounding in
    // the mean. The 1 keeps it above zero when all values are 0. Without it, such noise would be
    // divided by itself and give large scores.
    out.spread = sd > 1e-12 * (1 + largest);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        // With no spread, a present value scores 0 rather than undefined, so sums built from it
        // still exist; spread tells the caller that this 0 classifies nobody.
        const double z = out.spread ? (*values[i] - mean) / sd : 0.0;
        out.exact[i] = z;
        out.z[i] = std::round(z * kScoreGrain) / kScoreGrain;
    }
    return out;
}

// The counts are whole numbers that are all present, so each one becomes a filled optional and
// none is skipped by standardise.
std::vector<std::optional<double>> asValues(const std::vector<int>& counts) {
    return {counts.begin(), counts.end()};
}

// The pmf of Binomial(n, p) summed from either end, once per class: each pupil's tail is
// then a look-up. Summing from the small end keeps the tails exact to rounding.
class BinomialTails {
public:
    // upper_[k] holds P(X >= k) and lower_[k] holds P(X <= k). For n = 2 and p = 0.5 the pmf is
    // 0.25, 0.5, 0.25, so upper_ is 1, 0.75, 0.25, 0 and lower_ is 0.25, 0.75, 1. The extra last
    // entry of upper_ is the zero that the downward sum starts from. n must not be negative.
    BinomialTails(int n, double p)
        : upper_(static_cast<std::size_t>(n) + 2, 0.0),
          lower_(static_cast<std::size_t>(n) + 1, 0.0) {
        std::vector<double> pmf(static_cast<std::size_t>(n) + 1, 0.0);
        // The two certain cases are set by hand: log(0) is minus infinity, and multiplying it by a
        // zero count would give NaN.
        if (p <= 0) {
            pmf[0] = 1;
        } else if (p >= 1) {
            pmf[static_cast<std::size_t>(n)] = 1;
        } else {
            // lgamma(m + 1) is ln(m!), so the binomial coefficient and the powers are combined as
            // logarithms and only the result is exponentiated. Factorials of a large class would
            // overflow a double.
            const double logP = std::log(p), logQ = std::log1p(-p), logNFact = std::lgamma(n + 1.0);
            for (int k = 0; k <= n; ++k) {
                pmf[static_cast<std::size_t>(k)] =
                    std::exp(logNFact - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * logP +
                             (n - k) * logQ);
            }
        }
        // This must run downwards, since each entry adds its own probability to the finished entry
        // above it.
        for (int k = n; k >= 0; --k)
            upper_[static_cast<std::size_t>(k)] =
                upper_[static_cast<std::size_t>(k) + 1] + pmf[static_cast<std::size_t>(k)];
        double sum = 0;
        for (int k = 0; k <= n; ++k)
            lower_[static_cast<std::size_t>(k)] = (sum += pmf[static_cast<std::size_t>(k)]);
        // Rounding can carry a full sum slightly past 1, which is no valid probability.
        for (auto& v : upper_) v = std::min(v, 1.0);
        for (auto& v : lower_) v = std::min(v, 1.0);
    }
    // Any k is accepted: 0 or less is certain, and n + 1 or more is impossible, whether read from
    // the closing zero or answered by the size test.
    double atLeast(int k) const {
        if (k <= 0) return 1;
        return k >= static_cast<int>(upper_.size()) ? 0 : upper_[static_cast<std::size_t>(k)];
    }
    // Mirrors atLeast: below 0 nothing can happen, and past n everything is included.
    double atMost(int k) const {
        if (k < 0) return 0;
        return k >= static_cast<int>(lower_.size()) ? 1 : lower_[static_cast<std::size_t>(k)];
    }

private:
    std::vector<double> upper_, lower_;
};

// An undefined score is neither above nor below any limit, so each rule that reads it fails. Both
// comparisons are strict: a score exactly on the limit does not pass.
bool above(const Score& z, double t) { return z && *z > t; }
bool below(const Score& z, double t) { return z && *z < t; }

// The first four rules need different sign pairs of zLm and zLl, so no pupil can meet two of them.
// Average looks at zSp alone and must come last, or it would take neglected and controversial
// pupils whose zSp is near 0. The scores must already be stored in the pupil; the Standardised
// arguments supply only the spread flags.
Status coieDodge(const Pupil& p, const Standardised& lm, const Standardised& ll,
                 const Standardised& sp, const Standardised& si) {
    // A rule reads only scores with a spread; a rule whose score is flat classifies nobody.
    const bool lmLl = lm.spread && ll.spread;
    if (lmLl && sp.spread && above(p.zSp, kStatusZ) && above(p.zLm, 0) && below(p.zLl, 0))
        return Status::Popular;
    if (lmLl && sp.spread && below(p.zSp, -kStatusZ) && below(p.zLm, 0) && above(p.zLl, 0))
        return Status::Rejected;
    if (lmLl && si.spread && below(p.zSi, -kStatusZ) && below(p.zLm, 0) && below(p.zLl, 0))
        return Status::Neglected;
    if (lmLl && si.spread && above(p.zSi, kStatusZ) && above(p.zLm, 0) && above(p.zLl, 0))
        return Status::Controversial;
    if (sp.spread && above(p.zSp, -kAverageBand) && below(p.zSp, kAverageBand))
        return Status::Average;
    return Status::Unclassified;
}

// Owns the igraph object and destroys it on every way out of the calling function. Copying is
// deleted because two owners would destroy the same graph.
struct Graph {
    igraph_t g;
    Graph(int n, const std::vector<igraph_integer_t>& edges, bool directed) {
        igraph_vector_int_t v;
        // The view borrows the caller's flat list of endpoint pairs, which igraph_create reads
        // into its own storage; the list need not outlive the constructor.
        igraph_vector_int_view(&v, edges.data(), static_cast<igraph_integer_t>(edges.size()));
        if (igraph_create(&g, &v, n, directed ? IGRAPH_DIRECTED : IGRAPH_UNDIRECTED) !=
            IGRAPH_SUCCESS) {
            // A constructor that throws gets no destructor call, so igraph_destroy does not run on
            // a graph that was not built.
            throw std::runtime_error("igraph could not build the graph");
        }
    }
    ~Graph() { igraph_destroy(&g); }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
};

// Writes each nomination as two consecutive entries, from and to. Pupils are numbered from 1 in
// the nominee lists but vertices from 0: pupil 1 naming pupil 3 becomes 0, 2.
std::vector<igraph_integer_t> arcs(int n, const std::vector<std::vector<int>>& nominees) {
    std::vector<igraph_integer_t> edges;
    for (int i = 0; i < n; ++i) {
        for (int j : nominees[static_cast<std::size_t>(i)]) {
            edges.push_back(i);
            edges.push_back(j - 1);
        }
    }
    return edges;
}

// The default mode gives the share of arcs that are returned; the ratio mode gives the share of
// connected pairs that are mutual. With arcs 1 to 2, 2 to 1 and 1 to 3, these are 2/3 and 1/2.
std::optional<double> reciprocity(int n, const std::vector<std::vector<int>>& nominees,
                                  igraph_reciprocity_t mode = IGRAPH_RECIPROCITY_DEFAULT) {
    const std::vector<igraph_integer_t> edges = arcs(n, nominees);
    // Without nominations the share would be 0 / 0, so it is left undefined rather than reported
    // as 0.
    if (edges.empty()) return std::nullopt;
    Graph graph(n, edges, true);
    igraph_real_t r = 0;
    igraph_reciprocity(&graph.g, &r, /*ignore_loops=*/true, mode);
    return r;
}

// Directed betweenness of every pupil in one question's graph.
std::vector<double> betweenness(int n, const std::vector<std::vector<int>>& nominees) {
    std::vector<double> out(static_cast<std::size_t>(n), 0.0);
    const std::vector<igraph_integer_t> edges = arcs(n, nominees);
    if (edges.empty()) return out;
    Graph graph(n, edges, true);
    igraph_vector_t result;
    // igraph resizes the vector to one value per vertex. It has no owner class here, so it must be
    // destroyed by hand after the copy.
    igraph_vector_init(&result, 0);
    igraph_betweenness(&graph.g, &result, igraph_vss_all(), /*directed=*/true, nullptr);
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = VECTOR(result)[i];
    igraph_vector_destroy(&result);
    return out;
}

// Communities of the mutual friendship graph by Louvain with a fixed seed; groups of two
// or more, numbered by their first pupil.
std::vector<std::vector<int>> communities(const Analysis& a) {
    std::vector<igraph_integer_t> edges;
    for (int i = 1; i <= a.n; ++i) {
        for (int j : a.pupils[static_cast<std::size_t>(i - 1)].mutualFriends) {
            // Friendship is listed under both pupils; taking only the higher number adds each
            // undirected edge once. A double edge would weigh twice in the search.
            if (j > i) {
                edges.push_back(i - 1);
                edges.push_back(j - 1);
            }
        }
    }
    if (edges.empty()) return {};
    Graph graph(a.n, edges, false);
    // The search visits vertices in random order, so the generator must be seeded right before
    // each run. This is igraph's default generator, so the seeding also affects its other users.
    igraph_rng_seed(igraph_rng_default(), kCommunitySeed);
    igraph_vector_int_t membership;
    igraph_vector_int_init(&membership, 0);
    igraph_community_multilevel(&graph.g, nullptr, 1.0, &membership, nullptr, nullptr);
    // There cannot be more communities than pupils, so n buckets hold every label. Filling them in
    // pupil order leaves each group ascending.
    std::vector<std::vector<int>> byLabel(static_cast<std::size_t>(a.n));
    for (int i = 0; i < a.n; ++i)
        byLabel[static_cast<std::size_t>(VECTOR(membership)[i])].push_back(i + 1);
    igraph_vector_int_destroy(&membership);
    std::vector<std::vector<int>> groups;
    for (auto& g : byLabel) {
        if (g.size() >= 2) groups.push_back(std::move(g));
    }
    // The groups are ascending and share no pupil, so comparing whole lists is decided by their
    // first members.
    std::sort(groups.begin(), groups.end());
    return groups;
}

}  // namespace

Nominations Nominations::empty(std::vector<std::string> names) {
    Nominations n;
    // The answer table is sized from names before names is moved away; reading the size afterwards
    // would be unreliable.
    n.latest.resize(names.size());
    for (auto& boxes : n.latest) boxes.fill(kUnanswered);
    n.names = std::move(names);
    return n;
}

// Overwrites any previous choice for the box. Pupil and box count from 1, and at() throws for 0 or
// a number past the end. The choice itself is not checked here; analyse skips those outside the
// class.
void Nominations::answer(int pupil, int box, int choice) {
    latest.at(static_cast<std::size_t>(pupil - 1)).at(static_cast<std::size_t>(box - 1)) = choice;
}

// The list is built on the first call and shared afterwards. The numbers in braces are questions,
// whose scores are averaged into the scale, and the last flag marks victimisation. List order also
// sets the order in which analyse records a pupil's reasons.
const std::vector<ScaleInfo>& scales() {
    static const std::vector<ScaleInfo> kScales = {
        {Scale::PhysicalAggression,
         "physical_aggression",
         "Agressi\xC3\xB3 f\xC3\xADsica",
         {5},
         false},
        {Scale::VerbalAggression, "verbal_aggression", "Agressi\xC3\xB3 verbal", {8}, false},
        {Scale::RelationalAggression,
         "relational_aggression",
         "Agressi\xC3\xB3 relacional",
         {3, 6},
         false},
        {Scale::Prosocial, "prosocial", "Conducta prosocial", {4, 7}, false},
        {Scale::PhysicalVictimisation,
         "physical_victimisation",
         "Victimitzaci\xC3\xB3 f\xC3\xADsica",
         {9},
         true},
        {Scale::VerbalVictimisation,
         "verbal_victimisation",
         "Victimitzaci\xC3\xB3 verbal",
         {10},
         true},
        {Scale::RelationalVictimisation,
         "relational_victimisation",
         "Victimitzaci\xC3\xB3 relacional",
         {11},
         true},
    };
    return kScales;
}

bool isAggression(Scale scale) {
    return scale == Scale::PhysicalAggression || scale == Scale::VerbalAggression ||
           scale == Scale::RelationalAggression;
}

bool isPositive(int question) {
    return question == 1 || question == 4 || question == 7 || question == 12;
}

// Builds the full table for a single look-up; analyse keeps its own tables and reads them for
// every pupil instead.
double binomialUpperTail(int n, double p, int k) { return BinomialTails(n, p).atLeast(k); }
double binomialLowerTail(int n, double p, int k) { return BinomialTails(n, p).atMost(k); }

const char* statusKey(Status status) {
    switch (status) {
        case Status::Popular:
            return "popular";
        case Status::Rejected:
            return "rejected";
        case Status::Neglected:
            return "neglected";
        case Status::Controversial:
            return "controversial";
        case Status::Average:
            return "average";
        case Status::Unclassified:
            break;
    }
    // Reached by Unclassified and by any value outside the enumeration.
    return "unclassified";
}

const char* statusCatalan(Status status) {
    switch (status) {
        case Status::Popular:
            return "preferit/da";
        case Status::Rejected:
            return "rebutjat/da";
        case Status::Neglected:
            return "ignorat/da";
        case Status::Controversial:
            return "controvertit/da";
        case Status::Average:
            return "mitj\xC3\xA0/ana";
        case Status::Unclassified:
            break;
    }
    return "sense classificar";
}

// Both nominee lists must already be sorted, or the binary searches can miss a name; analyse sorts
// a question's lists before it asks. Question and pupils count from 1.
bool Analysis::mutual(int question, int a, int b) const {
    if (a == b) return false;
    const auto& out = nominees[static_cast<std::size_t>(question - 1)];
    const auto& fromA = out[static_cast<std::size_t>(a - 1)];
    const auto& fromB = out[static_cast<std::size_t>(b - 1)];
    return std::binary_search(fromA.begin(), fromA.end(), b) &&
           std::binary_search(fromB.begin(), fromB.end(), a);
}

// Naming oneself counts too, since only the range is tested: a pupil whose sole answer is the own
// name is still a respondent.
bool namedSomeone(const std::array<int, kBoxCount>& latest, int classSize) {
    return std::any_of(latest.begin(), latest.end(),
                       [classSize](int c) { return c > kNoClassmate && c <= classSize; });
}

// The stages depend on their order: nominations are collected and sorted, then counted, then
// turned into scores and statuses. Ties need the sorted lists, subgroups need the mutual friends
// found with the ties, and the attention list reads all of these.
Analysis analyse(const Nominations& in) {
    Analysis a;
    a.n = in.classSize();
    const int n = a.n;
    const auto un = static_cast<std::size_t>(n);
    a.pupils.resize(un);
    for (auto& m : a.nominators) m.assign(un, {});
    for (auto& m : a.nominees) m.assign(un, {});

    // Distinct nominations from the latest answers; self-nominations kept apart.
    for (int i = 1; i <= n; ++i) {
        Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
        const auto& boxes = in.latest.at(static_cast<std::size_t>(i - 1));
        p.respondent = namedSomeone(boxes, n);
        for (int box = 1; box <= kBoxCount; ++box) {
            const int c = boxes[static_cast<std::size_t>(box - 1)];
            // Unanswered boxes, the no-classmate answer and numbers beyond the class all
            // contribute nothing.
            if (c <= kNoClassmate || c > n) continue;
            const int q = questions::questionOfBox(box);
            if (!isPeerNomination(i, c)) {
                p.selfNamed[static_cast<std::size_t>(q - 1)] = true;
                continue;
            }
            auto& out =
                a.nominees[static_cast<std::size_t>(q - 1)][static_cast<std::size_t>(i - 1)];
            // A classmate named in two boxes of one question counts once, which also keeps
            // received counts at n - 1 or less.
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
        if (p.respondent) ++a.respondents;
    }
    for (int q = 1; q <= kQuestionCount; ++q) {
        const auto qi = static_cast<std::size_t>(q - 1);
        for (int i = 1; i <= n; ++i) {
            auto& out = a.nominees[qi][static_cast<std::size_t>(i - 1)];
            // Needed by mutual, which searches these lists by halving.
            std::sort(out.begin(), out.end());
            a.pupils[static_cast<std::size_t>(i - 1)].given[qi] = static_cast<int>(out.size());
            a.nominationCount[qi] += static_cast<int>(out.size());
            for (int j : out)
                a.nominators[qi][static_cast<std::size_t>(j - 1)].push_back(i);  // ascending by i
        }
        for (int j = 1; j <= n; ++j) {
            a.pupils[static_cast<std::size_t>(j - 1)].received[qi] =
                static_cast<int>(a.nominators[qi][static_cast<std::size_t>(j - 1)].size());
        }
    }

    // Coie & Dodge.
    std::vector<int> lmCounts(un), llCounts(un);
    for (std::size_t i = 0; i < un; ++i) {
        lmCounts[i] = a.pupils[i].lm();
        llCounts[i] = a.pupils[i].ll();
    }
    const Standardised zLm = standardise(asValues(lmCounts)), zLl = standardise(asValues(llCounts));
    std::vector<std::optional<double>> sp(un), si(un);
    for (std::size_t i = 0; i < un; ++i) {
        a.pupils[i].zLm = zLm.z[i];
        a.pupils[i].zLl = zLl.z[i];
        // Preference is the difference and impact the sum of the two scores. They are taken from
        // the unrounded values and standardised again below, and rounded only then.
        if (zLm.exact[i] && zLl.exact[i]) {
            sp[i] = *zLm.exact[i] - *zLl.exact[i];
            si[i] = *zLm.exact[i] + *zLl.exact[i];
        }
    }
    const Standardised zSp = standardise(sp), zSi = standardise(si);
    for (std::size_t i = 0; i < un; ++i) {
        Pupil& p = a.pupils[i];
        p.zSp = zSp.z[i];
        p.zSi = zSi.z[i];
        // zSp and zSi must be stored first, because coieDodge reads them from the pupil.
        p.statusCd = coieDodge(p, zLm, zLl, zSp, zSi);
    }

    // Newcomb & Bukowski with the class's own nomination rates.
    if (n >= 2) {
        // Nominations given equal nominations received, so this is the average a pupil receives.
        // In a class of 21 with 42 such nominations it is 2, and each of the 20 classmates names a
        // given pupil with probability 2 / 20 = 0.1.
        a.meanLm = static_cast<double>(a.nominationCount[kLikedQuestion - 1]) / n;
        a.meanLl = static_cast<double>(a.nominationCount[kDislikedQuestion - 1]) / n;
        const BinomialTails lmTails(n - 1, a.meanLm / (n - 1)), llTails(n - 1, a.meanLl / (n - 1));
        // Impact pools both questions as 2(n - 1) trials at the average rate. With means 2 and 1
        // in a class of 21, that is 40 trials at 3 / 40 = 0.075, which again expects 3.
        const BinomialTails impactTails(2 * (n - 1), (a.meanLm + a.meanLl) / (2.0 * (n - 1)));
        for (Pupil& p : a.pupils) {
            p.pLmHigh = lmTails.atLeast(p.lm());
            p.pLlHigh = llTails.atLeast(p.ll());
            p.pImpactLow = impactTails.atMost(p.lm() + p.ll());
            // Both optionals were filled just above, so they can be read without a test.
            const bool lmHigh = *p.pLmHigh < kSignificance, llHigh = *p.pLlHigh < kSignificance;
            if (lmHigh && p.ll() < a.meanLl) {
                p.statusNb = Status::Popular;
            } else if (llHigh && p.lm() < a.meanLm) {
                // The branches compare the other count with its mean strictly, so a significant
                // count whose counterpart equals the mean does not decide a status by itself; the
                // later tests then do.
                p.statusNb = Status::Rejected;
            } else if ((lmHigh && p.ll() > a.meanLl) || (llHigh && p.lm() > a.meanLm)) {
                p.statusNb = Status::Controversial;
            } else if (*p.pImpactLow < kSignificance) {
                p.statusNb = Status::Neglected;
            } else {
                p.statusNb = Status::Average;
            }
        }
    }

    // Behaviour as the classmates who answered see it.
    for (int q = kFirstBehaviourQuestion; q <= kLastBehaviourQuestion; ++q) {
        const auto qi = static_cast<std::size_t>(q - 1);
        std::vector<std::optional<double>> scores(un);
        for (std::size_t i = 0; i < un; ++i) {
            // A pupil cannot rate himself, so a respondent has one rater fewer. With 20
            // respondents, 4 nominations score 4 / 19 for a pupil who answered and 4 / 20 for one
            // who did not. If the pupil is the only respondent there are no raters, and the score
            // is undefined.
            const int raters = a.respondents - (a.pupils[i].respondent ? 1 : 0);
            if (raters > 0) scores[i] = static_cast<double>(a.pupils[i].received[qi]) / raters;
            a.pupils[i].peerScore[qi] = scores[i];
        }
        const Standardised z = standardise(scores);
        for (std::size_t i = 0; i < un; ++i) a.pupils[i].peerZ[qi] = z.z[i];
    }
    for (Pupil& p : a.pupils) {
        for (const ScaleInfo& s : scales()) {
            double sum = 0;
            // A scale is the mean of its items' standard scores, such as (1.2 + 0.4) / 2 = 0.8.
            // One undefined item leaves the whole scale unset rather than averaging the rest.
            bool defined = true;
            for (int q : s.items) {
                const Score& z = p.peerZ[static_cast<std::size_t>(q - 1)];
                defined = defined && z.has_value();
                if (z) sum += *z;
            }
            if (defined)
                p.scale[static_cast<std::size_t>(s.scale)] =
                    sum / static_cast<double>(s.items.size());
        }
    }

    // Ties.
    for (int q = 1; q <= kQuestionCount; ++q) {
        const auto qi = static_cast<std::size_t>(q - 1);
        for (int i = 1; i <= n; ++i) {
            for (int j : a.nominees[qi][static_cast<std::size_t>(i - 1)]) {
                // Each pair turns up from both sides; only the lower number's turn counts it, and
                // the friendship is then entered under both pupils.
                if (j <= i || !a.mutual(q, i, j)) continue;
                ++a.mutualPairs[qi];
                if (q == kFriendsQuestion) {
                    a.pupils[static_cast<std::size_t>(i - 1)].mutualFriends.push_back(j);
                    a.pupils[static_cast<std::size_t>(j - 1)].mutualFriends.push_back(i);
                }
            }
        }
        a.reciprocity[qi] = reciprocity(n, a.nominees[qi]);
        a.dyadReciprocity[qi] = reciprocity(n, a.nominees[qi], IGRAPH_RECIPROCITY_RATIO);
        // Divides by the n(n - 1) possible directed nominations: 27 among 10 pupils give 27 / 90 =
        // 0.3. The cast avoids integer division.
        if (n >= 2) a.density[qi] = a.nominationCount[qi] / (static_cast<double>(n) * (n - 1));
    }
    for (Pupil& p : a.pupils) std::sort(p.mutualFriends.begin(), p.mutualFriends.end());
    if (n >= 2) {
        // Unordered pairs, since a mutual tie belongs to two pupils at once: 10 pupils make 45
        // pairs, and 9 mutual friendships give a cohesion of 0.2.
        const double pairs = static_cast<double>(n) * (n - 1) / 2;
        a.cohesion = a.mutualPairs[kFriendsQuestion - 1] / pairs;
        a.tension = a.mutualPairs[kDislikedQuestion - 1] / pairs;
        for (Pupil& p : a.pupils) {
            p.acceptance = p.lm() / (n - 1.0);
            p.rejection = p.ll() / (n - 1.0);
        }
    }
    {
        const int choices =
            a.nominationCount[kLikedQuestion - 1] + a.nominationCount[kFriendsQuestion - 1];
        // Each mutual pair uses up two choices, hence the factor 2: 8 mutual pairs among 40
        // choices give 0.4. Without choices the value stays unset.
        if (choices > 0) {
            a.coherence =
                2.0 * (a.mutualPairs[kLikedQuestion - 1] + a.mutualPairs[kFriendsQuestion - 1]) /
                choices;
        }
    }
    // Larger classes skip this computation and leave each pupil's betweenness at its initial
    // value.
    if (n <= kMaxBetweennessPupils) {
        const std::vector<double> b = betweenness(n, a.nominees[kFriendsQuestion - 1]);
        for (std::size_t i = 0; i < un; ++i) a.pupils[i].betweenness = b[i];
    }
    // Must follow the ties loop, which fills the mutualFriends lists that communities turns into
    // edges.
    a.subgroups = communities(a);
    for (std::size_t g = 0; g < a.subgroups.size(); ++g) {
        for (int i : a.subgroups[g])
            a.pupils[static_cast<std::size_t>(i - 1)].subgroup = static_cast<int>(g) + 1;
    }

    // Who to look at first, and why.
    for (int i = 1; i <= n; ++i) {
        Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
        p.isolated = p.lm() == 0 && p.mutualFriends.empty();
        const bool cd = p.statusCd == Status::Rejected, nb = p.statusNb == Status::Rejected;
        // Rejection by either method is enough. Both flags go into a single reason, so agreement
        // between the methods does not list the pupil twice.
        if (cd || nb) {
            Reason r;
            r.kind = Reason::Kind::Rejected;
            r.coieDodge = cd;
            r.newcombBukowski = nb;
            r.rejections = p.ll();
            r.choices = p.lm();
            p.reasons.push_back(r);
        }
        if (p.isolated) p.reasons.push_back(Reason{.kind = Reason::Kind::Isolated});
        // Victimisation first, then aggression: each its own reason, never merged.
        for (const bool victim : {true, false}) {
            for (const ScaleInfo& s : scales()) {
                // The first pass keeps only victimisation scales, the second only aggression
                // scales; the prosocial scale is skipped in both.
                if (victim ? !s.victimisation : !isAggression(s.scale)) continue;
                const Score& z = p.scale[static_cast<std::size_t>(s.scale)];
                // A set, so that a classmate who names the pupil on two items counts once:
                // nominators {2, 5} on question 3 and {5, 7} on question 6 make 3 people, not 4.
                std::set<int> by;
                for (int q : s.items) {
                    const auto& who = a.nominators[static_cast<std::size_t>(q - 1)]
                                                  [static_cast<std::size_t>(i - 1)];
                    by.insert(who.begin(), who.end());
                }
                const double least = victim ? kVictimZ : kAggressionZ;
                const int nominators = victim ? kVictimMinNominators : kAggressionMinNominators;
                // A high score alone is not enough, since in a quiet class a few nominations can
                // stand far above the mean; enough different classmates must agree. Values equal
                // to the limits count.
                if (z && *z >= least && static_cast<int>(by.size()) >= nominators) {
                    Reason r;
                    r.kind = victim ? Reason::Kind::Victimised : Reason::Kind::Aggressive;
                    r.scale = s.scale;
                    r.z = *z;
                    r.nominators = static_cast<int>(by.size());
                    p.reasons.push_back(r);
                }
            }
        }
        // Pupils enter in number order, once each, whatever the number of their reasons.
        if (!p.reasons.empty()) a.attention.push_back(i);
    }
    return a;
}

}  // namespace companys::analysis
