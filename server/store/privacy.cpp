// SPDX-License-Identifier: GPL-3.0-or-later
// What the database does for data protection: each pupil's code for exports without names
// (random, kept only here, the same in every session of the class since it hangs from the
// pupil's identity), and a session's rows removed with it.
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "server/store/store.h"

namespace companys::store {

QString newPseudonym() {
    static const char kAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    constexpr int kLength = 8;
    QString code;
    for (int i = 0; i < kLength; ++i) {
        code += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(
            static_cast<quint32>(sizeof kAlphabet - 1))]);
    }
    return code;
}

Result<QStringList> Store::pseudonyms(qint64 sessionId) {
    auto listed = roster(sessionId);
    if (!listed) return listed.error();
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    auto failed = [&](const QSqlQuery& q) {
        Error e;
        e.problem = Problem::Failed;
        e.path = path_;
        e.detail = q.lastError().text();
        db.rollback();
        return e;
    };
    db.transaction();
    QSqlQuery find(db), add(db);
    find.prepare(QStringLiteral("SELECT code FROM pseudonyms WHERE pupil_id = ?"));
    add.prepare(QStringLiteral("INSERT INTO pseudonyms (pupil_id, code) VALUES (?, ?)"));
    QStringList codes;
    for (const RosterEntry& entry : listed.value()) {
        // Another program may give the pupil a code meanwhile, or (once in 10^12) the
        // random code be taken: look again, then draw again.
        QString code;
        for (int attempt = 0; attempt < 5 && code.isEmpty(); ++attempt) {
            find.bindValue(0, entry.pupilId);
            if (!find.exec()) return failed(find);
            if (find.next()) {
                code = find.value(0).toString();
                break;
            }
            const QString fresh = newPseudonym();
            add.bindValue(0, entry.pupilId);
            add.bindValue(1, fresh);
            if (add.exec()) code = fresh;
        }
        if (code.isEmpty()) return failed(add);
        codes << code;
    }
    if (!db.commit()) {
        Error e;
        e.path = path_;
        e.detail = db.lastError().text();
        return e;
    }
    return codes;
}

Result<Done> Store::forgetSession(qint64 sessionId) {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    auto failed = [&](const QSqlError& error) {
        Error e;
        e.path = path_;
        e.detail = error.text();
        db.rollback();
        return e;
    };
    if (!db.transaction()) return failed(db.lastError());
    // Whatever hangs from the session first, the session last.
    for (const char* table : kSessionTables) {
        QSqlQuery q(db);
        q.prepare(
            QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                .arg(QLatin1String(table),
                     QLatin1String(std::string_view(table) == "sessions" ? "id" : "session_id")));
        q.addBindValue(sessionId);
        if (!q.exec()) return failed(q.lastError());
    }
    if (!db.commit()) return failed(db.lastError());
    return Done{};
}

}  // namespace companys::store
