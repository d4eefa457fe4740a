// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long a session is kept: its answers serve the class's guidance this school year and
// the next, for comparing; after that they are no longer needed for teaching and go.
#include <QDate>

namespace companys::privacy {

// 31 August at the end of the school year after the session's (a school year runs from
// 1 September to 31 August): 2026-10-07 and 2027-06-20 give 2028-08-31.
QDate defaultKeepUntil(const QDate& sessionDate);

// Whether a session kept until keepUntil should be deleted on today.
inline bool pastKeeping(const QDate& keepUntil, const QDate& today) { return today > keepUntil; }

}  // namespace companys::privacy
