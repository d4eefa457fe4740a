// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The school overview, resum-escola.html: each class of a school year with its latest
// session and what changed since the one before.
#include <optional>
#include <string>
#include <vector>

namespace companys::compare {

struct OverviewSession {
    std::string date;  // YYYY-MM-DD
    int respondents = 0, pupils = 0;
    std::optional<double> cohesion;
    int mutualPairs = 0;    // mutual friendships
    int attention = 0;      // pupils to look at first
    bool imported = false;  // results known
};

struct OverviewClass {
    std::string name, group;
    std::vector<OverviewSession> sessions;  // oldest first
};

std::string schoolOverviewHtml(const std::string& schoolYear,
                               const std::vector<OverviewClass>& classes);

}  // namespace companys::compare
