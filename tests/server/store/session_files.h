// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Session folders as the server leaves them: the answers file and the class copy beside
// it, written from who named whom on which question, for the store's and the
// comparison's tests and benchmarks.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "common/facts/questions.h"
#include "server/core/answersfile.h"

namespace companys::store::test {

struct Naming {
    int question, from, to;
};

// Writes <root>/<folder>/respostes.csv and respostes.class.txt; returns the answers path.
// Each naming goes into the nominator's next box of that question; times count up from
// start by one second.
inline QString writeSession(const QString& root, const QString& folder, const QStringList& names,
                            const std::vector<Naming>& namings,
                            const QString& start = QStringLiteral("2026-10-07T09:00:00.000Z")) {
    QDir(root).mkpath(folder);
    const QString dir = QDir(root).filePath(folder);
    const QString answers = QDir(dir).filePath(QStringLiteral("respostes.csv"));
    QFile list(server::classCopyPath(answers));
    list.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString& n : names) list.write((n + QLatin1Char('\n')).toUtf8());
    list.close();
    std::string text(server::kAnswersHeader);
    std::vector<std::vector<int>> used(static_cast<std::size_t>(names.size()) + 1,
                                       std::vector<int>(questions::kQuestionCount + 1, 0));
    QDateTime when = QDateTime::fromString(start, Qt::ISODateWithMs);
    for (const Naming& m : namings) {
        server::AnswerRecord r;
        r.receivedUtc = when.toString(Qt::ISODateWithMs);
        when = when.addSecs(1);
        r.peer = QStringLiteral("127.0.0.1:%1").arg(40000 + m.from);
        r.pupil = m.from;
        r.pupilName = names[m.from - 1];
        r.box = questions::firstBoxOf(m.question) + used[m.from][m.question]++;
        r.choice = m.to;
        r.choiceName = m.to > 0 ? names[m.to - 1] : QString();
        text += server::answerRow(r);
    }
    QFile file(answers);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return answers;
}

inline QStringList numberedNames(int n, const QString& stem = QStringLiteral("Alumne")) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QStringLiteral("%1 %2").arg(stem).arg(i);
    return out;
}

// Every pupil names the next three on every question: a full, busy session.
inline std::vector<Naming> everyoneAnswers(int n) {
    std::vector<Naming> out;
    for (int from = 1; from <= n; ++from) {
        for (int q = 1; q <= questions::kQuestionCount; ++q) {
            for (int k = 1; k <= questions::kBoxesPerQuestion; ++k)
                out.push_back({q, from, (from + k - 1) % n + 1});
        }
    }
    return out;
}

}  // namespace companys::store::test
