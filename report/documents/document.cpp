// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/documents/document.h"

#include <cstdio>
#include <fstream>

#include "common/csv/csv.h"
#include "common/text/utf8.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

// A text cell as the report's other CSV files write it: RFC 4180 quoting, and a leading
// apostrophe where a spreadsheet program would run the cell as a formula.
std::string textCell(std::string_view s) { return server::csv::spreadsheetField(s); }

// The stream reports failure through its state, so the one test at the end covers opening, writing
// and flushing. A null error pointer means the caller wants just the result.
bool writeFile(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Bytes may still sit in the stream's buffer after write(); flushing first lets the test below
    // see a failure to store them.
    f.flush();
    if (!f) {
        if (error) *error = path.string() + ": cannot write";
        return false;
    }
    return true;
}

// Pads the question number, so 3 gives "03" and the file names sort in question order.
std::string twoDigits(int q) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", q);
    return buf;
}

}  // namespace

// One line per pupil, in pupil order. The header is built from the same scales() and question
// loops as the rows, so a column added to one must be added to the other at the same place.
// in.names needs an entry for every pupil in a.
std::string pupilsCsv(const Analysis& a, const Nominations& in) {
    std::string out(companys::text::kUtf8Mark);
    out +=
        "pupil,name,answered,lm,ll,z_lm,z_ll,z_sp,z_si,status_cd,status_nb,mutual_friends,isolated";
    for (const ScaleInfo& s : scales()) out += std::string(",z_") + s.key;
    for (int q = 1; q <= kQuestionCount; ++q) {
        if (questions::allowsSelfChoice(q)) out += ",self_q" + std::to_string(q);
    }
    out += '\n';
    // Pupil numbers start at 1 and the vectors at 0, hence the i - 1 on each lookup.
    for (int i = 1; i <= a.n; ++i) {
        const Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
        out += std::to_string(i) + ',' + textCell(in.names[static_cast<std::size_t>(i - 1)]) + ',' +
               (p.respondent ? "1" : "0") + ',' + std::to_string(p.lm()) + ',' +
               std::to_string(p.ll()) + ',' + text::score(p.zLm) + ',' + text::score(p.zLl) + ',' +
               text::score(p.zSp) + ',' + text::score(p.zSi) + ',' + statusKey(p.statusCd) + ',' +
               statusKey(p.statusNb) + ',' + std::to_string(p.mutualFriends.size()) + ',' +
               (p.isolated ? "1" : "0");
        for (const ScaleInfo& s : scales())
            out += ',' + text::score(p.scale[static_cast<std::size_t>(s.scale)]);
        for (int q = 1; q <= kQuestionCount; ++q) {
            if (questions::allowsSelfChoice(q))
                out += p.selfNamed[static_cast<std::size_t>(q - 1)] ? ",1" : ",0";
        }
        out += '\n';
    }
    return out;
}

// The order matters: the analysis feeds every file, and the drawings must be finished before
// informe.html, which embeds them. A failed write returns at once and leaves the files written
// before it in place, whereas a failed drawing is recorded and the work goes on.
bool writeDocuments(const Nominations& in, const std::filesystem::path& outDir, std::string* error,
                    const Progress& progress, std::vector<std::string>* notes,
                    std::vector<DrawingFailure>* failedDrawings) {
    // Emptied first, so a vector used for an earlier class does not carry its failures into this
    // one.
    if (failedDrawings) failedDrawings->clear();
    // Steps: the analysis, pupils.csv, informe.xlsx, twelve drawings, informe.html.
    constexpr int kSteps = 4 + kQuestionCount;
    int done = 0;
    auto step = [&] {
        ++done;
        if (progress) progress(done, kSteps);
    };
    auto note = [&](const std::string& line) {
        if (notes) notes->push_back(line);
    };
    const Analysis a = analyse(in);
    step();
    if (!writeFile(outDir / "pupils.csv", pupilsCsv(a, in), error)) return false;
    step();
    if (!writeXlsx(a, in, outDir / "informe.xlsx", error)) return false;
    step();
    Drawings drawings;
    const bool draw = a.n <= kMaxDrawnPupils;
    if (!draw) {
        note("sociograms left out: " + std::to_string(a.n) + " pupils, more than the " +
             std::to_string(kMaxDrawnPupils) + " that can be drawn legibly");
    }
    std::vector<std::string> dots;
    // With draw false the loop body does not run, so no DOT files are written and dots stays
    // empty.
    for (int q = 1; q <= kQuestionCount && draw; ++q) {
        // The DOT source goes beside the drawing, to redraw it with other settings.
        dots.push_back(sociogramDot(a, in, q));
        if (!writeFile(outDir / ("sociogram-" + twoDigits(q) + ".dot"), dots.back(), error))
            return false;
    }
    // All twelve at once: each Graphviz process takes one core.
    std::vector<Drawing> drawn = drawSvgs(dots, layoutEngine(a.n));
    // Runs even when nothing is drawn, so that progress still counts the twelve questions and ends
    // at 16 of 16.
    for (int q = 1; q <= kQuestionCount; ++q) {
        Drawing& d = drawings[static_cast<std::size_t>(q - 1)];
        if (draw) {
            // Results are matched to questions by position, which relies on drawSvgs giving one
            // Drawing per DOT text, in the same order.
            d = std::move(drawn[static_cast<std::size_t>(q - 1)]);
            if (d.drawn) {
                const auto qi = static_cast<std::size_t>(q - 1);
                // clang-format off
                const std::string desc =
                    text::integer(a.n) + " alumnes, " + text::integer(a.nominationCount[qi]) + " nominacions, " + text::integer(a.mutualPairs[qi]) + " parelles m\xC3\xBAtues. "
                    "Cada fletxa va de qui anomena a qui \xC3\xA9s anomenat; la taula de qui ha anomenat a qui ho diu en text.";
                // clang-format on
                d.svg = titledSvg(d.svg, "Sociograma " + text::questionTitle(q), desc);
            }
            if (d.drawn &&
                !writeFile(outDir / ("sociogram-" + twoDigits(q) + ".svg"), d.svg, error))
                return false;
            // drawSvgs is handed texts without question numbers, so the number is filled in here.
            // The failure also stays in drawings, where informe.html reads it to explain the gap.
            if (d.failure) {
                d.failure->question = q;
                if (failedDrawings) failedDrawings->push_back(*d.failure);
            }
        }
        step();
    }
    if (!writeInformeHtml(a, in, drawings, outDir / "informe.html", error)) return false;
    step();
    return true;
}

}  // namespace companys::analysis
