// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sessions of the school database that are past their keeping date, for the teacher to
// delete; and one such session deleted whole, its files and its rows.
#include <QDate>
#include <vector>

#include "server/privacy/deletion.h"
#include "server/store/store.h"

namespace companys::privacy {

struct PastKeeping {
    store::SessionInfo session;
    QDate keepUntil;
};

// Every class's sessions whose keeping date (from the day the session started) is before
// today, oldest first.
store::Result<std::vector<PastKeeping>> sessionsPastKeeping(store::Store& db, const QDate& today);

// The session's files as planned, then its rows; the rows stay when a file could not go,
// so the session is still listed and can be tried again.
struct StoredDeletion {
    DeletionResult files;
    std::optional<store::Error> rows;
};
StoredDeletion deleteStoredSession(store::Store& db, const store::SessionInfo& session,
                                   const DeletionPlan& plan);

}  // namespace companys::privacy
