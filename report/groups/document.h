// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The groups as the teacher reads them, in Catalan: groups.csv, grups.html and the lines
// the teacher's window shows. Names are the class list's, UTF-8.
#include <string>

#include "report/groups/groups.h"

namespace companys::groups {

// "tria mútua amb Anna", "l'ha triat/da Pau i és prosocial", ...
std::string reasonText(const Class& c, const Reason& reason);
// "cap company/a que hagi triat al grup", "al grup hi ha Pau, que l'ha rebutjat/da", ...
std::string unmetText(const Class& c, const Unmet& unmet);
// "Anna i Pau es rebutgen mútuament i són al mateix grup: ...", with the cause when the
// solver could not keep it (not for a grouping the teacher changed by hand).
std::string breakText(const Class& c, const Break& b, bool withCause = true);
// "Agrupament òptim." or "El millor agrupament trobat en 5,0 s ..."
std::string outcomeText(const Grouping& g);
// A refusal of the groups themselves, for the command line and the window.
std::string failureText(const Failure& f);
// Everything said of one pupil, reasons first, "; " between.
std::string pupilReasons(const Class& c, const Assessment& a, int pupil);

// group,pupil,name,reasons; a UTF-8 byte-order mark first, cells safe from formulas.
std::string groupsCsv(const Class& c, const Grouping& g);
// A printable page: the outcome, what could not be kept, one card per group.
std::string groupsHtml(const Class& c, const Grouping& g, const std::string& title);

}  // namespace companys::groups
