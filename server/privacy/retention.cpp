// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/privacy/retention.h"

namespace companys::privacy {

// Counts January to August as part of the school year begun the previous September, then adds two
// years; an invalid date gives an invalid one.
QDate defaultKeepUntil(const QDate& sessionDate) {
    if (!sessionDate.isValid()) return {};
    constexpr int kSeptember = 9;
    const int schoolYearStart =
        sessionDate.month() >= kSeptember ? sessionDate.year() : sessionDate.year() - 1;
    return QDate(schoolYearStart + 2, 8, 31);
}

}  // namespace companys::privacy
