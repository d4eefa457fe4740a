// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/groups/document.h"

#include <cstdio>

#include "common/csv/csv.h"
#include "common/text/escape.h"
#include "common/text/utf8.h"

namespace companys::groups {
namespace {

// Puts a grouping into Catalan words, from single phrases up to a whole CSV file or HTML page.
// Small functions each word one reason, unmet wish, broken rule, outcome or failure, and the two
// documents are assembled from them, so both say the same of a pupil. The phrases are plain text;
// only the page escapes them, at the point where they enter the markup. Pupils are numbered from 1
// throughout, so a name or a pupil's reasons are found at the number minus one.
const std::string& name(const Class& c, int pupil) {
    return c.names[static_cast<std::size_t>(pupil - 1)];
}

// Joins names as a Catalan sentence does: three pupils read "Anna, Pau i Marta", two "Anna i Pau",
// and one stands alone. An empty list gives an empty string.
std::string names(const Class& c, const std::vector<int>& pupils) {
    std::string out;
    for (std::size_t i = 0; i < pupils.size(); ++i) {
        if (i > 0) out += i + 1 == pupils.size() ? " i " : ", ";
        out += name(c, pupils[i]);
    }
    return out;
}

std::string escape(const std::string& s) { return text::escapedMarkup(s); }

std::string seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", s);
    std::string out = buffer;
    // Catalan writes decimals with a comma, so 5.04 is rounded to "5.0" and then becomes "5,0".
    for (char& ch : out)
        if (ch == '.') ch = ',';
    return out;
}

// The pupil and the count are read only for TooFewCompatible and TogetherTooLarge, the two causes
// for which explain() fills them in. The text has no final stop; breakText adds it.
std::string causeText(const Class& c, const Break& b) {
    switch (b.cause) {
        case Cause::TooFewCompatible:
            // The singular is for exactly one classmate; zero takes the plural, like two or more.
            return name(c, b.pupil) + " només pot anar amb " + std::to_string(b.count) +
                   (b.count == 1 ? " company/a" : " companys") +
                   " (els altres el/la rebutgen mútuament o s'han de mantenir separats), "
                   "menys dels que calen per fer un grup";
        case Cause::TogetherButApart:
            return "les parelles que s'han de mantenir juntes encadenen dos alumnes que "
                   "han d'estar separats";
        case Cause::TogetherTooLarge:
            return "les parelles que s'han de mantenir juntes encadenen " +
                   std::to_string(b.count) + " alumnes a partir de " + name(c, b.pupil) +
                   ", més dels que caben en un grup";
        case Cause::Combination:
            return "les restriccions juntes no deixen cap manera de complir-les totes";
    }
    return {};
}

}  // namespace

// One classmate may give two reasons: someone chosen in return who is also a supporter appears
// once for each tie.
std::string reasonText(const Class& c, const Reason& r) {
    switch (r.tie) {
        case Tie::MutualChoice:
            return "tria mútua amb " + name(c, r.other);
        case Tie::Chosen:
            return "ha triat " + name(c, r.other);
        case Tie::Supporter:
            return "l'ha triat/da " + name(c, r.other) + ", amb conducta prosocial";
        case Tie::ChosenBy:
            return "l'ha triat/da " + name(c, r.other);
        case Tie::KeptTogether:
            return "junt/a amb " + name(c, r.other) + ", com s'ha demanat";
    }
    return {};
}

// u.possible tells a wish that this grouping missed from one that could not be met, for instance
// because the pupil chose nobody. The teacher can try to mend the first by moving pupils, not the
// second.
std::string unmetText(const Class& c, const Unmet& u) {
    std::string out;
    switch (u.term) {
        case Term::NoChosenClassmate:
            out = u.possible ? "cap dels companys que ha triat no és al grup"
                             : "no ha triat cap company/a";
            break;
        case Term::NoSupporter:
            out = u.possible ? "cap company/a prosocial que l'hagi triat no és al grup"
                             : "a qui cal mirar primer, i cap company/a prosocial no l'ha "
                               "triat";
            break;
        case Term::WithRejector:
            // The verb follows the number of rejectors named: one "l'ha rebutjat/da", several
            // "l'han rebutjat/da".
            out = "al grup hi ha " + names(c, u.others) +
                  (u.others.size() == 1 ? ", que l'ha rebutjat/da" : ", que l'han rebutjat/da");
            if (!u.possible) out += " (el/la rebutgen massa companys per evitar-ho)";
            break;
        case Term::AggressorsTogether:
            out = "comparteix grup amb " + names(c, u.others) + ", també anomenat/da per agressió";
            // With five such pupils and four groups, two of them must share one wherever they go,
            // and the note says so.
            if (!u.possible) out += " (hi ha més alumnes així que grups)";
            break;
        case Term::AbsentNotChosen:
            out = u.possible ? "absent: cap company/a que l'hagi triat no és al grup"
                             : "absent: ningú no l'ha triat";
            break;
    }
    return out;
}

// Without the cause, b.cause is never read, so a break that has only its rule and pair can still
// be worded.
std::string breakText(const Class& c, const Break& b, bool withCause) {
    const std::string pair = name(c, b.pair.a) + " i " + name(c, b.pair.b);
    std::string what;
    switch (b.rule) {
        case Rule::MutualRejection:
            what = pair + " es rebutgen mútuament i són al mateix grup";
            break;
        case Rule::KeepApart:
            what = pair + " havien d'anar separats i són al mateix grup";
            break;
        case Rule::KeepTogether:
            what = pair + " havien d'anar junts i són en grups diferents";
            break;
    }
    return withCause ? what + ": " + causeText(c, b) + "." : what + ".";
}

// Anything but Optimal is worded as the best found so far, without claiming that no better
// grouping exists.
std::string outcomeText(const Grouping& g) {
    if (g.outcome == Outcome::Optimal)
        return "Agrupament òptim: cap altre no compleix millor els criteris (" +
               seconds(g.solverSeconds) + " s).";
    return "El millor agrupament trobat en " + seconds(g.solverSeconds) +
           " s; no s'ha pogut demostrar que no n'hi hagi cap de millor.";
}

// Takes no class, so pupils appear by number: an unknown one has no name to show. Which fields of
// f matter depends on the kind, and f.code is read only when the solver failed.
std::string failureText(const Failure& f) {
    switch (f.kind) {
        case FailureKind::TooFewPupils:
            return "Calen almenys dos alumnes per fer grups.";
        case FailureKind::SizeOutOfRange:
            return "La mida dels grups ha de ser de " + std::to_string(kMinSize) + " a " +
                   std::to_string(kMaxSize) + " (s'ha demanat " + std::to_string(f.size) + ").";
        case FailureKind::UnknownPupil:
            return "L'alumne " + std::to_string(f.pupil) + " no és a la llista (la classe en té " +
                   std::to_string(f.classSize) + ").";
        case FailureKind::SamePupil:
            return "Una parella nomena dues vegades l'alumne " + std::to_string(f.pupil) + ".";
        // Groups may be one smaller or one larger than the size asked, and even that can fail: for
        // size 5 and 7 pupils, one group holds at most 6 and two need at least 8.
        case FailureKind::NoSizes:
            return "No es poden fer grups de " + std::to_string(f.size - 1) + " a " +
                   std::to_string(f.size + 1) + " amb " + std::to_string(f.classSize) + " alumnes.";
        case FailureKind::SolverFailed:
            return "El resolutor (GLPK) no ha pogut resoldre el model (codi " +
                   std::to_string(f.code) + ").";
    }
    return {};
}

std::string pupilReasons(const Class& c, const Assessment& a, int pupil) {
    std::string out;
    auto add = [&](const std::string& s) {
        if (!out.empty()) out += "; ";
        out += s;
    };
    // The reasons are stored per pupil, while the unmet wishes are one list for the whole class
    // and have to be filtered.
    for (const Reason& r : a.reasons[static_cast<std::size_t>(pupil - 1)]) add(reasonText(c, r));
    for (const Unmet& u : a.unmet)
        if (u.pupil == pupil) add(unmetText(c, u));
    return out;
}

std::string groupsCsv(const Class& c, const Grouping& g) {
    // The byte-order mark must be the very first bytes, since it is how spreadsheet programs
    // recognise UTF-8 and show the accents properly.
    std::string out =
        std::string(text::kUtf8Mark) + server::csv::row({"group", "pupil", "name", "reasons"});
    for (std::size_t k = 0; k < g.groups.size(); ++k) {
        for (int p : g.groups[k]) {
            // Groups are counted from 0 inside and from 1 for the reader. These rows hold names
            // from the class list, so they go through spreadsheetRow, while the fixed heading uses
            // the plain row.
            out += server::csv::spreadsheetRow({std::to_string(k + 1), std::to_string(p),
                                                name(c, p), pupilReasons(c, g.assessment, p)});
        }
    }
    return out;
}

std::string groupsHtml(const Class& c, const Grouping& g, const std::string& title) {
    // The styles are inside the page, so it opens and prints without any other file, and a card is
    // not split between two printed pages. The line under the title gives one size when all groups
    // must be equal, "4", and otherwise the allowed range, "3 a 5".
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"ca\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        escape(title) +
        "</title>\n<style>\n"
        "body{font-family:'Liberation Sans',Arial,sans-serif;margin:1.5em;color:#111}\n"
        "h1{font-size:1.5em;margin:0 0 .3em}\n"
        ".outcome{margin:.2em 0 1em}\n"
        ".warning{border:2px solid #b00;padding:.5em 1em;margin:0 0 1em}\n"
        ".cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(16em,1fr));"
        "gap:1em}\n"
        ".card{border:1px solid #444;border-radius:6px;padding:.6em .9em;"
        "break-inside:avoid}\n"
        ".card h2{font-size:1.15em;margin:0 0 .4em}\n"
        ".card ul{list-style:none;margin:0;padding:0}\n"
        ".card li{margin:.35em 0}\n"
        ".pupil{font-weight:bold}\n"
        ".why{display:block;font-size:.85em;color:#333}\n"
        ".unmet{color:#a00}\n"
        "@media print{body{margin:0}.card{border-color:#000}}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        escape(title) + "</h1>\n<p class=\"outcome\">" + escape(outcomeText(g)) + " " +
        std::to_string(g.groups.size()) + " grups de " + std::to_string(g.minSize) +
        (g.minSize == g.maxSize ? "" : " a " + std::to_string(g.maxSize)) +
        " alumnes. Els motius de cada alumne són només per al professorat.</p>\n";
    // The warning comes before the cards and only when a rule was broken, so a page without it
    // kept them all.
    if (!g.assessment.breaks.empty()) {
        out +=
            "<div class=\"warning\"><p><strong>No s'han pogut complir totes les "
            "restriccions.</strong> Aquest és l'agrupament que n'incompleix menys:</p>\n<ul>\n";
        for (const Break& b : g.assessment.breaks)
            out += "<li>" + escape(breakText(c, b)) + "</li>\n";
        out += "</ul></div>\n";
    }
    out += "<div class=\"cards\">\n";
    for (std::size_t k = 0; k < g.groups.size(); ++k) {
        // The same numbering as in the CSV, so that group 1 is the same group in both.
        out += "<section class=\"card\"><h2>Grup " + std::to_string(k + 1) + "</h2><ul>\n";
        for (int p : g.groups[k]) {
            // Names and phrases are escaped here because a name may contain characters that HTML
            // reads as markup.
            out += "<li><span class=\"pupil\">" + escape(name(c, p)) + "</span>";
            for (const Reason& r : g.assessment.reasons[static_cast<std::size_t>(p - 1)])
                out += "<span class=\"why\">" + escape(reasonText(c, r)) + "</span>";
            // Goes through the whole list for each pupil, which keeps the wishes in their original
            // order and below the reasons; the extra class gives them their own colour.
            for (const Unmet& u : g.assessment.unmet) {
                if (u.pupil == p)
                    out += "<span class=\"why unmet\">" + escape(unmetText(c, u)) + "</span>";
            }
            out += "</li>\n";
        }
        out += "</ul></section>\n";
    }
    out += "</div>\n</body>\n</html>\n";
    return out;
}

}  // namespace companys::groups
