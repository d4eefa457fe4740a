// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/compare/compare.h"

#include <algorithm>
#include <map>
#include <set>

namespace companys::compare {

namespace {

using analysis::Analysis;
using analysis::Pupil;
using analysis::Status;

// Compares two sessions of a class: analyses each one, pairs their pupils by key, then derives
// from the pairs who persists, how statuses moved and which friendships changed. The steps depend
// on each other: the rows must exist before persistence and transitions are worked out, and the
// set of keys found in both sessions must be complete before friendships are compared. Pupil
// numbers are 1-based with 0 for absent, so an array index is the number less one, taken after a
// check for 0. Either method's verdict counts as rejected here, so one method before and the other
// after still makes a persisting rejection.
bool rejected(const Pupil& p) {
    return p.statusCd == Status::Rejected || p.statusNb == Status::Rejected;
}

// The victimisation scales on which the pupil stands out, as the report picks them.
std::vector<std::string> victimised(const Analysis& a, int pupil) {
    std::vector<std::string> out;
    const Pupil& p = a.pupils[static_cast<std::size_t>(pupil - 1)];
    for (const analysis::ScaleInfo& s : analysis::scales()) {
        if (!s.victimisation) continue;
        const auto& z = p.scale[static_cast<std::size_t>(s.scale)];
        // A set, because one classmate may name the pupil on several items of a scale: {3, 5} on
        // one item and {5} on another make two nominators, while {5} and {5} make one and miss the
        // minimum.
        std::set<int> by;
        for (int q : s.items) {
            const auto& who =
                a.nominators[static_cast<std::size_t>(q - 1)][static_cast<std::size_t>(pupil - 1)];
            by.insert(who.begin(), who.end());
        }
        // Both conditions must hold: a high score resting on a single classmate is not enough, and
        // a missing score never qualifies.
        if (z && *z >= analysis::kVictimZ &&
            static_cast<int>(by.size()) >= analysis::kVictimMinNominators)
            out.emplace_back(s.catalan);
    }
    return out;
}

// Catalan list: one part stands alone, two give "x i y", three give "x, y i z", and no parts give
// an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " i " : ", ";
        out += parts[i];
    }
    return out;
}

// Changes ASCII capitals only; a first letter of several UTF-8 bytes is left as it is, since
// altering one byte would corrupt it.
std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

void persists(const Comparison& c, Row& r) {
    // Must come first: a 0 would index before the start of pupils below.
    if (!r.before || !r.after) return;
    const Pupil& p = c.a.pupils[static_cast<std::size_t>(r.before - 1)];
    const Pupil& q = c.b.pupils[static_cast<std::size_t>(r.after - 1)];
    if (rejected(p) && rejected(q)) r.reasons.emplace_back("rebutjat/da en totes dues sessions");
    if (p.isolated && q.isolated) r.reasons.emplace_back("a\xC3\xAFllat/da en totes dues sessions");
    // The scales need not be the same in both sessions. Physical before and verbal after still
    // persists, which is why the reason spells out both lists.
    const auto vb = victimised(c.a, r.before), va = victimised(c.b, r.after);
    if (!vb.empty() && !va.empty()) {
        std::vector<std::string> lower;
        for (const auto& s : vb) lower.push_back(lowerFirst(s));
        std::string reason = "victimitzaci\xC3\xB3 en totes dues sessions (abans: " + joined(lower);
        lower.clear();
        for (const auto& s : va) lower.push_back(lowerFirst(s));
        reason += "; despr\xC3\xA9s: " + joined(lower) + ")";
        r.reasons.push_back(reason);
    }
    r.persistent = !r.reasons.empty();
}

// Mutual friendships as pairs of keys rather than numbers, since a pupil's number may differ
// between sessions. The keys must run parallel to the analysis's pupils.
std::set<std::pair<std::string, std::string>> friendPairs(const Side& s, const Analysis& a,
                                                          const std::set<std::string>& inBoth) {
    std::set<std::pair<std::string, std::string>> out;
    for (int i = 1; i <= a.n; ++i) {
        for (int j : a.pupils[static_cast<std::size_t>(i - 1)].mutualFriends) {
            // A mutual friendship is listed under both pupils; taking it from the lower number
            // avoids handling it twice.
            if (j <= i) continue;
            const std::string& ki = s.keys[static_cast<std::size_t>(i - 1)];
            const std::string& kj = s.keys[static_cast<std::size_t>(j - 1)];
            // Without this, a pupil joining or leaving the class would show up as friendships
            // gained or lost.
            if (!inBoth.count(ki) || !inBoth.count(kj)) continue;
            // Ordered by key, so the pair is equal in both sessions whichever pupil has the lower
            // number: keys "b" and "a" are stored as ("a", "b").
            out.insert(std::minmax(ki, kj));
        }
    }
    return out;
}

}  // namespace

// Null when the pupil was not in that session. The pointer leads into this Comparison's own
// analysis, so it must not outlive it.
const Pupil* Comparison::pupilBefore(const Row& r) const {
    return r.before ? &a.pupils[static_cast<std::size_t>(r.before - 1)] : nullptr;
}
const Pupil* Comparison::pupilAfter(const Row& r) const {
    return r.after ? &b.pupils[static_cast<std::size_t>(r.after - 1)] : nullptr;
}

Comparison compare(Side before, Side after) {
    Comparison c;
    // Both analyses run before the sides are moved into the result; afterwards the parameters no
    // longer hold their data.
    c.a = analysis::analyse(before.in);
    c.b = analysis::analyse(after.in);
    c.before = std::move(before);
    c.after = std::move(after);
    std::map<std::string, int> beforeOf;
    for (std::size_t i = 0; i < c.before.keys.size(); ++i)
        beforeOf.emplace(c.before.keys[i], static_cast<int>(i) + 1);
    std::set<std::string> inBoth, matched;
    // First pass: the after session's pupils in their own order, with the before number filled in
    // when the key is known.
    for (std::size_t i = 0; i < c.after.keys.size(); ++i) {
        Row r;
        r.after = static_cast<int>(i) + 1;
        r.name = c.after.in.names[i];
        const auto found = beforeOf.find(c.after.keys[i]);
        if (found != beforeOf.end()) {
            r.before = found->second;
            r.nameBefore = c.before.in.names[static_cast<std::size_t>(r.before - 1)];
            inBoth.insert(c.after.keys[i]);
            matched.insert(c.after.keys[i]);
        }
        c.rows.push_back(r);
    }
    // Second pass: pupils found only in the before session go last, keeping after at 0.
    for (std::size_t i = 0; i < c.before.keys.size(); ++i) {
        if (matched.count(c.before.keys[i])) continue;
        Row r;
        r.before = static_cast<int>(i) + 1;
        r.name = r.nameBefore = c.before.in.names[i];
        c.rows.push_back(r);
    }
    for (Row& r : c.rows) {
        persists(c, r);
        if (r.before && r.after) {
            const Pupil& p = *c.pupilBefore(r);
            const Pupil& q = *c.pupilAfter(r);
            // The enum values serve as indices, so kStatuses must cover every Status. A pupil in
            // both sessions adds one to each method's table, and both tables therefore have the
            // same total.
            ++c.transitions[0][static_cast<std::size_t>(p.statusCd)]
                           [static_cast<std::size_t>(q.statusCd)];
            ++c.transitions[1][static_cast<std::size_t>(p.statusNb)]
                           [static_cast<std::size_t>(q.statusNb)];
        }
    }
    // Names as the after session has them.
    std::map<std::string, std::string> nameOf;
    // The before names go in first so that the after names overwrite them. Any key in a friendship
    // pair is in this map, so the lookups below find a name.
    for (std::size_t i = 0; i < c.before.keys.size(); ++i)
        nameOf[c.before.keys[i]] = c.before.in.names[i];
    for (std::size_t i = 0; i < c.after.keys.size(); ++i)
        nameOf[c.after.keys[i]] = c.after.in.names[i];
    const auto was = friendPairs(c.before, c.a, inBoth);
    const auto is = friendPairs(c.after, c.b, inBoth);
    // Set differences in both directions: pairs only in the after session were gained, pairs only
    // in the before one were lost. They come out in key order, not by name.
    for (const auto& p : is) {
        if (!was.count(p)) c.friendsGained.push_back({nameOf[p.first], nameOf[p.second]});
    }
    for (const auto& p : was) {
        if (!is.count(p)) c.friendsLost.push_back({nameOf[p.first], nameOf[p.second]});
    }
    return c;
}

}  // namespace companys::compare
