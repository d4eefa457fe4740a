// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/groups/answers.h"

#include <QFileInfo>

#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"

namespace companys::groups {

// Turns an answers file and its class list into the nominations the grouping works from, or into
// the first failure met. The class list comes first because the tally is made against it, and rows
// that disagree with it are refused before anything is passed on.
std::variant<analysis::Nominations, ReadFailure> readAnswers(const QString& answersPath,
                                                             const QString& classPath) {
    const QString classSource =
        classPath.isEmpty() ? server::classCopyPath(answersPath) : classPath;
    // Only the copy looked up beside the answers gets this check; a missing list that the caller
    // named is left to loadClassList, and so reported as refused.
    if (classPath.isEmpty() && !QFileInfo::exists(classSource))
        return ReadFailure{ReadFailureKind::NoClassCopy, classSource, {}, 0};
    std::vector<server::ClassListError> errors;
    const auto classList = server::loadClassList(classSource, &errors);
    if (!classList) {
        return ReadFailure{ReadFailureKind::ClassListRefused, classSource,
                           errors.empty() ? QString() : errors.front().describe(classSource), 0};
    }
    QString error;
    auto tally = server::tallyFile(*classList, answersPath, &error);
    if (!tally) return ReadFailure{ReadFailureKind::AnswersRefused, answersPath, error, 0};
    if (tally->mismatchedRows > 0) {
        return ReadFailure{ReadFailureKind::NotThisClass, classSource,
                           tally->mismatches.isEmpty() ? QString() : tally->mismatches.front(),
                           tally->mismatchedRows};
    }
    analysis::Nominations nominations;
    // Keeps the order of the list, since a pupil's number is the position in it, from 1.
    for (const QString& name : tally->classList.names)
        nominations.names.push_back(name.toStdString());
    nominations.latest = std::move(tally->latest);
    nominations.firstAnswer = tally->firstAnswer;
    nominations.lastAnswer = tally->lastAnswer;
    return nominations;
}

}  // namespace companys::groups
