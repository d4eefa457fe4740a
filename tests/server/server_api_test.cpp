// SPDX-License-Identifier: GPL-3.0-or-later
// The server library as the teacher's window uses it: progress per pupil, seat counts,
// messages and the signals, driven by real seats on loopback in this process's event loop.
#include <gtest/gtest.h>
#include <poll.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <cstdio>

#include "common/protocol/protocol.h"
#include "server/core/classlist.h"
#include "server/core/english.h"
#include "server/core/server.h"
#include "support/fixture.h"

using namespace companys::test;
using namespace companys::server;
using companys::protocol::answerMessage;
using companys::protocol::kNameListRequest;

namespace {

// Runs a server and its client seats in one thread, so the server accepts, reads and answers only
// while a test pumps the Qt event loop. Tests therefore send through a Peer, call serveUntil with
// the state they expect, and then check progress, counts and recorded signals. seat() connects and
// waits until the server has counted the newcomer, which keeps the seats in a known order. Each
// test gets its own folder, answers file, log and port.
class ServerApi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        // QCoreApplication keeps references to argc and argv, so they are static and live as long
        // as it does. The instance check lets another suite in the same program share the
        // application.
        static char name[] = "server_api_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ClassListError error;
        auto list = parseClassList(QByteArray::fromStdString(kFiveClassFile), &error);
        ASSERT_TRUE(list);
        Notice openError;
        ASSERT_TRUE(answers.open(QString::fromStdString((dir / "answers.csv").string()), &openError,
                                 nullptr, nullptr))
            << english(openError).toStdString();
        log = std::fopen((dir / "log.txt").c_str(), "w");
        // The class list is moved in, while the answers file and log are passed as pointers and
        // must outlive the server.
        server = std::make_unique<Server>(std::move(*list), &answers, log);
        Notice listenError;
        // Port 0 lets the system pick a free one, which the seats then read from port().
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, &listenError));
    }

    void TearDown() override {
        // The server holds the log pointer, so it goes before the file is closed.
        server.reset();
        std::fclose(log);
    }

    // Runs the event loop until cond holds.
    static bool serveUntil(const std::function<bool()>& cond) {
        // A condition that never comes true ends in false after 20 seconds instead of hanging the
        // test.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    static std::string readServing(Peer& peer) {
        // Waiting inside a blocking read would stop the server that has to send the reply. Polling
        // with a zero timeout between event loop turns lets both sides advance; an empty string
        // means nothing came.
        pollfd p{peer.fd(), POLLIN, 0};
        if (!serveUntil([&] { return ::poll(&p, 1, 0) > 0; })) return {};
        return peer.readOnce(0ms);
    }

    Peer seat() {
        Peer p(server->port());
        // The connection still waits in the system's queue until the event loop runs, so this
        // count does not include it yet.
        const int before = server->seatCount();
        EXPECT_TRUE(serveUntil([&] { return server->seatCount() > before; }));
        return p;
    }

    // Members are destroyed in reverse order, so the folder outlasts the answers file inside it.
    ScratchDir dir;
    AnswersFile answers;
    std::FILE* log = nullptr;
    std::unique_ptr<Server> server;
};

TEST_F(ServerApi, ProgressFollowsAnswersAndSeats) {
    QSignalSpy changed(server.get(), &Server::pupilChanged);
    QSignalSpy seats(server.get(), &Server::seatsChanged);
    Peer first = seat();
    Peer second = seat();
    Peer quiet = seat();
    EXPECT_EQ(server->seatCount(), 3);
    EXPECT_EQ(server->namelessSeatCount(), 3);
    EXPECT_EQ(seats.count(), 3);

    // Box 1 is answered twice and box 2 once, which makes two boxes, not three.
    ASSERT_TRUE(
        first.send(answerMessage(2, 1, 3) + answerMessage(2, 2, 3) + answerMessage(2, 1, 4)));
    ASSERT_TRUE(serveUntil([&] { return server->progress(2).boxesAnswered == 2; }));
    ASSERT_TRUE(second.send(answerMessage(2, 5, 1)));
    ASSERT_TRUE(serveUntil([&] { return server->progress(2).seats.size() == 2; }));
    const PupilProgress two = server->progress(2);
    EXPECT_EQ(two.boxesAnswered, 3);
    EXPECT_EQ(two.seats, QStringList({QString::fromStdString(first.localName()),
                                      QString::fromStdString(second.localName())}));
    EXPECT_TRUE(two.lastAnswer.isValid());
    EXPECT_EQ(two.lastAnswer.timeSpec(), Qt::LocalTime);
    EXPECT_LE(std::abs(two.lastAnswer.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_FALSE(server->progress(1).lastAnswer.isValid());
    // Three seats minus the two that have answered as pupil 2 leave the quiet one.
    EXPECT_EQ(server->namelessSeatCount(), 1);

    // A seat that answers as a second pupil is forging: refused, said once, and the
    // progress stays as it was.
    QSignalSpy warned(server.get(), &Server::warning);
    ASSERT_TRUE(second.send(answerMessage(3, 1, 1) + answerMessage(3, 2, 1)));
    ASSERT_TRUE(serveUntil([&] { return warned.count() == 1; }));
    const auto forged = warned.at(0).at(0).value<Notice>();
    EXPECT_EQ(forged.kind, NoticeKind::SeatForging);
    EXPECT_EQ(forged.peer, QString::fromStdString(second.localName()));
    EXPECT_EQ(forged.pupil, 3);
    EXPECT_EQ(forged.otherPupil, 2);
    EXPECT_EQ(forged.pupilName, QStringLiteral("Carla \"la Gran\", Roca"));
    // This follows the two forged answers on the same connection, so once it is counted both have
    // been handled, and a warning count of 1 really means the second was silent.
    ASSERT_TRUE(second.send(answerMessage(2, 7, 1)));  // as its own pupil it is still served
    ASSERT_TRUE(serveUntil([&] { return server->progress(2).boxesAnswered == 4; }));
    EXPECT_EQ(warned.count(), 1);
    EXPECT_EQ(server->progress(3).boxesAnswered, 0);
    EXPECT_TRUE(server->progress(3).seats.isEmpty());
    EXPECT_EQ(server->progress(2).seats, two.seats);

    // Drops the signals from the answers above, so the one found below comes from the closed seat.
    changed.clear();
    first.close();
    ASSERT_TRUE(serveUntil([&] { return server->seatCount() == 2; }));
    EXPECT_EQ(server->progress(2).seats, QStringList({QString::fromStdString(second.localName())}));
    EXPECT_EQ(server->progress(2).boxesAnswered, 4);  // what was answered stays
    EXPECT_TRUE(changed.contains(QVariantList{QVariant(2)}));
    // Three arrivals and one departure; answers and the refused forgery add none.
    EXPECT_EQ(seats.count(), 4);
    // The class has five pupils, so 0 and 6 are the nearest numbers outside it.
    EXPECT_EQ(server->progress(0).boxesAnswered, 0);  // out of range: empty
    EXPECT_EQ(server->progress(6).boxesAnswered, 0);
}

TEST_F(ServerApi, BroadcastCountsSeatsAndStopListeningKeepsThemServed) {
    Peer a = seat();
    Peer b = seat();
    // Neither seat has answered yet, so messages reach nameless seats too.
    EXPECT_EQ(server->broadcast(QStringLiteral("Falten 5 minuts")), 2);
    EXPECT_EQ(readServing(a), "MFalten 5 minuts");
    EXPECT_EQ(readServing(b), "MFalten 5 minuts");

    // Read while the server still listens, for the late attempt below.
    const quint16 port = server->port();
    server->stopListening();
    Peer late;
    EXPECT_FALSE(late.connectTo(port));
    // Only new connections are refused; a seat that was already connected still gets its reply.
    ASSERT_TRUE(a.send(kNameListRequest));
    EXPECT_EQ(readServing(a), kFiveClassReply);
    EXPECT_EQ(server->classList().size(), 5);
}

}  // namespace
