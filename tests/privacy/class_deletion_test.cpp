// SPDX-License-Identifier: GPL-3.0-or-later
// A class deleted whole, with sessions the real server recorded and everything the
// programs lay beside them (log, report, comparison, work groups, the class list under the
// class's name), and codes drawn by an export: afterwards no file of its sessions and no
// row of any table refers to it, and the other class is untouched. A session still being
// served keeps itself and the class.
#include <gtest/gtest.h>

#include <QDate>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <filesystem>

#include "common/protocol/protocol.h"
#include "modes.h"
#include "server/privacy/keeping.h"
#include "server/store/store.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::privacy::DeletionOutcome;
using companys::test::readFile;
using companys::test::runServer;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::walk;
using companys::test::writeFile;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Written to the class list file and also searched for in the database, so the two cannot drift
// apart.
const QStringList k4tA = {QStringLiteral("Anna Puig"), QStringLiteral("Biel Soler"),
                          QStringLiteral("Carla Roca")};

// The class by its identities and its words, to look for in every row of every table.
struct Trace {
    qint64 classId = 0;
    // Ids are gathered while the class still exists; after the deletion nothing could tell which
    // they were.
    QSet<qint64> sessions, pupils;
    QStringList texts;
};

// "table: cells" for each row of any table (from the database's own catalogue) that
// holds the class's id, one of its sessions' or pupils', or one of its texts.
QStringList rowsOf(const fs::path& db, const Trace& t) {
    QStringList out;
    {
        // The connection and its queries live in this inner block so that they are destroyed
        // before removeDatabase, which Qt requires to be called with none of them left.
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("all"));
        c.setDatabaseName(q(db));
        EXPECT_TRUE(c.open());
        QSqlQuery tables(c);
        EXPECT_TRUE(
            tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")));
        while (tables.next()) {
            const QString table = tables.value(0).toString();
            QSqlQuery rows(c);
            // A table name cannot be bound as a query value, so it is put into the text; it comes
            // from the catalogue just read.
            EXPECT_TRUE(rows.exec(QStringLiteral("SELECT * FROM %1").arg(table)));
            while (rows.next()) {
                const QSqlRecord r = rows.record();
                QStringList cells;
                bool refers = false;
                for (int i = 0; i < r.count(); ++i) {
                    const QString column = r.fieldName(i);
                    const QVariant v = rows.value(i);
                    cells << v.toString();
                    // A plain id identifies a class, session or pupil only in that thing's own
                    // table. Without the check, row 2 of one table would pass for class 2.
                    const bool own = column == QLatin1String("id");
                    if ((column == QLatin1String("class_id") ||
                         (own && table == QLatin1String("classes"))) &&
                        v.toLongLong() == t.classId)
                        refers = true;
                    if ((column == QLatin1String("session_id") ||
                         (own && table == QLatin1String("sessions"))) &&
                        t.sessions.contains(v.toLongLong()))
                        refers = true;
                    if ((column == QLatin1String("pupil_id") ||
                         (own && table == QLatin1String("pupils"))) &&
                        t.pupils.contains(v.toLongLong()))
                        refers = true;
                    // Looked for inside the cell and in every column, so a pupil's name or a
                    // session's path is found even where no id column points to the class.
                    for (const QString& text : t.texts) refers |= v.toString().contains(text);
                }
                if (refers) out << table + QStringLiteral(": ") + cells.join(QLatin1Char('|'));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("all"));
    return out;
}

class ClassDeletion : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "4tA.txt", k4tA.join(QLatin1Char('\n')).toStdString() + "\n");
        writeFile(dir / "3rB.txt", "Dídac Vila\nÈlia Mas\n");
        // The two sessions of 4tA differ in length, one answer and two. 3rB has its own session,
        // which has to survive.
        record(first, dir / "4tA.txt", 1);
        record(second, dir / "4tA.txt", 2);
        record(other, dir / "3rB.txt", 1);
        for (const fs::path& s : {first, second}) {
            // The window does not run in this test, so its log is written by hand for the deletion
            // to find.
            writeFile(s / "registre.txt", "the window's log\n");
            // The window's copy of the list under the class's name.
            fs::copy_file(s / "respostes.class.txt", s / "4tA.txt");
            ASSERT_EQ(runServer({"report", "--answers", (s / "respostes.csv").string(), "--out",
                                 (s / "informe").string()})
                          .exitCode,
                      0);
        }
        // All three sessions go into one database, so a deletion that reaches beyond its class
        // would show in the rows of 3rB.
        for (const fs::path& s : {first, second, other}) {
            const auto imported = runServer(
                {"import", "--answers", (s / "respostes.csv").string(), "--database", database()});
            ASSERT_EQ(imported.exitCode, 0) << imported.err;
        }
        // The comparison spans both sessions but is kept in the second one's folder, and so has to
        // go with that folder.
        const auto compared =
            runServer({"compare", "--before", first.string(), "--after", second.string(), "--out",
                       (second / "comparacio").string(), "--database", database()});
        ASSERT_EQ(compared.exitCode, 0) << compared.err;
        const auto groups = runServer({"groups", "--answers", (second / "respostes.csv").string(),
                                       "--size", "2", "--out", (second / "grups").string()});
        ASSERT_EQ(groups.exitCode, 0) << groups.err;
        // Codes drawn for both classes, by an export kept elsewhere.
        for (const fs::path& s : {second, other}) {
            // The output goes to a folder such as fora-4tA-2027-03-01 beside Documents, outside
            // root, so walk(root) does not see it. What matters here is the codes this leaves in
            // the database.
            const auto exported = runServer(
                {"export", "--pseudonymise", "--answers", (s / "respostes.csv").string(), "--out",
                 (dir / ("fora-" + s.filename().string())).string(), "--database", database()});
            ASSERT_EQ(exported.exitCode, 0) << exported.err;
        }
    }
    // A session of the real server in root/<folder>, each pupil answering a box.
    void record(const fs::path& session, const fs::path& list, int boxes) {
        fs::create_directories(session);
        ScratchDir ownLogs;  // a server's log is read from its start: one folder each
        ServerProcess server(ownLogs.path());
        ASSERT_TRUE(server.start(
            {"--class", list.string(), "--answers", (session / "respostes.csv").string()}))
            << server.log();
        companys::test::Peer seat(server.port());
        // One client answers as number 1, with choice 2 in each box from 1 up to boxes.
        for (int box = 1; box <= boxes; ++box)
            ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, box, 2)));
        // The server must have written every answer before it is stopped. The file holds one line
        // more than there are answers, so two boxes mean three line ends.
        ASSERT_TRUE(companys::test::waitUntil(
            [&] {
                return companys::test::countOf(readFile(session / "respostes.csv"), "\n") ==
                       static_cast<std::size_t>(boxes + 1);
            },
            20s));
        // Waiting for a clean exit makes sure that the session is no longer being served when the
        // steps after it read its files.
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
    }
    std::string database() const { return (dir / "escola.sqlite").string(); }
    // The name keeps stores apart: traceOf4tA opens its own as trace while a test may hold another
    // as test. If opening fails, the failure is recorded and null returned.
    std::unique_ptr<companys::store::Store> open(const QString& name = QStringLiteral("test")) {
        auto s = companys::store::Store::open(q(dir / "escola.sqlite"), name);
        EXPECT_TRUE(s.ok()) << s.error().detail.toStdString();
        return s.ok() ? std::move(s.value()) : nullptr;
    }
    // Has to be called while the class is still in the database. The ids are copied into the
    // trace, which stays usable after the store closes on return and after the rows are gone.
    Trace traceOf4tA() {
        auto s = open(QStringLiteral("trace"));
        Trace t;
        const auto c = s->findClass(QStringLiteral("4tA"), year);
        EXPECT_TRUE(c.ok() && c.value());
        t.classId = c.value()->id;
        for (const auto& session : s->sessions(t.classId).value()) t.sessions.insert(session.id);
        for (const auto& p : s->pupils(t.classId).value()) t.pupils.insert(p.id);
        t.texts = k4tA;
        // The common beginning of both session folders' paths, which catches rows that mention a
        // file of either and does not match 3rB.
        t.texts << q(root / "4tA-");
        return t;
    }

    // The order of these members matters: root is built from dir and the session folders from
    // root, and members are initialised in the order of their declaration.
    ScratchDir dir;
    ScratchDir logs;
    fs::path root = dir / "Documents" / "companys";
    fs::path first = root / "4tA-2026-10-07";
    fs::path second = root / "4tA-2027-03-01";
    fs::path other = root / "3rB-2026-10-08";
    // The sessions are recorded today: their class is of this school year.
    QString year = companys::store::schoolYearOf(QDate::currentDate());
};

TEST_F(ClassDeletion, TheCommandListsAllOfItAndLeavesNoFileAndNoRowBehind) {
    const Trace trace = traceOf4tA();
    ASSERT_EQ(trace.sessions.size(), 2);
    ASSERT_EQ(trace.pupils.size(), 3);
    // Every table holds rows of it now, so finding none later means something.
    EXPECT_GE(rowsOf(dir / "escola.sqlite", trace).size(), 30);
    // Without --yes the command lists what would go, asks, and gets no yes here.
    const std::vector<std::string> command = {"delete",           "--class",    "4tA",     "--year",
                                              year.toStdString(), "--database", database()};
    // Kept for two comparisons: the tree must be the same after the refusal, and the part of it
    // belonging to 3rB must be the same after the deletion.
    const auto before = walk(root);
    const auto declined = runServer(command);
    EXPECT_EQ(declined.exitCode, 1) << declined.err;
    EXPECT_EQ(walk(root), before);
    const std::string& said = declined.err;
    // rfind with position 0 looks at the start of the text alone, so the summary must be the first
    // thing said.
    EXPECT_EQ(said.rfind("companys-server delete: class 4tA of " + year.toStdString() +
                             " goes: 3 pupils and their codes, 2 sessions with these ",
                         0),
              0u)
        << said;
    for (const fs::path& s : {first, second}) {
        for (const char* line : {"/respostes.csv\n", "/respostes.class.txt\n", "/4tA.txt\n",
                                 "/registre.txt\n", "/ (if nothing else is left in it)\n"})
            EXPECT_NE(said.find("  " + s.string() + line), std::string::npos) << line;
    }
    // A folder of results is listed as one line with its number of files, unlike the single files
    // above.
    EXPECT_NE(said.find("  " + (second / "comparacio").string() + "/ (3 files)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("  " + (second / "grups").string() + "/ (2 files)\n"), std::string::npos);
    EXPECT_EQ(said.find("3rB"), std::string::npos);
    // One string across several lines, so the database, the question and the refusal must follow
    // each other with nothing between.
    EXPECT_NE(said.find("  and every row of the class in the school database " + database() +
                        "\nThis cannot be undone. Type yes to delete them: \n"
                        "companys-server delete: nothing deleted\n"),
              std::string::npos)
        << said;

    auto confirmed = command;
    confirmed.push_back("--yes");
    const auto done = runServer(confirmed);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    // Cuts out the last line. The search starts before the final line end and so finds the one
    // preceding it; in a text of one line it finds none, and npos + 1 is 0, which takes the whole
    // text.
    EXPECT_EQ(done.err.substr(done.err.rfind('\n', done.err.size() - 2) + 1),
              "companys-server delete: deleted\n");
    // Only the other class's session is left, whole.
    std::vector<std::string> left;
    // Entries of walk are relative to root, so the session folder's name comes first in each.
    // Filtering the earlier list keeps its order, and the two lists can be compared directly.
    for (const std::string& entry : before) {
        if (entry.rfind("3rB-2026-10-08", 0) == 0) left.push_back(entry);
    }
    EXPECT_EQ(walk(root), left);
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_GE(left.size(), 3u);
    // The trace was taken before the deletion, so it still knows the ids and names to look for.
    EXPECT_EQ(rowsOf(dir / "escola.sqlite", trace), QStringList{});
    auto s = open();
    const auto classes = s->classes({}).value();
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].name, QStringLiteral("3rB"));
    ASSERT_EQ(s->sessions(classes[0].id).value().size(), 1u);
    EXPECT_EQ(s->pupils(classes[0].id).value().size(), 2u);
    // Closes this store before the command opens the same database in its own process.
    s.reset();

    // A class that is no longer there gives exit code 2, apart from the 1 of a refusal and the 0
    // of a deletion.
    const auto again = runServer(confirmed);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.err, "companys-server delete: no class 4tA of " + year.toStdString() + " in " +
                             database() + "\n");
}

TEST_F(ClassDeletion, ASessionStillServedStaysWithItsClassAndTheRestGoes) {
    // The first session's answers file taken up again by a server.
    ServerProcess server(logs.path());
    ASSERT_TRUE(server.start(
        {"--class", (dir / "4tA.txt").string(), "--answers", (first / "respostes.csv").string()}))
        << server.log();
    auto s = open();
    const Trace trace = traceOf4tA();
    auto plan = companys::privacy::planClassDeletion(*s, trace.classId);
    ASSERT_TRUE(plan.ok());
    ASSERT_EQ(plan.value().sessions.size(), 2u);
    EXPECT_EQ(plan.value().pupils, 3);
    // The total is the sum over the session plans, so no file is counted for the class itself.
    EXPECT_EQ(plan.value().fileCount(),
              plan.value().plans[0].fileCount() + plan.value().plans[1].fileCount());
    const auto done = companys::privacy::deleteStoredClass(*s, plan.value());
    // A session in use makes the result incomplete but does not stop the rest: the first is kept
    // with its file, the second goes with its folder and its entry in the database.
    EXPECT_FALSE(done.complete());
    ASSERT_EQ(done.files.size(), 2u);
    EXPECT_EQ(done.files[0].outcome, DeletionOutcome::InUse);
    EXPECT_EQ(done.files[1].outcome, DeletionOutcome::Deleted);
    EXPECT_EQ(done.sessionsRemoved, 1);
    // False because the class's own rows remain as long as one of its sessions does.
    EXPECT_FALSE(done.rows);
    EXPECT_TRUE(fs::exists(first / "respostes.csv"));
    EXPECT_FALSE(fs::exists(second));
    // The class stays with the session that could not go, to be deleted again.
    const auto still = s->sessions(trace.classId);
    ASSERT_TRUE(still.ok());
    ASSERT_EQ(still.value().size(), 1u);
    EXPECT_EQ(still.value()[0].answersPath, q(first / "respostes.csv"));

    // The session is free once its server has exited, so the exit is awaited before planning
    // again.
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
    // Planned afresh, since the old plan still lists the second session, which has already gone.
    plan = companys::privacy::planClassDeletion(*s, trace.classId);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(companys::privacy::deleteStoredClass(*s, plan.value()).complete());
    EXPECT_FALSE(fs::exists(first));
    s.reset();
    // The same trace covers both rounds, so rows left by the session deleted first would be found
    // here as well.
    EXPECT_EQ(rowsOf(dir / "escola.sqlite", trace), QStringList{});
}

}  // namespace
