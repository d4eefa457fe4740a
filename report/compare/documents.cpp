// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison's three files. Names are UTF-8 throughout; the CSV is for spreadsheet
// programs (mark, formula-safe cells), the page for reading and printing.
#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>

#include "common/facts/questions.h"
#include "common/text/cp1252.h"
#include "common/text/escape.h"
#include "common/text/utf8.h"
#include "report/compare/compare.h"

namespace companys::compare {

namespace {

using analysis::Pupil;
using analysis::Status;

using text::kUtf8Mark;
// Turns a finished Comparison into a CSV, a printable HTML page and a workbook, and saves them in
// one folder. The CSV and the page are built whole in memory as strings and then written, while
// the workbook goes through libxlsxwriter, which produces its file on closing. All three walk the
// same rows and take a null pupil pointer to mean absent from that session. Missing values differ
// by format: an empty cell in the CSV and the workbook, this dash on the page.
constexpr std::string_view kDash = "\xE2\x80\x94";

// Two decimals, for example 1.237 gives "1.24". The decimal mark follows the C locale, and the CSV
// writes these numbers unquoted, so it relies on a point. snprintf cuts off a longer result at the
// buffer's size.
std::string fixed2(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string csvCell(const std::string& s) {
    std::string cell = s;
    // A spreadsheet takes a cell starting with one of these characters as a formula or drops it as
    // blank space; a leading apostrophe makes it text. This precedes quoting so that the
    // apostrophe lands inside the quotes: =A1,B1 becomes "'=A1,B1".
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    // Plain cells go out as they are. A separator, quote or line break needs quoting, and so does
    // a space at either end, which some readers would trim.
    if (cell.find_first_of(",\"\r\n") == std::string::npos && cell.find(' ') != 0 &&
        (cell.empty() || cell.back() != ' '))
        return cell;
    std::string out = "\"";
    for (char ch : cell) {
        // A quote inside a quoted cell is doubled, as CSV requires: a "b" becomes "a ""b""".
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + '"';
}

// No score gives an empty cell, which stays distinct from a real 0.00.
std::string z(const std::optional<double>& v) { return v ? fixed2(*v) : std::string(); }

// The comparison's documents escape the apostrophe as well, as they always have.
std::string html(std::string_view s) {
    // The apostrophe is replaced after the other escapes, so the ampersand of its entity is not
    // escaped again. Going byte by byte is fine for UTF-8, where no byte of a multi-byte character
    // equals an ASCII one.
    std::string out;
    for (const char ch : text::escapedMarkup(s))
        out += ch == '\'' ? std::string("&#39;") : std::string(1, ch);
    return out;
}

std::string shown(const std::optional<double>& v) { return v ? fixed2(*v) : std::string(kDash); }

// Takes a share, not a percentage: 0.4567 gives "45.7 %". An undefined share gives the dash rather
// than 0.
std::string percent(const std::optional<double>& v) {
    if (!v) return std::string(kDash);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", *v * 100);
    return buf;
}

// to_string already writes the minus sign, so only a rise needs its sign added: 3 to 5 gives "+2",
// 5 to 3 gives "-2", and no change "0".
std::string delta(int before, int after) {
    const int d = after - before;
    return d > 0 ? "+" + std::to_string(d) : std::to_string(d);
}

// Question texts are held in Windows-1252, so they are converted before joining the page, which
// declares itself UTF-8.
std::string questionName(int q) {
    return std::to_string(q) + ". " +
           companys::text::fromWindows1252(questions::questionText(q)).toStdString();
}

// Order of the rows and columns in the transition tables. Counts are looked up by enum value, so
// reordering this changes the display alone. Each status must be listed: one left out would lose
// its counts, and the unfilled slot would repeat Popular, whose value is 0.
const std::array<Status, kStatuses> kOrder = {Status::Popular,   Status::Rejected,
                                              Status::Neglected, Status::Controversial,
                                              Status::Average,   Status::Unclassified};

}  // namespace

std::string comparisonCsv(const Comparison& c) {
    // The mark comes before anything else, so that spreadsheet programs read the accented names as
    // UTF-8.
    std::string out(kUtf8Mark);
    // These names and the concatenation in the loop are matched by position alone: 19 columns, to
    // be changed together.
    out +=
        "pupil,name,in_before,in_after,lm_before,lm_after,ll_before,ll_after,z_sp_before,"
        "z_sp_after,status_cd_before,status_cd_after,status_nb_before,status_nb_after,"
        "mutual_friends_before,mutual_friends_after,persistent,pupil_before,name_before\n";
    for (const Row& r : c.rows) {
        const Pupil* p = c.pupilBefore(r);
        const Pupil* q = c.pupilAfter(r);
        // Writes a before and after pair of columns. The comma is always there, even with one
        // pupil absent, so later columns keep their place: LM 3 before and absent after gives
        // "3,".
        auto both = [&](auto&& f) {
            return (p ? f(*p) : std::string()) + ',' + (q ? f(*q) : std::string());
        };
        // The number column holds the after session's number and is empty for a pupil who left;
        // the before number goes near the end. Names pass through csvCell, being the free text in
        // the row.
        out += (r.after ? std::to_string(r.after) : std::string()) + ',' + csvCell(r.name) + ',' +
               (p ? "1" : "0") + ',' + (q ? "1" : "0") + ',' +
               both([](const Pupil& x) { return std::to_string(x.lm()); }) + ',' +
               both([](const Pupil& x) { return std::to_string(x.ll()); }) + ',' +
               both([](const Pupil& x) { return z(x.zSp); }) + ',' +
               both([](const Pupil& x) { return std::string(analysis::statusKey(x.statusCd)); }) +
               ',' +
               both([](const Pupil& x) { return std::string(analysis::statusKey(x.statusNb)); }) +
               ',' + both([](const Pupil& x) { return std::to_string(x.mutualFriends.size()); }) +
               ',' + (r.persistent ? "1" : "0") + ',' +
               (r.before ? std::to_string(r.before) : std::string()) + ',' + csvCell(r.nameBefore) +
               '\n';
    }
    return out;
}

std::string comparacioHtml(const Comparison& c) {
    std::string h;
    // The styles are inline, so the page needs no other file. Browsers tend to drop backgrounds
    // when printing, which would leave the white heading on white paper; print-color-adjust keeps
    // the blue. Sections of class page start on a new sheet.
    h += "<!DOCTYPE html>\n<html lang=\"ca\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Comparaci\xC3\xB3 de dues sessions</title>\n<style>\n"
         "body { margin: 0; font-family: \"DejaVu Sans\", \"Liberation Sans\", Arial, sans-serif; "
         "color: #1a1a1a; }\n"
         "header { background: #1f4e79; color: white; padding: 16px 24px; }\n"
         "header h1 { margin: 0; font-size: 22px; }\n"
         "section { padding: 8px 24px; }\n"
         "h2 { color: #1f4e79; border-bottom: 2px solid #1f4e79; font-size: 18px; }\n"
         "table { border-collapse: collapse; margin: 8px 0; font-size: 13px; }\n"
         "th, td { border: 1px solid #999; padding: 3px 6px; text-align: left; }\n"
         "th { background: #dde7f0; }\n"
         "td.n { text-align: right; }\n"
         ".note { font-style: italic; }\n"
         "@media print { header { -webkit-print-color-adjust: exact; print-color-adjust: exact; }\n"
         "  section { break-inside: avoid-page; } section.page { break-before: page; } }\n"
         "</style>\n</head>\n<body>\n";
    // The labels come from the caller and are escaped like names. The respondent counts show how
    // complete each session is.
    h += "<header><h1>Comparaci\xC3\xB3 de dues sessions</h1><p>Abans: " + html(c.before.label) +
         " (" + std::to_string(c.a.respondents) + " de " + std::to_string(c.a.n) +
         " han respost) \xC2\xB7 Despr\xC3\xA9s: " + html(c.after.label) + " (" +
         std::to_string(c.b.respondents) + " de " + std::to_string(c.b.n) +
         " han respost)</p></header>\n";

    h += "<section><h2>Alumnes que persisteixen</h2>\n<p class=\"note\">L'estatus d'una sola "
         "sessi\xC3\xB3 \xC3\xA9s inestable: pot canviar d'una setmana a l'altra. El que es "
         "repeteix en totes dues sessions \xC3\xA9s un senyal m\xC3\xA9s fort, i per aix\xC3\xB2 "
         "aquests alumnes van primer.</p>\n";
    // Counted beforehand, because with nobody persisting a sentence replaces the table, which
    // would otherwise be a bare heading row.
    int persistent = 0;
    for (const Row& r : c.rows) persistent += r.persistent;
    if (persistent == 0) {
        h += "<p>Cap alumne no persisteix: ning\xC3\xBA no \xC3\xA9s rebutjat, a\xC3\xAFllat ni "
             "victimitzat en totes dues sessions.</p>\n";
    } else {
        h += "<table><tr><th>N\xC3\xBAm.</th><th>Alumne</th><th>Motius</th></tr>\n";
        for (const Row& r : c.rows) {
            if (!r.persistent) continue;
            // The after number is never 0 here: a row is persistent only when its pupil is in both
            // sessions.
            h += "<tr><td class=\"n\">" + std::to_string(r.after) + "</td><td>" + html(r.name) +
                 "</td><td>";
            for (std::size_t i = 0; i < r.reasons.size(); ++i)
                h += (i ? "; " : "") + html(r.reasons[i]);
            h += "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "</section>\n";

    // The order must match the first index of transitions: 0 is Coie & Dodge, 1 is Newcomb &
    // Bukowski.
    const char* methods[] = {"Coie i Dodge", "Newcomb i Bukowski"};
    for (int m = 0; m < 2; ++m) {
        h += "<section><h2>Canvis d'estatus: " + std::string(methods[m]) +
             "</h2>\n<p>Files: abans; columnes: despr\xC3\xA9s. Nom\xC3\xA9s alumnes de totes "
             "dues sessions.</p>\n<table><tr><th>Abans \\ Despr\xC3\xA9s</th>";
        for (Status s : kOrder) h += "<th>" + html(analysis::statusCatalan(s)) + "</th>";
        h += "</tr>\n";
        for (Status from : kOrder) {
            h += "<tr><th>" + html(analysis::statusCatalan(from)) + "</th>";
            for (Status to : kOrder) {
                // Rows are the status before, columns the status after. A pupil going from Popular
                // to Average is counted in the first row, fifth column; those who kept their
                // status lie on the diagonal.
                h += "<td class=\"n\">" +
                     std::to_string(c.transitions[static_cast<std::size_t>(
                         m)][static_cast<std::size_t>(from)][static_cast<std::size_t>(to)]) +
                     "</td>";
            }
            h += "</tr>\n";
        }
        h += "</table></section>\n";
    }

    h += "<section class=\"page\"><h2>Canvis per alumne</h2>\n<table><tr><th>N\xC3\xBAm.</th>"
         "<th>Alumne</th><th>LM</th><th>LL</th><th>zSP</th><th>Estatus (Coie i Dodge)</th>"
         "<th>Estatus (Newcomb i Bukowski)</th></tr>\n";
    for (const Row& r : c.rows) {
        const Pupil* p = c.pupilBefore(r);
        const Pupil* q = c.pupilAfter(r);
        // Changes need two sessions, so the others are left to the last section. Past this line
        // both pointers can be followed.
        if (!p || !q) continue;
        std::string name = html(r.name);
        // The old name is added only when it differs, so that a pupil matched by key under a
        // changed name can still be recognised.
        if (r.nameBefore != r.name) name += " (abans " + html(r.nameBefore) + ")";
        h += "<tr><td class=\"n\">" + std::to_string(r.after) + "</td><td>" + name + "</td>";
        // Before, arrow, after and the signed change: LM 3 then 5 reads "3 → 5 (+2)".
        h += "<td>" + std::to_string(p->lm()) + " \xE2\x86\x92 " + std::to_string(q->lm()) + " (" +
             delta(p->lm(), q->lm()) + ")</td>";
        h += "<td>" + std::to_string(p->ll()) + " \xE2\x86\x92 " + std::to_string(q->ll()) + " (" +
             delta(p->ll(), q->ll()) + ")</td>";
        // Either score may be undefined, so no difference is worked out; a missing one shows as
        // the dash.
        h += "<td>" + shown(p->zSp) + " \xE2\x86\x92 " + shown(q->zSp) + "</td>";
        h += "<td>" + html(analysis::statusCatalan(p->statusCd)) + " \xE2\x86\x92 " +
             html(analysis::statusCatalan(q->statusCd)) + "</td>";
        h += "<td>" + html(analysis::statusCatalan(p->statusNb)) + " \xE2\x86\x92 " +
             html(analysis::statusCatalan(q->statusNb)) + "</td></tr>\n";
    }
    h += "</table></section>\n";

    h += "<section><h2>Amistats m\xC3\xBAtues</h2>\n";
    // Appends straight to h, so the order of the calls below is the order on the page. An empty
    // list still gets its title with (0) and a line saying there are none.
    auto pairs = [&](const char* title, const std::vector<Pair>& list) {
        h += "<h3>" + std::string(title) + " (" + std::to_string(list.size()) + ")</h3>\n";
        if (list.empty()) {
            h += "<p>Cap.</p>\n";
            return;
        }
        h += "<ul>";
        for (const Pair& p : list) h += "<li>" + html(p.a) + " i " + html(p.b) + "</li>";
        h += "</ul>\n";
    };
    pairs("Guanyades", c.friendsGained);
    pairs("Perdudes", c.friendsLost);
    h += "</section>\n";

    // Cohesion is the share of possible pairs that are mutual friends: in a class of 25 there are
    // 300 pairs, so 30 friendships give "10.0 %".
    h += "<section class=\"page\"><h2>Cohesi\xC3\xB3 i reciprocitat</h2>\n<table><tr><th></th>"
         "<th>Abans</th><th>Despr\xC3\xA9s</th></tr>\n<tr><th>Cohesi\xC3\xB3 (amistats "
         "m\xC3\xBAtues)</th><td class=\"n\">" +
         percent(c.a.cohesion) + "</td><td class=\"n\">" + percent(c.b.cohesion) + "</td></tr>\n";
    for (int q = 1; q <= analysis::kQuestionCount; ++q) {
        // Questions are numbered from 1 and the arrays from 0. The pair count stands beside the
        // share because a high share may rest on very few nominations, and an undefined share
        // still has a count.
        const auto qi = static_cast<std::size_t>(q - 1);
        h += "<tr><th>Reciprocitat, pregunta " + html(questionName(q)) + "</th><td class=\"n\">" +
             percent(c.a.reciprocity[qi]) + " (" + std::to_string(c.a.mutualPairs[qi]) +
             " parelles)</td><td class=\"n\">" + percent(c.b.reciprocity[qi]) + " (" +
             std::to_string(c.b.mutualPairs[qi]) + " parelles)</td></tr>\n";
    }
    h += "</table></section>\n";

    h += "<section><h2>Alumnes d'una sola sessi\xC3\xB3</h2>\n";
    // Each row has at least one session, so a pupil missing from one of them falls into exactly
    // one of these lists, and those in both fall into neither.
    std::vector<std::string> left, joinedNow;
    for (const Row& r : c.rows) {
        if (r.before && !r.after) left.push_back(r.name);
        if (r.after && !r.before) joinedNow.push_back(r.name);
    }
    // Unlike pairs, prints one running line, with "cap" when the list is empty.
    auto names = [&](const char* title, const std::vector<std::string>& list) {
        h += "<p><strong>" + std::string(title) + ":</strong> ";
        if (list.empty()) h += "cap";
        for (std::size_t i = 0; i < list.size(); ++i) h += (i ? ", " : "") + html(list[i]);
        h += "</p>\n";
    };
    names("Nom\xC3\xA9s abans", left);
    names("Nom\xC3\xA9s despr\xC3\xA9s", joinedNow);
    h += "</section>\n</body>\n</html>\n";
    return h;
}

bool writeXlsx(const Comparison& c, const std::filesystem::path& path, std::string* error) {
    // Creates the workbook in memory; the file itself is written by workbook_close. The sheet and
    // format belong to the book and are released with it.
    lxw_workbook* book = workbook_new(path.c_str());
    if (!book) {
        if (error) *error = path.string() + ": cannot create the workbook";
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Comparaci\xC3\xB3");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    const char* headers[] = {"N\xC3\xBAm.",
                             "Alumne",
                             "A la primera",
                             "A la segona",
                             "LM abans",
                             "LM despr\xC3\xA9s",
                             "LL abans",
                             "LL despr\xC3\xA9s",
                             "zSP abans",
                             "zSP despr\xC3\xA9s",
                             "Estatus CD abans",
                             "Estatus CD despr\xC3\xA9s",
                             "Estatus NB abans",
                             "Estatus NB despr\xC3\xA9s",
                             "Amistats m\xC3\xBAtues abans",
                             "Amistats m\xC3\xBAtues despr\xC3\xA9s",
                             "Persisteix",
                             "Motius"};
    // The loop takes its length from the array, but the column numbers used below are fixed: a
    // header inserted in the middle means renumbering the writes after it.
    for (lxw_col_t col = 0; col < sizeof headers / sizeof *headers; ++col)
        worksheet_write_string(sheet, 0, col, headers[col], bold);
    // Row 0 holds the headers. The lambdas below capture row by reference, so it moves on only at
    // the end of each pass.
    lxw_row_t row = 1;
    for (const Row& r : c.rows) {
        const Pupil* p = c.pupilBefore(r);
        const Pupil* q = c.pupilAfter(r);
        if (r.after) worksheet_write_number(sheet, row, 0, r.after, nullptr);
        // Written as a string cell, a name starting with = stays text, so the CSV's apostrophe is
        // not needed here.
        worksheet_write_string(sheet, row, 1, r.name.c_str(), nullptr);
        worksheet_write_string(sheet, row, 2, p ? "s\xC3\xAD" : "no", nullptr);
        worksheet_write_string(sheet, row, 3, q ? "s\xC3\xAD" : "no", nullptr);
        // Writes the before value at col and the after value next to it, so each call takes two
        // columns: 4 fills 4 and 5. An absent pupil's cell is left empty.
        auto pair = [&](lxw_col_t col, auto&& f) {
            if (p) f(col, *p);
            if (q) f(static_cast<lxw_col_t>(col + 1), *q);
        };
        pair(4, [&](lxw_col_t k, const Pupil& x) {
            worksheet_write_number(sheet, row, k, x.lm(), nullptr);
        });
        pair(6, [&](lxw_col_t k, const Pupil& x) {
            worksheet_write_number(sheet, row, k, x.ll(), nullptr);
        });
        pair(8, [&](lxw_col_t k, const Pupil& x) {
            // An undefined score leaves the cell empty rather than holding a dash, so the column
            // contains nothing but numbers for sorting and formulas.
            if (x.zSp) worksheet_write_number(sheet, row, k, *x.zSp, nullptr);
        });
        pair(10, [&](lxw_col_t k, const Pupil& x) {
            worksheet_write_string(sheet, row, k, analysis::statusCatalan(x.statusCd), nullptr);
        });
        pair(12, [&](lxw_col_t k, const Pupil& x) {
            worksheet_write_string(sheet, row, k, analysis::statusCatalan(x.statusNb), nullptr);
        });
        pair(14, [&](lxw_col_t k, const Pupil& x) {
            worksheet_write_number(sheet, row, k, static_cast<double>(x.mutualFriends.size()),
                                   nullptr);
        });
        worksheet_write_string(sheet, row, 16, r.persistent ? "s\xC3\xAD" : "no", nullptr);
        // Stays empty for a pupil who does not persist, which leaves the cell blank.
        std::string reasons;
        for (std::size_t i = 0; i < r.reasons.size(); ++i)
            reasons += (i ? "; " : "") + r.reasons[i];
        worksheet_write_string(sheet, row, 17, reasons.c_str(), nullptr);
        ++row;
    }
    // Assembles and saves the file, then frees the book whether or not that worked, so the book,
    // sheet and format must not be used afterwards. Problems with the path or the disk show up
    // here.
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        if (error) *error = path.string() + ": " + lxw_strerror(closed);
        return false;
    }
    return true;
}

bool writeComparison(const Comparison& c, const std::filesystem::path& outDir, std::string* error) {
    auto write = [&](const char* name, const std::string& bytes) {
        // Binary mode keeps the bytes exactly as built, with no change of line endings. An
        // existing file of the same name is replaced.
        std::ofstream f(outDir / name, std::ios::binary | std::ios::trunc);
        f << bytes;
        // Closed before the check: bytes may still be buffered, and a failure to flush them is
        // known only now. A failed open also leaves the stream in error, so one test covers
        // opening, writing and closing.
        f.close();
        if (!f) {
            if (error) *error = (outDir / name).string() + ": cannot write";
            return false;
        }
        return true;
    };
    // Stops at the first failure, so error describes that one and the later files are not
    // attempted. Files already written stay in the folder.
    return write("comparison.csv", comparisonCsv(c)) &&
           write("comparacio.html", comparacioHtml(c)) &&
           writeXlsx(c, outDir / "comparacio.xlsx", error);
}

}  // namespace companys::compare
