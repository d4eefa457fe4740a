// SPDX-License-Identifier: GPL-3.0-or-later
// The real programs started under umask 022, as a lab's desktop session has it: every
// file and folder companys-server, its report, companys-teacher and the window's report
// make is the teacher's only (files 0600, folders 0700). Files an older version left
// readable are said once, by the server in its log and by the window with a button.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/protocol/protocol.h"
#include "modes.h"
#include "server/privacy/retention.h"
#include "support/peer.h"
#include "support/server_process.h"
#include "teacher/core/home.h"
#include "teacher/ui/homepage.h"
#include "teacher/ui/keeping_panel.h"
#include "teacher/ui/teacherwindow.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::test::countOf;
using companys::test::notPrivate;
using companys::test::Peer;
using companys::test::readFile;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::UmaskFor;
using companys::test::waitUntil;
using companys::test::writeFile;

// Under this mask an unprotected file comes out as 0644 and a folder as 0755, so anything a
// program forgets to restrict shows up in the checks.
constexpr mode_t kLabUmask = 022;
const std::string kWarning = "WARNING: other users of this computer can read";

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The heading line ends in a newline too, so three answers need four. Counting newlines also means
// that a last row still being written is not counted.
bool hasRows(const fs::path& answers, std::size_t rows) {
    return countOf(readFile(answers), "\n") >= rows + 1;
}

// Waits while running this thread's Qt events, which a window living in the test process needs in
// order to make progress. The condition is tested before the clock, so one that already holds
// succeeds at once; otherwise it gives up after 20 seconds.
bool spinUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

TEST(ProgramsUnderUmask022, TheServersFilesAndTheReportsAreTheTeachersOnly) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    const fs::path session = dir / "session";
    // The folder starts out private, so the server has no reason to warn about it. The class list
    // and the server's log live outside it and do not enter the count below.
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    // A child process inherits the mask in force when it starts, so this has to come before the
    // server is launched.
    UmaskFor lab(kLabUmask);
    ServerProcess server(logs.path());
    ASSERT_TRUE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (session / "answers.csv").string()}))
        << server.log();
    Peer seat(server.port());
    for (int box = 1; box <= 3; ++box)
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, box, 2)));
    ASSERT_TRUE(waitUntil([&] { return hasRows(session / "answers.csv", 3); }, 20s));
    // While serving: the answers, the list as served and the state file.
    ASSERT_TRUE(fs::exists(session / "answers.state.txt"));
    int seen = 0;
    EXPECT_EQ(notPrivate(session, &seen), "");
    // The count proves that the mode check looked at something: the folder itself plus the three
    // files named above make four.
    EXPECT_EQ(seen, 4);
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0) << server.log();
    // The log is searched after the exit, so a warning at any point of the run would be found.
    EXPECT_EQ(server.log().find(kWarning), std::string::npos) << server.log();

    // A folder made for it, one below the other, and every file written into it.
    const auto report =
        companys::test::runServer({"report", "--answers", (session / "answers.csv").string(),
                                   "--out", (session / "informe" / "3r").string()});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_EQ(notPrivate(session, &seen), "");
    // Without a lower limit, a report that wrote almost nothing would still pass the check on
    // modes.
    EXPECT_GT(seen, 45) << "question CSVs, sociograms and their sources, documents";
    EXPECT_TRUE(fs::exists(session / "informe" / "3r" / "informe.xlsx"));
}

TEST(ProgramsUnderUmask022, TheSchoolDatabaseAndItsFolderAreTheTeachersOnly) {
    ScratchDir dir;
    ScratchDir logs;
    ScratchDir home;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    const fs::path session = dir / "4tA-2026-10-07";
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    UmaskFor lab(kLabUmask);
    ServerProcess server(logs.path());
    ASSERT_TRUE(server.start({"--class", (dir / "class.txt").string(), "--answers",
                              (session / "respostes.csv").string()}))
        << server.log();
    Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    ASSERT_TRUE(waitUntil([&] { return hasRows(session / "respostes.csv", 1); }, 20s));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);

    // A database named with --database, in folders that are not there yet.
    const auto named = companys::test::runServer(
        {"import", "--answers", (session / "respostes.csv").string(), "--database",
         (dir / "escola" / "dades" / "companys.sqlite").string()});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    int seen = 0;
    EXPECT_EQ(notPrivate(dir / "escola", &seen), "");
    // The two new folders and the database make three. It is a minimum, so further files beside
    // the database do no harm, provided they are private as well.
    EXPECT_GE(seen, 3);

    // The default one, in the user's data folder.
    QProcess import;
    // HOME points at a scratch folder, and XDG_DATA_HOME is removed because a value set on the
    // machine running the tests would take precedence over .local/share and send the database
    // elsewhere.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), q(home.path()));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    import.setProcessEnvironment(env);
    import.start(
        QStringLiteral(COMPANYS_SERVER_BIN),
        {QStringLiteral("import"), QStringLiteral("--answers"), q(session / "respostes.csv")});
    ASSERT_TRUE(import.waitForFinished(60000));
    ASSERT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
    // The same file the window uses, whichever program made it.
    EXPECT_TRUE(fs::exists(home / ".local" / "share" / "companys" / "companys.sqlite"));
    EXPECT_EQ(notPrivate(home.path(), &seen), "");
    // At the least .local, share, companys and the database itself, all made by this one import.
    EXPECT_GE(seen, 4);
}

TEST(ProgramsUnderUmask022, TheServerSaysOnceWhatOthersCanReadAndTheReportPutsItsOwnRight) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "class.txt", "Anna\nBiel\n");
    const fs::path session = dir / "old";
    fs::create_directories(session / "informe");
    UmaskFor lab(kLabUmask);
    ::chmod(session.c_str(), 0755);
    writeFile(session / "answers.csv", "");  // as an older version left it: 0644
    writeFile(session / "informe" / "informe.html", "old");
    // This file lies in the report folder but is not one the report writes. The server's warning
    // includes it, while the report must leave its mode alone.
    writeFile(session / "informe" / "notes.txt", "the teacher's");
    ServerProcess server(logs.path());
    ASSERT_TRUE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (session / "answers.csv").string()}))
        << server.log();
    // The whole line is matched, so the order counts too: the session folder, the answers, then
    // the report folder followed by its contents. Each mode carries the leading type letter, d for
    // a folder and a dash for a file.
    const std::string line = "companys-server: " + kWarning +
                             " or change the session's pupils' data in: " + session.string() +
                             " (drwxr-xr-x), " + (session / "answers.csv").string() +
                             " (-rw-r--r--), " + (session / "informe").string() +
                             " (drwxr-xr-x), " + (session / "informe" / "informe.html").string() +
                             " (-rw-r--r--), " + (session / "informe" / "notes.txt").string() +
                             " (-rw-r--r--); \"chmod go= PATH\" on each makes it yours only\n";
    ASSERT_TRUE(server.waitForLog(line)) << server.log();
    // An answer is sent after the warning has appeared, so that the count of one below also covers
    // the time spent recording answers.
    Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    ASSERT_TRUE(waitUntil([&] { return hasRows(session / "answers.csv", 1); }, 20s));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
    EXPECT_EQ(countOf(server.log(), kWarning), 1u) << server.log();
    // Nothing is changed behind the teacher's back by serving.
    EXPECT_EQ(modeOf(session / "answers.csv"), 0644u);

    // The report written again over an old one: its own files made private, not the rest.
    const auto report =
        companys::test::runServer({"report", "--answers", (session / "answers.csv").string(),
                                   "--out", (session / "informe").string()});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // Opening an existing file for writing keeps its old mode, whatever the umask, so the report
    // has to restrict informe.html itself. pupils.csv is the other case, a file that was not there
    // before.
    EXPECT_EQ(modeOf(session / "informe" / "informe.html"), 0600u);
    EXPECT_EQ(modeOf(session / "informe" / "pupils.csv"), 0600u);
    EXPECT_EQ(modeOf(session / "informe" / "notes.txt"), 0644u);
}

TEST(ProgramsUnderUmask022, TheTeachersProgramMakesItsSessionFolderAndFilesTheTeachersOnly) {
    ScratchDir home;
    ScratchDir dir;
    writeFile(dir / "4tA.txt", "Anna\nBiel\nCarla\n");
    UmaskFor lab(kLabUmask);
    QProcess teacher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets a scratch home, and both XDG variables are removed so that its data and cache
    // land below that home, where the checks look.
    env.insert(QStringLiteral("HOME"), q(home.path()));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    teacher.setProcessEnvironment(env);
    // Port 0 lets the system pick a free one. The number actually in use is read from the
    // program's own message.
    teacher.start(QStringLiteral(COMPANYS_TEACHER_BIN),
                  {QStringLiteral("--class"), q(dir / "4tA.txt"), QStringLiteral("--port"),
                   QStringLiteral("0")});
    QString err;
    // The first capture is the port and the second the answers path. The closing newline matters:
    // output arrives in pieces, and without it a path cut short by a read could match.
    const QRegularExpression listening(
        QStringLiteral("escoltant al port (\\d+), respostes a (.*)\n"));
    QRegularExpressionMatch match;
    // Each piece of output is added to err before matching. The loop also ends if the program
    // stops, so a failed start is reported with its error output instead of running into the time
    // limit.
    ASSERT_TRUE(spinUntil([&] {
        teacher.waitForReadyRead(50);
        err += QString::fromUtf8(teacher.readAllStandardError());
        match = listening.match(err);
        return match.hasMatch() || teacher.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(match.hasMatch()) << err.toStdString();
    const fs::path answers = match.captured(2).toStdString();
    // The window's own folder for the session, under the teacher's documents.
    EXPECT_EQ(answers.parent_path().parent_path(), home.path() / "Documents" / "companys");
    Peer seat(static_cast<std::uint16_t>(match.captured(1).toUInt()));
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(2, 1, 1)));
    ASSERT_TRUE(waitUntil([&] { return hasRows(answers, 1); }, 20s));
    const fs::path folder = answers.parent_path();
    // Existence is checked by name because the mode check alone would say nothing about a file
    // that was never written.
    for (const char* name :
         {"respostes.csv", "respostes.class.txt", "respostes.state.txt", "registre.txt"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    // Everything the program made under the home folder, Documents and companys included;
    // not fontconfig's cache of the system's fonts, which a fresh home may get and whose
    // modes fontconfig sets itself (it holds nothing of the session's).
    const auto ours = [&] {
        // Each line begins with a path followed by a space. Matching the cache path plus a space
        // skips the .cache folder's own entry only, and the second prefix skips fontconfig's
        // files; anything else below .cache is still reported.
        std::string lines = notPrivate(home.path()), kept;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            const std::string cache = (home.path() / ".cache").string();
            if (line.rfind(cache + " ", 0) == 0 || line.rfind(cache + "/fontconfig", 0) == 0)
                continue;
            kept += line + "\n";
        }
        return kept;
    };
    EXPECT_EQ(notPrivate(home / "Documents"), "");
    EXPECT_EQ(ours(), "");
    teacher.terminate();
    ASSERT_TRUE(teacher.waitForFinished(20000));
    // Checked again after the exit, since files written or replaced while closing down must be
    // private too.
    EXPECT_EQ(ours(), "");
}

// Runs the teacher's window inside the test process, with its outside effects replaced by hooks.
// Members are built in order and destroyed in reverse: the mask is set before the window exists,
// and the window is gone before its scratch folder is.
class WindowUnderUmask022 : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "class.txt", "Anna Puig\nBiel Soler\nCarla Roca\n");
        // Every question is answered with yes, so no dialog waits for a person. Addresses to open
        // are only recorded, and the report test uses the first one as its sign that the report is
        // ready.
        window.confirm = [](const QString&, const QString&) { return true; };
        window.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        // Qt counts a child widget as visible only when its window is shown, so the isVisible
        // checks in the tests depend on this.
        window.show();
    }
    // Starts a session through the window's command-line path. With port 0 the system chooses the
    // port, and tests ask the session for it.
    void start(const fs::path& answers) {
        companys::teacher::Options options;
        options.classFile = q(dir / "class.txt");
        options.port = 0;
        options.answersFile = q(answers);
        window.applyCommandLine(options);
        ASSERT_NE(window.session(), nullptr);
    }
    // This lookup and the two below go by object name, so the names here have to match the ones
    // set in the window.
    QWidget* notice() const { return window.findChild<QWidget*>(QStringLiteral("privacyNotice")); }
    QString noticeText() const {
        return window.findChild<QLabel*>(QStringLiteral("privacyText"))->text();
    }
    QPushButton* fixButton() const {
        return window.findChild<QPushButton*>(QStringLiteral("privacyFix"));
    }

    UmaskFor lab{kLabUmask};  // the test program's own: the window's library alone
    ScratchDir dir;
    companys::teacher::TeacherWindow window;
    std::vector<QUrl> opened;
};

TEST_F(WindowUnderUmask022, TheSessionAndItsReportAreTheTeachersOnly) {
    // Neither classes nor the session folder exists yet, so the window has to create both, and
    // both are covered by the check on classes below.
    const fs::path session = dir / "classes" / "4tA-2026-10-07";
    start(session / "respostes.csv");
    EXPECT_FALSE(notice()->isVisible());
    Peer seat(window.session()->port());
    for (int box = 1; box <= 36; ++box)
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, box, 2)));
    // The session belongs to the window in this process, so the wait has to keep the event loop
    // turning.
    ASSERT_TRUE(spinUntil([&] { return hasRows(session / "respostes.csv", 36); }));
    EXPECT_EQ(notPrivate(dir / "classes"), "");
    ASSERT_TRUE(window.endSession());
    window.makeReport();
    // An opened address marks the end of the report; only then is the folder complete enough to
    // count.
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    int seen = 0;
    EXPECT_EQ(notPrivate(dir / "classes", &seen), "");
    EXPECT_GT(seen, 45);
    EXPECT_TRUE(fs::exists(session / "informe" / "informe.html"));
    EXPECT_TRUE(fs::exists(session / "registre.txt"));
}

TEST_F(WindowUnderUmask022, FilesOthersCanReadAreSaidOnceAndTheButtonMakesThemTheTeachers) {
    const fs::path session = dir / "4tA-2026-10-07";
    // The fixture's mask is already in force, so these folders come out as 0755 and the files
    // below as 0644, as readable leftovers would be.
    fs::create_directories(session / "informe");
    ::chmod(session.c_str(), 0755);
    writeFile(session / "registre.txt", "an older session's log\n");
    writeFile(session / "informe" / "pupils.csv", "old\n");
    // It shares the session's folder without being one of its files, so it must be neither listed
    // nor changed.
    writeFile(session / "photo.jpg", "not the session's\n");
    start(session / "respostes.csv");
    ASSERT_TRUE(notice()->isVisible());
    EXPECT_TRUE(fixButton()->isVisible());
    const QString text = noticeText();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "Altres usuaris d'aquest ordinador poden obrir els fitxers d'aquesta sessió, que diuen "
        "què pensa cada alumne dels companys:<br>")))
        << text.toStdString();
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("<br>Fes-los privats perquè només tu els puguis obrir.")));
    // The line break after each path is part of the match. Without it, the informe folder would be
    // found merely as the beginning of the path to pupils.csv.
    for (const fs::path& p : {session, session / "registre.txt", session / "informe",
                              session / "informe" / "pupils.csv"}) {
        EXPECT_TRUE(text.contains(q(p) + QStringLiteral("<br>"))) << p;
    }
    EXPECT_FALSE(text.contains(QStringLiteral("photo.jpg")));
    // The session's new files are private already.
    EXPECT_EQ(modeOf(session / "respostes.csv"), 0600u);

    // click() runs the connected handlers before it returns, so the results are checked straight
    // away. The button goes, while the notice stays to say what was done.
    fixButton()->click();
    EXPECT_FALSE(fixButton()->isVisible());
    EXPECT_EQ(noticeText(),
              QStringLiteral("Fet: ara només tu pots obrir els fitxers d'aquesta sessió."));
    EXPECT_EQ(modeOf(session), 0700u);
    EXPECT_EQ(modeOf(session / "registre.txt"), 0600u);
    EXPECT_EQ(modeOf(session / "informe"), 0700u);
    EXPECT_EQ(modeOf(session / "informe" / "pupils.csv"), 0600u);
    // The photo keeps its mode, although the folder around it, now 0700, no longer lets other
    // users reach it.
    EXPECT_EQ(modeOf(session / "photo.jpg"), 0644u);
}

}  // namespace

namespace {

TEST(KeepingOnTheHomePage, SessionsPastTheirDateAreListedAndDeletedAfterTheQuestion) {
    ScratchDir scratch;
    ScratchDir logs;
    const fs::path root = scratch / "Documents" / "companys";
    const fs::path session = root / "4tA-2026-10-07";
    fs::create_directories(session);
    writeFile(scratch / "class.txt", "Anna\nBiel\n");
    // A real server run and an import give the session both files and database rows, the two
    // things that the deletion has to remove.
    ServerProcess server(logs.path());
    ASSERT_TRUE(server.start({"--class", (scratch / "class.txt").string(), "--answers",
                              (session / "respostes.csv").string()}))
        << server.log();
    Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    ASSERT_TRUE(waitUntil([&] { return hasRows(session / "respostes.csv", 1); }, 20s));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
    const fs::path db = scratch / "companys.sqlite";
    ASSERT_EQ(
        companys::test::runServer({"import", "--answers", (session / "respostes.csv").string(),
                                   "--database", db.string()})
            .exitCode,
        0);

    companys::teacher::HomePage page(std::make_unique<companys::teacher::Home>(q(db), q(root)));
    auto* panel = page.findChild<companys::teacher::KeepingPanel*>();
    ASSERT_NE(panel, nullptr);
    // The panel's notion of today is replaced to move the date without waiting. On the last day
    // itself the session is not yet past and nothing shows; one day later it is listed. The page
    // is refreshed after each change of date.
    const QDate until = companys::privacy::defaultKeepUntil(QDate::currentDate());
    panel->today = [until] { return until; };
    page.show();
    page.refresh();
    EXPECT_FALSE(panel->isVisible());
    panel->today = [until] { return until.addDays(1); };
    page.refresh();
    ASSERT_TRUE(panel->isVisible());
    auto* list = panel->findChild<QListWidget*>(QStringLiteral("pastKeeping"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("4tA-2026-10-07 · es guardava fins al %1")
                                         .arg(until.toString(QStringLiteral("dd/MM/yyyy"))));

    QString asked;
    bool answer = false;
    // The hook holds answer by reference, so the same hook refuses the first click and accepts the
    // second once the variable is flipped. It also keeps the question's text for checking.
    panel->confirm = [&](const QString&, const QString& text) {
        asked = text;
        return answer;
    };
    auto* button = panel->findChild<QPushButton*>(QStringLiteral("deletePast"));
    button->click();
    EXPECT_TRUE(asked.startsWith(QStringLiteral("S'esborraran 2 fitxers de la sessió")))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("Això no es pot desfer.")));
    EXPECT_TRUE(
        asked.endsWith(QStringLiteral("També se n'esborraran les dades de la base de dades.")));
    EXPECT_TRUE(fs::exists(session));  // not confirmed: nothing went
    answer = true;
    button->click();
    // The session folder itself must go, not just the files in it.
    EXPECT_FALSE(fs::exists(session));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("deletionResult"))->text(),
              QStringLiteral("4tA-2026-10-07: S'ha esborrat la sessió."));
    // The only session past its date is gone, so the list hides, while the result label still
    // names what was deleted.
    EXPECT_FALSE(list->isVisible());
}

}  // namespace
