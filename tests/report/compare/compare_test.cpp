// SPDX-License-Identifier: GPL-3.0-or-later
// A class of six compared across two sessions, every cell of comparison.csv worked out by
// hand from the definitions: Biel renamed Biel Roca, Ferran left, Gina joined.
//
// Before: LM = 3 2 0 0 0 0, LL = 0 0 0 0 4 0; mutual friends 1-2, 3-4.
// After:  LM = 2 2 1 0 0 0, LL = 0 0 0 0 4 0; mutual friends 1-2, 2-3, 1-6.
// zSP is the sample standard score of zLM - zLL; Èlia is rejected by both methods and
// isolated in both sessions, so she persists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "server/store/store.h"
#include "session_files.h"
#include "support/chromium.h"

namespace companys::store {
namespace {

using test::Naming;

// Defined before the two lists that use it, because globals in one file are built in the order
// they stand. The letter È is given as its two UTF-8 bytes, so the name does not depend on how the
// source file is read.
const QString kElia = QString::fromUtf8("\xC3\x88lia");
// A pupil's number in the namings is the position here plus one: Anna is 1, Ferran is 6.
const QStringList kBefore = {QStringLiteral("Anna"),
                             QStringLiteral("Biel"),
                             QStringLiteral("Carla"),
                             QStringLiteral("Dani"),
                             kElia,
                             QStringLiteral("Ferran")};
// Number 2 is the same child under a new name, while number 6 is another child. A comparison by
// number alone would take Gina for Ferran.
const QStringList kAfter = {QStringLiteral("Anna"),
                            QStringLiteral("Biel Roca"),
                            QStringLiteral("Carla"),
                            QStringLiteral("Dani"),
                            kElia,
                            QStringLiteral("Gina")};
// Each triple reads question, from, to. Question 1 gives LM, question 2 gives LL and question 12
// the friendships, which count as mutual when both directions are present. The 5 + 4 + 4 = 13
// triples are the 13 rows the first import reports; Ferran names nobody.
const std::vector<Naming> kBeforeNamings = {
    {1, 2, 1}, {1, 3, 1}, {1, 4, 1},  {1, 1, 2},  {1, 5, 2},  {2, 1, 5}, {2, 2, 5},
    {2, 3, 5}, {2, 4, 5}, {12, 1, 2}, {12, 2, 1}, {12, 3, 4}, {12, 4, 3}};
// Here 3 names 4 on question 12 but 4 does not name 3, so Dani ends with no mutual friend. Èlia is
// the one who names nobody this time.
const std::vector<Naming> kAfterNamings = {
    {1, 2, 1}, {1, 3, 1},  {1, 1, 2},  {1, 6, 2},  {1, 4, 3},  {2, 1, 5},  {2, 2, 5},  {2, 3, 5},
    {2, 6, 5}, {12, 1, 2}, {12, 1, 6}, {12, 2, 1}, {12, 2, 3}, {12, 3, 2}, {12, 3, 4}, {12, 6, 1}};

// The pieces are joined without a separator, so each one that is continued must end in its own
// comma. The test splits this string again to name the column of a wrong cell.
const char* kHeader =
    "pupil,name,in_before,in_after,lm_before,lm_after,ll_before,ll_after,z_sp_before,z_sp_after,"
    "status_cd_before,status_cd_after,status_nb_before,status_nb_after,mutual_friends_before,"
    "mutual_friends_after,persistent,pupil_before,name_before";

struct Ran {
    int code;
    QString err;
};

// Runs the real server binary and waits for it to end, so a file it writes is complete when the
// next step reads it.
Ran server(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(COMPANYS_SERVER_BIN), args);
    // False on a failed start as well as after 60 seconds. The -1 then fails the caller's check of
    // the code, with an empty message.
    if (!p.waitForFinished(60000)) return {-1, {}};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// Gives the rows of a CSV with the header at index 0, so pupil 1 of the later session is at index
// 1. Empty pieces are skipped, otherwise a final newline would add one row to the size.
QStringList lines(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    // An ASSERT cannot stand here, since it returns nothing and this function returns a list. The
    // three bytes checked are cut off below, or the first header cell would not equal "pupil".
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    return QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each test gets a fresh folder, deleted with everything in it when the test ends. A session
// exists on disk only once before() or after() has been called; both return the path of its
// answers file, whose parent is the session's folder.
class Comparison : public testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QString before() {
        return test::writeSession(dir.path(), QStringLiteral("4tA-2026-10-07"), kBefore,
                                  kBeforeNamings, QStringLiteral("2026-10-07T09:00:00.000Z"));
    }
    QString after() {
        return test::writeSession(dir.path(), QStringLiteral("4tA-2027-03-01"), kAfter,
                                  kAfterNamings, QStringLiteral("2027-03-01T09:00:00.000Z"));
    }
    QTemporaryDir dir;
};

TEST_F(Comparison, MatchedByIdentityFromTheDatabase) {
    const QString db = path(QStringLiteral("companys.sqlite"));
    const QString first = before();
    Ran r = server({QStringLiteral("import"), QStringLiteral("--answers"), first,
                    QStringLiteral("--database"), db});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("13 rows of"))) << r.err.toStdString();
    // The same file again must succeed and say so, not fail.
    r = server({QStringLiteral("import"), QStringLiteral("--answers"), first,
                QStringLiteral("--database"), db});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("was imported before"))) << r.err.toStdString();

    // The teacher renames Biel, takes Ferran off and adds Gina, then runs the next session.
    const QString second = after();
    {
        // The enclosing braces end this store's life before the server process below opens the
        // same database.
        auto s = Store::open(db, QStringLiteral("test"));
        ASSERT_TRUE(s.ok());
        const auto c = s.value()->findClass(QStringLiteral("4tA"), QStringLiteral("2026-27"));
        ASSERT_TRUE(c.ok() && c.value());
        const auto list = s.value()->pupils(c.value()->id).value();
        ASSERT_EQ(list.size(), 6u);
        // The id carries the identity: list[1].id with a new name is a rename, id 0 is a pupil not
        // yet known, and leaving out list[5].id takes Ferran off. The size check above must come
        // first, as the list is indexed here.
        ASSERT_TRUE(s.value()
                        ->editClassList(c.value()->id, {{list[0].id, kAfter[0]},
                                                        {list[1].id, kAfter[1]},
                                                        {list[2].id, kAfter[2]},
                                                        {list[3].id, kAfter[3]},
                                                        {list[4].id, kAfter[4]},
                                                        {0, kAfter[5]}})
                        .ok());
        // Started at 08:59, a minute before the time given to after().
        ASSERT_TRUE(s.value()
                        ->startSession(c.value()->id, QFileInfo(second).absolutePath(), second,
                                       QStringLiteral("2027-03-01T08:59:00.000Z"))
                        .ok());
    }
    r = server({QStringLiteral("import"), QStringLiteral("--answers"), second,
                QStringLiteral("--database"), db});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    const QString out = path(QStringLiteral("out"));
    // One session is given by its folder and the other by its answers file, so both forms are
    // tried.
    r = server({QStringLiteral("compare"), QStringLiteral("--before"),
                QFileInfo(first).absolutePath(), QStringLiteral("--after"), second,
                QStringLiteral("--out"), out, QStringLiteral("--database"), db});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList csv = lines(QDir(out).filePath(QStringLiteral("comparison.csv")));
    // Pupils of the later list come first in its order, then those found only before, with no
    // number. Cells of a session the pupil was not in are empty, not 0. Anna falls from popular to
    // unclassified because her z_sp goes from 1.26 to 0.95, below the limit of 1.00. In Èlia's row
    // arg() fills both places marked %1.
    const QStringList expected = {
        QString::fromLatin1(kHeader),
        QStringLiteral("1,Anna,1,1,3,2,0,0,1.26,0.95,popular,unclassified,popular,average,1,2,0,1,"
                       "Anna"),
        QStringLiteral("2,Biel Roca,1,1,2,2,0,0,0.80,0.95,unclassified,unclassified,average,"
                       "average,1,2,0,2,Biel"),
        QStringLiteral("3,Carla,1,1,0,1,0,0,-0.14,0.34,average,average,average,average,1,1,0,3,"
                       "Carla"),
        QStringLiteral("4,Dani,1,1,0,0,0,0,-0.14,-0.26,average,neglected,average,average,1,0,0,"
                       "4,Dani"),
        QStringLiteral(
            "5,%1,1,1,0,0,4,4,-1.65,-1.72,rejected,rejected,rejected,rejected,0,0,1,5,%1")
            .arg(kElia),
        QStringLiteral("6,Gina,0,1,,0,,0,,-0.26,,neglected,,average,,1,0,,"),
        QStringLiteral(",Ferran,1,0,0,,0,,-0.14,,average,,average,,0,,0,6,Ferran"),
    };
    // The sizes must match before the loops index both sides.
    ASSERT_EQ(csv.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Splitting keeps empty cells, so Gina's row still has 19. A plain split is enough because
        // no name here holds a comma.
        const QStringList got = csv[i].split(QLatin1Char(','));
        const QStringList want = expected[i].split(QLatin1Char(','));
        ASSERT_EQ(got.size(), want.size()) << csv[i].toStdString();
        for (qsizetype k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k], want[k]) << "row " << i << " column "
                                       << expected[0].split(QLatin1Char(','))[k].toStdString();
        }
    }

    QFile page(QDir(out).filePath(QStringLiteral("comparacio.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // Of the two pairs, Biel Roca and Carla are mutual friends only after, Carla and Dani only
    // before.
    for (const QString& part :
         {QStringLiteral("Alumnes que persisteixen"),
          QString::fromUtf8("rebutjat/da en totes dues sessions; a\xC3\xAFllat/da en totes dues "
                            "sessions"),
          QString::fromUtf8("L'estatus d'una sola sessi\xC3\xB3 \xC3\xA9s inestable"),
          QStringLiteral("<li>Biel Roca i Carla</li>"), QStringLiteral("<li>Carla i Dani</li>"),
          QString::fromUtf8("<strong>Nom\xC3\xA9s abans:</strong> Ferran"),
          QString::fromUtf8("<strong>Nom\xC3\xA9s despr\xC3\xA9s:</strong> Gina"),
          QStringLiteral("Biel Roca (abans Biel)")}) {
        EXPECT_TRUE(html.contains(part)) << part.toStdString();
    }
    EXPECT_FALSE(html.contains(QStringLiteral("<script"))) << "self-contained, nothing to run";
    // Stricter than a search for links: even a namespace address in the markup would fail it.
    EXPECT_FALSE(html.contains(QStringLiteral("http"))) << "self-contained, nothing to fetch";
    EXPECT_TRUE(QFileInfo(QDir(out).filePath(QStringLiteral("comparacio.xlsx"))).size() > 0);

    // Rendered and printed as a counsellor would.
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    // The skip above comes after the CSV and page checks, so those run on a machine without
    // Chromium too.
    const QString pdf = QDir(out).filePath(QStringLiteral("comparacio.pdf"));
    // The profile lies in the test's own folder, apart from a user's. The + binds tighter than <<,
    // so each option is joined to its value before it is appended.
    const QStringList args =
        companys::test::chromiumArguments(path(QStringLiteral("profile")).toStdString())
        << QStringLiteral("--no-pdf-header-footer") << QStringLiteral("--print-to-pdf=") + pdf
        << QStringLiteral("file://") + page.fileName();
    QProcess chromium;
    chromium.start(QStringLiteral("chromium"), args);
    ASSERT_TRUE(chromium.waitForFinished(120000));
    ASSERT_EQ(chromium.exitCode(), 0);
    QProcess text;
    // The dash sends the text to standard output, where it is read below.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QString::fromUtf8("Comparaci\xC3\xB3 de dues sessions")));
    EXPECT_TRUE(printed.contains(QStringLiteral("Alumnes que persisteixen")));
    EXPECT_TRUE(printed.contains(kElia));
}

// The file none.sqlite is not created by this test, so names are all there is to match on and the
// renamed pupil counts as two.
TEST_F(Comparison, WithoutTheDatabaseByExactName) {
    const QString out = path(QStringLiteral("out"));
    const Ran r = server({QStringLiteral("compare"), QStringLiteral("--before"), before(),
                          QStringLiteral("--after"), after(), QStringLiteral("--out"), out,
                          QStringLiteral("--database"), path(QStringLiteral("none.sqlite"))});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList csv = lines(QDir(out).filePath(QStringLiteral("comparison.csv")));
    // The header, the six pupils of the later list, and the two found only before.
    ASSERT_EQ(csv.size(), 1 + 6 + 2);
    // Biel Roca is new to the name, Biel and Ferran only before.
    EXPECT_TRUE(csv[2].startsWith(QStringLiteral("2,Biel Roca,0,1,")));
    // Biel keeps his LM of 2 and LL of 0 from before, with the later cells empty.
    EXPECT_TRUE(csv[7].startsWith(QStringLiteral(",Biel,1,0,2,,0,")));
    EXPECT_TRUE(csv[8].startsWith(QStringLiteral(",Ferran,1,0,")));
}

// Before: 2 mutual friendships of 15 possible pairs, after 3; Èlia and Ferran to look at
// before (rejected, isolated), Èlia and Dani after.
TEST_F(Comparison, SchoolOverviewShowsTheChangeSinceThePreviousSession) {
    const QString db = path(QStringLiteral("companys.sqlite"));
    // Both files are written before the first import, and the earlier session is imported first.
    for (const QString& answers : {before(), after()}) {
        const Ran r = server({QStringLiteral("import"), QStringLiteral("--answers"), answers,
                              QStringLiteral("--database"), db});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    const QString out = path(QStringLiteral("out"));
    const Ran r =
        server({QStringLiteral("overview"), QStringLiteral("--year"), QStringLiteral("2026-27"),
                QStringLiteral("--out"), out, QStringLiteral("--database"), db});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile page(QDir(out).filePath(QStringLiteral("resum-escola.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("Resum de l'escola, curs 2026-27")));
    // Six pupils make 6 x 5 / 2 = 15 pairs: 3 / 15 is 20.0 %, 2 / 15 is 13.3 %, hence +6.7 points.
    // Five of six answered, as Èlia named nobody, and two pupils to look at in both sessions give
    // a change of 0.
    EXPECT_TRUE(html.contains(QString::fromUtf8(
        "<tr><td>4tA</td><td>2027-03-01</td><td class=\"n\">5 de 6</td><td class=\"n\">20.0 "
        "%</td><td class=\"n\">3</td><td class=\"n\">2</td><td>cohesi\xC3\xB3 +6.7 punts, "
        "parelles +1, a mirar 0 (des del 2026-10-07)</td></tr>")))
        << html.toStdString();
}

TEST_F(Comparison, RefusesWhatIsNoSession) {
    QFile f(path(QStringLiteral("notes.csv")));
    f.open(QIODevice::WriteOnly);
    f.write("name,mark\nAnna,9\n");
    // Closing flushes the text to disk before another process reads it.
    f.close();
    const Ran r = server({QStringLiteral("compare"), QStringLiteral("--before"), f.fileName(),
                          QStringLiteral("--after"), after(), QStringLiteral("--out"),
                          path(QStringLiteral("out"))});
    // A code of 2 also tells a refusal from the -1 of a server that did not finish.
    EXPECT_EQ(r.code, 2);
    // The message must name the class file expected beside notes.csv, so the user learns what was
    // looked for.
    EXPECT_TRUE(r.err.contains(QStringLiteral("notes.class.txt"))) << r.err.toStdString();
}

}  // namespace
}  // namespace companys::store
