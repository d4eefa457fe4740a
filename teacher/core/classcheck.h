// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's own class-list checks, as the window shows them: every offending line with
// its text, so the teacher can find it in the file.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "server/core/classlist.h"

namespace companys::teacher {

struct ClassCheck {
    std::optional<server::ClassList> list;
    std::vector<server::ClassListError> errors;  // empty when list holds the class
    QByteArray bytes;                            // what was checked, for quoting its lines

    bool ok() const { return list.has_value(); }
    // One line per error: "Línia 3: «text» — why", or just why for the file as a whole.
    QStringList describe() const;
};

ClassCheck checkClassList(const QByteArray& bytes);
ClassCheck checkClassFile(const QString& path);

}  // namespace companys::teacher
