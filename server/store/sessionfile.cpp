// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/store/sessionfile.h"

#include <QDir>
#include <QFileInfo>

#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"

namespace companys::store {

// Finds the answers file meant by a path and loads it, with the class copy beside it, into what
// comparing and reporting need. A caller with a folder goes through answersInFolder first, since
// readSessionFile takes its path as the answers file itself.
QString answersInFolder(const QString& given) {
    const QFileInfo info(given);
    if (!info.isDir()) return info.absoluteFilePath();
    const QDir dir(info.absoluteFilePath());
    for (const char* name : {"respostes.csv", "answers.csv"}) {
        if (QFileInfo::exists(dir.filePath(QLatin1String(name))))
            return dir.absoluteFilePath(QLatin1String(name));
    }
    // Sorted by name, so a folder with several matching files gives the same one each time.
    for (const QString& csv : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
        if (QFileInfo::exists(server::classCopyPath(dir.filePath(csv))))
            return dir.absoluteFilePath(csv);
    }
    // Nothing was found: the usual name is returned though absent, so that reading it fails with a
    // path to show.
    return dir.absoluteFilePath(QStringLiteral("respostes.csv"));
}

Result<SessionFile> readSessionFile(const QString& given) {
    const QString answersPath = QFileInfo(given).absoluteFilePath();
    const QString classPath = server::classCopyPath(answersPath);
    auto fail = [](Problem p, const QString& path, const QString& detail) {
        Error e;
        e.problem = p;
        e.path = path;
        e.detail = detail;
        return e;
    };
    std::vector<server::ClassListError> classErrors;
    const auto list = server::loadClassList(classPath, &classErrors);
    const server::ClassListError classError =
        classErrors.empty() ? server::ClassListError{} : classErrors.front();
    if (!list) return fail(Problem::ClassListRefused, classPath, classError.message);
    QString error;
    auto t = server::tallyFile(*list, answersPath, &error);
    if (!t) {
        return fail(
            QFileInfo::exists(answersPath) ? Problem::AnswersRefused : Problem::AnswersUnreadable,
            answersPath, error);
    }
    // Answers refer to pupils by number; a row whose name disagrees with the copy would be
    // credited to the wrong pupil.
    if (t->mismatchedRows > 0) {
        return fail(Problem::AnswersRefused, answersPath,
                    QStringLiteral("%1 rows name pupils otherwise than its class copy %2")
                        .arg(t->mismatchedRows)
                        .arg(classPath));
    }
    SessionFile s;
    s.answersPath = answersPath;
    s.names = list->names;
    for (const QString& n : list->names) s.in.names.push_back(n.toStdString());
    s.in.latest = std::move(t->latest);
    s.in.firstAnswer = t->firstAnswer;
    s.in.lastAnswer = t->lastAnswer;
    // The first ten characters of the timestamp are its day; without an answer the label is the
    // folder's name alone.
    const QString day = QString::fromStdString(t->firstAnswer).left(10);
    const QString folder = QFileInfo(answersPath).dir().dirName();
    s.label = day.isEmpty() ? folder : QStringLiteral("%1, %2").arg(day, folder);
    return s;
}

}  // namespace companys::store
