// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session as its folder holds it, read with the report's own checks: the class copy the
// server kept and each pupil's latest answers, for comparing and reporting.
#include <QString>
#include <QStringList>

#include "report/analysis/analysis.h"
#include "server/store/store.h"

namespace companys::store {

struct SessionFile {
    QString answersPath;  // absolute
    QStringList names;    // the class copy, pupil 1 first
    analysis::Nominations in;
    QString label;  // "2026-10-07, 4tA-2026-10-07": the first answer's day and the folder
};

// The answers file of a session folder (respostes.csv, answers.csv, or the one CSV with a
// class copy beside it); a file is itself.
QString answersInFolder(const QString& folderOrFile);

// ClassListRefused, AnswersUnreadable or AnswersRefused when the files are not a session's.
Result<SessionFile> readSessionFile(const QString& answersPath);

}  // namespace companys::store
