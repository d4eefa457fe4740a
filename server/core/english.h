// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's notices in English: what companys-server says on its terminal and what the
// server's log holds. One table, so every kind is worded once.
#include <QString>

#include "server/core/notice.h"

namespace companys::server {

// One paragraph (a class list refused: one line per offending line, up to a screenful).
QString english(const Notice& notice);

// One line of the server's log, without its time stamp.
QString english(const LogEvent& event);

}  // namespace companys::server
