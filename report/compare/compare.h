// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Two sessions of one class side by side: each pupil's nominations, standard score and
// statuses before and after, the statuses crossed, the mutual friendships gained and
// lost, and the pupils whose signal persists across both. One session's status is known
// to be unstable; what holds in both is the stronger signal.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "report/analysis/analysis.h"

namespace companys::compare {

// One session as compared: what the analysis reads and who each pupil is. keys[i] names
// pupil i + 1 across sessions (the database's identity, or the exact name without one).
struct Side {
    analysis::Nominations in;
    std::vector<std::string> keys;
    std::string label;  // what the document calls the session, e.g. its date
};

struct Row {
    int before = 0, after = 0;  // pupil numbers; 0 when not in that session
    std::string name;           // the after session's, else the before's
    std::string nameBefore;     // empty when not in the before session
    bool persistent = false;
    std::vector<std::string> reasons;  // Catalan, one per reason it persists
};

struct Pair {
    std::string a, b;  // names, as the latest session has them
};

inline constexpr int kStatuses = 6;  // analysis::Status, Unclassified last

struct Comparison {
    Side before, after;
    analysis::Analysis a, b;  // before, after
    std::vector<Row> rows;    // after session's order, then those only in the before one
    // transitions[method][from][to]: pupils in both sessions; method 0 Coie & Dodge,
    // 1 Newcomb & Bukowski.
    std::array<std::array<std::array<int, kStatuses>, kStatuses>, 2> transitions{};
    std::vector<Pair> friendsGained, friendsLost;  // mutual friendships of pupils in both

    const analysis::Pupil* pupilBefore(const Row& r) const;
    const analysis::Pupil* pupilAfter(const Row& r) const;
};

Comparison compare(Side before, Side after);

// comparison.csv: UTF-8 with a byte-order mark; the columns the counsellor's tools read
// first, then the before session's number and name.
std::string comparisonCsv(const Comparison& c);
std::string comparacioHtml(const Comparison& c);
bool writeXlsx(const Comparison& c, const std::filesystem::path& path, std::string* error);

// All three into outDir (which must exist); false with error when a file cannot be written.
bool writeComparison(const Comparison& c, const std::filesystem::path& outDir, std::string* error);

}  // namespace companys::compare
