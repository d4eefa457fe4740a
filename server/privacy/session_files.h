// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session's own files, as the programs lay them out around its answers file: the
// answers, the class list as served, the state file, answers continued elsewhere after
// the file was moved, the window's log and the report's folder. One list for the check
// of who can read them and for their deletion, so that neither forgets one.
#include <QString>
#include <QStringList>
#include <vector>

#include "common/process/private_files.h"

namespace companys::privacy {

// Beside the answers file, as the teacher's window names them.
inline const QString kLogFileName = QStringLiteral("registre.txt");
inline const QString kReportFolderName = QStringLiteral("informe");
inline const QString kComparisonFolderName = QStringLiteral("comparacio");
inline const QString kGroupsFolderName = QStringLiteral("grups");

struct SessionFiles {
    QString folder;         // the one holding the answers file
    QString answers;        // absolute
    QString classCopy;      // answers.class.txt
    QString state;          // answers.state.txt, while a server writes the answers
    QString kept;           // answers.kept.csv: which computer's answers count for whom
    QString notTakingPart;  // answers.noparticipen: how many of the class were left out
    QString log;            // registre.txt beside it, when the window ran the session
    QString report;         // informe/ beside it, or where the report was written
    QString comparison;     // comparacio/ beside it: the window's comparison with an earlier one
    QString groups;         // grups/ beside it: the window's work groups
    // The class list again under the class's name, as the window writes it for the session
    // (4tA-2026-10-07/4tA.txt), when its bytes are the class copy's.
    QStringList listCopies;
    // answers-continued.csv, -continued-2.csv...: where answers went on after the file
    // was deleted or renamed mid-session. Those present when described.
    QStringList continued;

    // Every path above but the folder, present or not.
    QStringList paths() const;
};

// reportFolder empty: informe/ beside the answers.
SessionFiles sessionFiles(const QString& answersPath, const QString& reportFolder = {});

// Which of the session's files, its report with everything in it and its folder itself
// (not what else the folder holds: --answers may name a file in a shared folder) other
// users of the computer may read or change.
std::vector<platform::Exposure> findExposed(const SessionFiles& files);

}  // namespace companys::privacy
