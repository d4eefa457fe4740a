// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// companys-server import and companys-server compare: the school database and the
// comparison of two sessions from a terminal. Each returns the exit status; messages go
// to stderr in the command line's English.
#include <QStringList>

namespace companys::commands {

int import(const QStringList& arguments);
int compare(const QStringList& arguments);
int overview(const QStringList& arguments);

}  // namespace companys::commands
