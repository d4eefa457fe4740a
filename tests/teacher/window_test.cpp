// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's window with real pupils' seats over loopback: what the teacher reads in
// the table, the summary, the message line and the questions asked before ending.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <cmath>

#include "common/csv/csv.h"
#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "server/core/answersfile.h"
#include "support/peer.h"
#include "support/server_process.h"
#include "teacher/core/pupiltable.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::teacher;
using companys::test::Peer;
using companys::test::ScratchDir;

namespace {

using Col = PupilTableModel::Column;
// The limit for spinUntil. A condition that comes true ends the wait at once, so the full ten
// seconds are spent only when something is missing.
constexpr auto kWait = std::chrono::seconds(10);

// Five pupils in UTF-8. The literal is split after \xAD because a hex escape takes in every hex
// digit that follows, and the d, a and c of «dac» are hex digits. \x88 needs no split, since l is
// not one. Table rows count from 0 and pupils in the protocol from 1, so Anna is row 0 and pupil
// 1.
const std::string kClassFile =
    "Anna Puig\nBiel Soler\nCarla Roca\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n";

// Runs the event loop until cond holds; waits on events, gives up after kWait.
bool spinUntil(const std::function<bool()>& cond) {
    // The window lives in this thread, so its sockets, timers and repaints move only while the
    // loop hands control to Qt; a plain sleep would hold up the very change being waited for. The
    // condition is tried first, so one that already holds returns without handling an event. A
    // timeout returns false and records no failure, which is left to the caller.
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > std::chrono::milliseconds(kWait).count()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// One question the window asked, as it reached the confirm hook.
struct Question {
    QString title;
    QString text;
};

// A shown window with its two ways out, asking the teacher and opening a file, replaced by
// recorders. A test normally calls startOnFreePort, connects seats as pupils' computers, sends
// answers and waits for the text the teacher would read. dir is declared before window, so it is
// destroyed after it and the session's files are still there while the window closes.
class TeacherWindowTest : public testing::Test {
protected:
    void SetUp() override {
        companys::test::writeFile(dir / "class.txt", kClassFile);
        // Stands in for the dialog, which would otherwise wait for a click. The question is
        // recorded before reply is returned, so its text can be checked for a refusal as well as
        // for a consent.
        window.confirm = [this](const QString& title, const QString& text) {
            questions.push_back({title, text});
            return reply;
        };
        // Records the address instead of starting a program; opener false plays a computer that
        // has nothing to open the report with.
        window.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return opener;
        };
        // isVisible is true for a widget only when its window is shown too, so the visibility
        // checks in the tests depend on this.
        window.show();
    }

    // Port 0 lets the system choose a free port, so tests can run side by side; port() gives the
    // one chosen. The address keeps its default, loopback. The ASSERTs leave this helper only, not
    // the test that called it, and on a refused start they print what the window itself said.
    void startOnFreePort() {
        Options options;
        options.classFile = QString::fromStdString((dir / "class.txt").string());
        options.port = 0;
        options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
        window.applyCommandLine(options);
        ASSERT_NE(window.session(), nullptr) << label("startError").toStdString();
        ASSERT_TRUE(window.session()->isListening());
    }

    quint16 port() const { return window.session()->port(); }
    QAbstractItemModel* model() const { return window.session()->model(); }
    // Reads the session's model, whose rows stay in class order, and not the table's view of it,
    // which can be sorted.
    QString cell(int row, Col column) const {
        return model()->index(row, column).data().toString();
    }
    // Widgets are found by object name, so renaming one in the window means renaming it here: the
    // result of findChild is used without a check.
    QString label(const char* name) const {
        return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QString summary() const { return label("summary"); }

    // Opens a connection and says nothing on it. Such a seat counts as a connected computer, but
    // belongs to no pupil until its first answer. The check is an EXPECT because a fatal one
    // cannot be used in a function that returns a value.
    Peer seat() {
        Peer p(port());
        EXPECT_GE(p.fd(), 0);
        return p;
    }
    // pupil is the number in the list served, from 1, and box runs from 1 to 36, three to a
    // question. The default choice 1 is the first pupil of that list.
    static void answer(Peer& p, int pupil, int box, int choice = 1) {
        ASSERT_TRUE(p.send(companys::protocol::answerMessage(pupil, box, choice)));
    }
    // Waits for the exact text and, on a timeout, reports what the cell holds instead. The test
    // goes on after such a failure unless it looks at the result.
    bool waitCell(int row, Col column, const QString& text) {
        const bool ok = spinUntil([&] { return cell(row, column) == text; });
        if (!ok)
            ADD_FAILURE() << "row " << row << " column " << column << ": \""
                          << cell(row, column).toStdString() << "\", wanted \""
                          << text.toStdString() << "\"";
        return ok;
    }
    // The same wait for the summary line. The whole line is compared, so states that should be
    // missing from it are checked as well.
    bool waitSummary(const QString& text) {
        const bool ok = spinUntil([&] { return summary() == text; });
        if (!ok)
            ADD_FAILURE() << "summary \"" << summary().toStdString() << "\", wanted \""
                          << text.toStdString() << "\"";
        return ok;
    }

    ScratchDir dir;
    TeacherWindow window;
    std::vector<Question> questions;
    std::vector<QUrl> opened;
    bool reply = true;   // what the teacher answers to a question
    bool opener = true;  // whether the computer has a program that opens the report
};

TEST_F(TeacherWindowTest, EveryPupilHasARowFromTheStartInClassOrder) {
    startOnFreePort();
    ASSERT_EQ(model()->rowCount(), 5);
    const QStringList names = {QStringLiteral("Anna Puig"), QStringLiteral("Biel Soler"),
                               QStringLiteral("Carla Roca"), QStringLiteral("Dídac Vila"),
                               QStringLiteral("Èlia Mas")};
    // With nobody connected each row is already complete: the name, a state, a zero count, and
    // empty cells for the last answer and the seat.
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(cell(row, Col::kName), names[row]);
        EXPECT_EQ(cell(row, Col::kState), QStringLiteral("No connectat"));
        EXPECT_EQ(cell(row, Col::kQuestions), QStringLiteral("0/12 · 0 caselles"));
        EXPECT_EQ(cell(row, Col::kLastAnswer), QString());
        EXPECT_EQ(cell(row, Col::kSeat), QString());
    }
    EXPECT_EQ(summary(), QStringLiteral("5 alumnes: 5 no connectats · 0 ordinadors connectats"));
    // The address shown is the default loopback one, while the port is the one the system picked,
    // so the label has to come from the listening session and not from the 0 in the options.
    EXPECT_EQ(label("hosts"),
              QStringLiteral("Els alumnes escriuen:<br>Host: 127.0.0.1<br>Port: %1").arg(port()));
    EXPECT_EQ(label("answersInfo"),
              QStringLiteral("Respostes a %1").arg(window.session()->settings().answersFile));
}

// Follows two pupils through their states. Biel goes from answering to finished and then leaves;
// Carla leaves after two questions. The two departures must read differently.
TEST_F(TeacherWindowTest, RowsFollowPupilsConnectingAnsweringFinishingAndLeaving) {
    startOnFreePort();
    Peer biel = seat();
    // The computer is counted, but the five pupils all stay unconnected: a connection alone does
    // not say whose it is.
    waitSummary(QStringLiteral(
        "5 alumnes: 5 no connectats · 1 ordinador connectat, 1 encara sense nom triat"));

    // The first answer ties the seat to pupil 2, which is row 1.
    answer(biel, 2, 1);
    waitCell(1, Col::kState, QStringLiteral("Responent"));
    EXPECT_EQ(cell(1, Col::kQuestions), QStringLiteral("1/12 · 1 casella"));
    EXPECT_EQ(cell(1, Col::kSeat), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(cell(1, Col::kLastAnswer))
                    .hasMatch())
        << cell(1, Col::kLastAnswer).toStdString();
    waitSummary(QStringLiteral("5 alumnes: 1 responent, 4 no connectats · 1 ordinador connectat"));

    answer(biel, 2, 1, 3);  // the same box again counts once
    answer(biel, 2, 2);     // a second box of the same question: still one question
    // One first box in each of questions 2 to 11 adds ten boxes to the two already given in
    // question 1: 11 questions and 12 boxes, one question short of finished.
    for (int question = 2; question <= 11; ++question)
        answer(biel, 2, companys::questions::firstBoxOf(question));
    waitCell(1, Col::kQuestions, QStringLiteral("11/12 · 12 caselles"));
    EXPECT_EQ(cell(1, Col::kState), QStringLiteral("Responent"));
    answer(biel, 2, 36);  // the third box of the last question alone
    waitCell(1, Col::kState, QStringLiteral("Ha respost les 12 preguntes"));
    EXPECT_EQ(cell(1, Col::kQuestions), QStringLiteral("12/12 · 13 caselles"));
    // The count is also offered as a plain number under its own role, apart from the text of the
    // cell.
    EXPECT_EQ(model()->index(1, Col::kQuestions).data(PupilTableModel::kQuestionsRole).toInt(), 12);
    waitSummary(QStringLiteral(
        "5 alumnes: 1 ha respost les 12 preguntes, 4 no connectats · 1 ordinador connectat"));

    // Answered, then the computer closed: not the grey of a pupil who never came.
    Peer carla = seat();
    // Boxes 1 to 3 are question 1 and boxes 4 and 5 belong to question 2, hence two questions and
    // five boxes.
    for (int box = 1; box <= 5; ++box) answer(carla, 3, box);
    waitCell(2, Col::kQuestions, QStringLiteral("2/12 · 5 caselles"));
    // Closed only after all five answers show in the table, so the counts that must outlive the
    // connection are known.
    carla.close();
    waitCell(2, Col::kState, QStringLiteral("Ha marxat"));
    EXPECT_EQ(cell(2, Col::kQuestions), QStringLiteral("2/12 · 5 caselles"));
    EXPECT_EQ(cell(2, Col::kSeat), QString());
    EXPECT_NE(model()->index(2, Col::kState).data(Qt::ForegroundRole).value<QBrush>().color(),
              model()->index(0, Col::kState).data(Qt::ForegroundRole).value<QBrush>().color());
    // Biel had finished, so leaving empties his seat but keeps his state. The wait is on the seat
    // because the state does not change, and a wait on it would return before the departure was
    // noticed.
    biel.close();
    waitCell(1, Col::kSeat, QString());
    EXPECT_EQ(cell(1, Col::kState), QStringLiteral("Ha respost les 12 preguntes"));
    waitSummary(
        QStringLiteral("5 alumnes: 1 ha respost les 12 preguntes, 1 ha marxat sense acabar, 3 no "
                       "connectats · 0 ordinadors connectats"));
}

// registre.txt speaks Catalan: who connected, who answered which box, never what was chosen.
TEST_F(TeacherWindowTest, TheSessionLogSaysWhoConnectedAndAnsweredInCatalan) {
    startOnFreePort();
    Peer biel = seat();
    const QString peer = QString::fromStdString(biel.localName());
    // Box 4 is the first of question 2, and the choice is pupil 5. The number 4 has to turn up in
    // the log and the name behind the 5 must not.
    answer(biel, 2, 4, 5);
    waitCell(1, Col::kState, QStringLiteral("Responent"));
    const auto logFile = dir / "registre.txt";
    // The stamp ("HH:mm:ss ") is the time of day; the rest of each line is exact.
    const auto lines = [&] {
        // mid(9) drops the eight characters of the time and the space after it.
        QStringList out;
        for (const QString& line : QString::fromStdString(companys::test::readFile(logFile))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.mid(9);
        return out;
    };
    const QString answered =
        QStringLiteral(
            "L'ordinador %1 ha respost com a alumne 2 Biel Soler: casella 4 (pregunta 2).")
            .arg(peer);
    // Polled rather than read once, because the table showing the answer does not prove that the
    // line is in the file yet.
    ASSERT_TRUE(spinUntil([&] { return lines().contains(answered); }))
        << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines().contains(
        QStringLiteral("L'ordinador %1 s'ha connectat (1 ordinador connectat).").arg(peer)))
        << lines().join(QLatin1Char('\n')).toStdString();
    // What Biel chose (pupil 5, Èlia Mas) is in the answers file, not in the log.
    const QString all = lines().join(QLatin1Char('\n'));
    // «Mas» occurs in no other name of the class, so finding it could only mean that the choice
    // was logged.
    EXPECT_FALSE(all.contains(QStringLiteral("Mas"))) << all.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "))
                    .match(QString::fromStdString(companys::test::readFile(logFile)))
                    .hasMatch());
    biel.close();
    // The closing line gives the pupil, the number of answers and the computers left, which is 0
    // here as Biel's was the only one.
    const QString left = QStringLiteral(
                             "L'ordinador %1 s'ha desconnectat (alumne 2 Biel Soler, 1 resposta; 0 "
                             "ordinadors connectats).")
                             .arg(peer);
    EXPECT_TRUE(spinUntil([&] { return lines().contains(left); }))
        << lines().join(QLatin1Char('\n')).toStdString();
}

// Boxes may stay empty without keeping a pupil from finishing: one answered box is enough for a
// question to count.
TEST_F(TeacherWindowTest, TwelveQuestionsWithEmptyBoxesAreDone) {
    startOnFreePort();
    Peer p = seat();
    // Two choices in the first six questions, three in the rest: 30 boxes.
    for (int box = 1; box <= companys::questions::kBoxCount; ++box) {
        // Boxes 1 to 18 are questions 1 to 6. Leaving out the third column there skips six boxes,
        // and 36 - 6 = 30.
        if (box <= 18 && companys::questions::columnOfBox(box) == 3) continue;
        answer(p, 4, box);
    }
    waitCell(3, Col::kState, QStringLiteral("Ha respost les 12 preguntes"));
    EXPECT_EQ(cell(3, Col::kQuestions), QStringLiteral("12/12 · 30 caselles"));
    waitSummary(QStringLiteral(
        "5 alumnes: 1 ha respost les 12 preguntes, 4 no connectats · 1 ordinador connectat"));
    // Done pupils' computers are not asked about when the window closes.
    EXPECT_EQ(window.session()->model()->answeringSeatCount(), 0);
}

// Moves the model's clock instead of waiting for two real minutes. refreshIdle is called by hand
// so that the states are worked out again at the moment chosen by the test.
TEST_F(TeacherWindowTest, NoAnswerForTwoMinutesIsIdleWithItsTime) {
    startOnFreePort();
    qint64 ahead = 0;  // ms the window's clock runs ahead of the server's
    window.session()->model()->setClock(
        [&ahead] { return QDateTime::currentDateTime().addMSecs(ahead); });
    Peer p = seat();
    answer(p, 1, 1);
    waitCell(0, Col::kState, QStringLiteral("Responent"));
    // 100 seconds is still under the two minutes.
    ahead = 100 * 1000;
    window.session()->model()->refreshIdle();
    EXPECT_EQ(cell(0, Col::kState), QStringLiteral("Responent"));
    // 185 seconds, past the limit. The cell gives whole minutes, so the 5 seconds over are dropped
    // and it reads 3 min.
    ahead = 3 * 60 * 1000 + 5000;
    window.session()->model()->refreshIdle();  // nothing arrived: the clock alone moved
    EXPECT_EQ(cell(0, Col::kState), QStringLiteral("Inactiu des de fa 3 min"));
    EXPECT_EQ(summary(),
              QStringLiteral("5 alumnes: 1 inactiu, 4 no connectats · 1 ordinador connectat"));
    answer(p, 1, 4);  // answering again: busy again (the server's own clock stamps it)
    // No event is handled between sending and this line, so the clock is back before the answer is
    // read. Were it still 185 seconds ahead, the fresh answer would look 185 seconds old and the
    // row would stay idle.
    ahead = 0;
    waitCell(0, Col::kState, QStringLiteral("Responent"));
}

// Brings a class of five into four different states at once, finished, idle, gone and not
// connected, so that the summary and the closing question have to keep them apart: 1 + 1 + 1 + 2 =
// 5.
TEST_F(TeacherWindowTest, EndingCountsEachStateOnItsOwn) {
    startOnFreePort();
    qint64 ahead = 0;
    window.session()->model()->setClock(
        [&ahead] { return QDateTime::currentDateTime().addMSecs(ahead); });
    Peer biel = seat();
    for (int question = 1; question <= 12; ++question)
        answer(biel, 2, companys::questions::firstBoxOf(question));
    Peer carla = seat();
    answer(carla, 3, 1);
    Peer didac = seat();
    answer(didac, 4, 1);
    // The answer has to be in the table before the connection closes, otherwise Dídac might count
    // as a pupil who had not answered.
    waitCell(3, Col::kQuestions, QStringLiteral("1/12 · 1 casella"));
    didac.close();
    waitCell(3, Col::kState, QStringLiteral("Ha marxat"));
    waitCell(1, Col::kState, QStringLiteral("Ha respost les 12 preguntes"));
    // Five minutes without an answer hold for Biel and Dídac too, but only Carla turns idle:
    // finishing or leaving outweighs the time.
    ahead = 5 * 60 * 1000;
    window.session()->model()->refreshIdle();
    EXPECT_EQ(cell(2, Col::kState), QStringLiteral("Inactiu des de fa 5 min"));
    EXPECT_EQ(summary(),
              QStringLiteral("5 alumnes: 1 inactiu, 1 ha respost les 12 preguntes, 1 ha marxat "
                             "sense acabar, 2 no connectats · 2 ordinadors connectats"));
    // The teacher says no, so clicking the button does nothing but ask and the text can be read.
    reply = false;
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text,
              QStringLiteral("De 5 alumnes, 1 ha respost les 12 preguntes, 1 està inactiu, 1 ha "
                             "marxat sense acabar i 2 no s'han connectat. Si acabes la sessió, "
                             "ningú més s'hi podrà connectar (qui ja hi és pot acabar d'enviar). "
                             "Vols acabar la sessió?"));
}

// Started from the command line, as companys-server is: --not-taking-part leaves the pupil
// out of the list served at once.
TEST_F(TeacherWindowTest, NotTakingPartOnTheCommandLineLeavesThePupilOut) {
    // Set up by hand instead of with startOnFreePort, which has no place for a list of pupils left
    // out.
    Options options;
    options.port = 0;
    options.classFile = QString::fromStdString((dir / "class.txt").string());
    options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
    options.notTakingPart = {QStringLiteral("Carla Roca")};
    window.applyCommandLine(options);
    ASSERT_NE(window.session(), nullptr) << label("startError").toStdString();
    Peer anna = seat();
    ASSERT_TRUE(anna.send(companys::protocol::kNameListRequest));
    // The list on the wire is L and then the names, with # between them and at the end, one byte
    // to a letter: \xED is í and \xC8 is È, where the class file has two bytes for each. Carla is
    // missing. The literal is split before «dac» because its letters are hex digits.
    EXPECT_EQ(anna.readOnce(),
              "L#Anna Puig#Biel Soler#D\xED"
              "dac Vila#\xC8lia Mas#");
    EXPECT_EQ(companys::test::readFile(dir / "respostes.noparticipen"), "1\n");
    // Her row has no questions to count: no bar is drawn, not even an empty one.
    auto* table = window.findChild<QTableView*>(QStringLiteral("pupilTable"));
    // Grabbing a cell before the table has been laid out would give an empty picture, so this
    // waits until the row has some height.
    ASSERT_TRUE(spinUntil(
        [&] { return table->visualRect(table->model()->index(2, Col::kQuestions)).height() > 8; }));
    const auto bar = [&](int row) {
        const QImage shot =
            table->viewport()
                ->grab(table->visualRect(table->model()->index(row, Col::kQuestions)))
                .toImage();
        return shot.pixelColor(5, shot.height() / 2);  // inside the bar, left of its digits
    };
    // This grey is the ground of a bar with nothing in it. Biel has answered nothing and still
    // gets one, which shows that the pixel is well chosen and that its absence in Carla's row
    // means no bar.
    EXPECT_EQ(bar(1), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_NE(bar(2), QColor(0xE6, 0xE6, 0xE6));
}

// Marked on the set-up's list, from the keyboard, before starting: left out of what the
// pupils' program receives and of the numbers it answers by, kept in the table as not taking
// part and outside the states the summary and the end question add up; then fixed.
TEST_F(TeacherWindowTest, PupilsMarkedNotTakingPartAreLeftOutOfTheListServed) {
    // No class file in the options, so the window takes the port and the answers file but starts
    // nothing, and the list can be loaded and marked first.
    Options options;
    options.port = 0;
    options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
    window.applyCommandLine(options);
    ASSERT_TRUE(window.loadClassFile(QString::fromStdString((dir / "class.txt").string())));
    auto* preview = window.findChild<QListWidget*>(QStringLiteral("classPreview"));
    // The space key reaches the current row's check box only through the list, so the focus and
    // the row are set first.
    preview->setFocus();
    preview->setCurrentRow(2);
    QTest::keyClick(preview, Qt::Key_Space);
    EXPECT_EQ(preview->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(preview->item(2)->text(), QStringLiteral("3. Carla Roca — no participa"));
    EXPECT_EQ(window.notTakingPart(), QStringList{QStringLiteral("Carla Roca")});
    EXPECT_EQ(label("classVerdict"),
              QStringLiteral("5 alumnes, en aquest ordre. 1 no hi participa: no sortirà a la "
                             "llista dels companys ni podrà respondre."));
    window.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    ASSERT_NE(window.session(), nullptr) << label("startError").toStdString();

    // With Carla left out the pupils are numbered Anna 1, Biel 2, Dídac 3, Èlia 4, while the table
    // keeps five rows. From here on Dídac is pupil 3 in row 3, and no longer pupil 4.
    Peer didac = seat();
    ASSERT_TRUE(didac.send(companys::protocol::kNameListRequest));
    EXPECT_EQ(didac.readOnce(),
              "L#Anna Puig#Biel Soler#D\xED"
              "dac Vila#\xC8lia Mas#");
    ASSERT_EQ(model()->rowCount(), 5);
    EXPECT_EQ(cell(2, Col::kName), QStringLiteral("Carla Roca"));
    EXPECT_EQ(cell(2, Col::kState), QStringLiteral("No participa"));
    EXPECT_EQ(cell(2, Col::kQuestions), QString());
    // The row header carries the number the pupils' program uses, so Carla's is blank and Dídac's
    // is 3. A plain row count would give 4.
    EXPECT_EQ(model()->headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(model()->headerData(3, Qt::Vertical, Qt::DisplayRole).toInt(), 3);
    // Number 3 must land in Dídac's row. Counting by the full list would credit Carla, who is
    // third in the file.
    answer(didac, 3, 1);
    waitCell(3, Col::kQuestions, QStringLiteral("1/12 · 1 casella"));
    EXPECT_EQ(cell(3, Col::kName), QStringLiteral("Dídac Vila"));
    waitSummary(QStringLiteral(
        "4 alumnes (1 més no hi participa): 1 responent, 3 no connectats · 1 ordinador connectat"));
    const auto rows = companys::server::csv::parse(companys::test::readFile(dir / "respostes.csv"));
    // The header and one answer; the size is checked first because the next lines index row 1.
    ASSERT_TRUE(rows && rows->size() == 2u);
    EXPECT_EQ((*rows)[1][companys::server::kPupil], "3");
    EXPECT_EQ((*rows)[1][companys::server::kPupilName],
              "D\xC3\xAD"
              "dac Vila");

    // Serving: the marks are the list served, and stay as they are.
    EXPECT_FALSE(preview->item(0)->flags() & Qt::ItemIsUserCheckable);
    // Asked for by code rather than by a click, since the check boxes are already locked: the call
    // must change nothing either.
    window.setNotTakingPart(0, true);
    EXPECT_EQ(window.notTakingPart(), QStringList{QStringLiteral("Carla Roca")});
    reply = false;
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].text.startsWith(
        QStringLiteral("De 4 alumnes, 1 encara respon i 3 no s'han connectat.")))
        << questions[0].text.toStdString();
}

TEST_F(TeacherWindowTest, MarkingEveryoneStartsNothingAndAListOpenedAgainIsUnmarked) {
    Options options;
    options.port = 0;
    options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
    window.applyCommandLine(options);
    const QString list = QString::fromStdString((dir / "class.txt").string());
    ASSERT_TRUE(window.loadClassFile(list));
    // All five marked, which would leave an empty list to serve. The start is refused before a
    // session or an answers file exists.
    for (int row = 0; row < 5; ++row) window.setNotTakingPart(row, true);
    EXPECT_FALSE(window.startSession());
    EXPECT_EQ(window.session(), nullptr);
    EXPECT_EQ(label("startError"),
              QStringLiteral("Has marcat tots els alumnes com a «no participa»: no quedaria "
                             "ningú per respondre. Desmarca els que sí que hi participen."));
    EXPECT_FALSE(std::filesystem::exists(dir / "respostes.csv"));
    // Each session is marked afresh.
    ASSERT_TRUE(window.loadClassFile(list));
    // Loading the same file again clears the marks, and the check boxes can be used.
    EXPECT_TRUE(window.notTakingPart().isEmpty());
    auto* preview = window.findChild<QListWidget*>(QStringLiteral("classPreview"));
    EXPECT_TRUE(preview->item(4)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(preview->item(4)->text(), QStringLiteral("5. Èlia Mas"));
}

// Two computers answering as one pupil are allowed to go on, but the row has to stand out. A
// computer that switches to another pupil is a different matter and is refused.
TEST_F(TeacherWindowTest, TwoSeatsAsOnePupilAreFlaggedTogether) {
    startOnFreePort();
    Peer first = seat();
    Peer second = seat();
    answer(first, 3, 1);
    // While one computer answers, the address without its port is enough and the row carries no
    // flag.
    waitCell(2, Col::kSeat, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(model()->index(2, Col::kName).data(PupilTableModel::kDuplicateRole).toBool());
    answer(second, 3, 2);
    // Both seats at once, with their ports: on one computer the address alone tells nothing.
    const QString both = QStringLiteral("⚠ %1  ⚠ %2")
                             .arg(QString::fromStdString(first.localName()),
                                  QString::fromStdString(second.localName()));
    waitCell(2, Col::kSeat, both);
    EXPECT_EQ(cell(2, Col::kState), QStringLiteral("Responent · 2 ordinadors!"));
    // The flag and the red ground go for the whole row, so that it shows whichever column the
    // teacher looks at.
    for (int column = 0; column < PupilTableModel::kColumnCount; ++column) {
        const QModelIndex index = model()->index(2, column);
        EXPECT_TRUE(index.data(PupilTableModel::kDuplicateRole).toBool()) << column;
        EXPECT_EQ(index.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xFF, 0xD6, 0xD6))
            << column;
    }
    EXPECT_FALSE(model()->index(1, Col::kName).data(PupilTableModel::kDuplicateRole).toBool());

    // Seats are counted here and not pupils: one pupil at two computers gives 2.
    EXPECT_EQ(window.session()->model()->answeringSeatCount(), 2);
    // The pupils' program cannot change pupil on one connection: the second seat answering
    // as Dídac is forging, refused and shown in red; the table stays as it was.
    answer(second, 4, 3);
    auto* alarm = window.findChild<QLabel*>(QStringLiteral("alarm"));
    ASSERT_TRUE(spinUntil([&] { return alarm->isVisible(); }));
    EXPECT_EQ(alarm->text(),
              QStringLiteral("L'ordinador %1 ha enviat respostes com a Dídac Vila després d'haver "
                             "respost com a Carla Roca. El programa dels alumnes no ho pot fer: "
                             "aquestes respostes no es desen. Mira qui hi ha en aquell ordinador.")
                  .arg(QString::fromStdString(second.localName())));
    // The refused answer leaves no trace in either row: the second computer still belongs to
    // Carla, and Dídac has no seat and no answers.
    EXPECT_EQ(cell(2, Col::kSeat), both);
    EXPECT_EQ(cell(3, Col::kSeat), QString());
    EXPECT_EQ(cell(3, Col::kQuestions), QStringLiteral("0/12 · 0 caselles"));
}

// Settles a pupil with two computers: the panel names both, the teacher keeps one, the choice is
// written beside the answers, and the report follows it without a row being deleted.
TEST_F(TeacherWindowTest, KeepingOneComputerOfAPupilLeavesTheOtherOutOfTheReport) {
    startOnFreePort();
    Peer first = seat();
    Peer second = seat();
    // The computers answer the same boxes with different choices, 1 and 2, so the report's figures
    // show whose answers were taken. The table counts boxes and not messages: 1 to 4 were answered
    // between them, which makes 4 boxes in 2 questions.
    for (int box = 1; box <= 3; ++box) answer(first, 3, box, 1);
    for (int box = 1; box <= 4; ++box) answer(second, 3, box, 2);
    const QString one = QString::fromStdString(first.localName());
    const QString other = QString::fromStdString(second.localName());
    waitCell(2, Col::kQuestions, QStringLiteral("2/12 · 4 caselles"));
    auto* panel = window.findChild<QWidget*>(QStringLiteral("twoComputers"));
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
    // At the top, above the address and the table, and in the summary line.
    EXPECT_LT(panel->y(), window.findChild<QLabel*>(QStringLiteral("compactHosts"))->y());
    EXPECT_TRUE(
        summary().endsWith(QStringLiteral(" · ⚠ 1 alumne respon des de més d'un ordinador")))
        << summary().toStdString();
    auto* text = panel->findChild<QLabel*>(QStringLiteral("twoComputersText"));
    EXPECT_EQ(text->text(),
              QStringLiteral("⚠ Carla Roca respon des de 2 ordinadors: %1, %2. Un dels dos no és "
                             "qui diu: tria de quin ordinador compten les respostes a l'informe.")
                  .arg(one, other));
    QPushButton* keep = nullptr;
    // The panel has several buttons, so the right one is recognised by the computer named in its
    // text.
    for (auto* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Conserva les de %1").arg(one)) keep = b;
    }
    ASSERT_NE(keep, nullptr);
    keep->click();
    // A widget given to deleteLater stays in the tree until this event is handled. Without it
    // findChild could return the old label, with the text from before the click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old line goes
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("twoComputersText"))->text(),
              QStringLiteral("⚠ Carla Roca respon des de 2 ordinadors: %1, %2. A l'informe només "
                             "compten les respostes de %1.")
                  .arg(one, other));
    // The choice is stored as the number, the name and the computer with its port, since both
    // computers share one address.
    EXPECT_EQ(companys::test::readFile(dir / "respostes.kept.csv"),
              "pupil,pupil_name,kept_computer\n3,Carla Roca," + first.localName() + "\n");

    window.endSession();
    window.makeReport();
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); })) << label("reportStatus").toStdString();
    // Only the kept computer's three answers count; the other's four stay in the file.
    EXPECT_EQ(label("reportStatus"),
              QStringLiteral("Informe fet a %1: 5 alumnes i 3 respostes; 4 alumnes no han respost "
                             "res.\nCarla Roca ha respost des de 2 ordinadors (%2, %3): s'hi "
                             "compten només les respostes de %2 (4 respostes de l'altre "
                             "ordinador no).")
                  .arg(window.session()->reportFolder(), one, other));
    const std::string answers = companys::test::readFile(dir / "respostes.csv");
    // Keeping one computer filters the report, not the data: the header, three rows from the first
    // and four from the second make 8 lines.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 8);  // header and 7 rows
    const std::string q1 = companys::test::readFile(
        std::filesystem::path(window.session()->reportFolder().toStdString()) / "question-01.csv");
    // Carla named Anna (the kept computer's choice), not Biel.
    EXPECT_NE(q1.find("3,Carla Roca,1,0,0,0,0,1"), std::string::npos) << q1;
}

// Because startOnFreePort gives an answers file, as --answers would, the window must not offer
// another folder, and the button's tooltip says why.
TEST_F(TeacherWindowTest, WithAnswersGivenTheFolderCannotBeChanged) {
    startOnFreePort();
    auto* change = window.findChild<QPushButton*>(QStringLiteral("chooseFolder"));
    EXPECT_FALSE(change->isEnabled());
    EXPECT_FALSE(window.findChild<QLineEdit*>(QStringLiteral("answersFolder"))->isEnabled());
    EXPECT_EQ(change->toolTip(), QStringLiteral("Les respostes van a %1, com diu --answers.")
                                     .arg(window.session()->settings().answersFile));
}

// The address matters until pupils have arrived; after that the room goes to the table. The same
// test covers the order in which the table can be sorted.
TEST_F(TeacherWindowTest, OncePupilsConnectTheAddressShrinksAndTheTableGrows) {
    startOnFreePort();
    auto* hosts = window.findChild<QLabel*>(QStringLiteral("hosts"));
    auto* compact = window.findChild<QLabel*>(QStringLiteral("compactHosts"));
    auto* big = window.findChild<QPushButton*>(QStringLiteral("bigAddressButton"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("pupilTable"));
    // Lets the first layout take place, so that the height kept in before is the real one.
    QCoreApplication::processEvents();
    EXPECT_TRUE(hosts->isVisible());
    EXPECT_FALSE(compact->isVisible());
    EXPECT_FALSE(big->isVisible());
    const int before = table->height();
    Peer p = seat();
    answer(p, 2, 1);
    // Biel's answer recorded, not only his computer connected: the sort below needs his state.
    waitCell(1, Col::kState, QStringLiteral("Responent"));
    ASSERT_TRUE(spinUntil([&] { return compact->isVisible(); }));
    EXPECT_FALSE(hosts->isVisible());
    EXPECT_EQ(compact->text(), QStringLiteral("Host: 127.0.0.1 · Port: %1").arg(port()));
    QCoreApplication::processEvents();
    // At least 50 pixels more, so that a rounding difference in the layout does not pass for
    // growth.
    EXPECT_GT(table->height(), before + 50);
    // A latecomer: the big address again, and back.
    big->click();
    EXPECT_TRUE(hosts->isVisible());
    EXPECT_EQ(big->text(), QStringLiteral("&Mostra l'adreça en petit"));
    big->click();
    EXPECT_FALSE(hosts->isVisible());

    // Sorted by state, who needs the teacher first: Biel answering before the rest.
    table->sortByColumn(PupilTableModel::kState, Qt::AscendingOrder);
    EXPECT_EQ(table->model()->index(0, Col::kName).data().toString(), QStringLiteral("Biel Soler"));
    table->sortByColumn(PupilTableModel::kName, Qt::AscendingOrder);  // class order again
    EXPECT_EQ(table->model()->index(0, Col::kName).data().toString(), QStringLiteral("Anna Puig"));
}

// WCAG's contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is turned from sRGB into linear light and weighted, and the
    // weights add up to 1, so white gives 1 and black 0.
    const auto lum = [](const QColor& c) {
        const auto lin = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    // The lighter colour goes on top whatever the order of the arguments, so the result runs from
    // 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(TeacherWindowTest, TheQuestionsBarsDigitsStandOutOnBothParts) {
    startOnFreePort();
    Peer p = seat();
    // Six of twelve fills exactly half of the bar, which puts its edge under the digits in the
    // middle.
    for (int question = 1; question <= 6; ++question)
        answer(p, 1, companys::questions::firstBoxOf(question));
    waitCell(0, Col::kQuestions, QStringLiteral("6/12 · 6 caselles"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("pupilTable"));
    QCoreApplication::processEvents();
    const QRect cellRect = table->visualRect(table->model()->index(0, Col::kQuestions));
    const QImage shot = table->viewport()->grab(cellRect).toImage();
    // Half filled: the text straddles both parts. Each part's darkest and lightest pixels are
    // its ground and its digits.
    const auto extremes = [&](int from, int to) {
        // Each starts at the opposite end, so the first pixel that differs replaces it.
        QColor darkest(Qt::white), lightest(Qt::black);
        for (int x = from; x < to; ++x) {
            // Four pixels at the top and bottom are left out so that the frame of the cell is not
            // taken for the ground or the digits.
            for (int y = 4; y < shot.height() - 4; ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (c.lightnessF() < darkest.lightnessF()) darkest = c;
                if (c.lightnessF() > lightest.lightnessF()) lightest = c;
            }
        }
        return std::pair{darkest, lightest};
    };
    // Two pixels on either side of the middle are skipped, because the edge between the parts can
    // blend both colours.
    const int mid = shot.width() / 2;
    // The pair comes back as darkest and lightest. On the filled part the ground is the dark one
    // and the digits are light; on the empty part it is the other way round, hence the swapped
    // names.
    const auto [filledGround, filledDigits] = extremes(4, mid - 2);
    const auto [emptyDigits, emptyGround] = extremes(mid + 2, shot.width() - 4);
    EXPECT_EQ(filledGround, QColor(0x1F, 0x4E, 0xA8));
    EXPECT_EQ(emptyGround, QColor(0xE6, 0xE6, 0xE6));
    // 4.5 is WCAG's minimum for text of normal size at level AA.
    EXPECT_GE(contrast(filledGround, filledDigits), 4.5) << filledDigits.name().toStdString();
    EXPECT_GE(contrast(emptyGround, emptyDigits), 4.5) << emptyDigits.name().toStdString();
}

TEST_F(TeacherWindowTest, ButtonsHaveShortcutsAndTheFocusShows) {
    startOnFreePort();
    for (const char* name :
         {"sendButton", "endButton", "reportButton", "startButton", "chooseFolder"}) {
        // In a button's text & marks the next letter as its Alt shortcut, so an ampersand before a
        // letter is what is looked for.
        const QString text = window.findChild<QPushButton*>(QString::fromLatin1(name))->text();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("&\\w")).match(text).hasMatch()) << name;
    }
    auto* send = window.findChild<QPushButton*>(QStringLiteral("sendButton"));
    send->setFocus();
    QCoreApplication::processEvents();
    const QImage shot = send->grab().toImage();
    // One pixel in from the left edge at half height, where the frame of the focused button is
    // drawn.
    EXPECT_EQ(shot.pixelColor(1, shot.height() / 2), QColor(0x1F, 0x4E, 0xA8));
}

TEST_F(TeacherWindowTest, WhatBecomesAQuestionMarkIsSaidBeforeSendingAndSentMessagesStay) {
    startOnFreePort();
    Peer p = seat();
    spinUntil([&] { return summary().contains(QStringLiteral("1 ordinador")); });
    auto* line = window.findChild<QLineEdit*>(QStringLiteral("message"));
    auto* note = window.findChild<QLabel*>(QStringLiteral("messageNote"));
    QTest::keyClicks(line, QStringLiteral("Bon dia"));
    EXPECT_FALSE(note->isVisible());
    // The face appears twice and is named once in the note. It takes two UTF-16 units, so a check
    // made unit by unit would quote broken halves. The letters Windows-1252 does have are not
    // mentioned.
    line->setText(QStringLiteral("Bon dia 😀 Łukasz 😀"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("El programa dels alumnes no pot mostrar «😀», «Ł»: hi "
                                           "sortiran com a «?»."));
    // Text that can be shown in full takes the note away again.
    line->setText(QStringLiteral("Pregunta 5"));
    EXPECT_FALSE(note->isVisible());
    QTest::keyClick(line, Qt::Key_Return);
    line->setText(QStringLiteral("Acabem"));
    QTest::keyClick(line, Qt::Key_Return);
    auto* sent = window.findChild<QListWidget*>(QStringLiteral("sentMessages"));
    // Both messages stay listed, the latest at the top, each with the number of computers it went
    // to.
    ASSERT_EQ(sent->count(), 2);
    EXPECT_TRUE(sent->item(0)->text().endsWith(QStringLiteral(" — Acabem (a 1 ordinador)")))
        << sent->item(0)->text().toStdString();
    EXPECT_TRUE(sent->item(1)->text().endsWith(QStringLiteral(" — Pregunta 5 (a 1 ordinador)")));
}

// One message line for everybody: it also reaches computers where no name has been chosen yet, and
// what the window says afterwards has to match what arrived.
TEST_F(TeacherWindowTest, MessageReachesEverySeatAndSaysHowMany) {
    startOnFreePort();
    auto* line = window.findChild<QLineEdit*>(QStringLiteral("message"));
    // With nobody connected the window must not claim to have sent anything.
    line->setText(QStringLiteral("Ningú connectat"));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(
        label("sent"),
        QStringLiteral("No hi ha cap ordinador connectat: el missatge no ha arribat a ningú."));

    std::vector<Peer> seats;
    for (int i = 0; i < 3; ++i) seats.push_back(seat());
    answer(seats[0], 1, 1);
    waitSummary(
        QStringLiteral("5 alumnes: 1 responent, 4 no connectats · 3 ordinadors "
                       "connectats, 2 encara sense nom triat"));
    line->setText(QStringLiteral("Comenceu la pregunta 3, sisplau"));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(label("sent"), QStringLiteral("Missatge enviat a 3 ordinadors."));
    EXPECT_EQ(line->text(), QString());
    // A message on the wire is an M followed by the text.
    const std::string expected = "MComenceu la pregunta 3, sisplau";
    for (Peer& p : seats) {
        std::string got;
        spinUntil([&] {
            // The read must not block: the window sends from this same thread, so waiting inside
            // the read would hold up the bytes it waits for. The pieces are joined because TCP may
            // deliver them split.
            got += p.readOnce(std::chrono::milliseconds(0));
            return got.size() >= expected.size();
        });
        EXPECT_EQ(got, expected);
    }

    // The button does the same as Enter; letters the pupils cannot show are said to become "?".
    line->setText(QStringLiteral("Ja és l'hora → plegueu"));
    window.findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_EQ(label("sent"),
              QStringLiteral("Missatge enviat a 3 ordinadors. Els caràcters que el programa dels "
                             "alumnes no pot mostrar hi surten com a «?»."));
    // One byte to a letter again: é becomes \xE9, while the arrow has no place in that set and
    // becomes a question mark. The other letters arrive unharmed.
    const std::string second = "MJa \xE9s l'hora ? plegueu";
    std::string got;
    spinUntil([&] {
        got += seats[2].readOnce(std::chrono::milliseconds(0));
        return got.size() >= second.size();
    });
    EXPECT_EQ(got, second);
}

TEST_F(TeacherWindowTest, AMessageLongerThanThePupilsSeeIsCutAndTheWindowSaysSo) {
    startOnFreePort();
    Peer p = seat();
    spinUntil([&] { return summary().contains(QStringLiteral("1 ordinador")); });
    auto* line = window.findChild<QLineEdit*>(QStringLiteral("message"));
    // 5000 letters go in and 4000 come out, so with the M in front 4001 bytes are expected.
    line->setText(QString(5000, QLatin1Char('a')));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(label("sent"),
              QStringLiteral("Missatge enviat a 1 ordinador. Només n'han arribat els primers "
                             "4.000 caràcters: és el que el programa dels alumnes mostra d'un "
                             "missatge."));
    const std::string expected = "M" + std::string(4000, 'a');
    std::string got;
    spinUntil([&] {
        got += p.readOnce(std::chrono::milliseconds(0));
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected);
}

// A session that never closed leaves its state file saying it serves: the pupils' programs
// lost their connection and must be opened again.
TEST_F(TeacherWindowTest, ARestartAfterACrashSaysToReopenThePupilsPrograms) {
    // Lays out what such a session leaves: one recorded answer from Anna, and below it a state
    // file that still says it is serving.
    companys::test::writeFile(dir / "respostes.csv",
                              std::string(companys::server::kAnswersHeader) +
                                  "2026-12-18T09:00:00.000Z,127.0.0.1:4000,1,Anna Puig,1,1,2,"
                                  "Biel Soler\n");
    companys::test::writeFile(dir / "respostes.state.txt", "serving since 2026-12-18T09:00:00Z\n");
    startOnFreePort();
    auto* warning = window.findChild<QLabel*>(QStringLiteral("warning"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), QStringLiteral("La sessió anterior es va tancar de cop: digues als "
                                              "alumnes que tornin a obrir el programa."));
    // Anna's answer was read back from the file, so with no computer connected she counts as gone
    // and not as someone who never came.
    EXPECT_EQ(cell(0, Col::kState), QStringLiteral("Ha marxat"));
}

// A file that is readable but is not a list of names, and the exact line the window must show for
// it.
struct WrongListCase {
    const char* name;
    std::string file;
    QString said;
};

// The two spreadsheets differ in their separator, and the message has to name the one found. The
// file of numbers gets advice of its own, because importing it would not help.
const WrongListCase kWrongLists[] = {
    {"SemicolonCsv", "Cognoms;Nom;Grup\nBatlle;\xC3\x80lex;5A\nPuig;Anna;5A\n",
     QStringLiteral("Aquest fitxer és un full de càlcul (CSV, amb les columnes separades per «;»), "
                    "no una llista d'un nom per línia. Obre'l amb «Importa d'un full de càlcul "
                    "(CSV)…», que en tria les columnes.")},
    {"CommaCsvWithHeader", "Nom,Cognoms\nAnna,Puig\nBiel,Soler\n",
     QStringLiteral("Aquest fitxer és un full de càlcul (CSV, amb les columnes separades per «,»), "
                    "no una llista d'un nom per línia. Obre'l amb «Importa d'un full de càlcul "
                    "(CSV)…», que en tria les columnes.")},
    {"NumbersOnly", "1\n2\n3\n4\n5\n",
     QStringLiteral("Aquest fitxer només té números: la llista ha de tenir el nom de cada alumne, "
                    "un per línia.")},
};

// The window fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class WrongListTest : public TeacherWindowTest,
                      public testing::WithParamInterface<WrongListCase> {};

TEST_P(WrongListTest, OpenedAsATextListIsRefusedWithTheWayToImportIt) {
    companys::test::writeFile(dir / "llista.txt", GetParam().file);
    EXPECT_FALSE(window.loadClassFile(QString::fromStdString((dir / "llista.txt").string())));
    auto* errors = window.findChild<QListWidget*>(QStringLiteral("classErrors"));
    // One explanation for the whole file, not an error for each of its lines.
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->item(0)->text(), GetParam().said);
    EXPECT_TRUE(errors->wordWrap());
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
}

// The rows' own names become the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Files, WrongListTest, testing::ValuesIn(kWrongLists),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TeacherWindowTest, ASurnameFirstListAndAWindows1252ListAreTaken) {
    // A comma in each line does not make this a spreadsheet: surname, comma, name is accepted as a
    // list.
    companys::test::writeFile(dir / "cognoms.txt", "Puig, Anna\nSoler, Biel\n");
    EXPECT_TRUE(window.loadClassFile(QString::fromStdString((dir / "cognoms.txt").string())));
    // The bytes \xC0 and \xFA cannot occur in valid UTF-8, so the file cannot pass for that, and
    // the window says under which encoding it was read.
    companys::test::writeFile(dir / "vell.txt", "\xC0lex Batlle\nN\xFAria Sol\n");  // Windows-1252
    EXPECT_TRUE(window.loadClassFile(QString::fromStdString((dir / "vell.txt").string())));
    auto* preview = window.findChild<QListWidget*>(QStringLiteral("classPreview"));
    // The second file replaces the first. Both have two pupils, so it is the names below that
    // prove it.
    ASSERT_EQ(preview->count(), 2);
    EXPECT_EQ(preview->item(0)->text(), QStringLiteral("1. Àlex Batlle"));
    EXPECT_EQ(preview->item(1)->text(), QStringLiteral("2. Núria Sol"));
    EXPECT_TRUE(label("classSource").endsWith(QStringLiteral(" (llegida com a Windows-1252)")));
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
}

TEST_F(TeacherWindowTest, QtsOwnFileDialogSpeaksCatalan) {
    QFileDialog dialog(&window, QStringLiteral("La llista de la classe"));
    // The system's own dialog has no Qt widgets inside to read; Qt's has, and its texts depend on
    // the translation being loaded.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
    for (auto* button : dialog.findChildren<QPushButton*>()) texts << button->text();
    // All the labels and then all the buttons in one string, so a text left in English or an extra
    // one shows at once.
    EXPECT_EQ(texts.join(QStringLiteral(" | ")),
              QStringLiteral("Cerca a: | &Nom de fitxer: | Fitxers de tipus: | &Obre | Cancel·la"));
    dialog.close();
}

TEST_F(TeacherWindowTest, ARestartFromTheKeptListIsTitledByTheClass) {
    // The kept list has the same file name in every session folder, so the title has to come from
    // the folder, without the day at its end.
    const auto folder = dir / "5èA-2026-12-18";
    std::filesystem::create_directories(folder);
    companys::test::writeFile(folder / "respostes.class.txt", kClassFile);
    Options options;
    options.classFile = QString::fromStdString((folder / "respostes.class.txt").string());
    options.port = 0;
    options.answersFile = QString::fromStdString((folder / "respostes.csv").string());
    window.applyCommandLine(options);
    ASSERT_NE(window.session(), nullptr) << label("startError").toStdString();
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Companys: 5èA — escoltant al port %1").arg(port()));
}

TEST_F(TeacherWindowTest, RefusedClassFileShowsItsLinesAndStartsNothing) {
    // # separates the names in the list sent to the pupils, so a name containing it would arrive
    // there as two.
    companys::test::writeFile(dir / "bad.txt", "Anna Puig\nBiel#Soler\nCarla Roca\n");
    Options options;
    options.classFile = QString::fromStdString((dir / "bad.txt").string());
    window.applyCommandLine(options);
    EXPECT_EQ(window.session(), nullptr);
    auto* errors = window.findChild<QListWidget*>(QStringLiteral("classErrors"));
    // Only the faulty line is listed, with its number in the file and the reason; the lines before
    // and after it are fine.
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->item(0)->text(),
              QStringLiteral("Línia 2: «Biel#Soler» — un nom no pot contenir «#»"));
    EXPECT_TRUE(errors->isVisible());
    // The errors take the place of the preview, so that a refused list does not look as if it were
    // ready.
    EXPECT_FALSE(window.findChild<QListWidget*>(QStringLiteral("classPreview"))->isVisible());
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    EXPECT_EQ(label("classVerdict"),
              QStringLiteral("Aquesta llista no es pot fer servir. Corregeix aquestes línies al "
                             "fitxer i torna'l a obrir:"));
}

TEST_F(TeacherWindowTest, PortInUseIsSaidInWords) {
    // A real listener holds the port for the length of the first attempt, so the refusal comes
    // from the system and is not staged.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    Options options;
    options.classFile = QString::fromStdString((dir / "class.txt").string());
    options.port = other.serverPort();
    options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
    window.applyCommandLine(options);
    EXPECT_EQ(window.session(), nullptr);
    EXPECT_EQ(label("startError"),
              QStringLiteral(
                  "El port %1 ja el fa servir un altre programa d'aquest ordinador "
                  "(potser una altra finestra de companys-teacher o companys-server que encara "
                  "és obert). Tanca'l, o tria un altre port i digues-lo als alumnes.")
                  .arg(other.serverPort()));
    EXPECT_FALSE(std::filesystem::exists(
        dir / "respostes.csv"));  // nothing left of a session that never began
    other.close();
    // The failed start must leave the options as they were: nothing is entered again, and the same
    // port is used.
    ASSERT_TRUE(window.startSession());  // the same set-up, once the port is free
    EXPECT_EQ(window.session()->port(), options.port);
}

TEST_F(TeacherWindowTest, ClosingWhilePupilsAnswerAsksFirst) {
    startOnFreePort();
    Peer anna = seat();
    // A computer with no name chosen yet. It counts in the question as well, because its pupil may
    // be about to answer: hence 2 and not 1.
    Peer nameless = seat();
    answer(anna, 1, 1);
    waitCell(0, Col::kState, QStringLiteral("Responent"));
    // A no must leave everything in place, with the window open and the session still taking
    // connections.
    reply = false;
    window.close();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Tancar la finestra"));
    EXPECT_EQ(questions[0].text,
              QStringLiteral("Encara hi ha 2 ordinadors responent. Si tanques la finestra, es "
                             "desconnectaran i no podran enviar res més. Vols tancar igualment?"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.session()->isListening());

    // The second attempt asks again instead of remembering the no, and the yes closes the window
    // and lets Anna's computer go.
    reply = true;
    window.close();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(anna.waitClosed(std::chrono::seconds(10)));
}

TEST_F(TeacherWindowTest, ClosingWithNobodyAnsweringAsksNothing) {
    startOnFreePort();
    Peer done = seat();
    // All 36 boxes, so this computer is still connected but has nothing left to send, and closing
    // does not lose anything.
    for (int box = 1; box <= 36; ++box) answer(done, 5, box);
    waitCell(4, Col::kState, QStringLiteral("Ha respost les 12 preguntes"));
    window.close();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(window.isVisible());
}

// Runs the end of a session in order: the question, no and then yes, a late answer from a computer
// that was already there, and the report with its opening.
TEST_F(TeacherWindowTest, EndingSaysWhoHasNotFinishedThenTheReportOpens) {
    startOnFreePort();
    Peer biel = seat();
    Peer anna = seat();
    for (int box = 1; box <= 36; ++box) answer(biel, 2, box, 1);
    waitCell(1, Col::kState, QStringLiteral("Ha respost les 12 preguntes"));
    auto* end = window.findChild<QPushButton*>(QStringLiteral("endButton"));
    auto* report = window.findChild<QPushButton*>(QStringLiteral("reportButton"));
    // The report can be asked for only once the session has ended.
    EXPECT_FALSE(report->isEnabled());

    reply = false;
    end->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(
        questions[0].text,
        QStringLiteral("De 5 alumnes, 1 ha respost les 12 preguntes i 4 no s'han connectat. Si "
                       "acabes la sessió, ningú més s'hi podrà connectar (qui ja hi és pot acabar "
                       "d'enviar). Vols acabar la sessió?"));
    EXPECT_TRUE(window.session()->isListening());
    reply = true;
    end->click();
    EXPECT_FALSE(window.session()->isListening());
    EXPECT_FALSE(end->isEnabled());
    EXPECT_EQ(label("hosts"), QStringLiteral("Sessió acabada: ja no s'hi pot connectar ningú més"));
    // Ending closes the door to new connections alone. Anna connected before it and had not
    // answered yet, so her answer tells the two apart.
    EXPECT_FALSE(Peer().connectTo(port()));  // nobody new
    answer(anna, 1, 1);                      // a seat already there is still served
    waitCell(0, Col::kQuestions, QStringLiteral("1/12 · 1 casella"));

    report->click();
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); })) << label("reportStatus").toStdString();
    const QString folder = window.session()->reportFolder();
    EXPECT_EQ(opened[0],
              QUrl::fromLocalFile(QFileInfo::exists(folder + QStringLiteral("/informe.html"))
                                      ? folder + QStringLiteral("/informe.html")
                                      : folder));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/question-01.csv")));
    EXPECT_TRUE(label("reportStatus").startsWith(QStringLiteral("Informe fet a ") + folder))
        << label("reportStatus").toStdString();
    // In the window's words: Biel's 36 answers and Anna's one, three who answered nothing.
    EXPECT_EQ(label("reportStatus"),
              QStringLiteral("Informe fet a %1: 5 alumnes i 37 respostes; 3 alumnes no han "
                             "respost res.")
                  .arg(folder));
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("reportProgress"));
    // A maximum of 0 is how a QProgressBar shows that the length is unknown, so more than 0 means
    // that real steps were counted.
    EXPECT_GT(bar->maximum(), 0);  // the report said how far it was
    EXPECT_EQ(bar->value(), bar->maximum());
    // The report reads the list as it was served, kept beside the answers as the server does.
    EXPECT_EQ(window.session()->classFileForReport(),
              QString::fromStdString((dir / "respostes.class.txt").string()));
    EXPECT_TRUE(std::filesystem::exists(dir / "respostes.class.txt"));
}

// A report refused for its inputs is said in the window's words, with what to do there: the
// report's own lines name command-line options.
TEST_F(TeacherWindowTest, AReportRefusedForItsInputsIsSaidInCatalan) {
    startOnFreePort();
    window.findChild<QPushButton*>(QStringLiteral("endButton"))->click();
    const QString copy = companys::server::classCopyPath(window.session()->settings().answersFile);
    // Takes away an input the report needs after the session has ended, so the failure comes while
    // the report is being made and not at the start.
    ASSERT_TRUE(QFile::remove(copy));
    window.findChild<QPushButton*>(QStringLiteral("reportButton"))->click();
    ASSERT_TRUE(spinUntil([&] {
        return label("reportStatus").contains(QStringLiteral("no s'ha"));
    })) << label("reportStatus").toStdString();
    EXPECT_EQ(label("reportStatus"),
              QStringLiteral("L'informe no s'ha pogut fer. No hi ha la còpia de la llista de la "
                             "classe al costat de les respostes (%1): torna-la a la carpeta de la "
                             "sessió, o obre la sessió des de «Les meves classes» perquè la llista "
                             "hi torni.")
                  .arg(copy));
    // A double dash would mean that a line with a command-line option had slipped through to the
    // teacher.
    EXPECT_FALSE(label("reportStatus").contains(QStringLiteral("--")))
        << label("reportStatus").toStdString();
}

TEST_F(TeacherWindowTest, WithNothingToOpenTheReportTheWindowSaysWhereItIs) {
    startOnFreePort();
    // The report itself succeeds; what fails is the opening of it, so the window has to give the
    // path in its text and offer to copy it.
    opener = false;
    auto* end = window.findChild<QPushButton*>(QStringLiteral("endButton"));
    auto* copy = window.findChild<QPushButton*>(QStringLiteral("copyReportPathButton"));
    EXPECT_FALSE(copy->isVisible());
    end->click();
    window.findChild<QPushButton*>(QStringLiteral("reportButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return copy->isVisible(); }))
        << label("reportStatus").toStdString();
    const QString html = window.session()->reportFolder() + QStringLiteral("/informe.html");
    // One attempt and no retry with the folder.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(html)});
    EXPECT_TRUE(label("reportStatus")
                    .endsWith(QStringLiteral("\nAquest ordinador no té cap programa per obrir "
                                             "l'informe. És a: ") +
                              html))
        << label("reportStatus").toStdString();
    EXPECT_EQ(copy->text(), QStringLiteral("Copia el camí de l'informe"));
    // The copied text is the bare path, without the sentence around it and without the file: of a
    // URL.
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), html);
}

TEST_F(TeacherWindowTest, FatalErrorLeavesARedBannerThatStaysAndStopsListening) {
    startOnFreePort();
    // Kept now because the port is needed for a new connection after the session has stopped
    // listening.
    const quint16 listening = port();
    auto* banner = window.findChild<QLabel*>(QStringLiteral("banner"));
    EXPECT_FALSE(banner->isVisible());
    // Connected before the failure, and seen by the window, so that it can be shown to be
    // disconnected by it.
    Peer early = seat();
    ASSERT_TRUE(spinUntil([&] { return summary().contains(QStringLiteral("1 ordinador")); }));
    auto full =
        companys::server::makeNotice(companys::server::NoticeKind::WriteFailed,
                                     QString::fromStdString((dir / "respostes.csv").string()));
    // Says that the cause is a full disk, which is what the banner turns into words and into
    // advice.
    full.osError = ENOSPC;
    // Raises the server's own signal instead of filling a disk, so everything from the signal
    // onwards is the real path.
    Q_EMIT window.session()->server()->fatal(full);
    ASSERT_TRUE(spinUntil([&] { return banner->isVisible(); }));
    // The window's own words for a full disk, with what the teacher can do about it.
    EXPECT_TRUE(banner->text().startsWith(
        QStringLiteral("LES RESPOSTES JA NO ES DESEN: no es pot escriure al fitxer de respostes "
                       "(el disc és ple). Fes lloc al disc i comença una sessió nova amb la "
                       "mateixa carpeta: les respostes hi continuaran.\n")))
        << banner->text().toStdString();
    // As companys-server: nobody new is taken, the seats there are let go.
    EXPECT_FALSE(window.session()->isListening());
    EXPECT_FALSE(Peer().connectTo(listening));
    EXPECT_TRUE(early.waitClosed(std::chrono::seconds(10)));
    EXPECT_TRUE(banner->isVisible());
    const QImage shot = window.grab().toImage();
    // The banner's point is mapped to the window's coordinates because the picture is of the whole
    // window. Three pixels in from the left lies beside the text, on the red ground.
    EXPECT_EQ(shot.pixelColor(banner->mapTo(&window, QPoint(3, banner->height() / 2))),
              QColor(0xB0, 0x00, 0x20));
}

}  // namespace
