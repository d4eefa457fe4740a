// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many pupils of the class a session left out of the list it served (a family did not
// consent, a pupil is away for the term): a small file beside the answers file
// ("answers.csv" -> "answers.noparticipen") holding the number and nothing else. Who they
// are is written nowhere: the class copy holds only the pupils served.
#include <QString>
#include <optional>

namespace companys::server {

QString notTakingPartPath(const QString& answersPath);

// What the file beside answersPath says: 0 when there is none; nullopt, with the reason in
// *error, when it cannot be read or holds no count.
std::optional<int> readNotTakingPart(const QString& answersPath, QString* error);

// Writes count there (the teacher's only, synced); 0 removes the file, as none says 0.
// false with the reason in *error.
bool keepNotTakingPart(const QString& answersPath, int count, QString* error);

}  // namespace companys::server
