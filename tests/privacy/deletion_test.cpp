// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting a session made by the real server and its report: what is listed goes, and
// nothing else; a session still being served is not touched.
#include "server/privacy/deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <map>

#include "common/protocol/protocol.h"
#include "modes.h"
#include "server/privacy/keeping.h"
#include "server/privacy/retention.h"
#include "server/store/store.h"
#include "support/case_name.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::privacy::DeletionOutcome;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::walk;
using companys::test::writeFile;

// Sessions are produced on disk by the real server and report command, then deleted through the
// library calls or the delete command, and what is left in the folders and the school database is
// compared with what was there. Deletion has two stages throughout: sessionFiles and planDeletion
// decide what belongs to a session, and only deleteSession or deleteStoredSession removes it, so a
// test can change the disk in between. The server must have stopped before a deletion can succeed.
// Further tables of cases fix the keeping date and the rule for the copied class list. This helper
// turns filesystem paths into the QString form those calls take.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Member order matters: session is built from dir and server from logs, so each must be declared
// after what it uses. The logs have a scratch folder of their own, which lets the tests expect
// class.txt to be the only thing left in dir.
class SessionDeletion : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
        fs::create_directory(session);
    }
    std::vector<std::string> args() const {
        return {"--class", (dir / "class.txt").string(), "--answers",
                (session / "answers.csv").string()};
    }
    // A session as the window leaves it: answers, class copy, log and report.
    void runSession(const std::vector<std::string>& more = {}) {
        // The extra options go after the usual ones, as with --not-taking-part in one of the
        // tests.
        std::vector<std::string> all = args();
        all.insert(all.end(), more.begin(), more.end());
        ASSERT_TRUE(server.start(all)) << server.log();
        companys::test::Peer seat(server.port());
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
        ASSERT_TRUE(companys::test::waitUntil(
            [&] {
                // The header and the single answer make two line ends. Waiting for them ensures
                // that the answer is on disk before the server is told to stop.
                return companys::test::countOf(companys::test::readFile(session / "answers.csv"),
                                               "\n") == 2;
            },
            20s))
            << server.log();
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0) << server.log();
        // No window runs here, so its log is written by hand; without it the plan would have no
        // registre.txt to list.
        writeFile(session / "registre.txt", "the window's log\n");
        const auto report =
            companys::test::runServer({"report", "--answers", (session / "answers.csv").string(),
                                       "--out", (session / "informe").string()});
        ASSERT_EQ(report.exitCode, 0) << report.err;
    }
    ScratchDir dir;
    ScratchDir logs;
    fs::path session = dir / "4tA-2026-10-07";
    ServerProcess server{logs.path()};
};

TEST_F(SessionDeletion, EveryFileOfTheSessionGoesAndThenItsFolder) {
    runSession();
    const auto plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "answers.csv")));
    std::vector<std::string> listed;
    for (const auto& item : plan.items)
        listed.push_back(fs::relative(item.path.toStdString(), dir.path()).string());
    // Every file of the folder is in the list, files before the folders holding them.
    std::vector<std::string> expected;
    // walk gives folders as well as files, relative to the session, so the prefix brings its
    // entries to the same form as the listed paths. The session folder itself is not among them
    // and is added separately.
    for (const std::string& entry : walk(session)) expected.push_back("4tA-2026-10-07/" + entry);
    expected.push_back("4tA-2026-10-07");
    // Sorting a copy compares the contents regardless of order, while listed keeps the order of
    // deletion for the checks that follow.
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // A folder can be removed only once it is empty, so the session folder has to come last and
    // informe just before it.
    EXPECT_EQ(listed.back(), "4tA-2026-10-07");
    EXPECT_EQ(listed[listed.size() - 2], "4tA-2026-10-07/informe");
    EXPECT_EQ(listed[0], "4tA-2026-10-07/answers.csv");
    EXPECT_GT(plan.fileCount(), 40);  // 12 CSVs, 24 drawings, the documents...

    const auto result = companys::privacy::deleteSession(plan);
    EXPECT_EQ(result.outcome, DeletionOutcome::Deleted);
    // Folders count as removed items too, so this number is larger than fileCount.
    EXPECT_EQ(result.removed, static_cast<int>(plan.items.size()));
    EXPECT_TRUE(result.failures.empty());
    EXPECT_FALSE(result.folderKept);
    EXPECT_FALSE(fs::exists(session));
    EXPECT_EQ(walk(dir.path()), std::vector<std::string>{"class.txt"});
}

TEST_F(SessionDeletion, HowManyDidNotTakePartGoesToo) {
    runSession({"--not-taking-part", "Carla"});
    // Without this check the test would pass even if the server had never written the file.
    ASSERT_TRUE(fs::exists(session / "answers.noparticipen"));
    const auto result = companys::privacy::deleteSession(companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "answers.csv"))));
    EXPECT_EQ(result.outcome, DeletionOutcome::Deleted);
    EXPECT_FALSE(result.folderKept);
    EXPECT_EQ(walk(dir.path()), std::vector<std::string>{"class.txt"});
}

TEST_F(SessionDeletion, WhatWasNotTheSessionsStaysWithItsFolder) {
    runSession();
    // This file exists when the plan is made but is not the session's, so the plan must leave it
    // out. The next one appears inside informe after planning, so deletion meets a folder it was
    // told to remove but cannot empty.
    writeFile(session / "notes-del-tutor.txt", "mine\n");
    const auto plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "answers.csv")));
    writeFile(session / "informe" / "after-the-question.txt", "new\n");  // not listed
    const auto result = companys::privacy::deleteSession(plan);
    EXPECT_EQ(result.outcome, DeletionOutcome::Incomplete);
    // Only informe counts as a failure. The session folder also stays, because of the tutor's
    // notes and informe, but that is reported through folderKept.
    ASSERT_EQ(result.failures.size(), 1u);  // informe/ is not empty
    EXPECT_EQ(result.failures[0].path, q(session / "informe"));
    EXPECT_EQ(result.failures[0].error, ENOTEMPTY);
    EXPECT_TRUE(result.folderKept);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(walk(session), (std::vector<std::string>{"informe", "informe/after-the-question.txt",
                                                       "notes-del-tutor.txt"}));
}

TEST_F(SessionDeletion, ASessionStillServedIsNotTouched) {
    ASSERT_TRUE(server.start(args())) << server.log();
    const auto before = walk(session);
    ASSERT_EQ(before,
              (std::vector<std::string>{"answers.class.txt", "answers.csv", "answers.state.txt"}));
    // Planning works while the server is running; the refusal comes from deleteSession, before it
    // removes a single file.
    const auto plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "answers.csv")));
    const auto result = companys::privacy::deleteSession(plan);
    EXPECT_EQ(result.outcome, DeletionOutcome::InUse);
    EXPECT_EQ(result.removed, 0);
    EXPECT_EQ(walk(session), before);
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
    // The same steps succeed once the server has exited, which shows that its running was the only
    // obstacle.
    EXPECT_EQ(companys::privacy::deleteSession(
                  companys::privacy::planDeletion(
                      companys::privacy::sessionFiles(q(session / "answers.csv"))))
                  .outcome,
              DeletionOutcome::Deleted);
    EXPECT_FALSE(fs::exists(session));
}

TEST_F(SessionDeletion, NothingThereIsNothingToDelete) {
    // fs::remove takes only an empty folder, which this one still is because no server has run.
    fs::remove(session);
    const auto plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "answers.csv")));
    EXPECT_TRUE(plan.items.empty());
    // An empty plan counts as a completed deletion here, whereas the delete command exits with 2
    // when it finds no files.
    EXPECT_EQ(companys::privacy::deleteSession(plan).outcome, DeletionOutcome::Deleted);
}

TEST_F(SessionDeletion, TheCommandListsWhatGoesAndDeletesOnlyWhenConfirmed) {
    runSession();
    const std::vector<std::string> before = walk(session);
    const std::vector<std::string> command = {"delete", "--answers",
                                              (session / "answers.csv").string()};
    // Standard input at its end: not confirmed.
    const auto declined = companys::test::runServer(command);
    EXPECT_EQ(declined.exitCode, 1) << declined.err;
    // The counts come from walk, which sees three files, the informe folder and what is in it.
    // Taking away the folder leaves the total of files, and taking away the three files as well
    // leaves those of the report: 50 entries would give 49 files, 46 of them in informe.
    const std::string head =
        "companys-server delete: these " + std::to_string(before.size() - 1) + " files go:\n  " +
        (session / "answers.csv").string() + "\n  " + (session / "answers.class.txt").string() +
        "\n  " + (session / "registre.txt").string() + "\n  " + (session / "informe").string() +
        "/ (" + std::to_string(before.size() - 4) + " files)\n  " + session.string() +
        "/ (if nothing else is left in it)\n";
    // The whole error output is compared, so any added or reworded line in the command fails here.
    // Declining exits with 1 and leaves the folder as it was.
    EXPECT_EQ(declined.err, head +
                                "This cannot be undone. Type yes to delete them: \n"
                                "companys-server delete: nothing deleted\n");
    EXPECT_EQ(walk(session), before);

    auto confirmed = command;
    confirmed.push_back("--yes");
    const auto done = companys::test::runServer(confirmed);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    // With --yes the list is still printed, but the question is not.
    EXPECT_EQ(done.err, head + "companys-server delete: deleted\n");
    EXPECT_EQ(walk(dir.path()), std::vector<std::string>{"class.txt"});

    const auto again = companys::test::runServer(confirmed);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.err, "companys-server delete: " + (session / "answers.csv").string() +
                             ": no files of a session there\n");
}

// How many rows each of the session's tables holds for it, and the class's pupils.
std::map<std::string, int> rowsOf(const fs::path& db, qint64 session) {
    std::map<std::string, int> out;
    {
        // The connection and its queries live in an inner block because Qt wants them gone before
        // removeDatabase is called with the connection's name. That name also keeps it apart from
        // the store's own connection.
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        c.setDatabaseName(QString::fromStdString(db.string()));
        EXPECT_TRUE(c.open());
        for (const char* table : companys::store::kSessionTables) {
            QSqlQuery q(c);
            // The sessions table is keyed by id and the others by session_id. For roster and
            // session 1 the text becomes SELECT count(*) FROM roster WHERE session_id = 1. The
            // string_view makes the comparison look at the characters, not at the pointers.
            EXPECT_TRUE(q.exec(
                QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = %3")
                    .arg(QLatin1String(table),
                         QLatin1String(std::string_view(table) == "sessions" ? "id" : "session_id"))
                    .arg(session)));
            // A query that gives no row yields -1, which satisfies neither the check for rows
            // before nor the check for zero after.
            out[table] = q.next() ? q.value(0).toInt() : -1;
        }
        QSqlQuery pupils(c);
        EXPECT_TRUE(pupils.exec(QStringLiteral("SELECT count(*) FROM pupils")));
        // Pupils are counted over the whole database, not per session.
        out["pupils"] = pupils.next() ? pupils.value(0).toInt() : -1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    return out;
}

TEST_F(SessionDeletion, TheCommandRemovesTheSessionsRowsFromTheSchoolDatabaseToo) {
    runSession();
    const fs::path db = dir / "escola.sqlite";
    const auto imported = companys::test::runServer(
        {"import", "--answers", (session / "answers.csv").string(), "--database", db.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // The database is new, so its first imported session is expected to have id 1. If it had
    // another id, the checks for rows just below would fail instead of letting the later zeros
    // pass unnoticed.
    const auto before = rowsOf(db, 1);
    for (const char* table : {"sessions", "roster", "answers", "imports", "results",
                              "session_results", "question_results"})
        EXPECT_GT(before.at(table), 0) << table;

    const auto done =
        companys::test::runServer({"delete", "--answers", (session / "answers.csv").string(),
                                   "--database", db.string(), "--yes"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_NE(
        done.err.find("  and the session's rows in the school database " + db.string() + "\n"),
        std::string::npos)
        << done.err;
    EXPECT_FALSE(fs::exists(session));
    const auto after = rowsOf(db, 1);
    for (const char* table : companys::store::kSessionTables)
        EXPECT_EQ(after.at(table), 0) << table;
    EXPECT_EQ(after.at("pupils"), 3);  // the class stays, for its other sessions
}

TEST_F(SessionDeletion, ASessionPastItsKeepingDateIsListedThenDeletedWhole) {
    runSession();
    const fs::path db = dir / "escola.sqlite";
    ASSERT_EQ(companys::test::runServer({"import", "--answers", (session / "answers.csv").string(),
                                         "--database", db.string()})
                  .exitCode,
              0);
    auto opened = companys::store::Store::open(QString::fromStdString(db.string()),
                                               QStringLiteral("keeping"));
    ASSERT_TRUE(opened);
    companys::store::Store& store = *opened.value();
    // The session was made during this run, so its keeping date follows from today and not from
    // the date in the folder's name.
    const QDate until = companys::privacy::defaultKeepUntil(QDate::currentDate());
    auto kept = companys::privacy::sessionsPastKeeping(store, until);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept.value().empty());
    // The last day of keeping still counts as kept, so the session is listed only from the day
    // after.
    auto past = companys::privacy::sessionsPastKeeping(store, until.addDays(1));
    ASSERT_TRUE(past);
    ASSERT_EQ(past.value().size(), 1u);
    EXPECT_EQ(past.value()[0].keepUntil, until);
    // The stored path has to match the real one, since the deletion below is planned from it
    // alone.
    EXPECT_EQ(past.value()[0].session.answersPath, q(session / "answers.csv"));

    const auto plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(past.value()[0].session.answersPath));
    const auto done = companys::privacy::deleteStoredSession(store, past.value()[0].session, plan);
    EXPECT_EQ(done.files.outcome, DeletionOutcome::Deleted);
    // rows holds an error only if the database part failed, so empty means the rows were removed.
    EXPECT_FALSE(done.rows);
    EXPECT_FALSE(fs::exists(session));
    auto after = companys::privacy::sessionsPastKeeping(store, until.addDays(1));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value().empty());
    // The store is released before rowsOf opens the same database file through its own connection.
    opened.value().reset();
    for (const auto& [table, rows] : rowsOf(db, past.value()[0].session.id)) {
        // The class's pupils outlive the session, so their count is not expected to be zero.
        if (table != "pupils") EXPECT_EQ(rows, 0) << table;
    }
}

TEST_F(SessionDeletion, TheCommandRefusesWhileAServerWritesTheAnswers) {
    ASSERT_TRUE(server.start(args())) << server.log();
    const auto refused = companys::test::runServer(
        {"delete", "--answers", (session / "answers.csv").string(), "--yes"});
    // The --yes option answers the question but does not override a running server. The exit code
    // is 2, as when there are no files, and not the 1 of a declined question.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("companys-server delete: a server is still writing " +
                               (session / "answers.csv").string() +
                               "; nothing deleted (stop it first)\n"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::exists(session / "answers.csv"));
}

struct KeepCase {
    const char* name;
    QDate session;
    QDate keepUntil;
};

// A school year runs from 1 September to 31 August, and a session is kept to the end of the next
// one. 7 October 2026 falls in 2026-27, so it is kept until 31 August 2028. The limit moves by a
// year between 31 August and 1 September 2027, not at New Year.
const KeepCase kKeepCases[] = {
    {"FirstDayOfTheSchoolYear", {2026, 9, 1}, {2028, 8, 31}},
    {"Autumn", {2026, 10, 7}, {2028, 8, 31}},
    {"NewYearsDaySameSchoolYear", {2027, 1, 1}, {2028, 8, 31}},
    {"LastDayOfTheSchoolYear", {2027, 8, 31}, {2028, 8, 31}},
    {"SummerBeforeTheNextYear", {2027, 7, 15}, {2028, 8, 31}},
    {"NextSchoolYear", {2027, 9, 1}, {2029, 8, 31}},
    {"LeapDay", {2028, 2, 29}, {2029, 8, 31}},
};

class KeepUntil : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepUntil, TheEndOfTheFollowingSchoolYear) {
    EXPECT_EQ(companys::privacy::defaultKeepUntil(GetParam().session), GetParam().keepUntil);
}

INSTANTIATE_TEST_SUITE_P(Dates, KeepUntil, testing::ValuesIn(kKeepCases),
                         companys::test::CaseName{});

TEST(KeepUntil, PastMeansTheDayAfter) {
    const QDate until(2028, 8, 31);
    EXPECT_FALSE(companys::privacy::pastKeeping(until, until));
    EXPECT_TRUE(companys::privacy::pastKeeping(until, until.addDays(1)));
    // An invalid session date gives an invalid limit, not some default day.
    EXPECT_FALSE(companys::privacy::defaultKeepUntil(QDate()).isValid());
}

// The class list under the class's name goes with the session only as the window writes
// it: in the session's dated folder, named after the class, with the served list's bytes.
struct ListCopyCase {
    const char* name;
    const char* folder;
    const char* file;
    bool sameBytes;
    bool listed;
};

// The first case meets all the conditions, and each of the others breaks just one: the bytes, the
// file's name or the date in the folder's name.
const ListCopyCase kListCopies[] = {
    {"TheWindowsCopy", "4tA-2026-10-07", "4tA.txt", true, true},
    {"EditedSinceIsTheTeachers", "4tA-2026-10-07", "4tA.txt", false, false},
    {"AnotherNameIsTheTeachers", "4tA-2026-10-07", "5A.txt", true, false},
    {"AFolderOfTheTeachersOwn", "4tA", "4tA.txt", true, false},
};

class ListCopy : public testing::TestWithParam<ListCopyCase> {};

TEST_P(ListCopy, IsTheSessionsOnlyAsTheWindowWritesIt) {
    ScratchDir dir;
    const fs::path folder = dir / GetParam().folder;
    fs::create_directories(folder);
    writeFile(folder / "respostes.class.txt", "Anna\nBiel\n");
    // The extra pupil makes the bytes differ from the served list, as after an edit by the
    // teacher.
    writeFile(folder / GetParam().file,
              GetParam().sameBytes ? "Anna\nBiel\n" : "Anna\nBiel\nPau\n");
    const auto files = companys::privacy::sessionFiles(q(folder / "respostes.csv"));
    EXPECT_EQ(files.listCopies,
              GetParam().listed ? QStringList{q(folder / GetParam().file)} : QStringList{});
    // The plan is checked as well as the listing, because deletion acts on the plan's items.
    const auto plan = companys::privacy::planDeletion(files);
    const bool planned = std::any_of(plan.items.begin(), plan.items.end(), [&](const auto& item) {
        return item.path == q(folder / GetParam().file);
    });
    EXPECT_EQ(planned, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Files, ListCopy, testing::ValuesIn(kListCopies),
                         companys::test::CaseName{});

}  // namespace
