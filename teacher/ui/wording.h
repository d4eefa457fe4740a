#pragma once
// What the server's library says, as the teacher reads it in the window: Catalan, with
// what can be done in the window (never a command-line option). One table.
#include <QString>

#include "server/core/notice.h"

namespace companys::teacher {

QString catalan(const server::Notice& notice);

// An errno value in the teacher's words: the common ones by name, the rest by number.
QString systemErrorCatalan(int error);

}  // namespace companys::teacher
