// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// companys-server export --pseudonymise: a session without names, for a counsellor or a study.
#include <QStringList>

namespace companys::server {

// arguments as the program got them, "export" second. Returns the exit status.
int exportCommand(const QStringList& arguments);

}  // namespace companys::server
