// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/compare/overview.h"

#include <cstdio>

#include "common/text/escape.h"

namespace companys::compare {

namespace {

// Builds the school overview page as one HTML string, with a table row for a class and its
// figures. For a class, schoolOverviewHtml walks the sessions oldest first and keeps the last two
// whose results are imported; the newer one fills the row, and change() words the difference from
// the older. Names and dates pass through escaped() on their way into the markup, while numbers
// are formatted here. The caller gets the finished page back, and writing it out is left to that
// caller.
constexpr const char* kDash = "\xE2\x80\x94";

std::string escaped(const std::string& s) { return text::escapedMarkup(s); }

// Takes a fraction, so 0.256 comes out as "25.6 %". A missing value gives the dash, which keeps it
// apart from a real 0.0 %.
std::string percent(const std::optional<double>& v) {
    if (!v) return kDash;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", *v * 100);
    return buf;
}

// std::to_string writes the minus itself, so a plus is added for gains alone: 3 gives "+3", -2
// gives "-2" and 0 stays "0".
std::string signedInt(int d) { return d > 0 ? "+" + std::to_string(d) : std::to_string(d); }

// The change since the previous imported session: cohesion in points, pairs, pupils.
std::string change(const OverviewSession& was, const OverviewSession& is) {
    std::string out;
    // A difference needs both values, so the cohesion part is dropped when either session lacks
    // one.
    if (was.cohesion && is.cohesion) {
        char buf[48];
        // The change is in percentage points, with the sign forced by %+: from 0.42 to 0.47 reads
        // "+5.0 punts".
        std::snprintf(buf, sizeof buf, "cohesi\xC3\xB3 %+.1f punts",
                      (*is.cohesion - *was.cohesion) * 100);
        out += buf;
    }
    // The comma belongs to the cohesion part; without that part the text starts at "parelles".
    if (!out.empty()) out += ", ";
    out += "parelles " + signedInt(is.mutualPairs - was.mutualPairs);
    out += ", a mirar " + signedInt(is.attention - was.attention);
    return out + " (des del " + escaped(was.date) + ")";
}

}  // namespace

std::string schoolOverviewHtml(const std::string& schoolYear,
                               const std::vector<OverviewClass>& classes) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"ca\">\n<head>\n<meta charset=\"utf-8\">\n<title>Resum de "
        "l'escola " +
        escaped(schoolYear) +
        "</title>\n<style>\nbody { margin: 0; font-family: \"DejaVu Sans\", \"Liberation Sans\", "
        "Arial, sans-serif; color: #1a1a1a; }\nheader { background: #1f4e79; color: white; "
        "padding: 16px 24px; }\nheader h1 { margin: 0; font-size: 22px; }\nsection { padding: "
        "8px 24px; }\ntable { border-collapse: collapse; font-size: 13px; }\nth, td { border: "
        "1px solid #999; padding: 3px 6px; text-align: left; }\nth { background: #dde7f0; }\n"
        "td.n { text-align: right; }\n@media print { header { -webkit-print-color-adjust: exact; "
        "print-color-adjust: exact; } tr { break-inside: avoid; } }\n</style>\n</head>\n<body>\n"
        "<header><h1>Resum de l'escola, curs " +
        escaped(schoolYear) + "</h1></header>\n<section>\n";
    if (classes.empty()) {
        h += "<p>Aquest curs encara no t\xC3\xA9 cap classe.</p>\n";
    } else {
        h += "<table><tr><th>Classe</th><th>Darrera sessi\xC3\xB3</th><th>Han respost</th>"
             "<th>Cohesi\xC3\xB3</th><th>Parelles m\xC3\xBAtues</th><th>Alumnes a mirar</th>"
             "<th>Canvi des de l'anterior</th></tr>\n";
        for (const OverviewClass& c : classes) {
            std::string name = escaped(c.name);
            if (!c.group.empty()) name += " (" + escaped(c.group) + ")";
            const OverviewSession* last = nullptr;
            const OverviewSession* previous = nullptr;
            for (const OverviewSession& s : c.sessions) {
                // Skipped sessions leave both pointers alone, so with A imported, B not and C
                // imported, the row shows C and compares it with A.
                if (!s.imported) continue;
                // The old last must be saved before it is overwritten, or both pointers would name
                // the same session.
                previous = last;
                last = &s;
            }
            h += "<tr><td>" + name + "</td>";
            if (!last) {
                // The class name fills the first of seven columns, and this cell spans the other
                // six.
                h += "<td colspan=\"6\">Cap sessi\xC3\xB3 acabada</td></tr>\n";
                continue;
            }
            h += "<td>" + escaped(last->date) + "</td><td class=\"n\">" +
                 std::to_string(last->respondents) + " de " + std::to_string(last->pupils) +
                 "</td><td class=\"n\">" + percent(last->cohesion) + "</td><td class=\"n\">" +
                 std::to_string(last->mutualPairs) + "</td><td class=\"n\">" +
                 std::to_string(last->attention) + "</td><td>" +
                 (previous ? change(*previous, *last) : std::string("primera sessi\xC3\xB3")) +
                 "</td></tr>\n";
        }
        h += "</table>\n";
    }
    return h + "</section>\n</body>\n</html>\n";
}

}  // namespace companys::compare
