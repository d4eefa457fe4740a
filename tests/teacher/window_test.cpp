// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's window with real pupils' seats over loopback: what the teacher reads in
// the table, the summary, the message line and the questions asked before ending.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

#include "common/protocol/protocol.h"
#include "support/peer.h"
#include "support/server_process.h"
#include "teacher/core/pupiltable.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::teacher;
using companys::test::Peer;
using companys::test::ScratchDir;

namespace {

using Col = PupilTableModel::Column;
constexpr auto kWait = std::chrono::seconds(10);

const std::string kClassFile =
    "Anna Puig\nBiel Soler\nCarla Roca\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n";

// Runs the event loop until cond holds; waits on events, gives up after kWait.
bool spinUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > std::chrono::milliseconds(kWait).count()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct Question {
    QString title;
    QString text;
};

class TeacherWindowTest : public testing::Test {
protected:
    void SetUp() override {
        companys::test::writeFile(dir / "class.txt", kClassFile);
        window.confirm = [this](const QString& title, const QString& text) {
            questions.push_back({title, text});
            return reply;
        };
        window.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return opener;
        };
        window.show();
    }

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
    QString cell(int row, Col column) const {
        return model()->index(row, column).data().toString();
    }
    QString label(const char* name) const {
        return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QString summary() const { return label("summary"); }

    Peer seat() {
        Peer p(port());
        EXPECT_GE(p.fd(), 0);
        return p;
    }
    static void answer(Peer& p, int pupil, int box, int choice = 1) {
        ASSERT_TRUE(p.send(companys::protocol::answerMessage(pupil, box, choice)));
    }
    bool waitCell(int row, Col column, const QString& text) {
        const bool ok = spinUntil([&] { return cell(row, column) == text; });
        if (!ok)
            ADD_FAILURE() << "row " << row << " column " << column << ": \""
                          << cell(row, column).toStdString() << "\", wanted \""
                          << text.toStdString() << "\"";
        return ok;
    }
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
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(cell(row, Col::kName), names[row]);
        EXPECT_EQ(cell(row, Col::kState), QStringLiteral("No connectat"));
        EXPECT_EQ(cell(row, Col::kBoxes), QStringLiteral("0/36"));
        EXPECT_EQ(cell(row, Col::kLastAnswer), QString());
        EXPECT_EQ(cell(row, Col::kSeat), QString());
    }
    EXPECT_EQ(
        summary(),
        QStringLiteral("Han començat 0 i n'han acabat 0, de 5 alumnes · 0 ordinadors connectats"));
    EXPECT_EQ(label("hosts"),
              QStringLiteral("Els alumnes escriuen:<br>Host: 127.0.0.1<br>Port: %1").arg(port()));
    EXPECT_EQ(label("answersInfo"),
              QStringLiteral("Respostes a %1").arg(window.session()->settings().answersFile));
}

TEST_F(TeacherWindowTest, RowsFollowPupilsConnectingAnsweringFinishingAndLeaving) {
    startOnFreePort();
    Peer biel = seat();
    waitSummary(
        QStringLiteral("Han començat 0 i n'han acabat 0, de 5 alumnes · 1 ordinador connectat, 1 "
                       "encara sense nom triat"));

    answer(biel, 2, 1);
    waitCell(1, Col::kState, QStringLiteral("Responent"));
    EXPECT_EQ(cell(1, Col::kBoxes), QStringLiteral("1/36"));
    EXPECT_EQ(cell(1, Col::kSeat), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(cell(1, Col::kLastAnswer))
                    .hasMatch())
        << cell(1, Col::kLastAnswer).toStdString();
    waitSummary(
        QStringLiteral("Han començat 1 i n'han acabat 0, de 5 alumnes · 1 ordinador connectat"));

    answer(biel, 2, 1, 3);  // the same box again counts once
    for (int box = 2; box <= 35; ++box) answer(biel, 2, box);
    waitCell(1, Col::kBoxes, QStringLiteral("35/36"));
    EXPECT_EQ(cell(1, Col::kState), QStringLiteral("Responent"));
    answer(biel, 2, 36);
    waitCell(1, Col::kState, QStringLiteral("Acabat"));
    EXPECT_EQ(cell(1, Col::kBoxes), QStringLiteral("36/36"));
    EXPECT_EQ(model()->index(1, Col::kBoxes).data(PupilTableModel::kBoxesRole).toInt(), 36);
    waitSummary(
        QStringLiteral("Han començat 1 i n'han acabat 1, de 5 alumnes · 1 ordinador connectat"));

    Peer carla = seat();
    for (int box = 1; box <= 5; ++box) answer(carla, 3, box);
    waitCell(2, Col::kBoxes, QStringLiteral("5/36"));
    carla.close();
    waitCell(2, Col::kState, QStringLiteral("No connectat"));
    EXPECT_EQ(cell(2, Col::kBoxes), QStringLiteral("5/36"));
    EXPECT_EQ(cell(2, Col::kSeat), QString());
    biel.close();
    waitCell(1, Col::kSeat, QString());
    EXPECT_EQ(cell(1, Col::kState), QStringLiteral("Acabat"));
    waitSummary(
        QStringLiteral("Han començat 2 i n'han acabat 1, de 5 alumnes · 0 ordinadors connectats"));
}

TEST_F(TeacherWindowTest, TwoSeatsAsOnePupilAreFlaggedTogether) {
    startOnFreePort();
    Peer first = seat();
    Peer second = seat();
    answer(first, 3, 1);
    waitCell(2, Col::kSeat, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(model()->index(2, Col::kName).data(PupilTableModel::kDuplicateRole).toBool());
    answer(second, 3, 2);
    // Both seats at once, with their ports: on one computer the address alone tells nothing.
    const QString both = QStringLiteral("⚠ %1  ⚠ %2")
                             .arg(QString::fromStdString(first.localName()),
                                  QString::fromStdString(second.localName()));
    waitCell(2, Col::kSeat, both);
    EXPECT_EQ(cell(2, Col::kState), QStringLiteral("Responent · 2 ordinadors!"));
    for (int column = 0; column < PupilTableModel::kColumnCount; ++column) {
        const QModelIndex index = model()->index(2, column);
        EXPECT_TRUE(index.data(PupilTableModel::kDuplicateRole).toBool()) << column;
        EXPECT_EQ(index.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xFF, 0xD6, 0xD6))
            << column;
    }
    EXPECT_FALSE(model()->index(1, Col::kName).data(PupilTableModel::kDuplicateRole).toBool());

    EXPECT_EQ(window.session()->model()->answeringSeatCount(), 2);
    // The pupils' program cannot change pupil on one connection: the second seat answering
    // as Dídac is forging, refused and shown in red; the table stays as it was.
    answer(second, 4, 3);
    auto* alarm = window.findChild<QLabel*>(QStringLiteral("alarm"));
    ASSERT_TRUE(spinUntil([&] { return alarm->isVisible(); }));
    EXPECT_EQ(alarm->text(),
              QStringLiteral("L'ordinador %1 ha enviat respostes com a Dídac Vila després d'haver "
                             "respost com a Carla Roca. El programa dels alumnes no ho pot fer: "
                             "aquestes respostes no es desen. Mireu qui hi ha en aquell ordinador.")
                  .arg(QString::fromStdString(second.localName())));
    EXPECT_EQ(cell(2, Col::kSeat), both);
    EXPECT_EQ(cell(3, Col::kSeat), QString());
    EXPECT_EQ(cell(3, Col::kBoxes), QStringLiteral("0/36"));
}

TEST_F(TeacherWindowTest, MessageReachesEverySeatAndSaysHowMany) {
    startOnFreePort();
    auto* line = window.findChild<QLineEdit*>(QStringLiteral("message"));
    line->setText(QStringLiteral("Ningú connectat"));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(
        label("sent"),
        QStringLiteral("No hi ha cap ordinador connectat: el missatge no ha arribat a ningú."));

    std::vector<Peer> seats;
    for (int i = 0; i < 3; ++i) seats.push_back(seat());
    answer(seats[0], 1, 1);
    waitSummary(
        QStringLiteral("Han començat 1 i n'han acabat 0, de 5 alumnes · 3 ordinadors connectats, 2 "
                       "encara sense nom triat"));
    line->setText(QStringLiteral("Comenceu la pregunta 3, sisplau"));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(label("sent"), QStringLiteral("Missatge enviat a 3 ordinadors."));
    EXPECT_EQ(line->text(), QString());
    const std::string expected = "MComenceu la pregunta 3, sisplau";
    for (Peer& p : seats) {
        std::string got;
        spinUntil([&] {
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

TEST_F(TeacherWindowTest, RefusedClassFileShowsItsLinesAndStartsNothing) {
    companys::test::writeFile(dir / "bad.txt", "Anna Puig\nBiel#Soler\nCarla Roca\n");
    Options options;
    options.classFile = QString::fromStdString((dir / "bad.txt").string());
    window.applyCommandLine(options);
    EXPECT_EQ(window.session(), nullptr);
    auto* errors = window.findChild<QListWidget*>(QStringLiteral("classErrors"));
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->item(0)->text(),
              QStringLiteral("Línia 2: «Biel#Soler» — un nom no pot contenir «#»"));
    EXPECT_TRUE(errors->isVisible());
    EXPECT_FALSE(window.findChild<QListWidget*>(QStringLiteral("classPreview"))->isVisible());
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    EXPECT_EQ(label("classVerdict"),
              QStringLiteral("Aquesta llista no es pot fer servir. Corregiu aquestes línies al "
                             "fitxer i torneu-lo a obrir:"));
}

TEST_F(TeacherWindowTest, PortInUseIsSaidInWords) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    Options options;
    options.classFile = QString::fromStdString((dir / "class.txt").string());
    options.port = other.serverPort();
    options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
    window.applyCommandLine(options);
    EXPECT_EQ(window.session(), nullptr);
    EXPECT_EQ(
        label("startError"),
        QStringLiteral("El port %1 ja el fa servir un altre programa d'aquest ordinador "
                       "(potser una altra finestra del mestre o companys-server que encara "
                       "és obert). Tanqueu-lo, o trieu un altre port i digueu-lo als alumnes.")
            .arg(other.serverPort()));
    EXPECT_FALSE(std::filesystem::exists(
        dir / "respostes.csv"));  // nothing left of a session that never began
    other.close();
    ASSERT_TRUE(window.startSession());  // the same set-up, once the port is free
    EXPECT_EQ(window.session()->port(), options.port);
}

TEST_F(TeacherWindowTest, ClosingWhilePupilsAnswerAsksFirst) {
    startOnFreePort();
    Peer anna = seat();
    Peer nameless = seat();
    answer(anna, 1, 1);
    waitCell(0, Col::kState, QStringLiteral("Responent"));
    reply = false;
    window.close();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Tancar la finestra"));
    EXPECT_EQ(questions[0].text,
              QStringLiteral("Encara hi ha 2 ordinadors responent. Si tanqueu la finestra, es "
                             "desconnectaran i no podran enviar res més. Voleu tancar igualment?"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.session()->isListening());

    reply = true;
    window.close();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(anna.waitClosed(std::chrono::seconds(10)));
}

TEST_F(TeacherWindowTest, ClosingWithNobodyAnsweringAsksNothing) {
    startOnFreePort();
    Peer done = seat();
    for (int box = 1; box <= 36; ++box) answer(done, 5, box);
    waitCell(4, Col::kState, QStringLiteral("Acabat"));
    window.close();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TeacherWindowTest, EndingSaysWhoHasNotFinishedThenTheReportOpens) {
    startOnFreePort();
    Peer biel = seat();
    Peer anna = seat();
    for (int box = 1; box <= 36; ++box) answer(biel, 2, box, 1);
    waitCell(1, Col::kState, QStringLiteral("Acabat"));
    auto* end = window.findChild<QPushButton*>(QStringLiteral("endButton"));
    auto* report = window.findChild<QPushButton*>(QStringLiteral("reportButton"));
    EXPECT_FALSE(report->isEnabled());

    reply = false;
    end->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(
        questions[0].text,
        QStringLiteral("4 alumnes de 5 encara no han acabat. Si acabeu la sessió, ningú més "
                       "s'hi podrà connectar (qui ja hi és pot acabar d'enviar). Voleu acabar "
                       "la sessió?"));
    EXPECT_TRUE(window.session()->isListening());
    reply = true;
    end->click();
    EXPECT_FALSE(window.session()->isListening());
    EXPECT_FALSE(end->isEnabled());
    EXPECT_EQ(label("hosts"), QStringLiteral("Sessió acabada: ja no s'hi pot connectar ningú més"));
    EXPECT_FALSE(Peer().connectTo(port()));  // nobody new
    answer(anna, 1, 1);                      // a seat already there is still served
    waitCell(0, Col::kBoxes, QStringLiteral("1/36"));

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
    EXPECT_GT(bar->maximum(), 0);  // the report said how far it was
    EXPECT_EQ(bar->value(), bar->maximum());
    // The report reads the list as it was served, kept beside the answers as the server does.
    EXPECT_EQ(window.session()->classFileForReport(),
              QString::fromStdString((dir / "respostes.class.txt").string()));
    EXPECT_TRUE(std::filesystem::exists(dir / "respostes.class.txt"));
}

TEST_F(TeacherWindowTest, WithNothingToOpenTheReportTheWindowSaysWhereItIs) {
    startOnFreePort();
    opener = false;
    auto* end = window.findChild<QPushButton*>(QStringLiteral("endButton"));
    auto* copy = window.findChild<QPushButton*>(QStringLiteral("copyReportPathButton"));
    EXPECT_FALSE(copy->isVisible());
    end->click();
    window.findChild<QPushButton*>(QStringLiteral("reportButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return copy->isVisible(); }))
        << label("reportStatus").toStdString();
    const QString html = window.session()->reportFolder() + QStringLiteral("/informe.html");
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(html)});
    EXPECT_TRUE(label("reportStatus")
                    .endsWith(QStringLiteral("\nAquest ordinador no té cap programa per obrir "
                                             "l'informe. És a: ") +
                              html))
        << label("reportStatus").toStdString();
    EXPECT_EQ(copy->text(), QStringLiteral("Copia el camí de l'informe"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), html);
}

TEST_F(TeacherWindowTest, FatalErrorLeavesARedBannerThatStaysAndStopsListening) {
    startOnFreePort();
    const quint16 listening = port();
    auto* banner = window.findChild<QLabel*>(QStringLiteral("banner"));
    EXPECT_FALSE(banner->isVisible());
    Peer early = seat();
    ASSERT_TRUE(spinUntil([&] { return summary().contains(QStringLiteral("1 ordinador")); }));
    auto full =
        companys::server::makeNotice(companys::server::NoticeKind::WriteFailed,
                                     QString::fromStdString((dir / "respostes.csv").string()));
    full.osError = ENOSPC;
    Q_EMIT window.session()->server()->fatal(full);
    ASSERT_TRUE(spinUntil([&] { return banner->isVisible(); }));
    // The window's own words for a full disk, with what the teacher can do about it.
    EXPECT_TRUE(banner->text().startsWith(
        QStringLiteral("LES RESPOSTES JA NO ES DESEN: no es pot escriure al fitxer de respostes "
                       "(el disc és ple). Feu lloc al disc i comenceu una sessió nova amb la "
                       "mateixa carpeta: les respostes hi continuaran.\n")))
        << banner->text().toStdString();
    // As companys-server: nobody new is taken, the seats there are let go.
    EXPECT_FALSE(window.session()->isListening());
    EXPECT_FALSE(Peer().connectTo(listening));
    EXPECT_TRUE(early.waitClosed(std::chrono::seconds(10)));
    EXPECT_TRUE(banner->isVisible());
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(banner->mapTo(&window, QPoint(3, banner->height() / 2))),
              QColor(0xB0, 0x00, 0x20));
}

}  // namespace
