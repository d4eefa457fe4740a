// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Les meves classes" without widgets: the classes of a school year and their sessions
// from the school database, and what the home page does with them. Every failure comes
// back as the teacher reads it; the database being unusable never stops a session.
#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "server/export/stored_export.h"
#include "server/privacy/keeping.h"
#include "server/store/store.h"
#include "teacher/core/options.h"

namespace companys::teacher {

// The teacher's words for what went wrong with the database or a session's files.
QString storeMessage(const store::Error& error);

struct HomeSession {
    store::SessionInfo info;
    QString text;  // "07/10/2026 · 5 de 6 han respost · acabada · informe fet"
    bool canContinue = false;
    bool reportMade = false;
    QDate keepUntil;   // the teacher's own date or the default one
    QString keepText;  // "es guarda fins al 31/08/2028", and whether the teacher chose it
};

struct HomeClass {
    store::ClassInfo info;
    int pupils = 0;
    QString text;                       // "4tA · 6 alumnes · 2 sessions"
    std::vector<HomeSession> sessions;  // oldest first
};

struct FoundSession {
    QString answersPath;
    QString text;  // the folder's name
};

class Home {
public:
    // sessionsRoot: where the window puts session folders (Documents/companys).
    Home(QString databasePath, QString sessionsRoot);
    ~Home();

    // Opens the database; false and error() when it cannot be used.
    bool open();
    bool available() const { return store_ != nullptr; }
    const QString& error() const { return error_; }
    store::Store* store() const { return store_.get(); }
    const QString& sessionsRoot() const { return root_; }

    // The answers file the window serves now: its session is running, not interrupted.
    void setServed(const QString& answersPath) { served_ = answersPath; }

    // The database's school years and the current one, newest first.
    QStringList years() const;
    static QString currentYear();
    std::vector<HomeClass> classes(const QString& year) const;
    // Session folders under the root whose answers the database does not hold.
    std::vector<FoundSession> foundOnDisk() const;

    std::optional<qint64> newClass(const QString& name, const QByteArray& listText, QString* error);
    // The class's list for its next session; past sessions keep theirs.
    bool editClassList(qint64 classId, const std::vector<store::ListEntry>& list, QString* error);
    // The session's folder made, its roster the class's list less the pupils (by id) who do
    // not take part this time: the class copy, the count beside the answers and the roster
    // made here agree with what the window will serve. Nothing is made when every pupil is
    // left out, or one of them is not in the class's list.
    std::optional<Options> newSession(qint64 classId, const QDate& today, QString* error,
                                      const std::vector<qint64>& notTakingPart = {});
    std::optional<Options> continueSession(const store::SessionInfo& session, QString* error);
    // Imports an ended session; message says what happened either way.
    // *worthRetrying: the database could not be reached or was busy, so the same import
    // may go through later.
    bool importSession(const QString& answersPath, QString* message, bool* worthRetrying = nullptr);
    // informe.html of the session, made again when missing.
    std::optional<QString> report(const store::SessionInfo& session, QString* error);
    // comparacio.html of the session against the class's previous one.
    std::optional<QString> compareWithPrevious(const store::SessionInfo& session, QString* error);
    // comparacio.html of two sessions of a class, into the later one's folder.
    std::optional<QString> compare(const store::SessionInfo& before,
                                   const store::SessionInfo& after, QString* error);
    // resum-escola.html of the year, under the root.
    std::optional<QString> overview(const QString& year, QString* error);
    // The session's keeping date (invalid: back to the default); what it is against the
    // default, or nothing written and error set.
    std::optional<privacy::KeepDate> setKeepUntil(const store::SessionInfo& session,
                                                  const QDate& until, QString* error);
    // The session without names into outDir, the key to keyPath when given, from the
    // database's codes, as companys-server export --pseudonymise makes it.
    exporting::StoredExportResult exportWithoutNames(const store::SessionInfo& session,
                                                     const QString& outDir, const QString& keyPath);

private:
    QString path_, root_, served_, error_;
    std::unique_ptr<store::Store> store_;
};

}  // namespace companys::teacher
