// The school database on real SQLite files: its schema from every earlier version, the
// import of a session keyed by its answers file, the files it must refuse or leave alone,
// and a second program on the same file.
#include "server/store/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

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
    QString db() const { return dir.filePath(QStringLiteral("companys.sqlite")); }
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
class Migration : public StoreTest, public testing::WithParamInterface<int> {};

TEST_P(Migration, FromEveryEarlierVersionKeepsWhatItHeld) {
    const int from = GetParam();
    {
        Raw raw(db(), QStringLiteral("old"));
        for (int step = 0; step < from; ++step) {
            for (const QString& sql : migrations()[static_cast<std::size_t>(step)])
                ASSERT_TRUE(raw.exec(sql)) << sql.toStdString();
        }
        ASSERT_TRUE(raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(from)));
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
    EXPECT_EQ(Raw(db()).value(QStringLiteral("PRAGMA user_version")).toInt(), schemaVersion());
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

INSTANTIATE_TEST_SUITE_P(Versions, Migration, testing::Range(0, schemaVersion()),
                         [](const auto& c) { return "from" + std::to_string(c.param); });

TEST_F(StoreTest, ImportTwiceIsImportOnce) {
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

TEST_F(StoreTest, ResultsAreTheReportsPerPupil) {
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

TEST_F(StoreTest, FileChangedAfterImportIsReportedNotReimported) {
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

class Refused : public StoreTest, public testing::WithParamInterface<BadAnswers> {};

TEST_P(Refused, LeavesTheDatabaseEmpty) {
    const QString answers = session(QStringLiteral("4tA-2026-10-07"), kSix, {});
    QFile f(answers);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (GetParam().whole) {
        f.write(GetParam().whole);
    } else {
        f.write(server::kAnswersHeader.data(), static_cast<qint64>(server::kAnswersHeader.size()));
        f.write(GetParam().bytes);
    }
    f.close();
    auto s = open();
    const auto done = import(*s, answers);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().problem, GetParam().problem);
    for (const auto& [table, n] : counts()) EXPECT_EQ(n, 0) << table.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Refused,
    testing::Values(BadAnswers{"Foreign", nullptr, "name,mark\nAnna,9\n", Problem::AnswersRefused},
                    BadAnswers{"Torn", "2026-10-07T09:00:00.000Z,127.0.0.1:40001,1,Anna,1,1,2,Bi",
                               nullptr, Problem::AnswersTorn},
                    BadAnswers{"OtherNames",
                               "2026-10-07T09:00:00.000Z,127.0.0.1:40001,1,Jana,1,1,2,Biel\n",
                               nullptr, Problem::AnswersRefused}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(StoreTest, RenameKeepsIdentityAndPastRostersStay) {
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

TEST_F(StoreTest, ImportOfAStartedSessionUsesItsRoster) {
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
TEST_F(StoreTest, TwoProgramsOnOneDatabase) {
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

TEST(SchoolYear, StartsInSeptember) {
    EXPECT_EQ(schoolYearOf(QDate(2026, 9, 1)), QStringLiteral("2026-27"));
    EXPECT_EQ(schoolYearOf(QDate(2027, 8, 31)), QStringLiteral("2026-27"));
    EXPECT_EQ(schoolYearOf(QDate(2099, 12, 1)), QStringLiteral("2099-00"));
    EXPECT_EQ(classNameOfFolder(QStringLiteral("4t A-2026-10-07")), QStringLiteral("4t A"));
    EXPECT_EQ(classNameOfFolder(QStringLiteral("sessio")), QStringLiteral("sessio"));
}

}  // namespace
}  // namespace companys::store
