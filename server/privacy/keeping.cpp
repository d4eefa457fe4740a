// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/privacy/keeping.h"

#include <QDateTime>
#include <algorithm>

#include "server/privacy/retention.h"

namespace companys::privacy {

store::Result<std::vector<PastKeeping>> sessionsPastKeeping(store::Store& db, const QDate& today) {
    auto classes = db.classes(QString());
    if (!classes) return classes.error();
    std::vector<PastKeeping> out;
    for (const store::ClassInfo& c : classes.value()) {
        auto sessions = db.sessions(c.id);
        if (!sessions) return sessions.error();
        for (const store::SessionInfo& s : sessions.value()) {
            const QDate started = QDateTime::fromString(s.startedUtc, Qt::ISODate).date();
            const QDate until = defaultKeepUntil(started);
            if (until.isValid() && pastKeeping(until, today)) out.push_back({s, until});
        }
    }
    std::sort(out.begin(), out.end(), [](const PastKeeping& a, const PastKeeping& b) {
        return a.session.startedUtc < b.session.startedUtc;
    });
    return out;
}

StoredDeletion deleteStoredSession(store::Store& db, const store::SessionInfo& session,
                                   const DeletionPlan& plan) {
    StoredDeletion out;
    out.files = deleteSession(plan);
    if (out.files.outcome != DeletionOutcome::Deleted) return out;
    auto forgotten = db.forgetSession(session.id);
    if (!forgotten) out.rows = forgotten.error();
    return out;
}

}  // namespace companys::privacy
