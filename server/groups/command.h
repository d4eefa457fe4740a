// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// companys-server groups: work groups from a session's answers, written as grups.html and
// groups.csv.
#include <QStringList>

namespace companys::server {

// arguments as the program got them ("companys-server", "groups", ...); the exit status.
int runGroupsCommand(const QStringList& arguments);

}  // namespace companys::server
