// SPDX-License-Identifier: GPL-3.0-or-later
// A second program on the same database: holds its write lock until its standard input
// closes ("hold DB"), or imports answers files one after another ("import DB FILE...").
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>

#include "server/store/store.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("hold")) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hold"));
        db.setDatabaseName(args[2]);
        if (!db.open()) return 1;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) return 1;
        std::puts("locked");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        q.exec(QStringLiteral("ROLLBACK"));
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("import")) {
        auto store = companys::store::Store::open(args[2], QStringLiteral("helper"));
        if (!store) {
            std::printf("problem %d\n", static_cast<int>(store.error().problem));
            return 3;
        }
        for (int i = 3; i < args.size(); ++i) {
            companys::store::ImportRequest r;
            r.answersPath = args[i];
            const auto done = store.value()->importAnswers(r);
            if (!done) return 4;
        }
        return 0;
    }
    return 2;
}
