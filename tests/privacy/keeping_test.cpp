// SPDX-License-Identifier: GPL-3.0-or-later
// A session's own keeping date: set from the terminal with companys-server keep on a
// session the real server recorded, refused before the session, said when later than the
// default, and what the list of sessions past keeping goes by.
#include "server/privacy/keeping.h"

#include <gtest/gtest.h>

#include <QDate>
#include <filesystem>

#include "common/protocol/protocol.h"
#include "server/privacy/retention.h"
#include "server/store/store.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::test::readFile;
using companys::test::runServer;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::writeFile;

// Checks how long a session is kept, first through the companys-server keep command and then
// through the privacy functions on an opened store. The fixture records one answer with a real
// server, stops it and imports the session into a new database, which is where the date is kept.
// Expected dates are worked out from today, because the session is recorded during the run. The
// last, table-driven test needs neither server nor database: it classifies dates against a session
// with a fixed start.
std::string iso(const QDate& d) { return d.toString(Qt::ISODate).toStdString(); }

class KeepCommand : public testing::Test {
protected:
    // The order is fixed: the answer must be on disk before the server is stopped, and the session
    // must be imported before keep can find it in the database.
    void SetUp() override {
        writeFile(dir / "class.txt", "Anna\nBiel\n");
        fs::create_directories(session);
        ServerProcess server(logs.path());
        ASSERT_TRUE(
            server.start({"--class", (dir / "class.txt").string(), "--answers", answers.string()}))
            << server.log();
        companys::test::Peer seat(server.port());
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
        // Two line ends are the header and the single answer, Anna naming Biel.
        ASSERT_TRUE(companys::test::waitUntil(
            [&] { return companys::test::countOf(readFile(answers), "\n") == 2; }, 20s));
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
        ASSERT_EQ(runServer({"import", "--answers", answers.string(), "--database", db.string()})
                      .exitCode,
                  0);
    }
    ScratchDir dir;
    ScratchDir logs;
    // These three paths are built one from another, so they must stay below dir and in this order.
    fs::path session = dir / "4tA-2026-10-07";
    fs::path answers = session / "respostes.csv";
    fs::path db = dir / "escola.sqlite";
};

// One run of the command and what it must print. The steps share one session in one database, so
// each starts from the date the steps before it left.
struct Step {
    std::vector<std::string> args;  // after keep --answers FILE --database DB
    int exitCode;
    std::string out, err;  // without the program's name
};

TEST_F(KeepCommand, ShowsChangesRefusesAndSaysALaterDate) {
    // Recorded today: kept by default until the 31 August after the next school year.
    const QDate today = QDate::currentDate();
    // For a session of 2026-10-07 the default is 2028-08-31, sooner is 2026-11-06 and later is
    // 2029-08-31.
    const QDate fallback = companys::privacy::defaultKeepUntil(today);
    const QDate sooner = today.addDays(30);
    const QDate later = fallback.addYears(1);
    const std::string file = answers.string();
    const std::string p = "companys-server keep: ";
    // Showing the date goes to standard output; changes and refusals go to the error output. A
    // date later than the default is accepted with exit code 0 and a reminder, while a day before
    // the session, a date in another form, or both options together exit with 2. The last two
    // steps show that --default undoes the later date set before them.
    const std::vector<Step> steps = {
        {{}, 0, p + file + " is kept until " + iso(fallback) + " (the default)\n", ""},
        {{"--until", iso(sooner)}, 0, "", p + file + " is kept until " + iso(sooner) + "\n"},
        {{},
         0,
         p + file + " is kept until " + iso(sooner) + " (the default would be " + iso(fallback) +
             ")\n",
         ""},
        {{"--until", iso(today.addDays(-1))},
         2,
         "",
         p + iso(today.addDays(-1)) + " is before the session itself (" + iso(today) +
             "); nothing changed\n"},
        {{"--until", iso(later)},
         0,
         "",
         p + file + " is kept until " + iso(later) + ", later than the default " + iso(fallback) +
             ": keep the pupils' data no longer than their guidance needs\n"},
        {{"--until", "31/08/2028"},
         2,
         "",
         p + "--until \"31/08/2028\" is not a day (YYYY-MM-DD)\n"},
        {{"--until", iso(sooner), "--default"}, 2, "", p + "give --until or --default, not both\n"},
        {{"--default"}, 0, "", p + file + " is kept until " + iso(fallback) + ", the default\n"},
        {{}, 0, p + file + " is kept until " + iso(fallback) + " (the default)\n", ""},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = {"keep", "--answers", file, "--database", db.string()};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const auto run = runServer(args);
        // Only labels a failure; a step without arguments is one that shows the date.
        const std::string shown = step.args.empty() ? "(shown)" : step.args.front();
        // The error output is added here because it usually says why the exit code was not the
        // expected one.
        EXPECT_EQ(run.exitCode, step.exitCode) << shown << ": " << run.err;
        EXPECT_EQ(run.out, step.out) << shown;
        EXPECT_EQ(run.err, step.err) << shown;
    }
}

TEST_F(KeepCommand, RefusesWhatTheDatabaseDoesNotHold) {
    // A session is looked up by the path of its answers file, so a path that was not imported is
    // unknown even though the database is there.
    const auto unknown = runServer({"keep", "--answers", (dir / "other" / "respostes.csv").string(),
                                    "--database", db.string(), "--until", "2030-01-01"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "companys-server keep: " + (dir / "other" / "respostes.csv").string() +
                               " is not a session of the school database " + db.string() +
                               "; import it first (companys-server import)\n");
    const auto noDatabase = runServer(
        {"keep", "--answers", answers.string(), "--database", (dir / "none.sqlite").string()});
    EXPECT_EQ(noDatabase.exitCode, 2);
    EXPECT_EQ(noDatabase.err, "companys-server keep: no school database at " +
                                  (dir / "none.sqlite").string() + "\n");
    // Asking about a database that is not there must not create an empty one.
    EXPECT_FALSE(fs::exists(dir / "none.sqlite"));
}

TEST_F(KeepCommand, TheSessionsOwnDateIsTheOneItIsListedPastKeepingBy) {
    const QDate today = QDate::currentDate();
    const QDate sooner = today.addDays(10);
    // The date is set by the program and then read through the library, which shows that it was
    // stored in the database and not just printed.
    ASSERT_EQ(runServer({"keep", "--answers", answers.string(), "--database", db.string(),
                         "--until", iso(sooner)})
                  .exitCode,
              0);
    auto opened = companys::store::Store::open(QString::fromStdString(db.string()),
                                               QStringLiteral("keeping"));
    ASSERT_TRUE(opened.ok());
    auto& store = *opened.value();
    // The date is the last day of keeping: on that very day the session is not yet listed, and one
    // day later it is.
    auto on = companys::privacy::sessionsPastKeeping(store, sooner);
    ASSERT_TRUE(on.ok());
    EXPECT_TRUE(on.value().empty());
    auto after = companys::privacy::sessionsPastKeeping(store, sooner.addDays(1));
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after.value().size(), 1u);
    EXPECT_EQ(after.value()[0].keepUntil, sooner);
    EXPECT_EQ(after.value()[0].session.keepUntil, sooner);

    // Later than the default: not listed on the default's day after.
    const QDate fallback = companys::privacy::defaultKeepUntil(today);
    // With a default of 2028-08-31 this sets 2029-02-28. The session is then not listed on
    // 2028-09-01, but it is on 2029-03-31, seven months after the default.
    const auto set =
        companys::privacy::setKeepUntil(store, after.value()[0].session, fallback.addMonths(6));
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set.value(), companys::privacy::KeepDate::Later);
    EXPECT_TRUE(companys::privacy::sessionsPastKeeping(store, fallback.addDays(1)).value().empty());
    EXPECT_EQ(companys::privacy::sessionsPastKeeping(store, fallback.addMonths(7)).value().size(),
              1u);
    // Before the session: refused, the date unchanged.
    const auto before =
        companys::privacy::setKeepUntil(store, after.value()[0].session, today.addDays(-1));
    // A refused date is still an ok result; the refusal is in the value. A caller that looks at ok
    // alone would take the date as stored.
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.value(), companys::privacy::KeepDate::BeforeSession);
    // Read again from the store, so this is the date on record and not the copy of the session
    // held above.
    EXPECT_EQ(store.sessionOfAnswers(QString::fromStdString(answers.string())).value()->keepUntil,
              fallback.addMonths(6));
}

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ClassifyCase {
    const char* name;
    QDate until;
    companys::privacy::KeepDate kind;
};

class ClassifyKeepUntil : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyKeepUntil, AgainstTheSessionAndItsDefault) {
    // Only the start is filled in, as the classification is expected to need nothing else. This
    // start makes the default 2028-08-31.
    companys::store::SessionInfo s;
    s.startedUtc = QStringLiteral("2026-10-07T09:00:00.000Z");
    EXPECT_EQ(companys::privacy::classifyKeepUntil(s, GetParam().until), GetParam().kind);
}

using companys::privacy::KeepDate;
// The cases sit on each side of the two limits. The session's own day still counts as Earlier and
// the day before it is refused; the default's day counts as Default even when given explicitly,
// and a null date means that none was set.
const ClassifyCase kClassifyCases[] = {
    {"None", {}, KeepDate::Default},
    {"TheDefaultItself", {2028, 8, 31}, KeepDate::Default},
    {"TheSessionsDay", {2026, 10, 7}, KeepDate::Earlier},
    {"TheDayBeforeTheSession", {2026, 10, 6}, KeepDate::BeforeSession},
    {"TheDayBeforeTheDefault", {2028, 8, 30}, KeepDate::Earlier},
    {"TheDayAfterTheDefault", {2028, 9, 1}, KeepDate::Later},
};

// Gives names such as Dates/ClassifyKeepUntil.AgainstTheSessionAndItsDefault/None instead of a
// running number.
INSTANTIATE_TEST_SUITE_P(Dates, ClassifyKeepUntil, testing::ValuesIn(kClassifyCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
