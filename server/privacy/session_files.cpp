// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/privacy/session_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "report/kept.h"
#include "server/core/answersfile.h"
#include "server/core/not_taking_part.h"
#include "server/store/store.h"

namespace companys::privacy {

namespace {

// As the answers file names the file it goes on in (at most 99 of them).
QStringList continuedFiles(const QString& answersPath) {
    QStringList out;
    for (int n = 1; n < 100; ++n) {
        const QString path = server::continuedPath(answersPath, n);
        if (QFileInfo::exists(path)) out << path;
    }
    return out;
}

// The window names the session's folder and its copy of the list after the class
// ("4tA-2026-10-07/4tA.txt"). Only that file, and only with the class copy's bytes exactly:
// a list the teacher keeps beside answers of their own stays theirs.
QStringList copiesOfList(const QDir& folder, const QString& classCopy) {
    const QString className = store::classNameOfFolder(folder.dirName());
    if (className == folder.dirName()) return {};  // not a dated folder the window made
    const QString copy = folder.filePath(className + QStringLiteral(".txt"));
    const QFileInfo info(copy);
    if (copy == classCopy || !info.isFile() || info.isSymLink()) return {};
    QFile served(classCopy), named(copy);
    if (!served.open(QIODevice::ReadOnly) || !named.open(QIODevice::ReadOnly)) return {};
    if (served.size() != named.size() || served.readAll() != named.readAll()) return {};
    return {copy};
}

}  // namespace

QStringList SessionFiles::paths() const {
    QStringList out{answers, classCopy, state, kept, notTakingPart};
    out << continued << listCopies;
    out << comparison << groups << log << report;
    return out;
}

SessionFiles sessionFiles(const QString& answersPath, const QString& reportFolder) {
    SessionFiles files;
    files.answers = QDir::cleanPath(QFileInfo(answersPath).absoluteFilePath());
    files.folder = QFileInfo(files.answers).absolutePath();
    const QDir folder(files.folder);
    files.classCopy = server::classCopyPath(files.answers);
    files.state = server::statePath(files.answers);
    files.kept = server::keptPath(files.answers);
    files.notTakingPart = server::notTakingPartPath(files.answers);
    files.continued = continuedFiles(files.answers);
    files.log = folder.filePath(kLogFileName);
    files.comparison = folder.filePath(kComparisonFolderName);
    files.groups = folder.filePath(kGroupsFolderName);
    files.listCopies = copiesOfList(folder, files.classCopy);
    files.report = reportFolder.isEmpty()
                       ? folder.filePath(kReportFolderName)
                       : QDir::cleanPath(QFileInfo(reportFolder).absoluteFilePath());
    return files;
}

std::vector<platform::Exposure> findExposed(const SessionFiles& files) {
    std::vector<platform::Exposure> out =
        platform::findExposed({files.folder}, platform::Depth::ItselfOnly);
    for (platform::Exposure& e : platform::findExposed(files.paths(), platform::Depth::Whole))
        out.push_back(std::move(e));
    return out;
}

}  // namespace companys::privacy
