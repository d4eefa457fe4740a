// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The class's answers as the groups read them: the class list (the copy the server kept
// beside the answers file, or the one given) and each pupil's latest choice in every box,
// through the report's own reading, so the groups and the report never differ.
#include <QString>
#include <cstdint>
#include <variant>

#include "report/analysis/analysis.h"

namespace companys::groups {

enum class ReadFailureKind {
    NoClassCopy,       // no class list given and none kept beside the answers file
    ClassListRefused,  // the class list's own checks refused it (detail: the first refusal)
    AnswersRefused,    // not an answers file, or unreadable (detail: why)
    NotThisClass,      // rows name pupils otherwise than the class list (rows: how many)
};
struct ReadFailure {
    ReadFailureKind kind;
    QString path;    // the file at fault
    QString detail;  // the reading's own words, for the log
    std::uint64_t rows = 0;
};

// An empty classPath takes the copy the server kept beside the answers file.
std::variant<analysis::Nominations, ReadFailure> readAnswers(const QString& answersPath,
                                                             const QString& classPath);

}  // namespace companys::groups
