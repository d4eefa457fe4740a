// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// companys-server delete: a session's files, or a class's whole, removed after the teacher
// saw them listed.
#include <QStringList>

namespace companys::server {

// arguments as the program got them, "delete" second. Returns the exit status.
int deleteCommand(const QStringList& arguments);

}  // namespace companys::server
