// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sessions of the school database that are past their keeping date, for the teacher to
// delete; the date a teacher chooses for a session; and one such session, or a class with
// all its sessions, deleted whole, its files and its rows.
#include <QDate>
#include <optional>
#include <vector>

#include "server/privacy/deletion.h"
#include "server/store/store.h"

namespace companys::privacy {

// The day the session started, on the teacher's calendar.
QDate sessionDay(const store::SessionInfo& session);
// The date the session is kept until: the teacher's own, or the default one.
QDate keepUntil(const store::SessionInfo& session);

// A keeping date the teacher asks for, against the session's default.
enum class KeepDate {
    Default,        // the default date again (or none given): nothing of the teacher's kept
    Earlier,        // from the session's day to the day before the default
    Later,          // after the default: allowed, and said, since it keeps minors' data longer
    BeforeSession,  // refused: a session cannot be kept until before it took place
};
KeepDate classifyKeepUntil(const store::SessionInfo& session, const QDate& until);

// Writes the date (the default as none); BeforeSession is refused with nothing written.
store::Result<KeepDate> setKeepUntil(store::Store& db, const store::SessionInfo& session,
                                     const QDate& until);

struct PastKeeping {
    store::SessionInfo session;
    QDate keepUntil;
};

// Every class's sessions whose keeping date is before today, oldest first.
store::Result<std::vector<PastKeeping>> sessionsPastKeeping(store::Store& db, const QDate& today);

// The session's files as planned, then its rows; the rows stay when a file could not go,
// so the session is still listed and can be tried again.
struct StoredDeletion {
    DeletionResult files;
    std::optional<store::Error> rows;
};
StoredDeletion deleteStoredSession(store::Store& db, const store::SessionInfo& session,
                                   const DeletionPlan& plan);

// What deleting a class removes: every session's files, as one session's deletion lists
// them, then every row of the class (its sessions', its pupils, their codes, the class).
struct ClassDeletionPlan {
    store::ClassInfo info;
    int pupils = 0;                            // on the class's current list
    std::vector<store::SessionInfo> sessions;  // oldest first
    std::vector<DeletionPlan> plans;           // one per session, in that order
    int fileCount() const;
};
store::Result<ClassDeletionPlan> planClassDeletion(store::Store& db, qint64 classId);

// Each session's files go, then the class's rows, in the rows' transaction so that nothing
// goes when the database refuses. When a session's files could not all go, the sessions
// whose files went lose their rows and the class stays with the rest, to be tried again.
struct ClassDeletion {
    std::vector<DeletionResult> files;  // one per session of the plan
    int sessionsRemoved = 0;
    bool classRemoved = false;
    std::optional<store::Error> rows;  // the database refused: what stayed is listed still
    bool complete() const { return classRemoved && !rows; }
};
ClassDeletion deleteStoredClass(store::Store& db, const ClassDeletionPlan& plan);

}  // namespace companys::privacy
