// SPDX-License-Identifier: GPL-3.0-or-later
// The school database on real SQLite files: its schema from every earlier version, the
// import of a session keyed by its answers file, the files it must refuse or leave alone,
// and a second program on the same file.
#include "server/store/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include "postgres_cluster.h"
#include "server/core/not_taking_part.h"
#include "session_files.h"

namespace companys::store {
namespace {

using test::Naming;
using test::writeSession;

const QStringList kTables = {QStringLiteral("classes"),         QStringLiteral("pupils"),
                             QStringLiteral("sessions"),        QStringLiteral("roster"),
                             QStringLiteral("imports"),         QStringLiteral("answers"),
                             QStringLiteral("results"),         QStringLiteral("session_results"),
                             QStringLiteral("question_results")};

// A raw connection of the test's own, to look at what the store wrote.
class Raw {
public:
    explicit Raw(const QString& path, const QString& name = QStringLiteral("raw")) : name_(name) {
        if (isPostgresAddress(path)) {
            const QUrl url(path);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
            db.setHostName(
                QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded));
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            return;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.open();
    }
    ~Raw() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    QVariant value(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }
    bool exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (values.isEmpty()) return q.exec(sql);  // schema statements, DO blocks
        q.prepare(sql);
        for (const QVariant& v : values) q.addBindValue(v);
        return q.exec();
    }
    // Every row of a table, as text, in key order: "twice = once" by content.
    QStringList dump(const QString& table) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        QStringList out;
        q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table));
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i) {
                // The import's own time is the one column that says when, not what.
                if (table == QLatin1String("imports") && i == 4) continue;
                cells << q.value(i).toString();
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

private:
    QString name_;
};

const QStringList kSix = {QStringLiteral("Anna"),           QStringLiteral("Biel"),
                          QStringLiteral("Carla"),          QStringLiteral("Dani"),
                          QString::fromUtf8("\xC3\x88lia"), QStringLiteral("Ferran")};
// 1 and 2 choose each other; 3, 4 choose 1; 2, 3, 4 reject 5; friends 1 and 2 mutually.
const std::vector<Naming> kSixNamings = {{1, 1, 2},  {1, 2, 1},  {1, 3, 1}, {1, 4, 1},
                                         {2, 2, 5},  {2, 3, 5},  {2, 4, 5}, {12, 1, 2},
                                         {12, 2, 1}, {12, 3, 4}, {12, 4, 3}};

class StoreTest : public testing::Test {
protected:
    QString db() const {
        return db_.isEmpty() ? dir.filePath(QStringLiteral("companys.sqlite")) : db_;
    }
    // A fresh database of the backend; false (and the test skipped) without PostgreSQL.
    bool use(Backend backend) {
        if (backend == Backend::Sqlite) return true;
        auto& cluster = test::PostgresCluster::shared();
        if (!cluster.running()) return false;
        db_ =
            cluster.address(QLatin1String(test::PostgresCluster::kAdmin), cluster.freshDatabase());
        return true;
    }
    QString db_;
    QString session(const QString& folder, const QStringList& names = kSix,
                    const std::vector<Naming>& namings = kSixNamings,
                    const QString& start = QStringLiteral("2026-10-07T09:00:00.000Z")) {
        return writeSession(dir.path(), folder, names, namings, start);
    }
    std::unique_ptr<Store> open(Store::Options options = {}) {
        auto s = Store::open(db(), QStringLiteral("store"), options);
        EXPECT_TRUE(s.ok()) << s.error().detail.toStdString();
        return s.ok() ? std::move(s.value()) : nullptr;
    }
    Result<Imported> import(Store& s, const QString& answers) {
        ImportRequest r;
        r.answersPath = answers;
        return s.importAnswers(r);
    }
    std::map<QString, int> counts() {
        Raw raw(db());
        std::map<QString, int> out;
        for (const QString& t : kTables)
            out[t] = raw.value(QStringLiteral("SELECT count(*) FROM %1").arg(t)).toInt();
        return out;
    }
    QTemporaryDir dir;
};

std::string backendName(Backend b) { return b == Backend::Sqlite ? "SQLite" : "PostgreSQL"; }

// What holds on either backend runs on both: a file in a scratch folder, and a fresh
// database on a real PostgreSQL cluster.
class OnBoth : public StoreTest, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        if (!use(GetParam()))
            GTEST_SKIP() << test::PostgresCluster::shared().skipReason().toStdString();
    }
};

TEST_F(StoreTest, NewDatabaseIsWalWithForeignKeysAndFullSync) {
    auto s = open();
    ASSERT_TRUE(s);
    QSqlQuery q(QSqlDatabase::database(s->connectionName(), false));
    auto pragma = [&](const char* name) {
        q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
        q.next();
        return q.value(0).toString();
    };
    EXPECT_EQ(pragma("journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(pragma("foreign_keys"), QStringLiteral("1"));
    EXPECT_EQ(pragma("synchronous"), QStringLiteral("2"));  // FULL
    EXPECT_EQ(pragma("user_version").toInt(), schemaVersion());
}

// A file of each earlier version, with what that version could hold, comes up to date
// keeping it, and takes an import.
class Migration : public StoreTest, public testing::WithParamInterface<std::tuple<Backend, int>> {
protected:
    void SetUp() override {
        if (!use(std::get<0>(GetParam())))
            GTEST_SKIP() << test::PostgresCluster::shared().skipReason().toStdString();
    }
};

TEST_P(Migration, FromEveryEarlierVersionKeepsWhatItHeld) {
    const auto [backend, from] = GetParam();
    {
        Raw raw(db(), QStringLiteral("old"));
        if (backend == Backend::Postgres && from > 0) {
            ASSERT_TRUE(raw.exec(
                QStringLiteral("CREATE TABLE companys_schema (version INTEGER NOT NULL)")));
        }
        for (int step = 0; step < from; ++step) {
            for (const QString& sql : migrations(backend)[static_cast<std::size_t>(step)])
                ASSERT_TRUE(raw.exec(sql)) << sql.toStdString();
        }
        if (backend == Backend::Sqlite) {
            ASSERT_TRUE(raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(from)));
        } else if (from > 0) {
            ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO companys_schema VALUES (?)"), {from}));
        }
        if (from >= 1) {
            ASSERT_TRUE(
                raw.exec(QStringLiteral("INSERT INTO classes (name, school_year) VALUES "
                                        "('3rB', '2025-26')")));
            ASSERT_TRUE(
                raw.exec(QStringLiteral("INSERT INTO pupils (class_id, name, position) VALUES (1, "
                                        "'Pau', 1), (1, 'Rita', 2)")));
        }
    }
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(Raw(db())
                  .value(backend == Backend::Sqlite
                             ? QStringLiteral("PRAGMA user_version")
                             : QStringLiteral("SELECT max(version) FROM companys_schema"))
                  .toInt(),
              schemaVersion());
    if (from >= 1) {
        const auto c = s->findClass(QStringLiteral("3rB"), QStringLiteral("2025-26"));
        ASSERT_TRUE(c.ok() && c.value().has_value());
        const auto p = s->pupils(c.value()->id);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(p.value().size(), 2u);
        EXPECT_EQ(p.value()[1].name, QStringLiteral("Rita"));
    }
    const auto done = import(*s, session(QStringLiteral("4tA-2026-10-07")));
    ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
    EXPECT_EQ(counts()[QStringLiteral("answers")], static_cast<int>(kSixNamings.size()));
}

INSTANTIATE_TEST_SUITE_P(Versions, Migration,
                         testing::Combine(testing::Values(Backend::Sqlite, Backend::Postgres),
                                          testing::Range(0, schemaVersion())),
                         [](const auto& c) {
                             return backendName(std::get<0>(c.param)) + "From" +
                                    std::to_string(std::get<1>(c.param));
                         });

INSTANTIATE_TEST_SUITE_P(Backends, OnBoth, testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& c) { return backendName(c.param); });

TEST_P(OnBoth, ImportTwiceIsImportOnce) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"));
    auto s = open();
    const auto first = import(*s, answers);
    ASSERT_TRUE(first.ok()) << first.error().detail.toStdString();
    EXPECT_FALSE(first.value().already);
    EXPECT_EQ(first.value().rows, 11);
    const auto before = counts();
    std::map<QString, QStringList> content;
    {
        Raw raw(db());
        for (const QString& t : kTables) content[t] = raw.dump(t);
    }
    const auto second = import(*s, answers);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second.value().already);
    EXPECT_EQ(second.value().sessionId, first.value().sessionId);
    EXPECT_EQ(counts(), before);
    Raw raw(db());
    for (const QString& t : kTables) EXPECT_EQ(raw.dump(t), content[t]) << t.toStdString();

    EXPECT_EQ(before.at(QStringLiteral("classes")), 1);
    EXPECT_EQ(before.at(QStringLiteral("pupils")), 6);
    EXPECT_EQ(before.at(QStringLiteral("roster")), 6);
    EXPECT_EQ(before.at(QStringLiteral("results")), 6);
    EXPECT_EQ(before.at(QStringLiteral("question_results")), 12);
    // The class by the folder's name, the year by the first answer's date.
    const auto c = s->findClass(QStringLiteral("4tA"), QStringLiteral("2026-27"));
    ASSERT_TRUE(c.ok() && c.value().has_value());
}

TEST_P(OnBoth, ResultsAreTheReportsPerPupil) {
    auto s = open();
    const auto done = import(*s, session(QStringLiteral("4tA-2026-10-07")));
    ASSERT_TRUE(done.ok());
    const auto r = s->results(done.value().sessionId);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 6u);
    EXPECT_EQ(r.value()[0].lm, 3);  // Anna: chosen by 2, 3 and 4
    EXPECT_EQ(r.value()[4].ll, 3);  // Èlia: rejected by 2, 3 and 4
    EXPECT_EQ(r.value()[0].mutualFriends, 1);
    EXPECT_FALSE(r.value()[5].respondent);  // Ferran answered nothing
    EXPECT_TRUE(r.value()[5].isolated);
    const auto sessions = s->sessions(done.value().classId);
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions.value().size(), 1u);
    const SessionInfo& info = sessions.value()[0];
    EXPECT_EQ(info.state, SessionState::Ended);
    EXPECT_EQ(info.respondents, 4);
    EXPECT_EQ(info.rosterSize, 6);
    EXPECT_EQ(info.mutualFriendPairs, 2);
    EXPECT_EQ(info.startedUtc, QStringLiteral("2026-10-07T09:00:00.000Z"));
    EXPECT_EQ(info.endedUtc, QStringLiteral("2026-10-07T09:00:10.000Z"));
}

TEST_P(OnBoth, FileChangedAfterImportIsReportedNotReimported) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"));
    auto s = open();
    const auto first = import(*s, answers);
    ASSERT_TRUE(first.ok());
    const auto before = counts();
    QFile f(answers);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("2026-10-07T09:30:00.000Z,127.0.0.1:40006,6,Ferran,1,1,1,Anna\n");
    f.close();
    const auto again = import(*s, answers);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().problem, Problem::AnswersChanged);
    EXPECT_EQ(again.error().sha256, first.value().sha256);
    EXPECT_EQ(counts(), before);
}

struct BadAnswers {
    const char* name;
    const char* bytes;  // after the header; nullptr: the whole file is this text
    const char* whole;
    Problem problem;
};

class Refused : public StoreTest,
                public testing::WithParamInterface<std::tuple<Backend, BadAnswers>> {
protected:
    void SetUp() override {
        if (!use(std::get<0>(GetParam())))
            GTEST_SKIP() << test::PostgresCluster::shared().skipReason().toStdString();
    }
    const BadAnswers& bad() const { return std::get<1>(GetParam()); }
};

TEST_P(Refused, LeavesTheDatabaseEmpty) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"), kSix, {});
    QFile f(answers);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (bad().whole) {
        f.write(bad().whole);
    } else {
        f.write(server::kAnswersHeader.data(), static_cast<qint64>(server::kAnswersHeader.size()));
        f.write(bad().bytes);
    }
    f.close();
    auto s = open();
    const auto done = import(*s, answers);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().problem, bad().problem);
    for (const auto& [table, n] : counts()) EXPECT_EQ(n, 0) << table.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Refused,
    testing::Combine(
        testing::Values(Backend::Sqlite, Backend::Postgres),
        testing::Values(
            BadAnswers{"Foreign", nullptr, "name,mark\nAnna,9\n", Problem::AnswersRefused},
            BadAnswers{"Torn", "2026-10-07T09:00:00.000Z,127.0.0.1:40001,1,Anna,1,1,2,Bi", nullptr,
                       Problem::AnswersTorn},
            BadAnswers{"OtherNames", "2026-10-07T09:00:00.000Z,127.0.0.1:40001,1,Jana,1,1,2,Biel\n",
                       nullptr, Problem::AnswersRefused})),
    [](const auto& c) { return backendName(std::get<0>(c.param)) + std::get<1>(c.param).name; });

TEST_P(OnBoth, RenameKeepsIdentityAndPastRostersStay) {
    auto s = open();
    const auto id =
        s->addClass(QStringLiteral("4tA"), QStringLiteral("2026-27"), QStringLiteral("A"),
                    {QStringLiteral("Anna"), QStringLiteral("Biel"), QStringLiteral("Carla")});
    ASSERT_TRUE(id.ok());
    const auto first = s->startSession(id.value(), dir.filePath(QStringLiteral("s1")),
                                       dir.filePath(QStringLiteral("s1/respostes.csv")),
                                       QStringLiteral("2026-10-07T09:00:00.000Z"));
    ASSERT_TRUE(first.ok());
    const auto list = s->pupils(id.value()).value();
    // Biel is now Biel Roca, Anna left, Dani joined, and Carla comes first.
    ASSERT_TRUE(s->editClassList(id.value(), {{list[2].id, QStringLiteral("Carla")},
                                              {list[1].id, QStringLiteral("Biel Roca")},
                                              {0, QStringLiteral("Dani")}})
                    .ok());
    const auto second = s->startSession(id.value(), dir.filePath(QStringLiteral("s2")),
                                        dir.filePath(QStringLiteral("s2/respostes.csv")),
                                        QStringLiteral("2027-03-01T09:00:00.000Z"));
    ASSERT_TRUE(second.ok());
    const auto before = s->roster(first.value()).value();
    const auto after = s->roster(second.value()).value();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].name, QStringLiteral("Anna"));
    EXPECT_EQ(before[1].name, QStringLiteral("Biel"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].pupilId, list[2].id);
    EXPECT_EQ(after[1].pupilId, list[1].id);
    EXPECT_EQ(after[1].name, QStringLiteral("Biel Roca"));
    EXPECT_NE(after[2].pupilId, list[0].id);
    const auto sessions = s->sessions(id.value()).value();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].state, SessionState::Listening);
    ASSERT_TRUE(s->setSessionState(first.value(), SessionState::Interrupted, {}).ok());
    EXPECT_EQ(s->sessions(id.value()).value()[0].state, SessionState::Interrupted);
}

TEST_P(OnBoth, ImportOfAStartedSessionUsesItsRoster) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"));
    auto s = open();
    const auto id = s->addClass(QStringLiteral("4tA"), QStringLiteral("2026-27"), {}, kSix);
    const auto started = s->startSession(id.value(), QFileInfo(answers).absolutePath(), answers,
                                         QStringLiteral("2026-10-07T08:59:00.000Z"));
    ASSERT_TRUE(started.ok());
    const auto done = import(*s, answers);
    ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
    EXPECT_EQ(done.value().sessionId, started.value());
    EXPECT_EQ(counts()[QStringLiteral("pupils")], 6);
    EXPECT_EQ(s->sessions(id.value()).value()[0].state, SessionState::Ended);
}

// Carla answered from two computers, their answers to each box interleaved: which one the
// teacher kept decides whom she chose and rejected.
const char kTwoComputerRows[] =
    "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\n"
    "2026-10-07T09:00:00.000Z,192.168.1.10:50000,1,Anna,1,1,2,Biel\n"
    "2026-10-07T09:00:01.000Z,192.168.1.40:50001,3,Carla,1,1,2,Biel\n"
    "2026-10-07T09:00:02.000Z,192.168.1.40:50001,3,Carla,2,1,0,\n"
    "2026-10-07T09:00:03.000Z,192.168.1.23:50002,3,Carla,1,1,1,Anna\n"
    "2026-10-07T09:00:04.000Z,192.168.1.23:50002,3,Carla,4,2,2,Biel\n"
    "2026-10-07T09:00:05.000Z,192.168.1.40:50001,3,Carla,4,2,1,Anna\n";

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST_P(OnBoth, RowsOfAPupilsOtherComputerAreKeptMarkedAndRemarkedWhenTheChoiceChanges) {
    const QString answers =
        session(QStringLiteral("4tA-2026-10-07"),
                {QStringLiteral("Anna"), QStringLiteral("Biel"), QStringLiteral("Carla")}, {});
    writeBytes(answers, kTwoComputerRows);
    const QString kept = QFileInfo(answers).dir().filePath(QStringLiteral("respostes.kept.csv"));
    writeBytes(kept, "pupil,pupil_name,kept_computer\n3,Carla,192.168.1.23\n");
    auto s = open();
    const auto marks = [&] {
        return Raw(db())
            .dump(QStringLiteral("answers"))
            .replaceInStrings(QRegularExpression(
                                  QStringLiteral("^\\d+\\|(\\d+)\\|[^|]*\\|([^|]*)\\|.*\\|(\\d)$")),
                              QStringLiteral("\\1 \\2 \\3"));
    };
    // LM and LL of Anna and Biel; Carla's boxes in the session's table.
    const auto numbers = [&](qint64 session) {
        const auto r = s->results(session).value();
        const auto p = s->progress(session).value();
        return QStringLiteral("Anna %1/%2 Biel %3/%4 Carla %5 boxes")
            .arg(r[0].lm)
            .arg(r[0].ll)
            .arg(r[1].lm)
            .arg(r[1].ll)
            .arg(p[2].boxes);
    };

    const auto first = import(*s, answers);
    ASSERT_TRUE(first.ok()) << first.error().detail.toStdString();
    EXPECT_FALSE(first.value().already);
    EXPECT_FALSE(first.value().remarked);
    EXPECT_EQ(first.value().rows, 6);
    EXPECT_EQ(first.value().leftOut, 3);
    // Every row stays; .40's are marked.
    EXPECT_EQ(
        marks(),
        (QStringList{
            QStringLiteral("2 192.168.1.10:50000 0"), QStringLiteral("3 192.168.1.40:50001 1"),
            QStringLiteral("4 192.168.1.40:50001 1"), QStringLiteral("5 192.168.1.23:50002 0"),
            QStringLiteral("6 192.168.1.23:50002 0"), QStringLiteral("7 192.168.1.40:50001 1")}));
    EXPECT_EQ(numbers(first.value().sessionId), QStringLiteral("Anna 1/0 Biel 1/1 Carla 2 boxes"));

    // The same choice again: nothing to do.
    std::map<QString, QStringList> content;
    {
        Raw raw(db());
        for (const QString& t : kTables) content[t] = raw.dump(t);
    }
    const auto again = import(*s, answers);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().already);
    {
        Raw raw(db());
        for (const QString& t : kTables) EXPECT_EQ(raw.dump(t), content[t]) << t.toStdString();
    }

    // The teacher keeps the other computer after the import: the same file, marked anew.
    writeBytes(kept, "pupil,pupil_name,kept_computer\n3,Carla,192.168.1.40\n");
    const auto remarked = import(*s, answers);
    ASSERT_TRUE(remarked.ok()) << remarked.error().detail.toStdString();
    EXPECT_FALSE(remarked.value().already);
    EXPECT_TRUE(remarked.value().remarked);
    EXPECT_EQ(remarked.value().sessionId, first.value().sessionId);
    EXPECT_EQ(remarked.value().leftOut, 2);
    EXPECT_EQ(
        marks(),
        (QStringList{
            QStringLiteral("2 192.168.1.10:50000 0"), QStringLiteral("3 192.168.1.40:50001 0"),
            QStringLiteral("4 192.168.1.40:50001 0"), QStringLiteral("5 192.168.1.23:50002 1"),
            QStringLiteral("6 192.168.1.23:50002 1"), QStringLiteral("7 192.168.1.40:50001 0")}));
    EXPECT_EQ(numbers(first.value().sessionId), QStringLiteral("Anna 0/1 Biel 2/0 Carla 3 boxes"));
    EXPECT_EQ(counts()[QStringLiteral("results")], 3);
    EXPECT_EQ(counts()[QStringLiteral("question_results")], 12);
    EXPECT_EQ(counts()[QStringLiteral("imports")], 1);
    EXPECT_TRUE(import(*s, answers).value().already);
    // A copy of the file alone, elsewhere, is the same session: the choice beside the
    // session's own file stands.
    QDir().mkpath(dir.filePath(QStringLiteral("stick")));
    const QString copy = dir.filePath(QStringLiteral("stick/respostes.csv"));
    ASSERT_TRUE(QFile::copy(answers, copy));
    ASSERT_TRUE(
        QFile::copy(QFileInfo(answers).dir().filePath(QStringLiteral("respostes.class.txt")),
                    dir.filePath(QStringLiteral("stick/respostes.class.txt"))));
    const auto fromCopy = import(*s, copy);
    ASSERT_TRUE(fromCopy.ok()) << fromCopy.error().detail.toStdString();
    EXPECT_TRUE(fromCopy.value().already);
    EXPECT_EQ(numbers(first.value().sessionId), QStringLiteral("Anna 0/1 Biel 2/0 Carla 3 boxes"));
}

// A choice that cannot be read is no choice to guess at: the import is refused, untouched.
TEST_F(StoreTest, UnreadableKeptFileRefusesTheImport) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"));
    const QString kept = QFileInfo(answers).dir().filePath(QStringLiteral("respostes.kept.csv"));
    QDir().mkpath(kept);  // a folder where the file should be
    auto s = open();
    const auto done = import(*s, answers);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().problem, Problem::AnswersRefused);
    EXPECT_EQ(done.error().path, kept);
    EXPECT_EQ(counts()[QStringLiteral("answers")], 0);
}

// The roster is the list served; pupils left out stay in the class, and only how many
// were is kept, whether the session was registered with them marked or imported later.
TEST_P(OnBoth, PupilsWhoDoNotTakePartStayInTheClassAndAreCountedNotListed) {
    auto s = open();
    const auto id = s->addClass(QStringLiteral("4tA"), QStringLiteral("2026-27"), {}, kSix);
    ASSERT_TRUE(id.ok());
    const auto pupils = s->pupils(id.value()).value();
    const auto started =
        s->startSession(id.value(), dir.filePath(QStringLiteral("s1")),
                        dir.filePath(QStringLiteral("s1/respostes.csv")),
                        QStringLiteral("2026-10-07T09:00:00.000Z"), {pupils[2].id, pupils[4].id});
    ASSERT_TRUE(started.ok()) << started.error().detail.toStdString();
    QStringList roster;
    const auto entries = s->roster(started.value());
    for (const RosterEntry& e : entries.value())
        roster << QStringLiteral("%1 %2").arg(e.number).arg(e.name);
    EXPECT_EQ(roster, QStringList({QStringLiteral("1 Anna"), QStringLiteral("2 Biel"),
                                   QStringLiteral("3 Dani"), QStringLiteral("4 Ferran")}));

    // A session the server ran with Carla left out, imported into the same class.
    QStringList served = kSix;
    served.removeAt(2);
    const QString answers = session(QStringLiteral("4tA-2026-10-08"), served,
                                    {{1, 1, 3}, {1, 3, 1}}, QStringLiteral("2026-10-08T09:00:00Z"));
    QFile count(server::notTakingPartPath(answers));
    ASSERT_TRUE(count.open(QIODevice::WriteOnly));
    count.write("1\n");
    count.close();
    const auto done = import(*s, answers);
    ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
    EXPECT_EQ(done.value().classId, id.value());
    const auto imported = s->roster(done.value().sessionId).value();
    ASSERT_EQ(imported.size(), 5u);
    EXPECT_EQ(imported[2].name, QStringLiteral("Dani"));
    EXPECT_EQ(imported[2].pupilId, pupils[3].id);

    Raw raw(db());
    EXPECT_EQ(raw.value(QStringLiteral("SELECT not_taking_part FROM sessions WHERE id = %1")
                            .arg(started.value()))
                  .toInt(),
              2);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT not_taking_part FROM sessions WHERE id = %1")
                            .arg(done.value().sessionId))
                  .toInt(),
              1);
    // The class keeps everyone, in their places.
    EXPECT_EQ(s->pupils(id.value()).value().size(), 6u);
    EXPECT_EQ(
        raw.value(QStringLiteral("SELECT position FROM pupils WHERE id = %1").arg(pupils[2].id))
            .toInt(),
        3);
}

TEST_F(StoreTest, NotSqliteIsLeftAlone) {
    QFile f(db());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Anna\nBiel\n");
    f.close();
    const auto s = Store::open(db(), QStringLiteral("store"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().problem, Problem::NotSqlite);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Anna\nBiel\n"));
}

TEST_F(StoreTest, NewerSchemaIsRefusedUntouched) {
    { Raw(db()).exec(QStringLiteral("PRAGMA user_version = 99")); }
    const auto s = Store::open(db(), QStringLiteral("store"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().problem, Problem::NewerSchema);
    EXPECT_EQ(s.error().version, 99);
    EXPECT_EQ(Raw(db()).value(QStringLiteral("PRAGMA user_version")).toInt(), 99);
}

TEST_F(StoreTest, CorruptIsKeptAsideWithItsNameAndTime) {
    { open(); }
    QFile f(db());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The header stays; the page after it is overwritten.
    for (qsizetype i = 16; i < bytes.size(); ++i) bytes[i] = '\xA5';
    f.seek(0);
    f.write(bytes);
    f.close();
    QFile::remove(db() + QStringLiteral("-wal"));
    QFile::remove(db() + QStringLiteral("-shm"));
    const auto s = Store::open(db(), QStringLiteral("store"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().problem, Problem::Corrupt);
    EXPECT_TRUE(QFileInfo(s.error().setAside)
                    .fileName()
                    .contains(QRegularExpression(
                        QStringLiteral("^companys\\.sqlite\\.damaged-\\d{8}-\\d{6}$"))))
        << s.error().setAside.toStdString();
    EXPECT_FALSE(QFileInfo::exists(db()));
    QFile aside(s.error().setAside);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
    // A new database starts where it was.
    EXPECT_TRUE(open());
}

// Another program holding the write lock: the import waits its time, then says Locked,
// and goes through once the other lets go.
TEST_F(StoreTest, LockedByAnotherProgram) {
    { open(); }
    QProcess holder;
    holder.start(QStringLiteral(STORE_HELPER), {QStringLiteral("hold"), db()});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
    auto s = open({.busyTimeoutMs = 100});
    ASSERT_TRUE(s);
    const QString answers = session(QStringLiteral("4tA-2026-10-07"));
    const auto locked = import(*s, answers);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().problem, Problem::Locked);
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
    const auto done = import(*s, answers);
    ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
}

// Two programs importing into one database at once, the same session among others:
// each session once, every row of each.
TEST_P(OnBoth, TwoProgramsOnOneDatabase) {
    QStringList first, second;
    for (int i = 1; i <= 6; ++i) {
        const QString a = session(QStringLiteral("c%1-2026-10-0%2").arg(i).arg(i), kSix,
                                  kSixNamings, QStringLiteral("2026-10-0%1T09:00:00.000Z").arg(i));
        (i % 2 ? first : second) << a;
    }
    first << second.first();  // both import this one
    { open(); }
    QProcess a, b;
    a.start(QStringLiteral(STORE_HELPER), QStringList{QStringLiteral("import"), db()} + first);
    b.start(QStringLiteral(STORE_HELPER), QStringList{QStringLiteral("import"), db()} + second);
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    const auto n = counts();
    EXPECT_EQ(n.at(QStringLiteral("sessions")), 6);
    EXPECT_EQ(n.at(QStringLiteral("imports")), 6);
    EXPECT_EQ(n.at(QStringLiteral("answers")), 6 * static_cast<int>(kSixNamings.size()));
    EXPECT_EQ(n.at(QStringLiteral("results")), 36);
}

// Root writes any file, so the program that finds it read-only runs as nobody.
TEST_F(StoreTest, ReadOnlyIsSaid) {
    { open(); }
    QStringList command{QStringLiteral(STORE_HELPER), QStringLiteral("import"), db(),
                        session(QStringLiteral("4tA-2026-10-07"))};
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root without setpriv to drop to nobody";
        command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")} +
                  command;
        command.prepend(QStringLiteral("setpriv"));
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
        // Made the owner's only; readable by others here for the case of one they cannot write.
        QFile::setPermissions(
            db(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    } else {
        QFile::setPermissions(db(), QFileDevice::ReadOwner);
    }
    QProcess p;
    p.start(command.takeFirst(), command);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 3) << p.readAllStandardError().toStdString();
    EXPECT_EQ(
        p.readAllStandardOutput(),
        QByteArray("problem ") + QByteArray::number(static_cast<int>(Problem::ReadOnly)) + "\n");
}

// Two teachers and the counsellor on one PostgreSQL database, each with a login role: the
// server itself keeps each teacher to their own classes, whatever program connects.
class RowLevelSecurity : public StoreTest {
protected:
    void SetUp() override {
        auto& cluster = test::PostgresCluster::shared();
        if (!cluster.running()) GTEST_SKIP() << cluster.skipReason().toStdString();
        database = cluster.freshDatabase();
        // The administrator sets the schema up; then a role per teacher and the counsellor.
        {
            auto admin =
                Store::open(cluster.address(QLatin1String(test::PostgresCluster::kAdmin), database),
                            QStringLiteral("admin"));
            ASSERT_TRUE(admin.ok()) << admin.error().detail.toStdString();
        }
        QString error;
        ASSERT_TRUE(cluster.admin(
            database,
            {QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                            "'teacher_anna') THEN CREATE ROLE teacher_anna LOGIN IN ROLE "
                            "companys_teacher; CREATE ROLE teacher_biel LOGIN IN ROLE "
                            "companys_teacher; CREATE ROLE counsellor_carla LOGIN IN ROLE "
                            "companys_counsellor; END IF; END $$")},
            &error))
            << error.toStdString();
    }
    QString as(const char* role) const {
        return test::PostgresCluster::shared().address(QLatin1String(role), database);
    }
    QString database;
};

TEST_F(RowLevelSecurity, EachTeacherSeesOnlyTheirClassesAndTheCounsellorAll) {
    std::map<std::string, qint64> classOf;
    for (const char* teacher : {"teacher_anna", "teacher_biel"}) {
        auto s = Store::open(as(teacher), QString::fromLatin1(teacher));
        ASSERT_TRUE(s.ok()) << s.error().detail.toStdString();
        // Both name their class 4tA: names repeat across teachers.
        const QString folder = QStringLiteral("%1/4tA-2026-10-07").arg(QLatin1String(teacher));
        const auto done = import(
            *s.value(), session(folder, kSix, kSixNamings,
                                QStringLiteral("2026-10-07T09:0%1:00.000Z").arg(classOf.size())));
        ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
        classOf[teacher] = done.value().classId;
    }
    // Rows each role sees in every table.
    auto seen = [&](const char* role) {
        Raw raw(as(role), QStringLiteral("seen"));
        std::map<QString, int> out;
        for (const QString& t : kTables)
            out[t] = raw.value(QStringLiteral("SELECT count(*) FROM %1").arg(t)).toInt();
        return out;
    };
    const std::map<QString, int> one = {
        {QStringLiteral("classes"), 1},          {QStringLiteral("pupils"), 6},
        {QStringLiteral("sessions"), 1},         {QStringLiteral("roster"), 6},
        {QStringLiteral("imports"), 1},          {QStringLiteral("answers"), 11},
        {QStringLiteral("results"), 6},          {QStringLiteral("session_results"), 1},
        {QStringLiteral("question_results"), 12}};
    std::map<QString, int> both;
    for (const auto& [t, n] : one) both[t] = 2 * n;
    EXPECT_EQ(seen("teacher_anna"), one);
    EXPECT_EQ(seen("teacher_biel"), one);
    EXPECT_EQ(seen("counsellor_carla"), both);

    // Anna asking for Biel's class by its id gets nothing, and cannot write into it.
    auto anna = Store::open(as("teacher_anna"), QStringLiteral("anna"));
    ASSERT_TRUE(anna.ok());
    const qint64 biels = classOf["teacher_biel"];
    EXPECT_TRUE(anna.value()->pupils(biels).value().empty());
    EXPECT_TRUE(anna.value()->sessions(biels).value().empty());
    const auto edit = anna.value()->editClassList(biels, {{0, QStringLiteral("Intrusa")}});
    ASSERT_FALSE(edit.ok());
    EXPECT_EQ(edit.error().problem, Problem::NoSuchClass);
    {
        Raw raw(as("teacher_anna"), QStringLiteral("intruder"));
        EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM answers a JOIN sessions s ON "
                                           "s.id = a.session_id WHERE s.class_id = %1")
                                .arg(biels))
                      .toInt(),
                  0);
        EXPECT_FALSE(raw.exec(QStringLiteral("INSERT INTO pupils (class_id, name, position) VALUES "
                                             "(?, 'Intrusa', 7)"),
                              {biels}));
    }
    // The counsellor reads Biel's class through the program too.
    auto carla = Store::open(as("counsellor_carla"), QStringLiteral("carla"));
    ASSERT_TRUE(carla.ok());
    EXPECT_EQ(carla.value()->pupils(biels).value().size(), 6u);
    EXPECT_EQ(carla.value()->classes(QStringLiteral("2026-27")).value().size(), 2u);
}

// Marking the rows anew is the teacher's own: the counsellor, who only reads, is refused and
// the teacher's marks stay.
TEST_F(RowLevelSecurity, TheTeacherRemarksTheirSessionTheCounsellorCannot) {
    const QString answers =
        session(QStringLiteral("4tA-2026-10-07"),
                {QStringLiteral("Anna"), QStringLiteral("Biel"), QStringLiteral("Carla")}, {});
    writeBytes(answers, kTwoComputerRows);
    const QString kept = QFileInfo(answers).dir().filePath(QStringLiteral("respostes.kept.csv"));
    writeBytes(kept, "pupil,pupil_name,kept_computer\n3,Carla,192.168.1.23\n");
    auto anna = Store::open(as("teacher_anna"), QStringLiteral("anna"));
    ASSERT_TRUE(anna.ok()) << anna.error().detail.toStdString();
    ASSERT_TRUE(import(*anna.value(), answers).ok());
    const auto leftOut = [&] {
        return Raw(as("teacher_anna"), QStringLiteral("look"))
            .value(QStringLiteral("SELECT string_agg(row::text, ' ' ORDER BY row) FROM answers "
                                  "WHERE left_out = 1"))
            .toString();
    };
    EXPECT_EQ(leftOut(), QStringLiteral("3 4 7"));

    writeBytes(kept, "pupil,pupil_name,kept_computer\n3,Carla,192.168.1.40\n");
    auto carla = Store::open(as("counsellor_carla"), QStringLiteral("carla"));
    ASSERT_TRUE(carla.ok());
    const auto refused = import(*carla.value(), answers);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().problem, Problem::Denied);
    EXPECT_EQ(leftOut(), QStringLiteral("3 4 7"));

    const auto remarked = import(*anna.value(), answers);
    ASSERT_TRUE(remarked.ok()) << remarked.error().detail.toStdString();
    EXPECT_TRUE(remarked.value().remarked);
    EXPECT_EQ(leftOut(), QStringLiteral("5 6"));
    EXPECT_EQ(anna.value()->results(remarked.value().sessionId).value()[1].lm, 2);
}

// The connection cut while a large session is being imported: the database holds either
// nothing of it or all of it, and the import done again holds it all once.
TEST_F(RowLevelSecurity, ConnectionCutMidImportLeavesNothingOrAll) {
    const QString answers = writeSession(dir.path(), QStringLiteral("gran-2026-10-07"),
                                         test::numberedNames(1000), test::everyoneAnswers(1000));
    QProcess importer;
    importer.start(QStringLiteral(STORE_HELPER),
                   {QStringLiteral("import"), as("teacher_anna"), answers});
    ASSERT_TRUE(importer.waitForStarted());
    // Once its transaction has written, the server ends that connection.
    Raw admin(test::PostgresCluster::shared().address(QLatin1String(test::PostgresCluster::kAdmin),
                                                      database),
              QStringLiteral("cutter"));
    QElapsedTimer clock;
    clock.start();
    bool cut = false;
    while (!cut && importer.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        cut = admin
                  .value(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM "
                                        "pg_stat_activity WHERE usename = 'teacher_anna' AND "
                                        "backend_xid IS NOT NULL"))
                  .toInt() > 0;
        if (!cut) importer.waitForFinished(5);
    }
    ASSERT_TRUE(importer.waitForFinished(60000));
    const auto rows = [&] {
        return admin.value(QStringLiteral("SELECT count(*) FROM answers")).toInt();
    };
    const int sessions = admin.value(QStringLiteral("SELECT count(*) FROM sessions")).toInt();
    if (cut && importer.exitCode() != 0) {
        EXPECT_EQ(sessions, 0);
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(admin.value(QStringLiteral("SELECT count(*) FROM pupils")).toInt(), 0);
    } else {
        EXPECT_EQ(sessions, 1);  // done before the cut landed: all of it
        EXPECT_EQ(rows(), 36000);
    }
    importer.start(QStringLiteral(STORE_HELPER),
                   {QStringLiteral("import"), as("teacher_anna"), answers});
    ASSERT_TRUE(importer.waitForFinished(120000));
    EXPECT_EQ(importer.exitCode(), 0);
    EXPECT_EQ(rows(), 36000);
    EXPECT_EQ(admin.value(QStringLiteral("SELECT count(*) FROM results")).toInt(), 1000);
    EXPECT_TRUE(cut) << "the import ended before its connection could be cut";
}

// Every table of the database, from its own catalogue: a table added later is looked at
// too.
QStringList everyTable(const QSqlDatabase& db, Backend backend) {
    QSqlQuery q(db);
    q.exec(backend == Backend::Sqlite
               ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")
               : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"));
    QStringList out;
    while (q.next()) out << q.value(0).toString();
    return out;
}

// What a class is made of, by identity and by text.
struct ClassRows {
    qint64 classId = 0;
    QSet<qint64> sessions, pupils;
    QStringList texts;  // its pupils' names and its sessions' paths
};

// Each row of any table that names the class, its sessions or its pupils, as
// "table: row": by its own id or a column pointing at one, or a text holding theirs.
QStringList rowsReferringTo(const QSqlDatabase& db, Backend backend, const ClassRows& c) {
    QStringList out;
    for (const QString& table : everyTable(db, backend)) {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1").arg(table))) << table.toStdString();
        while (q.next()) {
            const QSqlRecord r = q.record();
            QStringList cells;
            bool refers = false;
            for (int i = 0; i < r.count(); ++i) {
                const QString column = r.fieldName(i);
                const QVariant v = q.value(i);
                const qint64 id = v.toLongLong();
                cells << v.toString();
                if ((column == QLatin1String("class_id") ||
                     (table == QLatin1String("classes") && column == QLatin1String("id"))) &&
                    id == c.classId)
                    refers = true;
                if ((column == QLatin1String("session_id") ||
                     (table == QLatin1String("sessions") && column == QLatin1String("id"))) &&
                    c.sessions.contains(id))
                    refers = true;
                if ((column == QLatin1String("pupil_id") ||
                     (table == QLatin1String("pupils") && column == QLatin1String("id"))) &&
                    c.pupils.contains(id))
                    refers = true;
                for (const QString& text : c.texts) refers |= v.toString().contains(text);
            }
            if (refers) out << table + QStringLiteral(": ") + cells.join(QLatin1Char('|'));
        }
    }
    return out;
}

TEST_P(OnBoth, AKeepingDateIsTheTeachersOwnOrNone) {
    auto s = open();
    const auto first = import(*s, session(QStringLiteral("4tA-2026-10-07")));
    const auto second = import(*s, session(QStringLiteral("4tA-2027-03-01"), kSix, kSixNamings,
                                           QStringLiteral("2027-03-01T09:00:00.000Z")));
    ASSERT_TRUE(first.ok() && second.ok());
    const qint64 classId = first.value().classId;
    EXPECT_FALSE(s->sessions(classId).value()[0].keepUntil.isValid());  // the default

    ASSERT_TRUE(s->setKeepUntil(first.value().sessionId, QDate(2027, 6, 30)).ok());
    const auto listed = s->sessions(classId).value();
    EXPECT_EQ(listed[0].keepUntil, QDate(2027, 6, 30));
    EXPECT_FALSE(listed[1].keepUntil.isValid());
    const auto byFile = s->sessionOfAnswers(listed[0].answersPath);
    ASSERT_TRUE(byFile.ok() && byFile.value());
    EXPECT_EQ(byFile.value()->keepUntil, QDate(2027, 6, 30));
    EXPECT_EQ(s->schoolYear(QStringLiteral("2026-27")).value()[0].sessions[0].keepUntil,
              QDate(2027, 6, 30));
    EXPECT_EQ(Raw(db()).value(QStringLiteral("SELECT keep_until FROM sessions WHERE id = %1")
                                  .arg(first.value().sessionId)),
              QStringLiteral("2027-06-30"));

    ASSERT_TRUE(s->setKeepUntil(first.value().sessionId, QDate()).ok());
    EXPECT_FALSE(s->sessions(classId).value()[0].keepUntil.isValid());
    EXPECT_TRUE(Raw(db())
                    .value(QStringLiteral("SELECT keep_until FROM sessions WHERE id = %1")
                               .arg(first.value().sessionId))
                    .isNull());
    const auto none = s->setKeepUntil(999, QDate(2027, 6, 30));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().problem, Problem::NoSuchSession);
}

TEST_P(OnBoth, AClassForgottenLeavesNoRowOfItInAnyTable) {
    auto s = open();
    const auto first = import(*s, session(QStringLiteral("4tA-2026-10-07")));
    const auto second = import(*s, session(QStringLiteral("4tA-2027-03-01"), kSix, kSixNamings,
                                           QStringLiteral("2027-03-01T09:00:00.000Z")));
    const QStringList others = test::numberedNames(4, QStringLiteral("Company"));
    const auto other = import(
        *s, session(QStringLiteral("3rB-2026-10-08"), others, {{1, 1, 2}, {1, 2, 1}, {12, 3, 4}},
                    QStringLiteral("2026-10-08T09:00:00.000Z")));
    ASSERT_TRUE(first.ok() && second.ok() && other.ok());
    for (qint64 id : {first.value().sessionId, second.value().sessionId, other.value().sessionId})
        ASSERT_TRUE(s->pseudonyms(id).ok());
    const QStringList otherCodes = s->pseudonyms(other.value().sessionId).value();
    ASSERT_TRUE(s->setKeepUntil(second.value().sessionId, QDate(2027, 6, 30)).ok());

    ClassRows gone;
    gone.classId = first.value().classId;
    gone.sessions = {first.value().sessionId, second.value().sessionId};
    for (const PupilInfo& p : s->pupils(gone.classId).value()) gone.pupils.insert(p.id);
    gone.texts = kSix;
    gone.texts << dir.filePath(QStringLiteral("4tA-"));
    const QSqlDatabase raw = QSqlDatabase::database(s->connectionName(), false);
    ASSERT_EQ(gone.pupils.size(), 6);
    // Every table holds something of it now: the check can see each.
    EXPECT_GE(rowsReferringTo(raw, GetParam(), gone).size(), 60);

    // The files' step saying no keeps every row.
    bool asked = false;
    const auto kept = s->forgetClass(gone.classId, [&] {
        asked = true;
        return false;
    });
    ASSERT_TRUE(kept.ok()) << kept.error().detail.toStdString();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(kept.value());
    EXPECT_EQ(s->sessions(gone.classId).value().size(), 2u);

    const auto done = s->forgetClass(gone.classId);
    ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
    EXPECT_TRUE(done.value());
    EXPECT_EQ(rowsReferringTo(raw, GetParam(), gone), QStringList{});
    // The other class whole, its codes the same.
    const qint64 otherClass = other.value().classId;
    EXPECT_EQ(s->pupils(otherClass).value().size(), 4u);
    ASSERT_EQ(s->sessions(otherClass).value().size(), 1u);
    EXPECT_EQ(s->results(other.value().sessionId).value().size(), 4u);
    EXPECT_EQ(s->pseudonyms(other.value().sessionId).value(), otherCodes);
    EXPECT_EQ(counts()[QStringLiteral("classes")], 1);
    EXPECT_EQ(counts()[QStringLiteral("answers")], 3);

    const auto again = s->forgetClass(gone.classId);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().problem, Problem::NoSuchClass);
}

// A fresh database of the same backend as the test's, beside it.
QString anotherDatabase(Backend backend, const QTemporaryDir& dir) {
    if (backend == Backend::Sqlite) return dir.filePath(QStringLiteral("another.sqlite"));
    auto& cluster = test::PostgresCluster::shared();
    return cluster.address(QLatin1String(test::PostgresCluster::kAdmin), cluster.freshDatabase());
}

TEST_P(OnBoth, PseudonymsAreThePupilsOwnAcrossSessionsAndDrawnAtRandom) {
    auto s = open();
    QStringList seven = kSix;
    seven << QStringLiteral("Gina");
    const auto first = import(*s, session(QStringLiteral("4tA-2026-10-07")));
    // Gina joins for the second session, after Ferran.
    const auto second = import(*s, session(QStringLiteral("4tA-2027-03-01"), seven, kSixNamings,
                                           QStringLiteral("2027-03-01T09:00:00.000Z")));
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(first.value().classId, second.value().classId);
    const auto before = s->pseudonyms(first.value().sessionId);
    const auto after = s->pseudonyms(second.value().sessionId);
    ASSERT_TRUE(before.ok() && after.ok());
    ASSERT_EQ(before.value().size(), 6);
    ASSERT_EQ(after.value().size(), 7);
    EXPECT_EQ(after.value().mid(0, 6), before.value());
    EXPECT_EQ(s->pseudonyms(first.value().sessionId).value(), before.value());  // kept, not drawn
    const QRegularExpression readable(QStringLiteral("^[2-9A-HJKMNP-Z]{8}$"));
    EXPECT_EQ(QSet<QString>(after.value().begin(), after.value().end()).size(), 7);
    for (const QString& code : after.value())
        EXPECT_TRUE(readable.match(code).hasMatch()) << code.toStdString();
    EXPECT_EQ(counts().size(), static_cast<std::size_t>(kTables.size()));
    EXPECT_EQ(Raw(db()).value(QStringLiteral("SELECT count(*) FROM pseudonyms")).toInt(), 7);

    // The same class with the same names in another database: other codes, so nothing of
    // a code comes from the name (or the order, or the identity's number).
    const QString elsewhere = anotherDatabase(GetParam(), dir);
    auto t = Store::open(elsewhere, QStringLiteral("elsewhere"));
    ASSERT_TRUE(t.ok()) << t.error().detail.toStdString();
    const auto same = import(*t.value(), session(QStringLiteral("copia/4tA-2026-10-07")));
    ASSERT_TRUE(same.ok()) << same.error().detail.toStdString();
    const auto drawn = t.value()->pseudonyms(same.value().sessionId);
    ASSERT_TRUE(drawn.ok());
    ASSERT_EQ(drawn.value().size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_NE(drawn.value()[i], before.value()[i]) << i;
}

// Only the teacher who owns a class deletes it: another teacher does not see it, and the
// counsellor, who reads every class, may delete none; neither touches a row or a file.
TEST_F(RowLevelSecurity, OnlyTheOwningTeacherDeletesAClass) {
    std::map<std::string, qint64> classOf;
    for (const char* teacher : {"teacher_anna", "teacher_biel"}) {
        auto s = Store::open(as(teacher), QString::fromLatin1(teacher));
        ASSERT_TRUE(s.ok()) << s.error().detail.toStdString();
        const QString folder = QStringLiteral("%1/4tA-2026-10-07").arg(QLatin1String(teacher));
        const auto done = import(
            *s.value(), session(folder, kSix, kSixNamings,
                                QStringLiteral("2026-10-07T09:0%1:00.000Z").arg(classOf.size())));
        ASSERT_TRUE(done.ok()) << done.error().detail.toStdString();
        ASSERT_TRUE(s.value()->pseudonyms(done.value().sessionId).ok());
        classOf[teacher] = done.value().classId;
    }
    Raw admin(test::PostgresCluster::shared().address(QLatin1String(test::PostgresCluster::kAdmin),
                                                      database),
              QStringLiteral("admin"));
    auto all = [&] {
        std::map<QString, int> out;
        for (const QString& t : kTables + QStringList{QStringLiteral("pseudonyms")})
            out[t] = admin.value(QStringLiteral("SELECT count(*) FROM %1").arg(t)).toInt();
        return out;
    };
    const auto before = all();
    EXPECT_EQ(before.at(QStringLiteral("pseudonyms")), 12);
    const qint64 annas = classOf["teacher_anna"];
    bool filesAsked = false;
    auto files = [&] {
        filesAsked = true;
        return true;
    };

    auto biel = Store::open(as("teacher_biel"), QStringLiteral("biel"));
    ASSERT_TRUE(biel.ok());
    const auto byBiel = biel.value()->forgetClass(annas, files);
    ASSERT_FALSE(byBiel.ok());
    EXPECT_EQ(byBiel.error().problem, Problem::NoSuchClass);
    auto carla = Store::open(as("counsellor_carla"), QStringLiteral("carla"));
    ASSERT_TRUE(carla.ok());
    const auto byCarla = carla.value()->forgetClass(annas, files);
    ASSERT_FALSE(byCarla.ok());
    EXPECT_EQ(byCarla.error().problem, Problem::Denied) << byCarla.error().detail.toStdString();
    EXPECT_FALSE(filesAsked);
    EXPECT_EQ(all(), before);

    auto anna = Store::open(as("teacher_anna"), QStringLiteral("anna"));
    ASSERT_TRUE(anna.ok());
    const auto byAnna = anna.value()->forgetClass(annas, files);
    ASSERT_TRUE(byAnna.ok()) << byAnna.error().detail.toStdString();
    EXPECT_TRUE(byAnna.value());
    EXPECT_TRUE(filesAsked);
    std::map<QString, int> halved;
    for (const auto& [t, n] : before) halved[t] = n / 2;
    EXPECT_EQ(all(), halved);
    EXPECT_EQ(admin
                  .value(QStringLiteral("SELECT count(*) FROM classes WHERE owner = "
                                        "'teacher_biel'"))
                  .toInt(),
              1);
}

TEST(PostgresAddress, RefusesAPasswordInIt) {
    const auto s = Store::open(QStringLiteral("postgresql://anna:secret@localhost/escola"),
                               QStringLiteral("password"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().problem, Problem::PasswordGiven);
    EXPECT_FALSE(s.error().path.contains(QStringLiteral("secret")));
}

TEST(SchoolYear, StartsInSeptember) {
    EXPECT_EQ(schoolYearOf(QDate(2026, 9, 1)), QStringLiteral("2026-27"));
    EXPECT_EQ(schoolYearOf(QDate(2027, 8, 31)), QStringLiteral("2026-27"));
    EXPECT_EQ(schoolYearOf(QDate(2099, 12, 1)), QStringLiteral("2099-00"));
    EXPECT_EQ(classNameOfFolder(QStringLiteral("4t A-2026-10-07")), QStringLiteral("4t A"));
    EXPECT_EQ(classNameOfFolder(QStringLiteral("sessio")), QStringLiteral("sessio"));
}

}  // namespace
}  // namespace companys::store
