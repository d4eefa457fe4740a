// SPDX-License-Identifier: GPL-3.0-or-later
// "Les meves classes" in front of the teacher's window, offscreen, on a real school
// database in a scratch folder: a new class, a session run and ended with a pupil's seat
// over loopback, an interrupted one continued, sessions on the disk imported, a report
// opened, two sessions compared and the school overview, with the texts the teacher reads.
#include "teacher/ui/homepage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/protocol/protocol.h"
#include "postgres_cluster.h"
#include "server/core/answersfile.h"
#include "server/core/not_taking_part.h"
#include "server/privacy/retention.h"
#include "server/store/store.h"
#include "session_files.h"
#include "support/peer.h"
#include "support/server_process.h"
#include "teacher/core/pupiltable.h"
#include "teacher/ui/keeping_panel.h"
#include "teacher/ui/participation.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::teacher;

namespace {

// The window and the session work in this thread's event loop, so the test has to keep handling
// events while it waits; sleeping would stop the very thing it waits for. The condition is looked
// at before the clock, so one that already holds returns at once. After 10 seconds it gives false,
// and callers assert on the result.
bool spinUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Gives each test a home folder, a database and a teacher's window of its own. The questions the
// page would put in dialogs are replaced by functions the test sets, so a click on a button runs
// the whole action through before click() returns, and the test can read the status and the tree
// on the next line.
class HomePageTest : public testing::Test {
protected:
    void SetUp() override {
        // Session folders go under Documents of this home.
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", scratch.path().toUtf8());
        root = QDir(scratch.path()).filePath(QStringLiteral("Documents/companys"));
        QDir().mkpath(root);
        // Answers yes to whatever the window asks, such as whether to end the session; a real
        // question would stop the test until somebody replied.
        window.confirm = [](const QString&, const QString&) { return true; };
        window.openUrl = [](const QUrl&) { return true; };
    }
    // The environment belongs to the whole process, so without this later tests would look for
    // their files in a scratch folder that is gone.
    void TearDown() override { qputenv("HOME", oldHome_); }

    // Not part of SetUp, because tests first lay down the session folders or the database that the
    // page is to find. The functions that stand in for dialogs are set before attachTo, and a test
    // may replace them afterwards.
    void makePage() {
        page = new HomePage(
            std::make_unique<Home>(QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")),
                                   root),
            &window);
        // Notes the local path in place of starting a browser, so opened tells how many documents
        // were opened and in which order.
        page->openUrl = [this](const QUrl& url) { opened.push_back(url.toLocalFile()); };
        page->askNotTakingPart = [](const QString&, const QStringList&) {
            return std::optional<std::vector<int>>(std::vector<int>{});  // everyone takes part
        };
        page->attachTo(&window);
        // Port 0 lets the system choose a free one, so runs side by side do not collide. Tests ask
        // the session for the port it got.
        window.findChild<QSpinBox*>(QStringLiteral("port"))->setValue(0);
        window.show();
    }
    // The tree as flat lines, a class first and its sessions below it with two spaces in front.
    // With one class, tree()[0] is the class and tree()[1] its first session, and mid(2) takes the
    // indent off to compare with texts that have none.
    QStringList tree() const {
        QStringList out;
        auto* t = page->findChild<QTreeWidget*>(QStringLiteral("classes"));
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            out << t->topLevelItem(i)->text(0);
            for (int k = 0; k < t->topLevelItem(i)->childCount(); ++k)
                out << QStringLiteral("  ") + t->topLevelItem(i)->child(k)->text(0);
        }
        return out;
    }
    // The keeping date beside each session, as listed.
    QStringList keepColumn() const {
        QStringList out;
        auto* t = page->findChild<QTreeWidget*>(QStringLiteral("classes"));
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            for (int k = 0; k < t->topLevelItem(i)->childCount(); ++k)
                out << t->topLevelItem(i)->child(k)->text(1);
        }
        return out;
    }
    QString status() const {
        return page->findChild<QLabel*>(QStringLiteral("homeStatus"))->text();
    }
    // Gives null for a name no button has, and callers use the result directly, so an object name
    // changed in the page has to be changed here too.
    QPushButton* button(const char* name) const {
        return page->findChild<QPushButton*>(QLatin1String(name));
    }
    static QString today() { return QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")); }
    // A day of the current school year before today, as a session made earlier would have.
    static QString earlierDay(int month) {
        const QString year = Home::currentYear();
        const int first = year.left(4).toInt();
        // A school year runs over two calendar years, and its text starts with the first. Months
        // from September on belong to that one and the others to the next: in a year that starts
        // in 2030, month 10 gives 2030-10-01 and month 2 gives 2031-02-01.
        return QStringLiteral("%1-%2-01")
            .arg(month >= 9 ? first : first + 1)
            .arg(month, 2, 10, QLatin1Char('0'));
    }

    // Declared before the window and so destroyed after it. The page is the window's child and
    // goes with it, so its database is closed before the folder is removed.
    QTemporaryDir scratch;
    QByteArray oldHome_;
    QString root;
    TeacherWindow window;
    HomePage* page = nullptr;
    std::vector<QString> opened;
};

TEST_F(HomePageTest, NewClassNewSessionEndedAndImported) {
    makePage();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("homeTitle"))->text(),
              QStringLiteral("Les meves classes"));
    EXPECT_EQ(page->findChild<QComboBox*>(QStringLiteral("schoolYear"))->currentText(),
              Home::currentYear());
    EXPECT_EQ(status(), QStringLiteral("Encara no hi ha cap classe el curs %1: fes-ne una de nova.")
                            .arg(Home::currentYear()));
    EXPECT_TRUE(page->isVisible());
    // With no class there is nothing to start a session for.
    EXPECT_FALSE(button("newSession")->isEnabled());

    // A list with a blank line between names is refused with the server's own words.
    page->askNewClass = [] {
        return HomePage::NewClass{QStringLiteral("4tA"), QByteArray("Anna\n\nBiel\n")};
    };
    button("newClass")->click();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Aquesta llista no es pot fer servir:")))
        << status().toStdString();
    // The refusal has to come before anything is stored: no class is left behind without its
    // pupils.
    EXPECT_TRUE(tree().isEmpty());

    page->askNewClass = [] {
        return HomePage::NewClass{QStringLiteral("4tA"), QByteArray("Anna\nBiel\nCarla\n")};
    };
    button("newClass")->click();
    EXPECT_EQ(status(), QStringLiteral("Classe 4tA creada."));
    EXPECT_EQ(tree(), QStringList{QStringLiteral("4tA · 3 alumnes · 0 sessions")});
    // The new class can be used straight away; the test selects nothing between creating it and
    // starting its session.
    ASSERT_TRUE(button("newSession")->isEnabled());
    button("newSession")->click();
    ASSERT_NE(window.session(), nullptr);
    ASSERT_TRUE(window.session()->isListening());
    // The folder is named after the class and the day in ISO form. The day in the name is what
    // makes a second session on the same day meet the first, as the end of this test shows.
    EXPECT_EQ(
        window.session()->settings().answersFile,
        QDir(root).filePath(QStringLiteral("4tA-%1/respostes.csv")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
    EXPECT_EQ(tree(),
              (QStringList{QStringLiteral("4tA · 3 alumnes · 1 sessió"),
                           QStringLiteral("  %1 · 0 de 3 han respost · en curs").arg(today())}));
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Companys: 4tA — escoltant al port %1").arg(window.session()->port()));

    // Back to the classes while it runs: no second session over the first.
    EXPECT_FALSE(page->isVisible());
    window.findChild<QAction*>(QStringLiteral("showHome"))->trigger();
    EXPECT_TRUE(page->isVisible());
    page->select(0);
    button("newSession")->click();
    EXPECT_EQ(status(), QStringLiteral("Primer acaba la sessió en curs (4tA): «La sessió», i "
                                       "després «Acabar la sessió»."));
    // Going to the classes and back must leave the running session as it was, still listening for
    // the seat that connects next.
    window.findChild<QAction*>(QStringLiteral("showSession"))->trigger();
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("sessionPage"))->isVisible());

    // Anna names Biel, and the teacher ends the session.
    companys::test::Peer seat(window.session()->port());
    // The first number is the pupil who answers and the last the one chosen, both as numbered in
    // the class list: 1 is Anna and 2 is Biel.
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    // The message is still on its way when send returns. Ending the session before the table shows
    // the answer could leave it out, and the import would then count none.
    ASSERT_TRUE(spinUntil([&] {
        return window.session()->model()->index(0, PupilTableModel::kQuestions).data().toString() ==
               QStringLiteral("1/12 · 1 casella");
    }));
    // Ending is enough: the page imports the session by itself, and the same row of the tree goes
    // from running with 0 of 3 to ended with 1 of 3.
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    EXPECT_FALSE(window.session()->isListening());
    EXPECT_EQ(status(), QStringLiteral("Sessió importada: 1 respostes."));
    EXPECT_EQ(tree(),
              (QStringList{QStringLiteral("4tA · 3 alumnes · 1 sessió"),
                           QStringLiteral("  %1 · 1 de 3 han respost · acabada").arg(today())}));

    // The same class again today: the session is there to be continued or opened.
    page->select(0);
    button("newSession")->click();
    // The class already has a folder for today, so a new session is not started over it, though
    // the earlier one has ended.
    EXPECT_TRUE(status().startsWith(QStringLiteral("Ja hi ha una sessió d'avui per a 4tA")))
        << status().toStdString();
}

TEST_F(HomePageTest, InterruptedSessionIsContinuedWithItsAnswers) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel"),
                            QStringLiteral("Carla")};
    // Puts an answers file with two answers on the disk, as a program that stopped halfway leaves
    // it. Each triple is the question, who answers and who is chosen.
    const QString answers =
        writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names, {{1, 1, 2}, {1, 2, 1}},
                     earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    {
        // A connection of the test's own prepares the database, and the block closes it before the
        // page opens the same file. The session is recorded as started and not as ended, which is
        // what makes the page call it interrupted.
        auto s = companys::store::Store::open(
            QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")),
            QStringLiteral("setup"));
        ASSERT_TRUE(s.ok());
        const auto id = s.value()->addClass(QStringLiteral("4tA"), Home::currentYear(), {}, names);
        ASSERT_TRUE(s.value()
                        ->startSession(id.value(), QFileInfo(answers).absolutePath(), answers,
                                       earlierDay(10) + QStringLiteral("T08:59:00.000Z"))
                        .ok());
    }
    makePage();
    const QString day =
        QDate::fromString(earlierDay(10), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
    // The file holds answers of two pupils, yet the row says 0 of 3: the count comes from the
    // database, and these answers have not been imported.
    ASSERT_EQ(tree(),
              (QStringList{QStringLiteral("4tA · 3 alumnes · 1 sessió"),
                           QStringLiteral("  %1 · 0 de 3 han respost · interrompuda").arg(day)}));
    page->select(0, 0);
    ASSERT_TRUE(button("continueSession")->isEnabled());
    // An interrupted session can be continued but has no finished result to open yet, so the two
    // buttons exclude each other here.
    EXPECT_FALSE(button("openSession")->isEnabled());
    button("continueSession")->click();
    ASSERT_NE(window.session(), nullptr);
    ASSERT_TRUE(window.session()->isListening());
    // The two answers are read back from the file, so continuing adds to them and does not start
    // afresh.
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("answersInfo"))->text(),
              QStringLiteral("Es continua %1 (2 respostes que ja hi eren)").arg(answers));
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Companys: 4tA — escoltant al port %1").arg(window.session()->port()));
    EXPECT_EQ(tree()[1], QStringLiteral("  %1 · 0 de 3 han respost · en curs").arg(day));
}

TEST_F(HomePageTest, FoundOnDiskImportedThenOpenedComparedAndOverviewed) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel"), QStringLiteral("Carla"),
                            QStringLiteral("Dani")};
    // Anna and Biel friends in the first; Dani rejected by three in both.
    writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names,
                 {{1, 1, 2}, {1, 2, 1}, {2, 1, 4}, {2, 2, 4}, {2, 3, 4}, {12, 1, 2}, {12, 2, 1}},
                 earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    writeSession(root, QStringLiteral("4tA-") + earlierDay(11), names,
                 {{1, 1, 3}, {1, 3, 1}, {2, 1, 4}, {2, 2, 4}, {2, 3, 4}, {12, 1, 3}, {12, 3, 1}},
                 earlierDay(11) + QStringLiteral("T09:00:00.000Z"));
    makePage();
    auto* found = page->findChild<QListWidget*>(QStringLiteral("found"));
    // Found by their folders alone, since the database is still empty, and listed with October
    // before November.
    ASSERT_EQ(found->count(), 2);
    EXPECT_EQ(found->item(0)->text(), QStringLiteral("4tA-") + earlierDay(10));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("foundTitle"))->text(),
              QStringLiteral("Sessions trobades al disc que no són a la base de dades:"));
    button("importFound")->click();
    // One status line for each folder, in the order listed. The class is made from the list that
    // lies beside the answers.
    EXPECT_EQ(status(), QStringLiteral("4tA-%1: Sessió importada: 7 respostes.\n4tA-%2: Sessió "
                                       "importada: 7 respostes.")
                            .arg(earlierDay(10), earlierDay(11)));
    EXPECT_FALSE(found->isVisible());
    const QString d1 =
        QDate::fromString(earlierDay(10), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
    const QString d2 =
        QDate::fromString(earlierDay(11), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
    // Both folders end up under one class. Dani is chosen in question 2 but answers nothing, hence
    // 3 of 4.
    ASSERT_EQ(tree(), (QStringList{QStringLiteral("4tA · 4 alumnes · 2 sessions"),
                                   QStringLiteral("  %1 · 3 de 4 han respost · acabada").arg(d1),
                                   QStringLiteral("  %1 · 3 de 4 han respost · acabada").arg(d2)}));

    page->select(0, 0);
    ASSERT_TRUE(button("openSession")->isEnabled());
    button("openSession")->click();
    ASSERT_EQ(opened.size(), 1u);
    // Opening an ended session writes its report first and then opens it; the tree says from then
    // on that the report is made.
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("/informe/informe.html")))
        << opened[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(opened[0]));
    EXPECT_EQ(tree()[1],
              QStringLiteral("  %1 · 3 de 4 han respost · acabada · informe fet").arg(d1));
    // Its table as it ended: boxes answered of 36 per pupil, Dani none.
    auto* table = page->findChild<QDialog*>(QStringLiteral("sessionTable"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->windowTitle(), QStringLiteral("La sessió del %1 tal com va acabar").arg(d1));
    auto* rows = table->findChild<QTableWidget*>(QStringLiteral("sessionRows"));
    ASSERT_EQ(rows->rowCount(), 4);
    QStringList seen;
    for (int r = 0; r < 4; ++r) {
        seen << rows->item(r, 1)->text() + QLatin1Char(' ') + rows->item(r, 2)->text() +
                    QLatin1Char(' ') + rows->item(r, 3)->text();
    }
    // The answers written by writeSession are a second apart from the given start, so row n
    // carries the start plus n - 1 seconds. Anna's last is row 6, hence at(5). The file keeps the
    // time in UTC and the table shows it in local time, so the expected text is converted too, or
    // the test would depend on the time zone.
    const auto at = [&](int second) {
        return QDateTime::fromString(earlierDay(10) + QStringLiteral("T09:00:00.000Z"),
                                     Qt::ISODateWithMs)
            .addSecs(second)
            .toLocalTime()
            .toString(QStringLiteral("HH:mm:ss"));
    };
    // Anna answered rows 1, 3 and 6; Biel 2, 4 and 7; Carla 5.
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("Anna 3/36 ") + at(5), QStringLiteral("Biel 3/36 ") + at(6),
                        QStringLiteral("Carla 1/36 ") + at(4), QStringLiteral("Dani 0/36 —")}));

    // The first has nothing before it to compare with.
    page->select(0, 0);
    button("compareSessions")->click();
    EXPECT_EQ(status(), QStringLiteral("Per comparar cal una sessió acabada i una altra d'anterior "
                                       "de la mateixa classe."));
    page->select(0, 1);
    button("compareSessions")->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[1].endsWith(QStringLiteral("/comparacio/comparacio.html")));
    QFile html(opened[1]);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(html.readAll());
    // Dani is rejected by three pupils in both sessions. Anna's mutual choice on question 12 goes
    // from Biel in the first to Carla in the second, so the comparison has to name both pairs, one
    // as new and one as gone.
    EXPECT_TRUE(text.contains(QStringLiteral("rebutjat/da en totes dues sessions"))) << "Dani";
    EXPECT_TRUE(text.contains(QStringLiteral("<li>Anna i Carla</li>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<li>Anna i Biel</li>")));

    button("schoolOverview")->click();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[2].endsWith(QStringLiteral("/resum-escola.html")));
    EXPECT_EQ(status(), QStringLiteral("Resum de l'escola: %1").arg(opened[2]));
}

// Biel renamed, Carla taken off, Dani added and put first: the next session serves that
// list, the past one keeps its own, and identities follow the pupils.
TEST_F(HomePageTest, ClassListEditedForTheNextSessionOnly) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel"),
                            QStringLiteral("Carla")};
    const QString first =
        writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names, {{1, 1, 2}},
                     earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    makePage();
    // From a colleague's stick: the folder is imported, its class made.
    page->askFolder = [&] { return QFileInfo(first).absolutePath(); };
    button("openFolder")->click();
    EXPECT_EQ(status(),
              QStringLiteral("4tA-%1: Sessió importada: 1 respostes.").arg(earlierDay(10)));
    ASSERT_EQ(tree().size(), 2);
    EXPECT_EQ(tree()[0], QStringLiteral("4tA · 3 alumnes · 1 sessió"));

    page->select(0);
    std::vector<companys::store::PupilInfo> shown;
    // The entry's number ties a line to a pupil already known, and 0 makes a new one. Dani is
    // therefore new, Anna and Biel Roca keep their identity though their places move, and Carla
    // goes because no entry carries her number.
    page->askClassList = [&](const std::vector<companys::store::PupilInfo>& pupils) {
        shown = pupils;
        return std::optional<std::vector<companys::store::ListEntry>>(
            {{0, QStringLiteral("Dani")},
             {pupils[0].id, QStringLiteral("Anna")},
             {pupils[1].id, QStringLiteral("Biel Roca")}});
    };
    button("editList")->click();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].name, QStringLiteral("Carla"));
    EXPECT_EQ(status(), QStringLiteral("Llista de 4tA desada per a la propera sessió."));
    // Still three pupils, as one left and one came, and still one session: editing the list starts
    // nothing.
    EXPECT_EQ(tree()[0], QStringLiteral("4tA · 3 alumnes · 1 sessió"));

    // A list the server would refuse is refused here too.
    page->select(0);
    // Anna twice, once as the known pupil and once as a new one. Different identities do not help,
    // because pupils see just the names and could not tell the two apart.
    page->askClassList = [](const std::vector<companys::store::PupilInfo>& pupils) {
        return std::optional<std::vector<companys::store::ListEntry>>(
            {{pupils[0].id, QStringLiteral("Anna")}, {0, QStringLiteral("Anna")}});
    };
    button("editList")->click();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Aquesta llista no es pot fer servir:")))
        << status().toStdString();

    page->select(0);
    button("newSession")->click();
    ASSERT_NE(window.session(), nullptr);
    EXPECT_EQ(
        window.session()->settings().classList.names,
        (QStringList{QStringLiteral("Dani"), QStringLiteral("Anna"), QStringLiteral("Biel Roca")}));
    auto* store = page->home()->store();
    const auto sessions =
        store->sessions(page->home()->classes(Home::currentYear())[0].info.id).value();
    ASSERT_EQ(sessions.size(), 2u);
    // Each session has its own roster, fixed when it was made. The edit shows up in the second
    // alone, while the first still has Biel under his old name and Carla.
    const auto before = store->roster(sessions[0].id).value();
    const auto after = store->roster(sessions[1].id).value();
    EXPECT_EQ(before[1].name, QStringLiteral("Biel"));
    EXPECT_EQ(before[2].name, QStringLiteral("Carla"));
    EXPECT_EQ(after[2].name, QStringLiteral("Biel Roca"));
    // The name and the place in the list have both changed, and the identity has not: this is what
    // allows the two sessions to be compared pupil by pupil.
    EXPECT_EQ(after[2].pupilId, before[1].pupilId);
    EXPECT_EQ(after[1].pupilId, before[0].pupilId);
}

// Anna on two computers: the session ends and is imported counting both, the later answer
// per box; the teacher keeps one afterwards, and the school database counts again what the
// report counts, the other computer's row kept but marked.
TEST_F(HomePageTest, AComputerKeptAfterTheImportIsCountedInTheDatabase) {
    makePage();
    page->askNewClass = [] {
        return HomePage::NewClass{QStringLiteral("4tA"), QByteArray("Anna\nBiel\nCarla\n")};
    };
    button("newClass")->click();
    button("newSession")->click();
    ASSERT_NE(window.session(), nullptr);
    const auto port = window.session()->port();
    companys::test::Peer here(port), there;
    // Connects from another address than the first seat, so the server sees two computers
    // answering as the same pupil.
    ASSERT_TRUE(there.connectFrom(0x7F000002, port));
    ASSERT_TRUE(here.send(companys::protocol::answerMessage(1, 1, 2)));  // Biel
    // The first answer has to be in before the second is sent. Otherwise the two connections could
    // be read in either order and it would be open which is the later one.
    ASSERT_TRUE(spinUntil([&] {
        return window.session()->model()->index(0, PupilTableModel::kQuestions).data().toString() ==
               QStringLiteral("1/12 · 1 casella");
    }));
    ASSERT_TRUE(there.send(companys::protocol::answerMessage(1, 1, 3)));  // Carla, later
    // The table lists the pupil as a duplicate once the second computer's answer has arrived, so
    // this also makes sure both answers are there before the session ends.
    ASSERT_TRUE(spinUntil([&] { return window.session()->model()->duplicates().size() == 1; }));
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    EXPECT_EQ(status(), QStringLiteral("Sessió importada: 2 respostes."));

    // A connection apart from the page's, under a name of its own, so the test sees what is really
    // stored and not what the page remembers.
    auto db = companys::store::Store::open(
        QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")), QStringLiteral("look"));
    ASSERT_TRUE(db.ok());
    const auto session = db.value()->sessionOfAnswers(window.session()->settings().answersFile);
    ASSERT_TRUE(session.ok() && session.value());
    // Queries the results again on each call, so the same text can be compared before and after
    // the teacher's choice. The list starts at zero: r[1] is Biel and r[2] is Carla.
    const auto chosen = [&] {
        const auto r = db.value()->results(session.value()->id).value();
        return QStringLiteral("Biel %1, Carla %2").arg(r[1].lm).arg(r[2].lm);
    };
    EXPECT_EQ(chosen(), QStringLiteral("Biel 0, Carla 1"));
    // The report opened from here says the same.
    const auto report = [&] {
        page->select(0, 0);
        button("openSession")->click();
        return opened.empty() ? std::string()
                              : companys::test::readFile(opened.back().toStdString());
    };
    EXPECT_NE(report().find("No has triat de quin ordinador compten"), std::string::npos);

    QPushButton* keep = nullptr;
    // The button is recognised by its text, which contains the address of the computer to keep.
    // The test looks for the first seat's, whose answer is the earlier one and so did not count
    // until now.
    for (auto* b :
         window.findChild<QWidget*>(QStringLiteral("twoComputers"))->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Conserva les de 127.0.0.1")) keep = b;
    }
    ASSERT_NE(keep, nullptr);
    keep->click();
    EXPECT_EQ(status(), QStringLiteral("Sessió actualitzada a la base de dades: hi compten les "
                                       "respostes de l'ordinador que has conservat."));
    // The choice turns the result round: the earlier answer, for Biel, counts, and the later one
    // no longer does.
    EXPECT_EQ(chosen(), QStringLiteral("Biel 1, Carla 0"));
    // Made again: the one made before the choice would say otherwise.
    EXPECT_NE(report().find("S'han comptat les respostes de 127.0.0.1; se n'ha deixat fora 1 "
                            "fila de l'altre."),
              std::string::npos);
    const auto rows = db.value()->progress(session.value()->id).value();
    // Anna's progress is one box, with the kept computer's answer alone behind it.
    EXPECT_EQ(rows[0].boxes, 1);
}

// The school's PostgreSQL out of reach: the session runs all the same from the set-up,
// and once it ends its import is tried again until the server answers.
TEST_F(HomePageTest, ImportWaitsForTheSchoolServer) {
    auto& cluster = companys::store::test::PostgresCluster::shared();
    // Without a PostgreSQL server to test against, the case is reported as skipped and not as
    // failed.
    if (!cluster.running()) GTEST_SKIP() << cluster.skipReason().toStdString();
    const QString database = cluster.freshDatabase();
    // The socket's folder appears only later, as a server coming back would.
    const QString later = QDir(scratch.path()).filePath(QStringLiteral("later"));
    // The host parameter is a folder, which makes PostgreSQL's client connect through a local
    // socket in it. As the folder does not exist yet, the connection fails in the way of a server
    // that cannot be reached.
    const QString address =
        QStringLiteral("postgresql://%1@/%2?host=%3")
            .arg(QLatin1String(companys::store::test::PostgresCluster::kAdmin), database, later);
    // Built by hand because makePage gives the home an SQLite file. The retry interval is
    // shortened before attachTo so that the test does not wait for the usual one.
    page = new HomePage(std::make_unique<Home>(address, root), &window);
    page->setRetryInterval(50);
    page->attachTo(&window);
    window.findChild<QSpinBox*>(QStringLiteral("port"))->setValue(0);
    window.show();
    // The address is shown without its password, and the teacher is told at once that sessions can
    // go on.
    EXPECT_EQ(status(), QStringLiteral("No es pot arribar al servidor de la base de dades %1. Les "
                                       "sessions funcionen igualment: les respostes es desen al "
                                       "fitxer de la sessió.")
                            .arg(QUrl(address).toString(QUrl::RemovePassword)));

    // With no database there are no classes to pick, so the session starts from a list given to
    // the window's own set-up, and the class name comes from the second argument.
    button("otherList")->click();
    window.useClassText("Anna\nBiel\n", QStringLiteral("4tA"));
    ASSERT_TRUE(window.startSession());
    companys::test::Peer seat(window.session()->port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    ASSERT_TRUE(spinUntil([&] {
        return window.session()->model()->index(0, PupilTableModel::kQuestions).data().toString() ==
               QStringLiteral("1/12 · 1 casella");
    }));
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    // The import fails, and the message has to say both that it will be repeated and where the
    // answers are. It speaks in whole seconds, so the 50 milliseconds set above read as 1 s.
    EXPECT_TRUE(status().endsWith(QStringLiteral(
        "Es tornarà a provar d'importar la sessió cada 1 s; les respostes són al fitxer de la "
        "sessió.")))
        << status().toStdString();

    // The link makes the socket appear at the address the page has been trying, so the next
    // attempt succeeds with nothing clicked.
    ASSERT_TRUE(QFile::link(cluster.socketFolder(), later));
    EXPECT_TRUE(spinUntil([&] {
        return status() == QStringLiteral("Sessió importada: 1 respostes.");
    })) << status().toStdString();
    // The import has made the class as well as its session, one line for each.
    EXPECT_EQ(tree().size(), 2);
}

// Three sessions: the third compared with the first, as the teacher picks it.
TEST_F(HomePageTest, ComparesWithTheEarlierSessionPicked) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel"),
                            QStringLiteral("Carla")};
    for (int month : {9, 10, 11}) {
        writeSession(root, QStringLiteral("4tA-") + earlierDay(month), names,
                     {{12, 1, month % 3 + 1}, {12, month % 3 + 1, 1}},
                     earlierDay(month) + QStringLiteral("T09:00:00.000Z"));
    }
    makePage();
    button("importFound")->click();
    ASSERT_EQ(tree().size(), 4);
    QStringList offered;
    // The answer is an index into the texts offered. 0 picks the oldest session, which is not the
    // one just before, so a comparison that ignored the choice would name October and fail.
    page->askEarlier = [&](const QStringList& texts) {
        offered = texts;
        return std::optional<int>(0);
    };
    page->select(0, 2);
    button("compareSessions")->click();
    // The sessions offered are those earlier than the one selected, worded and ordered as in the
    // tree. The selected one is not among them.
    ASSERT_EQ(offered, (QStringList{tree()[1].mid(2), tree()[2].mid(2)}));
    ASSERT_EQ(opened.size(), 1u);
    QFile html(opened[0]);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(html.readAll());
    // The document names the two sessions compared: September's and November's.
    EXPECT_TRUE(text.contains(QStringLiteral("Abans: %1, 4tA-%1").arg(earlierDay(9))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Després: %1, 4tA-%1").arg(earlierDay(11))));
}

QString shown(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }

// Each session with the day it is kept until; the teacher changes it with the date editor,
// never to before the session, and to after the school's default only when they say so.
TEST_F(HomePageTest, KeepingDateIsListedAndChangedWithItsChecks) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel")};
    writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names, {{1, 1, 2}},
                 earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    makePage();
    button("importFound")->click();
    const QDate day = QDate::fromString(earlierDay(10), Qt::ISODate);
    // Worked out by the same function the program has for its default, so the expected texts
    // follow the rule and hold in whichever school year the test runs.
    const QDate fallback = companys::privacy::defaultKeepUntil(day);
    EXPECT_EQ(keepColumn(),
              QStringList{QStringLiteral("es guarda fins al %1").arg(shown(fallback))});
    page->select(0);
    // A keeping date belongs to a session, so with just the class selected there is nothing to
    // change.
    EXPECT_FALSE(button("keepUntil")->isEnabled());
    page->select(0, 0);
    ASSERT_TRUE(button("keepUntil")->isEnabled());

    // Read when the question is asked, because the function below captures it by reference; the
    // test sets it before each click. A null QDate stands for going back to the default.
    std::optional<QDate> answer;
    std::vector<HomePage::KeepQuestion> asked;
    page->askKeepUntil = [&](const HomePage::KeepQuestion& q) {
        asked.push_back(q);
        return answer;
    };
    std::vector<QString> questions;
    bool yes = false;
    page->confirm = [&](const QString&, const QString& text) {
        questions.push_back(text);
        return yes;
    };
    answer = day.addDays(-1);
    button("keepUntil")->click();
    ASSERT_EQ(asked.size(), 1u);
    // The question has to name the session and carry the three dates the editor needs: the one
    // that applies now, the default and the day of the session. The first two are the same while
    // nothing has been chosen.
    EXPECT_EQ(asked[0].session, tree()[1].mid(2));
    EXPECT_EQ(asked[0].current, fallback);
    EXPECT_EQ(asked[0].fallback, fallback);
    EXPECT_EQ(asked[0].sessionDay, day);
    EXPECT_EQ(status(), QStringLiteral("No pots triar el %1: és abans de la sessió (%2). Tria un "
                                       "dia a partir del de la sessió.")
                            .arg(shown(day.addDays(-1)), shown(day)));
    // A day before the session is refused outright. Asking the teacher to confirm it would suggest
    // that it can be had.
    EXPECT_TRUE(questions.empty());

    // Later than the default: asked, and nothing changes until the teacher says yes.
    const QDate later = fallback.addYears(1);
    answer = later;
    button("keepUntil")->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              QStringLiteral("El %1 és més tard que la data per defecte de l'escola, el %2 (el 31 "
                             "d'agost del curs següent al de la sessió). Guarda les dades dels "
                             "alumnes només el temps que calgui per a la seva orientació. Vols "
                             "conservar la sessió fins al %1?")
                  .arg(shown(later), shown(fallback)));
    // The answer was no, so the default still applies.
    EXPECT_EQ(keepColumn(),
              QStringList{QStringLiteral("es guarda fins al %1").arg(shown(fallback))});
    // The same date again, now confirmed. The list has to mark the date as later than the default,
    // so that the exception stays visible.
    yes = true;
    page->select(0, 0);
    button("keepUntil")->click();
    EXPECT_EQ(status(), QStringLiteral("La sessió es guarda fins al %1, més tard que la data per "
                                       "defecte.")
                            .arg(shown(later)));
    EXPECT_EQ(keepColumn(),
              QStringList{QStringLiteral("es guarda fins al %1 (més tard que la data per defecte)")
                              .arg(shown(later))});

    // Sooner: kept so, and listed past keeping the day after.
    const QDate sooner = day.addDays(20);
    answer = sooner;
    page->select(0, 0);
    button("keepUntil")->click();
    EXPECT_EQ(status(), QStringLiteral("La sessió es guarda fins al %1.").arg(shown(sooner)));
    EXPECT_EQ(keepColumn(),
              QStringList{QStringLiteral("es guarda fins al %1 (data triada)").arg(shown(sooner))});
    EXPECT_EQ(questions.size(), 2u);
    auto* panel = page->findChild<KeepingPanel*>();
    // The panel takes the day from this function, so the test can move to the day after without
    // touching the system's clock. The refresh makes it look again.
    panel->today = [sooner] { return sooner.addDays(1); };
    page->refresh();
    auto* past = panel->findChild<QListWidget*>(QStringLiteral("pastKeeping"));
    ASSERT_EQ(past->count(), 1);
    EXPECT_EQ(past->item(0)->text(),
              QStringLiteral("4tA-%1 · es guardava fins al %2").arg(earlierDay(10), shown(sooner)));

    // Back to the default.
    answer = QDate();
    page->select(0, 0);
    button("keepUntil")->click();
    EXPECT_EQ(status(), QStringLiteral("La sessió es guarda fins al %1, la data per defecte (el 31 "
                                       "d'agost del curs següent al seu).")
                            .arg(shown(fallback)));
    EXPECT_EQ(keepColumn(),
              QStringList{QStringLiteral("es guarda fins al %1").arg(shown(fallback))});
    // The session leaves the list of those past their date, since the default lies far beyond the
    // day the panel is given.
    EXPECT_EQ(past->count(), 0);
    // Going back to the default stores no date at all, and not a copy of the default, so the
    // session is once more one without a date of its own.
    EXPECT_FALSE(page->home()
                     ->store()
                     ->sessionOfAnswers(QDir(root).filePath(
                         QStringLiteral("4tA-%1/respostes.csv").arg(earlierDay(10))))
                     .value()
                     ->keepUntil.isValid());
}

// A class with two sessions, one compared with the other, and the list's copy under the
// class's name: all of it named in the question, and gone once the teacher says yes.
TEST_F(HomePageTest, AClassIsDeletedWholeAfterTheQuestion) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Biel"), QStringLiteral("Carla"),
                            QStringLiteral("Dani")};
    const QString first =
        writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names, {{1, 1, 2}, {1, 2, 1}},
                     earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    const QString second =
        writeSession(root, QStringLiteral("4tA-") + earlierDay(11), names, {{1, 1, 3}, {1, 3, 1}},
                     earlierDay(11) + QStringLiteral("T09:00:00.000Z"));
    // A class that must come through untouched. Its one answer chooses pupil 0, which does not
    // count as having answered, hence the 0 of 1 in the tree.
    writeSession(root, QStringLiteral("3rB-") + earlierDay(10), {QStringLiteral("Èlia")},
                 {{1, 1, 0}}, earlierDay(10) + QStringLiteral("T10:00:00.000Z"));
    // The served list copied under the class's name, a third file in the first folder. It holds
    // pupils' names too, so it has to be found and removed with the rest.
    QFile::copy(companys::server::classCopyPath(first),
                QDir(QFileInfo(first).absolutePath()).filePath(QStringLiteral("4tA.txt")));
    makePage();
    button("importFound")->click();
    // Two classes and three sessions. 3rB comes before 4tA, so 4tA is class 1 in the selections
    // below.
    ASSERT_EQ(tree().size(), 5);
    page->select(1, 1);
    // The comparison is written in the folder of the later session, which is why the question
    // counts 2 and 3 files there, 5 in total, against 3 in the first.
    button("compareSessions")->click();
    ASSERT_EQ(opened.size(), 1u);

    QString asked;
    bool yes = false;
    page->confirm = [&](const QString&, const QString& text) {
        asked = text;
        return yes;
    };
    page->select(1);
    ASSERT_TRUE(button("deleteClass")->isEnabled());
    button("deleteClass")->click();
    const QString folder1 = QFileInfo(first).absolutePath();
    const QString folder2 = QFileInfo(second).absolutePath();
    // The question is compared in full because it is what the teacher decides on: the pupils and
    // their codes, the sessions, each folder with what is in it, and that there is no way back.
    EXPECT_EQ(asked,
              QStringLiteral(
                  "S'esborrarà la classe 4tA del curs %1: 4 alumnes de la llista i els seus codis "
                  "per a les exportacions sense noms, i les seves 2 sessions amb totes les seves "
                  "dades de la base de dades.\n\n"
                  "De la carpeta %2, 3 fitxers:\n"
                  "· les respostes (respostes.csv)\n"
                  "· la llista de la classe tal com es va servir (respostes.class.txt)\n"
                  "· la llista de la classe amb el seu nom (4tA.txt)\n\n"
                  "De la carpeta %3, 5 fitxers:\n"
                  "· les respostes (respostes.csv)\n"
                  "· la llista de la classe tal com es va servir (respostes.class.txt)\n"
                  "· la comparació amb una altra sessió (comparacio, 3 fitxers)\n\n"
                  "Cada carpeta també s'esborrarà si no hi queda res més. Això no es pot desfer.")
                  .arg(Home::currentYear(), folder1, folder2));
    // After a no, the folders and the rows of the tree are as they were.
    EXPECT_TRUE(QFileInfo::exists(folder1));
    EXPECT_EQ(tree().size(), 5);

    yes = true;
    page->select(1);
    button("deleteClass")->click();
    EXPECT_EQ(status(), QStringLiteral("S'ha esborrat la classe 4tA."));
    // The folders go too, because nothing else was in them; the question says that this depends on
    // it.
    EXPECT_FALSE(QFileInfo::exists(folder1));
    EXPECT_FALSE(QFileInfo::exists(folder2));
    EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("3rB-") + earlierDay(10))));
    EXPECT_EQ(tree(),
              (QStringList{QStringLiteral("3rB · 1 alumne · 1 sessió"),
                           QStringLiteral("  %1 · 0 de 1 han respost · acabada")
                               .arg(shown(QDate::fromString(earlierDay(10), Qt::ISODate)))}));
    // Nothing of it is offered again as found on the disk.
    EXPECT_FALSE(page->findChild<QListWidget*>(QStringLiteral("found"))->isVisible());
}

// Two sessions of a class: the later one without names, with the comparison, into a
// folder of its own, and the key apart only when asked for.
TEST_F(HomePageTest, ExportWithoutNamesWritesCodesTheComparisonAndTheKeyApart) {
    using companys::store::test::writeSession;
    const QStringList names{QStringLiteral("Anna Puig"), QStringLiteral("Biel Soler"),
                            QStringLiteral("Carla Roca")};
    writeSession(root, QStringLiteral("4tA-") + earlierDay(10), names, {{1, 1, 2}, {1, 2, 1}},
                 earlierDay(10) + QStringLiteral("T09:00:00.000Z"));
    writeSession(root, QStringLiteral("4tA-") + earlierDay(11), names, {{1, 1, 3}, {12, 3, 1}},
                 earlierDay(11) + QStringLiteral("T09:00:00.000Z"));
    makePage();
    button("importFound")->click();
    page->select(0);
    EXPECT_FALSE(button("exportWithoutNames")->isEnabled());
    page->select(0, 1);
    ASSERT_TRUE(button("exportWithoutNames")->isEnabled());

    const QString exports = QDir(scratch.path()).filePath(QStringLiteral("exportacions"));
    QDir().mkpath(exports);
    QString keyName;
    // The function below reads this by reference, so the later exports change just the key's path
    // and click again. An empty path asks for no key.
    HomePage::ExportChoice choice{exports, QDir(exports).filePath(QStringLiteral("clau.csv"))};
    page->askExport = [&](const QString& name) {
        keyName = name;
        return std::optional<HomePage::ExportChoice>(choice);
    };
    button("exportWithoutNames")->click();
    // The page proposes the file name for the key, with the day of the session and not that of the
    // export.
    EXPECT_EQ(keyName, QStringLiteral("clau-sense-noms-%1.csv").arg(earlierDay(11)));
    const QString out = QDir(exports).filePath(QStringLiteral("sense-noms-") + earlierDay(11));
    EXPECT_EQ(
        status(),
        QStringLiteral("Exportació sense noms feta a %1: 3 alumnes, cadascun amb el seu codi, "
                       "i la comparació amb la sessió del %2. La clau que diu qui és cada "
                       "codi és a %3: guarda-la a part i no l'enviïs mai amb l'exportació.")
            .arg(out, shown(QDate::fromString(earlierDay(10), Qt::ISODate)), choice.keyPath));
    for (const char* file : {"respostes.csv", "pupils.csv", "informe.xlsx",
                             "comparacio/comparison.csv", "comparacio/comparacio.html"}) {
        QFile f(QDir(out).filePath(QLatin1String(file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QByteArray bytes = f.readAll();
        for (const QString& name : names) {
            // First names and surnames are looked for one by one, since a file could contain a
            // surname alone and still say who somebody is.
            for (const QString& part : name.split(QLatin1Char(' ')))
                EXPECT_FALSE(bytes.contains(part.toUtf8())) << file << " " << part.toStdString();
        }
    }
    QFile key(choice.keyPath);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = key.readAll();
    // The key is the one file that joins codes to names, and it lies beside the export's folder
    // and not in it.
    EXPECT_TRUE(keyBytes.startsWith("code,name\n")) << keyBytes.toStdString();
    EXPECT_TRUE(keyBytes.contains(",Carla Roca\n"));

    // Again, with no key: a folder of its own beside the first, and no key written.
    choice.keyPath.clear();
    // Removes the first export's key, so that the check at the end of this step shows whether the
    // second one wrote a key.
    QFile::remove(QDir(exports).filePath(QStringLiteral("clau.csv")));
    page->select(0, 1);
    button("exportWithoutNames")->click();
    // The first export has already taken the plain name, so the next gets -2; nothing written
    // before is overwritten.
    const QString again =
        QDir(exports).filePath(QStringLiteral("sense-noms-%1-2").arg(earlierDay(11)));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Exportació sense noms feta a %1:").arg(again)))
        << status().toStdString();
    EXPECT_FALSE(status().contains(QStringLiteral("clau")));
    EXPECT_TRUE(QFileInfo::exists(QDir(again).filePath(QStringLiteral("pupils.csv"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(exports).filePath(QStringLiteral("clau.csv"))));

    // The key inside the export is refused, worded, and nothing is written.
    const QString inside =
        QDir(exports).filePath(QStringLiteral("sense-noms-%1-3/clau.csv").arg(earlierDay(11)));
    // With two exports made, the next folder would be the one ending in -3. The key is placed in
    // it before it exists, so the check has to work on the name the folder is going to have.
    choice.keyPath = inside;
    page->select(0, 1);
    button("exportWithoutNames")->click();
    EXPECT_EQ(status(), QStringLiteral("No s'ha exportat res: la clau (%1) no pot anar dins de la "
                                       "carpeta de l'exportació, perquè no hi viatgi mai junta. "
                                       "Tria un altre lloc per a la clau.")
                            .arg(inside));
    // The refusal comes before the folder is made, so no half-finished export stays behind.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(inside).absolutePath()));
}

// Five pupils, Carla (the third) left out on the home page's list.
const QByteArray kFive(
    "Anna Puig\nBiel Soler\nCarla Roca\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n");
// What the pupils' program receives then (Windows-1252), and the list the answers go by.
const std::string kServedWithoutCarla(
    "L#Anna Puig#Biel Soler#D\xED"
    "dac Vila#\xC8lia Mas#");
// The copy beside the answers is UTF-8, whereas the list sent to the pupils is Windows-1252, so
// the same names have different bytes in the two constants. The literals are split after \xAD, as
// the letters that follow would be taken as part of the hex escape.
const QByteArray kCopyWithoutCarla(
    "Anna Puig\nBiel Soler\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n");

// The marker for a file that does not open keeps it apart from an empty one, which a plain readAll
// would not.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Adds a class of five pupils and ways to look at the places where leaving somebody out has to
// show: the list served, the files beside the answers, the roster and the count in the database.
class HomeMarksTest : public HomePageTest {
protected:
    void makeClass() {
        makePage();
        page->askNewClass = [] { return HomePage::NewClass{QStringLiteral("4tA"), kFive}; };
        button("newClass")->click();
        ASSERT_EQ(status(), QStringLiteral("Classe 4tA creada."));
        page->select(0);
    }
    // Asks the home again each time. These tests make a single class, so the first of the year is
    // the one.
    qint64 classId() const { return page->home()->classes(Home::currentYear())[0].info.id; }
    QStringList roster(qint64 session) const {
        QStringList out;
        const auto rows = page->home()->store()->roster(session);
        for (const auto& e : rows.value()) out << QStringLiteral("%1 %2").arg(e.number).arg(e.name);
        return out;
    }
    // What the database keeps of how many were left out, read on a connection of the test's.
    int notTakingPartInDatabase(qint64 session) const {
        // Stays -1 if the database cannot be opened or has no such row, so a failed reading is not
        // taken for a count of 0.
        int n = -1;
        {
            // The block ends before removeDatabase is called: Qt wants no QSqlDatabase or
            // QSqlQuery to use a connection when it is removed. Removing it also frees the name
            // for the next call.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            db.setDatabaseName(QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT not_taking_part FROM sessions WHERE id = %1")
                               .arg(session)) &&
                    q.next())
                    n = q.value(0).toInt();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        return n;
    }
    // Connects as a new seat, asks for the list of names and returns the raw bytes, so the
    // comparison covers the encoding as well as the names.
    std::string servedList(quint16 port) const {
        companys::test::Peer seat(port);
        if (!seat.send(companys::protocol::kNameListRequest)) return "(not sent)";
        return seat.readOnce();
    }
};

// Marked on the dialog from the keyboard: Carla is in no list served, the answers' numbers
// skip her, and the class copy, the count beside the answers and the roster all say so.
TEST_F(HomeMarksTest, APupilMarkedInTheMiddleIsLeftOutOfEverythingTheSessionMakes) {
    makeClass();
    EXPECT_EQ(button("newSession")->text(), QStringLiteral("Nova sessió…"));
    page->askNotTakingPart = [this](const QString& className, const QStringList& names) {
        // The dialog is shown and not run with exec(), so it does not block: the test presses keys
        // and buttons in the middle of newSession, and the page gets the marks back as from a
        // teacher.
        ParticipationDialog dialog(className, names, page);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nova sessió de 4tA"));
        QStringList labels;
        for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
        EXPECT_TRUE(labels.contains(QStringLiteral(
            "Marca qui no hi participa avui (no apareixerà a la llista dels alumnes):")));
        ParticipationList* list = dialog.list();
        EXPECT_EQ(list->item(3)->text(), QStringLiteral("4. Dídac Vila"));
        EXPECT_TRUE(list->marked().isEmpty());
        // Row 2 is Carla, since rows count from zero and the numbers shown from one. She is in the
        // middle on purpose: leaving out the last pupil would not move anybody's number.
        list->setCurrentRow(2);
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(list->item(2)->text(), QStringLiteral("3. Carla Roca — no participa"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("participationVerdict"))->text(),
                  QStringLiteral("5 alumnes, en aquest ordre. 1 no hi participa: no sortirà a la "
                                 "llista dels companys ni podrà respondre."));
        dialog.startButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return std::optional<std::vector<int>>(dialog.markedRows());
    };
    button("newSession")->click();
    ASSERT_NE(window.session(), nullptr) << status().toStdString();
    ASSERT_TRUE(window.session()->isListening());
    const QString answers = window.session()->settings().answersFile;

    EXPECT_EQ(servedList(window.session()->port()), kServedWithoutCarla);
    EXPECT_EQ(bytesOf(companys::server::classCopyPath(answers)), kCopyWithoutCarla);
    // The file beside the answers holds a count and no name, so it tells that somebody was left
    // out but not who.
    EXPECT_EQ(bytesOf(companys::server::notTakingPartPath(answers)), QByteArray("1\n"));
    const auto sessions = page->home()->store()->sessions(classId()).value();
    ASSERT_EQ(sessions.size(), 1u);
    // The numbers close up: Dídac is fourth in the class and third here, Èlia fifth and fourth.
    // Answers carry these numbers, so the roster has to be numbered the same way as the list
    // served.
    const QStringList served{QStringLiteral("1 Anna Puig"), QStringLiteral("2 Biel Soler"),
                             QStringLiteral("3 Dídac Vila"), QStringLiteral("4 Èlia Mas")};
    EXPECT_EQ(roster(sessions[0].id), served);
    EXPECT_EQ(notTakingPartInDatabase(sessions[0].id), 1);
    // The window shows her marked, as when marked on its own set-up.
    PupilTableModel* model = window.session()->model();
    // The table still has a row for each of the five, unlike the list served. From Carla on, rows
    // and numbers therefore part ways.
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->index(2, PupilTableModel::kState).data().toString(),
              QStringLiteral("No participa"));
    EXPECT_EQ(window.notTakingPart(), QStringList{QStringLiteral("Carla Roca")});
    EXPECT_EQ(tree(),
              (QStringList{QStringLiteral("4tA · 5 alumnes · 1 sessió"),
                           QStringLiteral("  %1 · 0 de 4 han respost · en curs").arg(today())}));

    // Dídac answers as number 3; ended and imported, the database still counts Carla out.
    companys::test::Peer seat(window.session()->port());
    // Dídac sends number 3, and his answer must appear in row 3, the fourth. Without Carla's place
    // being allowed for, it would land in row 2, which is hers.
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(3, 1, 1)));
    ASSERT_TRUE(spinUntil([&] {
        return model->index(3, PupilTableModel::kQuestions).data().toString() ==
               QStringLiteral("1/12 · 1 casella");
    }));
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    EXPECT_EQ(status(), QStringLiteral("Sessió importada: 1 respostes."));
    EXPECT_EQ(roster(sessions[0].id), served);
    // Importing writes the session again from its files, and the count must come through that.
    EXPECT_EQ(notTakingPartInDatabase(sessions[0].id), 1);
    EXPECT_EQ(bytesOf(companys::server::notTakingPartPath(answers)), QByteArray("1\n"));
}

// The program closed while serving and opened again: the session continues with the list it
// served, Dídac's answer still his, Carla still out.
TEST_F(HomeMarksTest, ContinuingServesTheListTheSessionStartedWith) {
    makeClass();
    page->askNotTakingPart = [](const QString&, const QStringList&) {
        // Row 2 is Carla. The dialog itself is covered by the test above, so here the mark is
        // given directly.
        return std::optional<std::vector<int>>(std::vector<int>{2});
    };
    button("newSession")->click();
    ASSERT_NE(window.session(), nullptr) << status().toStdString();
    const QString answers = window.session()->settings().answersFile;
    {
        // The block ends the seat's connection once its answer is in the table and before the
        // session is closed.
        companys::test::Peer seat(window.session()->port());
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(3, 1, 1)));
        ASSERT_TRUE(spinUntil([&] {
            return window.session()->model()->index(3, PupilTableModel::kQuestions).data() ==
                   QStringLiteral("1/12 · 1 casella");
        }));
    }
    // Closed and not ended: the session is not marked as finished, so the next start finds it
    // interrupted.
    window.session()->close();
    delete page;  // the program closed: its database connection goes with it
    page = nullptr;

    TeacherWindow again;
    again.confirm = [](const QString&, const QString&) { return true; };
    // A second page on the same database and folder, in a window of its own, knows just what was
    // stored; nothing of the first page's memory can help it.
    auto* next =
        new HomePage(std::make_unique<Home>(
                         QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")), root),
                     &again);
    next->attachTo(&again);
    again.findChild<QSpinBox*>(QStringLiteral("port"))->setValue(0);
    auto* tree = next->findChild<QTreeWidget*>(QStringLiteral("classes"));
    ASSERT_EQ(tree->topLevelItem(0)->child(0)->text(0),
              QStringLiteral("%1 · 0 de 4 han respost · interrompuda").arg(today()));
    next->select(0, 0);
    ASSERT_TRUE(next->continueSession())
        << next->findChild<QLabel*>(QStringLiteral("homeStatus"))->text().toStdString();
    ASSERT_NE(again.session(), nullptr);
    ASSERT_TRUE(again.session()->isListening());
    EXPECT_EQ(again.session()->settings().answersFile, answers);
    EXPECT_EQ(servedList(again.session()->port()), kServedWithoutCarla);
    EXPECT_EQ(bytesOf(companys::server::classCopyPath(answers)), kCopyWithoutCarla);
    EXPECT_EQ(bytesOf(companys::server::notTakingPartPath(answers)), QByteArray("1\n"));
    PupilTableModel* model = again.session()->model();
    // The list now comes from what the session served, so Carla has no row and Dídac is in row 2.
    // Before closing he was in row 3. His answer must have followed his number and not the row.
    EXPECT_EQ(model->index(2, PupilTableModel::kName).data().toString(),
              QStringLiteral("Dídac Vila"));
    EXPECT_EQ(model->index(2, PupilTableModel::kQuestions).data().toString(),
              QStringLiteral("1/12 · 1 casella"));
    // Who was left out is not in the files, but how many is, so the summary can still say that
    // there is one more.
    EXPECT_TRUE(model->summary().startsWith(QStringLiteral("4 alumnes (1 més no hi participa)")))
        << model->summary().toStdString();
    const auto sessions =
        next->home()->store()->sessions(next->home()->classes(Home::currentYear())[0].info.id);
    ASSERT_EQ(sessions.value().size(), 1u);
    EXPECT_EQ(notTakingPartInDatabase(sessions.value()[0].id), 1);
}

// Given up, or everyone marked: no folder, no session row, nothing served.
TEST_F(HomeMarksTest, CancelOrEveryoneMarkedMakesNothing) {
    makeClass();
    struct Case {
        const char* what;
        bool everyone;  // marked on the dialog, else given up
        QString said;
    };
    const QString nobody = QStringLiteral(
        "Has marcat tots els alumnes com a «no participa»: no quedaria ningú per respondre. "
        "Desmarca els que sí que hi participen.");
    // Two ways to end with no session. Giving up says nothing new, so the status is still that of
    // the class being made; marking everyone has to be explained. The cancelled case runs first,
    // while that earlier status is still there.
    for (const Case& c : {Case{"cancel", false, QStringLiteral("Classe 4tA creada.")},
                          Case{"everyone", true, nobody}}) {
        SCOPED_TRACE(c.what);
        page->askNotTakingPart = [&](const QString& className,
                                     const QStringList& names) -> std::optional<std::vector<int>> {
            ParticipationDialog dialog(className, names, page);
            dialog.show();
            for (int row = 0; row < dialog.list()->count(); ++row)
                dialog.list()->setMarked(row, true);
            // The dialog itself will not start a session nobody can answer.
            EXPECT_FALSE(dialog.startButton()->isEnabled());
            EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("participationVerdict"))->text(),
                      nobody);
            // Hands all the rows back although the dialog's button is off, so that the page's own
            // check is put to the test and not just the dialog's.
            if (c.everyone) return dialog.markedRows();
            for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("Cancel·la")) b->click();
            }
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            return std::nullopt;
        };
        page->select(0);
        EXPECT_FALSE(page->newSession());
        EXPECT_EQ(status(), c.said);
        EXPECT_EQ(window.session(), nullptr);
        // The folder and the database are both checked, since a session made halfway could leave a
        // trace in one and not in the other.
        EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(page->home()->store()->sessions(classId()).value().empty());
    }
    // Nor through the home's own call, or with a mark for a pupil not in the list.
    const auto pupils = page->home()->store()->pupils(classId()).value();
    std::vector<qint64> all;
    for (const auto& p : pupils) all.push_back(p.id);
    // Calls the home without page or dialog, once with each pupil marked and once with a mark that
    // belongs to nobody in the class. The second has to fail as a whole: ignoring the unknown mark
    // would start a session that serves somebody meant to be left out.
    for (const auto& marks : {all, std::vector<qint64>{pupils[0].id, 999999}}) {
        QString error;
        EXPECT_FALSE(page->home()->newSession(classId(), QDate::currentDate(), &error, marks));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(page->home()->store()->sessions(classId()).value().empty());
    }
}

TEST_F(HomePageTest, UnusableDatabaseIsSaidAndTheSetUpStillWorks) {
    // Written before the page is made, in the place where the home expects its database, so that
    // opening it meets a file of another kind.
    QFile notDb(QDir(scratch.path()).filePath(QStringLiteral("companys.sqlite")));
    ASSERT_TRUE(notDb.open(QIODevice::WriteOnly));
    notDb.write("not a database\n");
    notDb.close();
    makePage();
    EXPECT_EQ(status(), QStringLiteral("%1 no és una base de dades de Companys; no s'hi ha tocat "
                                       "res. Les sessions funcionen igualment: les respostes es "
                                       "desen al fitxer de la sessió.")
                            .arg(QFileInfo(notDb).absoluteFilePath()));
    // Classes live in the database, so that button is off. The way to the window's own set-up
    // needs no database and has to stay open.
    EXPECT_FALSE(button("newClass")->isEnabled());
    button("otherList")->click();
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("setupPage"))->isVisible());
}

}  // namespace
