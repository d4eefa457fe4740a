// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/privacy/keeping.h"

#include <QDateTime>
#include <algorithm>

#include "server/privacy/retention.h"

namespace companys::privacy {

// Works out until when a stored session is kept, lists those past that date, and deletes sessions
// or whole classes, files and database rows together. The session's local day, null when its start
// time cannot be read, gives the default date that a session without its own falls back on.
// Deletion runs from a plan: files go first, and a session's rows follow only when all its files
// are gone, because the rows hold the path by which the files are found.
QDate sessionDay(const store::SessionInfo& session) {
    const QDateTime started = QDateTime::fromString(session.startedUtc, Qt::ISODateWithMs);
    return started.isValid() ? started.toLocalTime().date() : QDate();
}

QDate keepUntil(const store::SessionInfo& session) {
    return session.keepUntil.isValid() ? session.keepUntil : defaultKeepUntil(sessionDay(session));
}

// The order of the tests decides. With a session on 10 March and a default of 31 August, 31 August
// or no date is Default, 9 March BeforeSession, 10 March Earlier and 1 September Later.
KeepDate classifyKeepUntil(const store::SessionInfo& session, const QDate& until) {
    const QDate fallback = defaultKeepUntil(sessionDay(session));
    if (!until.isValid() || until == fallback) return KeepDate::Default;
    if (until < sessionDay(session)) return KeepDate::BeforeSession;
    return until < fallback ? KeepDate::Earlier : KeepDate::Later;
}

// A date before the session comes back as a value, not an error, with nothing written: callers
// have to look at the kind.
store::Result<KeepDate> setKeepUntil(store::Store& db, const store::SessionInfo& session,
                                     const QDate& until) {
    const KeepDate kind = classifyKeepUntil(session, until);
    if (kind == KeepDate::BeforeSession) return kind;
    // The default is kept as none: it follows the session's own date.
    auto done = db.setKeepUntil(session.id, kind == KeepDate::Default ? QDate() : until);
    if (!done) return done.error();
    return kind;
}

// The first store error ends the search, and no partial list is returned.
store::Result<std::vector<PastKeeping>> sessionsPastKeeping(store::Store& db, const QDate& today) {
    auto classes = db.classes(QString());
    if (!classes) return classes.error();
    std::vector<PastKeeping> out;
    for (const store::ClassInfo& c : classes.value()) {
        auto sessions = db.sessions(c.id);
        if (!sessions) return sessions.error();
        for (const store::SessionInfo& s : sessions.value()) {
            const QDate until = keepUntil(s);
            if (until.isValid() && pastKeeping(until, today)) out.push_back({s, until});
        }
    }
    // Oldest first. Comparing the text works because ISO times of one form sort by time.
    std::sort(out.begin(), out.end(), [](const PastKeeping& a, const PastKeeping& b) {
        return a.session.startedUtc < b.session.startedUtc;
    });
    return out;
}

StoredDeletion deleteStoredSession(store::Store& db, const store::SessionInfo& session,
                                   const DeletionPlan& plan) {
    StoredDeletion out;
    out.files = deleteSession(plan);
    // Files in use or left over keep the session's row, so the deletion can be tried again.
    if (out.files.outcome != DeletionOutcome::Deleted) return out;
    auto forgotten = db.forgetSession(session.id);
    if (!forgotten) out.rows = forgotten.error();
    return out;
}

int ClassDeletionPlan::fileCount() const {
    int n = 0;
    for (const DeletionPlan& p : plans) n += p.fileCount();
    return n;
}

store::Result<ClassDeletionPlan> planClassDeletion(store::Store& db, qint64 classId) {
    auto classes = db.classes(QString());
    if (!classes) return classes.error();
    const auto found = std::find_if(classes.value().begin(), classes.value().end(),
                                    [&](const store::ClassInfo& c) { return c.id == classId; });
    if (found == classes.value().end()) {
        store::Error e;
        e.problem = store::Problem::NoSuchClass;
        e.path = db.path();
        return e;
    }
    ClassDeletionPlan plan;
    plan.info = *found;
    auto pupils = db.pupils(classId);
    if (!pupils) return pupils.error();
    plan.pupils = static_cast<int>(pupils.value().size());
    auto sessions = db.sessions(classId);
    if (!sessions) return sessions.error();
    plan.sessions = std::move(sessions.value());
    // plans[i] belongs to sessions[i]; deleteStoredClass() relies on this.
    for (const store::SessionInfo& s : plan.sessions)
        plan.plans.push_back(planDeletion(sessionFiles(s.answersPath)));
    return plan;
}

ClassDeletion deleteStoredClass(store::Store& db, const ClassDeletionPlan& plan) {
    ClassDeletion out;
    std::vector<qint64> gone;
    // The files inside the rows' transaction: a role the database does not let delete the
    // class deletes none of its files either.
    auto files = [&] {
        // One failure doesn't stop the loop; the other sessions' files still go.
        for (std::size_t i = 0; i < plan.plans.size(); ++i) {
            out.files.push_back(deleteSession(plan.plans[i]));
            if (out.files.back().outcome == DeletionOutcome::Deleted)
                gone.push_back(plan.sessions[i].id);
        }
        // True only if every session's files went; otherwise the class has to stay.
        return gone.size() == plan.sessions.size();
    };
    auto forgotten = db.forgetClass(plan.info.id, files);
    if (!forgotten) {
        out.rows = forgotten.error();
        // Files already gone leave their sessions' rows behind: those go on their own.
        if (out.files.empty()) return out;
    } else if (forgotten.value()) {
        out.classRemoved = true;
        out.sessionsRemoved = static_cast<int>(gone.size());
        return out;
    }
    // With three sessions and one in use, the class stays and the other two lose their rows here,
    // giving sessionsRemoved 2.
    for (qint64 id : gone) {
        auto one = db.forgetSession(id);
        if (!one) {
            out.rows = one.error();
            return out;
        }
        ++out.sessionsRemoved;
    }
    return out;
}

}  // namespace companys::privacy
