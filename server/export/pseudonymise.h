// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session's results for a counsellor or a study with no name in any byte: each pupil is a
// code the caller gives (random, kept in the school database, the same for the pupil in
// every session of the class), typed answers and the seats' addresses are left out. The
// key from codes to names is written only on request, and never into the export's folder.
#include <QString>
#include <QStringList>
#include <optional>

namespace companys::exporting {

// An earlier session of the same class, compared with this one in comparacio/.
struct EarlierSession {
    QString answersPath;  // its class copy beside it
    QStringList codes;    // its pupils' codes, in its list's order: a pupil's is the same
};

struct PseudonymisedRequest {
    QString answersPath;
    QString classPath;  // empty: the copy the server kept beside the answers
    QString outDir;     // made if missing, 0700
    QStringList codes;  // one per pupil of the class list, in its order
    QString keyPath;    // empty: no key
    std::optional<EarlierSession> earlier;
};

enum class ExportProblem {
    ClassListRefused,    // path: the class list; detail: its first refusal
    AnswersUnreadable,   // path, detail: the system's reason
    AnswersRefused,      // path; detail: the report's reason (not this list's answers...)
    CodesDoNotMatch,     // detail: how many codes for how many pupils, or the repeated code
    KeyInsideExport,     // path: the key file, which must not travel with the export
    OutIsSessionFolder,  // path: the export would write over the session's own files
    CannotWrite,         // path; detail: the system's or the writer's reason
};

struct ExportError {
    ExportProblem problem = ExportProblem::CannotWrite;
    QString path;
    QString detail;
};

// The files it writes into outDir, in order; the comparison's when there is an earlier
// session.
QStringList pseudonymisedFiles(bool withComparison = false);

// Writes respostes.csv (received_utc, pupil, pupil_code, box, question, choice,
// choice_code), pupils.csv and informe.xlsx (which says how many of the class did not take
// part, as the report does), and with an earlier session the comparison
// (comparacio/comparison.csv, comparacio.html, comparacio.xlsx) matched by code; nullopt
// when every one was written. The problems of an earlier session's files are those of
// the session's own, with its paths.
std::optional<ExportError> exportPseudonymised(const PseudonymisedRequest& request);

}  // namespace companys::exporting
