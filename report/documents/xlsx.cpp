// SPDX-License-Identifier: GPL-3.0-or-later
// informe.xlsx through libxlsxwriter: opened directly by the teacher's spreadsheet
// program, with no separator or encoding to choose.
#include <xlsxwriter.h>

#include <algorithm>

#include "report/documents/document.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

// Builds the teacher's workbook from a finished analysis and the nominations behind it: a summary,
// a sheet on pupils who answered from two computers when there are some, a row per pupil, the
// pupils to look at first, and a sheet per question. The code fills each sheet through a small
// cursor that keeps the current row while the caller gives the column. Rows only move downwards,
// because the workbook is streamed. The formats are made once and shared by the sheets. The
// finished file is put together when the workbook is closed, so success is known only at the very
// end.
constexpr double kNameWidth = 30;
constexpr double kNarrowWidth = 7;
constexpr double kNumberWidth = 14;
constexpr double kReasonsWidth = 110;
constexpr double kLabelWidth = 56;
constexpr double kValueWidth = 24;
constexpr double kMatrixWidth = 11;
// Header rows hold up to three wrapped lines.
constexpr double kHeaderHeight = 45;

// A write position on one worksheet: the row is kept here and moved by the caller, the column is
// passed with each cell. The worksheet and the format belong to the workbook, so a Sheet must not
// be used after workbook_close.
struct Sheet {
    lxw_worksheet* ws;
    lxw_format* number;
    lxw_row_t row = 0;

    // A null format means the workbook's default one. The row does not move, so several calls fill
    // one row.
    void text(lxw_col_t col, const std::string& s, lxw_format* f = nullptr) {
        worksheet_write_string(ws, row, col, s.c_str(), f);
    }
    void value(lxw_col_t col, double v, lxw_format* f = nullptr) {
        worksheet_write_number(ws, row, col, v, f);
    }
    // A score as a number with two decimals, or the dash when undefined.
    void score(lxw_col_t col, const std::optional<double>& v) {
        // Tests whether there is a value, not whether it differs from zero: a score of 0 is
        // written as 0.00 and stays distinct from the dash.
        if (v) {
            value(col, *v, number);
        } else {
            text(col, std::string(text::kUndefined));
        }
    }
};

// The accented letter is spelt as its UTF-8 bytes, the encoding libxlsxwriter expects for strings.
std::string yesNo(bool b) { return b ? "s\xC3\xAD" : "no"; }

}  // namespace

bool writeXlsx(const Analysis& a, const Nominations& in, const std::filesystem::path& path,
               std::string* error) {
    // Rows go out in order, so the workbook streams them instead of holding every cell.
    lxw_workbook_options options{};
    // In this mode a worksheet keeps only its current row in memory, and a cell written to an
    // earlier row is lost. That is why totals come after the rows they sum up and why no sheet
    // moves its row back.
    options.constant_memory = LXW_TRUE;
    // ZIP64 lets the package and its parts grow past the 4 GB limit of the plain ZIP format.
    options.use_zip64 = LXW_TRUE;
    const std::string file = path.string();
    lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
    // Without a workbook there is nothing to close, so this is the one return that skips
    // workbook_close.
    if (!wb) {
        if (error) *error = file + ": cannot create the workbook";
        return false;
    }
    // Formats belong to the workbook and are freed with it; one format may serve cells on several
    // sheets.
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    // Column headers wrap within their column instead of running over the next.
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_text_wrap(head);
    format_set_align(head, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* wrap = workbook_add_format(wb);
    format_set_text_wrap(wrap);
    format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "d/m/yyyy h:mm");
    format_set_align(date, LXW_ALIGN_LEFT);
    lxw_format* number = workbook_add_format(wb);
    format_set_num_format(number, "0.00");
    // The format multiplies by 100 for display only, so cells take the plain fraction: 0.253 is
    // stored as it is and shown as 25.3%.
    lxw_format* percent = workbook_add_format(wb);
    format_set_num_format(percent, "0.0%");
    lxw_format* title = workbook_add_format(wb);
    format_set_bold(title);
    format_set_font_size(title, 14);
    // Pupils are numbered from 1 and the names are stored from 0, so pupil 1 is names[0]. The
    // names must cover pupils 1 to a.n.
    auto name = [&](int i) { return in.names[static_cast<std::size_t>(i - 1)]; };

    {
        // Tabs appear in the order in which the worksheets are added, so moving one of these
        // blocks moves its tab. A new Sheet starts at row 0.
        Sheet s{workbook_add_worksheet(wb, "Resum"), number};
        worksheet_set_column(s.ws, 0, 0, kLabelWidth, nullptr);
        // Columns 1 to 5 share a width because the table of questions lower on this sheet has six
        // columns, 0 to 5.
        worksheet_set_column(s.ws, 1, 5, kValueWidth, nullptr);
        s.text(0,
               "Informe sociom\xC3\xA8tric" + (in.className.empty() ? std::string(" de la classe")
                                                                    : " \xC2\xB7 " + in.className),
               title);
        // Row 1 stays empty between the title and the list.
        s.row = 2;
        // Writes the label in column 0, lets the callback fill the same row, then moves down. The
        // callback must leave s.row alone, or the next label would land on the wrong row.
        auto line = [&](const std::string& label, auto&& write) {
            s.text(0, label, bold);
            write();
            ++s.row;
        };
        // A missing class name or school year leaves no gap, since the row moves only inside
        // line().
        if (!in.className.empty()) line("Classe", [&] { s.text(1, in.className); });
        if (!in.schoolYear.empty()) line("Curs", [&] { s.text(1, in.schoolYear); });
        line("Alumnes a la llista", [&] { s.value(1, a.n); });
        line("Han respost", [&] { s.value(1, a.respondents); });
        // Those left out of the list served: counted, never named.
        if (in.notTakingPart > 0)
            line("Alumnes de la classe que no hi han participat",
                 [&] { s.value(1, in.notTakingPart); });
        // Real dates in local time, which the spreadsheet shows in its own way and sorts.
        auto when = [&](const std::string& iso) {
            std::tm t{};
            if (!text::localTime(iso, &t)) {
                s.text(1, std::string(text::kUndefined));
                return;
            }
            // std::tm counts years from 1900 and months from 0, while the workbook wants them as
            // written: tm_year 130 and tm_mon 0 become 2030 and 1.
            lxw_datetime dt{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour,        t.tm_min,     static_cast<double>(t.tm_sec)};
            // Spreadsheets store a date as a serial number; the date format is what makes the cell
            // read as a day and an hour.
            worksheet_write_datetime(s.ws, s.row, 1, &dt, date);
        };
        line("Primera resposta", [&] { when(in.firstAnswer); });
        line("\xC3\x9Altima resposta", [&] { when(in.lastAnswer); });
        line("Cohesi\xC3\xB3 (amistats m\xC3\xBAtues / parelles possibles)", [&] {
            if (a.cohesion) {
                s.value(1, *a.cohesion, percent);
            } else {
                s.text(1, std::string(text::kUndefined));
            }
        });
        // Fractions that may be undefined: the dash says that there was nothing to divide by or
        // compare, which 0.0% would not.
        auto share = [&](const std::optional<double>& v) {
            if (v) {
                s.value(1, *v, percent);
            } else {
                s.text(1, std::string(text::kUndefined));
            }
        };
        line("Tensi\xC3\xB3 (rebuigs mutus / parelles possibles)", [&] { share(a.tension); });
        line("Coher\xC3\xA8ncia (eleccions correspostes / eleccions, preguntes 1 i 12)",
             [&] { share(a.coherence); });
        // Tables by question are stored from 0, so a question's entry is at its number minus one.
        line("Densitat de l'amistat (pregunta 12)",
             [&] { share(a.density[kFriendsQuestion - 1]); });
        line("Subgrups d'amistat (2 o m\xC3\xA9s)",
             [&] { s.value(1, static_cast<double>(a.subgroups.size())); });
        line("Alumnes a qui cal mirar primer",
             [&] { s.value(1, static_cast<double>(a.attention.size())); });
        // The same condition decides whether the sheet named in this label is added further down;
        // change both together, or the label points to a tab that does not exist.
        if (!in.twoComputers.empty()) {
            // The literal is cut after the last escape because a hex escape takes in as many hex
            // digits as follow it, and the D of the next word is one.
            line(
                "Alumnes que han respost des de dos ordinadors (full \xC2\xAB"
                "Dos ordinadors\xC2\xBB)",
                [&] { s.value(1, static_cast<double>(in.twoComputers.size())); });
        }
        // The last line() has already moved to a fresh row; this step leaves that one blank before
        // the table.
        ++s.row;
        // These headings must keep the order of the cells written below. One of them is cut in two
        // because the letters after the escape, "ade", would be read as more hex digits.
        const std::vector<std::string> heads = {"Pregunta",
                                                "Nominacions",
                                                "Parelles m\xC3\xBAtues",
                                                "Reciprocitat (arcs)",
                                                "Reciprocitat (d\xC3\xAD"
                                                "ades)",
                                                "Densitat"};
        // The height is set while this row is still the current one; after a later row has begun
        // it could no longer change.
        worksheet_set_row(s.ws, s.row, kHeaderHeight, nullptr);
        for (std::size_t c = 0; c < heads.size(); ++c)
            s.text(static_cast<lxw_col_t>(c), heads[c], head);
        ++s.row;
        for (int q = 1; q <= kQuestionCount; ++q) {
            const auto qi = static_cast<std::size_t>(q - 1);
            s.text(0, text::questionTitle(q));
            s.value(1, a.nominationCount[qi]);
            s.value(2, a.mutualPairs[qi]);
            int c = 3;
            // Columns 0 to 2 are taken, so these three ratios go to 3, 4 and 5, in the order of
            // the last three headings. The column advances even for a dash, which keeps the next
            // ratio under its own heading.
            for (const auto& v : {a.reciprocity[qi], a.dyadReciprocity[qi], a.density[qi]}) {
                if (v) {
                    s.value(static_cast<lxw_col_t>(c), *v, percent);
                } else {
                    s.text(static_cast<lxw_col_t>(c), std::string(text::kUndefined));
                }
                ++c;
            }
            ++s.row;
        }
    }

    // Beside the summary, where the teacher looks first: which computer's answers counted.
    if (!in.twoComputers.empty()) {
        Sheet s{workbook_add_worksheet(wb, "Dos ordinadors"), number};
        worksheet_set_column(s.ws, 0, 0, kNarrowWidth, nullptr);
        worksheet_set_column(s.ws, 1, 1, kNameWidth, nullptr);
        worksheet_set_column(s.ws, 2, 3, kValueWidth, nullptr);
        worksheet_set_column(s.ws, 4, 4, kNumberWidth, nullptr);
        worksheet_set_column(s.ws, 5, 5, kReasonsWidth, nullptr);
        worksheet_set_row(s.ws, 0, kHeaderHeight, nullptr);
        const std::vector<std::string> heads = {"N\xC3\xBAm.",         "Nom",
                                                "Ordinadors",          "Respostes comptades de",
                                                "Files deixades fora", "Qu\xC3\xA8 s'ha comptat"};
        for (std::size_t c = 0; c < heads.size(); ++c)
            s.text(static_cast<lxw_col_t>(c), heads[c], head);
        for (const TwoComputerPupil& two : in.twoComputers) {
            // Moving down before writing keeps row 0 for the headings and leaves the cursor on the
            // last pupil written.
            ++s.row;
            std::string computers;
            // The separator goes in only once something has been added, so two computers A and B
            // read "A, B" and a single one has no comma.
            for (const std::string& c : two.computers)
                computers += (computers.empty() ? "" : ", ") + c;
            s.value(0, two.pupil);
            s.text(1, name(two.pupil));
            s.text(2, computers);
            // An empty kept means that no computer was chosen and the answers of all of them
            // count; the last column explains the same two cases in full.
            s.text(3, two.kept.empty() ? std::string("tots") : two.kept);
            s.value(4, two.rowsLeftOut);
            s.text(5,
                   two.kept.empty()
                       ? "No has triat cap ordinador: compten les respostes de tots, de cada "
                         "casella la darrera que va arribar. Pots triar-ne un a la finestra de "
                         "la sessi\xC3\xB3 i tornar a fer l'informe."
                       : "Nom\xC3\xA9s compten les respostes de " + two.kept +
                             "; les dels altres ordinadors continuen al fitxer de respostes.",
                   wrap);
        }
    }

    {
        Sheet s{workbook_add_worksheet(wb, "Alumnes"), number};
        // Not const, unlike the other lists of headings: the scales and the questions that allow
        // naming oneself are appended below. The rows must go through both in the same order and
        // with the same test, or cells drift from their headings.
        std::vector<std::string> heads = {"N\xC3\xBAm.",
                                          "Nom",
                                          "Ha respost",
                                          "Eleccions rebudes (LM)",
                                          "Rebuigs rebuts (LL)",
                                          "zLM",
                                          "zLL",
                                          "zSP",
                                          "zSI",
                                          "Estatus (Coie i Dodge)",
                                          "Estatus (Newcomb i Bukowski)",
                                          "Amistats m\xC3\xBAtues",
                                          "A\xC3\xAFllat/da",
                                          "Subgrup",
                                          "Acceptaci\xC3\xB3 (LM / (N \xE2\x88\x92 1))",
                                          "Rebuig (LL / (N \xE2\x88\x92 1))",
                                          "Amics rebuts (pregunta 12)",
                                          "Intermediaci\xC3\xB3 (amistat)"};
        for (const ScaleInfo& sc : scales()) heads.push_back(std::string(sc.catalan) + " (z)");
        for (int q = 1; q <= kQuestionCount; ++q) {
            if (questions::allowsSelfChoice(q))
                heads.push_back("S'anomena a P" + std::to_string(q));
        }
        worksheet_set_column(s.ws, 0, 0, kNarrowWidth, nullptr);
        worksheet_set_column(s.ws, 1, 1, kNameWidth, nullptr);
        // Read only after the last heading has been added, so that the width reaches the final
        // column.
        worksheet_set_column(s.ws, 2, static_cast<lxw_col_t>(heads.size() - 1), kNumberWidth,
                             nullptr);
        // Keeps the heading row and the first two columns, number and name, in view while
        // scrolling.
        worksheet_freeze_panes(s.ws, 1, 2);
        worksheet_set_row(s.ws, 0, kHeaderHeight, nullptr);
        for (std::size_t c = 0; c < heads.size(); ++c)
            s.text(static_cast<lxw_col_t>(c), heads[c], head);
        for (int i = 1; i <= a.n; ++i) {
            ++s.row;
            const Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
            // The column advances with each cell, so every branch below must use up exactly one
            // column whichever way it goes. An inserted or removed cell needs the same change in
            // the headings.
            lxw_col_t c = 0;
            s.value(c++, i);
            s.text(c++, name(i));
            s.text(c++, yesNo(p.respondent));
            s.value(c++, p.lm());
            s.value(c++, p.ll());
            for (const Score& z : {p.zLm, p.zLl, p.zSp, p.zSi}) s.score(c++, z);
            s.text(c++, statusCatalan(p.statusCd));
            s.text(c++, statusCatalan(p.statusNb));
            s.value(c++, static_cast<double>(p.mutualFriends.size()));
            s.text(c++, yesNo(p.isolated));
            // Subgroup 0 means that the pupil belongs to none, and is shown as the dash rather
            // than as a number.
            if (p.subgroup) {
                s.value(c++, p.subgroup);
            } else {
                s.text(c++, std::string(text::kUndefined));
            }
            s.score(c++, p.acceptance);
            s.score(c++, p.rejection);
            s.value(c++, p.friendsInDegree());
            s.score(c++, p.betweenness);
            for (const ScaleInfo& sc : scales())
                s.score(c++, p.scale[static_cast<std::size_t>(sc.scale)]);
            // Skips the same questions as the headings did, so no empty column appears for the
            // others.
            for (int q = 1; q <= kQuestionCount; ++q) {
                if (questions::allowsSelfChoice(q))
                    s.text(c++, yesNo(p.selfNamed[static_cast<std::size_t>(q - 1)]));
            }
        }
    }

    {
        Sheet s{workbook_add_worksheet(wb, "Atenci\xC3\xB3"), number};
        worksheet_set_column(s.ws, 0, 0, kNarrowWidth, nullptr);
        worksheet_set_column(s.ws, 1, 1, kNameWidth, nullptr);
        worksheet_set_column(s.ws, 2, 2, kReasonsWidth, nullptr);
        s.text(0, "N\xC3\xBAm.", head);
        s.text(1, "Nom", head);
        s.text(2, "Motius", head);
        // Follows the order of the attention list, which need not be that of the class list. When
        // it is empty the sheet still exists, with its headings alone.
        for (int i : a.attention) {
            ++s.row;
            std::string reasons;
            const Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
            // All the reasons of a pupil share one cell, parted by "; ", and the wrap format lets
            // a long list grow downwards.
            for (const Reason& r : p.reasons)
                reasons += (reasons.empty() ? "" : "; ") + text::reasonText(r, p.respondent);
            s.value(0, i);
            s.text(1, name(i));
            s.text(2, reasons, wrap);
        }
    }

    // Each question gets its own tab, either as a matrix or as a list of pairs. Tab names must
    // differ within a workbook, which the question number ensures.
    for (int q = 1; q <= kQuestionCount; ++q) {
        const auto qi = static_cast<std::size_t>(q - 1);
        const std::string sheetName = "Pregunta " + std::to_string(q);
        Sheet s{workbook_add_worksheet(wb, sheetName.c_str()), number};
        s.text(0, text::questionTitle(q), title);
        s.row = 1;
        // The matrix needs a column per pupil, so a class above the limit gets a list that is
        // always four columns wide.
        if (a.n <= kMatrixLimit) {
            // Row: who names; column: who is named.
            worksheet_set_column(s.ws, 0, 0, kNarrowWidth, nullptr);
            worksheet_set_column(s.ws, 1, 1, kNameWidth, nullptr);
            // One column per classmate, wide enough for a short name over three lines.
            worksheet_set_column(s.ws, 2, static_cast<lxw_col_t>(a.n + 2), kMatrixWidth, nullptr);
            // Two rows are frozen here, the title and the headings, besides the number and the
            // name.
            worksheet_freeze_panes(s.ws, 2, 2);
            worksheet_set_row(s.ws, s.row, kHeaderHeight, nullptr);
            s.text(0, "N\xC3\xBAm.", head);
            s.text(1, "Alumne/a", head);
            // Pupil j stands in column j + 1, after the number and the name. With 25 pupils they
            // fill columns 2 to 26 and the row total takes column 27, which is a.n + 2.
            for (int j = 1; j <= a.n; ++j) s.text(static_cast<lxw_col_t>(j + 1), name(j), head);
            s.text(static_cast<lxw_col_t>(a.n + 2), "Ha anomenat", head);
            const bool dense = a.n <= kDenseMatrixLimit;
            for (int i = 1; i <= a.n; ++i) {
                ++s.row;
                s.value(0, i);
                s.text(1, name(i));
                const auto& out = a.nominees[qi][static_cast<std::size_t>(i - 1)];
                // A small matrix spells out the zeros; above the dense limit only the ones are
                // written, and an empty cell means not named.
                if (dense) {
                    // The binary search needs the nominees in ascending order. If pupil i named 2
                    // and 5, column 3 gets 1, column 4 gets 0 and column 6 gets 1.
                    for (int j = 1; j <= a.n; ++j) {
                        s.value(static_cast<lxw_col_t>(j + 1),
                                std::binary_search(out.begin(), out.end(), j) ? 1 : 0);
                    }
                } else {
                    for (int j : out) s.value(static_cast<lxw_col_t>(j + 1), 1);
                }
                s.value(static_cast<lxw_col_t>(a.n + 2), static_cast<double>(out.size()));
            }
            // The totals received go under the last pupil, in the same columns as the names. The
            // corner below the row totals stays empty.
            ++s.row;
            s.text(1, "Rebudes", bold);
            for (int j = 1; j <= a.n; ++j) {
                s.value(static_cast<lxw_col_t>(j + 1),
                        a.pupils[static_cast<std::size_t>(j - 1)].received[qi], bold);
            }
        } else {
            worksheet_set_column(s.ws, 0, 3, kNameWidth, nullptr);
            const std::vector<std::string> heads = {"Qui anomena (n\xC3\xBAm.)", "Qui anomena",
                                                    "A qui (n\xC3\xBAm.)", "A qui"};
            for (std::size_t c = 0; c < heads.size(); ++c)
                s.text(static_cast<lxw_col_t>(c), heads[c], bold);
            // One row per nomination: a pupil who named 7 and 9 takes two rows, and one who named
            // nobody takes none.
            for (int i = 1; i <= a.n; ++i) {
                for (int j : a.nominees[qi][static_cast<std::size_t>(i - 1)]) {
                    ++s.row;
                    s.value(0, i);
                    s.text(1, name(i));
                    s.value(2, j);
                    s.text(3, name(j));
                }
            }
        }
    }

    // Assembles the file and frees the workbook with its sheets and formats, on failure too.
    // Nothing made from wb may be used after this, so the message below relies on the path kept in
    // file.
    const lxw_error result = workbook_close(wb);
    if (result != LXW_NO_ERROR) {
        if (error) *error = file + ": cannot write the workbook: " + lxw_strerror(result);
        return false;
    }
    return true;
}

}  // namespace companys::analysis
