// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the teacher reads after the session: who named whom, question by question, from
// the latest answer each pupil gave in each box.
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/csv/csv.h"
#include "common/facts/questions.h"
#include "report/kept.h"
#include "server/core/classlist.h"

namespace companys::server {

// The question's text as the pupils read it, 1..12.
QString questionText(int question);

// The question CSVs are n x n 0/1 matrices: above this many pupils (48 MB of cells across
// the twelve) they are left out, and informe.xlsx and sociograms.graphml hold the choices.
inline constexpr int kMaxMatrixPupils = 2000;

// The pupils one pupil named in one question's boxes: distinct, ascending, 0 after the last.
using Named = std::array<int, questions::kBoxesPerQuestion>;

// Counts in memory linear in the class and its answers: no n x n arrays, so a class list as
// long as the server can serve is reported in a few megabytes.
struct Tally {
    ClassList classList;
    // chose[i][q]: whom pupil i+1 named in question q+1.
    std::vector<std::array<Named, questions::kQuestionCount>> chose;
    // receivedBy[q][j]: how many classmates named pupil j+1 in question q+1. A pupil naming
    // themself stays in chose (the matrices' diagonal) but, as in the analysis, is no peer
    // nomination: received and named count the same in every document.
    std::array<std::vector<int>, questions::kQuestionCount> receivedBy;
    std::vector<int> boxesAnswered;  // per pupil, index 0 = pupil 1
    // latest[i][b]: the choice of pupil i+1's last answer in box b+1, -1 when none.
    std::vector<std::array<int, questions::kBoxCount>> latest;
    std::string firstAnswer, lastAnswer;  // received_utc of the rows used
    int rowsUsed = 0;
    int namelessRows = 0;  // answers from seats that had picked no name
    QStringList warnings;  // rows left out or doubtful, one line each
    // Pupils whose rows came from more than one computer, or with a computer kept.
    std::vector<TwoComputers> twoComputers;
    // Rows whose names or numbers are not this class list's: the list is not the one the
    // answers were given with, and no matrix may be drawn from it.
    std::uint64_t mismatchedRows = 0;
    QStringList mismatches;  // the first few, one line each

    int size() const { return classList.size(); }
    int received(int question, int pupil) const;  // 1-based both
    int named(int question, int pupil) const;     // classmates only, as received
    const Named& namedBy(int question, int pupil) const {
        return chose[static_cast<std::size_t>(pupil - 1)][static_cast<std::size_t>(question - 1)];
    }
};

// Reads the answers file a piece at a time; only each pupil's latest answer per box counts.
// Refusals (not an answers file, a quoted field that never ends) come back in *error.
std::optional<Tally> tallyFile(const ClassList& classList, const QString& answersPath,
                               QString* error);
// The same with the computers kept given, for a caller that records the choice it counted by
// (the school database marks the rows it leaves out): the file beside is not read again.
std::optional<Tally> tallyFile(const ClassList& classList, const QString& answersPath,
                               const KeptComputers& kept, QString* error);

std::string questionCsv(const Tally& t, int question);
std::string graphml(const Tally& t);
// The same written to device as it is made; false when the device refused a write.
bool writeGraphml(const Tally& t, QIODevice* device);
std::string unansweredText(const Tally& t);

// How the documents name the session.
struct ReportOptions {
    QString className;   // "5\u00e8A"
    QString schoolYear;  // "2026-2027"
};

// What the answers file's folder says of its session when the folder is named as the
// teacher's window names it, "<class>-<yyyy-MM-dd>": the class (none for its "classe", a class
// left unnamed) and the school year of that date (September on starts the next); nothing
// otherwise.
ReportOptions optionsFromFolder(const QString& answersPath);

// Why the report refused its inputs and wrote nothing; the particulars are in the summary.
enum class ReportRefusal {
    None,
    NoClassCopy,           // path: the copy that is not beside the answers file
    ClassListRefused,      // path: the class list; count: its refused lines
    ClassDiffersFromCopy,  // path: the class list given; count: lines that differ
    AnswersRefused,        // path: the answers file (not one, unreadable, torn in a quote)
    RowsNameOthers,        // path: the answers file; count: rows that name other pupils
    FolderNotMade,         // path: the report's folder
};

// What a run of the report did, for a front to say in its own words (the terminal's line
// is "report of N pupils from M answers written to DIR; K pupils answered nothing; J pupils
// of the class did not take part"). Pupils are those served: the class copy's.
struct ReportSummary {
    bool written = false;  // the report got as far as its documents
    int pupils = 0;
    int answers = 0;               // rows counted
    int silent = 0;                // pupils who answered nothing
    int notTakingPart = 0;         // pupils of the class left out of the list served
    int namelessRows = 0;          // answers from seats with no name picked, left out
    int rowsSkipped = 0;           // rows left out or doubtful
    bool matricesLeftOut = false;  // above kMaxMatrixPupils
    bool drawingsLeftOut = false;  // above the pupils a sociogram can show
    int notes = 0;                 // documents' notes (drawings left out and the like)
    int failedDrawings = 0;        // sociograms Graphviz could not draw
    QString outDir;
    std::vector<TwoComputers> twoComputers;
    ReportRefusal refusal = ReportRefusal::None;
    QString refusalPath;
    int refusalCount = 0;
};

// Steps of the report done out of all, as they are done (on the report's thread).
using ReportProgress = std::function<void(int done, int total)>;

// The whole "report" command; returns the exit code. Messages go to err. An empty
// classPath takes the copy of the class list the server kept beside the answers file; an
// empty class name or school year takes what optionsFromFolder() finds.
int runReport(const QString& classPath, const QString& answersPath, const QString& outDir,
              std::FILE* err, const ReportProgress& progress = {}, ReportSummary* summary = nullptr,
              const ReportOptions& options = {});

}  // namespace companys::server
