// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// companys-server keep: the date a session of the school database is kept until, shown or
// changed by the teacher.
#include <QStringList>

namespace companys::server {

// arguments as the program got them, "keep" second. Returns the exit status.
int keepCommand(const QStringList& arguments);

}  // namespace companys::server
