// SPDX-License-Identifier: GPL-3.0-or-later
// The server as seats on loopback see it: exact bytes on the wire, exact rows in the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "common/protocol/protocol.h"
#include "support/case_name.h"
#include "support/fixture.h"

using namespace companys::test;
using companys::protocol::answerMessage;
using companys::protocol::kNameListRequest;

namespace {

class ServerLoopback : public RunningServer {};

// Covers the whole path of an answer: fragments on several connections, reassembly per seat, then
// one CSV row with names and question number filled in.
TEST_F(ServerLoopback, SeveralSeatsGetTheListAndEveryAnswerIsWrittenOnceInOrder) {
    constexpr int kSeats = 4;
    std::vector<Peer> seats;
    for (int s = 0; s < kSeats; ++s) {
        seats.push_back(connected());
        ASSERT_TRUE(seats.back().send(kNameListRequest));
        EXPECT_EQ(seats.back().readOnce(), kFiveClassReply);
    }
    // Seat s answers as pupil s+1, boxes 1..36, choice box % 6; writes interleave across
    // seats and are cut at odd places or joined, as TCP may deliver them.
    std::vector<std::string> pending(kSeats);
    for (int box = 1; box <= 36; ++box) {
        for (int s = 0; s < kSeats; ++s) {
            pending[s] += answerMessage(s + 1, box, box % 6);
            // Box 1 is sent one byte short; box 2 then sends that byte plus its own message less
            // two; box 3 sends all that is left. Box 7 also goes whole, as 7 % 7 is 0. At most 6
            // bytes are held back, fewer than one message has, so the subtraction cannot wrap.
            const std::size_t cut = box % 3 == 0
                                        ? pending[s].size()
                                        : pending[s].size() - static_cast<std::size_t>(box % 7);
            ASSERT_TRUE(seats[s].send(std::string_view(pending[s]).substr(0, cut)));
            pending[s].erase(0, cut);
        }
    }
    for (int s = 0; s < kSeats; ++s) ASSERT_TRUE(seats[s].send(pending[s]));
    ASSERT_TRUE(waitForRows(kSeats * 36));

    // Indexed by pupil number, with the empty name at 0 standing for no choice. The literal for
    // pupil 4 is split because "dac" are hex digits and would otherwise be read as part of the
    // \xAD escape.
    const char* names[] = {"",
                           "Anna Puig",
                           "Biel Soler",
                           "Carla \"la Gran\", Roca",
                           "D\xC3\xAD"
                           "dac",
                           "\xC3\x88lia"};
    std::map<std::string, std::vector<int>> boxesBySeat;
    for (const auto& row : rows()) {
        ASSERT_EQ(row.size(), 8u);
        const int box = std::stoi(row[4]);
        const int pupil = std::stoi(row[2]);
        boxesBySeat[row[1]].push_back(box);
        EXPECT_EQ(row[3], names[pupil]);
        // Three boxes make a question: boxes 1 to 3 give 1, 4 to 6 give 2, and 36 gives 12.
        EXPECT_EQ(row[5], std::to_string((box - 1) / 3 + 1));
        EXPECT_EQ(row[6], std::to_string(box % 6));
        EXPECT_EQ(row[7], names[box % 6]);
        // The time itself varies from run to run, so only its length and the closing Z are
        // checked.
        EXPECT_EQ(row[0].size(), std::string("2026-05-06T09:15:02.120Z").size());
        EXPECT_EQ(row[0].back(), 'Z');
    }
    // Comparing with 1 to 36 in order catches a lost, repeated or reordered answer in one check.
    std::vector<int> all(36);
    for (int b = 0; b < 36; ++b) all[b] = b + 1;
    ASSERT_EQ(boxesBySeat.size(), static_cast<std::size_t>(kSeats));
    for (int s = 0; s < kSeats; ++s)
        EXPECT_EQ(boxesBySeat[seats[s].localName()], all) << "seat " << s;

    // The raw bytes of one row: quoting as a spreadsheet expects.
    const std::string file = readFile(answersFile());
    EXPECT_EQ(file.substr(0, file.find('\n') + 1),
              "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\n");
    // Seat 0 chose pupil 3 for box 3. That name holds a comma and quotes, so the field is quoted
    // and its inner quotes are doubled.
    EXPECT_NE(file.find("," + seats[0].localName() +
                        ",1,Anna Puig,3,1,3,\"Carla \"\"la Gran\"\", Roca\"\n"),
              std::string::npos);
}

TEST_F(ServerLoopback, RepliesToOneSeatNeverShareARead) {
    Peer seat = connected();
    // Both requests go out in one send, so the server has two replies ready almost together. Each
    // readOnce() must still return exactly one, since a joined or split reply would not match.
    ASSERT_TRUE(seat.send(std::string(kNameListRequest) + std::string(kNameListRequest)));
    EXPECT_EQ(seat.readOnce(), kFiveClassReply);
    EXPECT_EQ(seat.readOnce(), kFiveClassReply);
    server.type("Hola! \xC3\x89s l'hora d'acabar.\n");            // UTF-8 on the console
    EXPECT_EQ(seat.readOnce(), "MHola! \xC9s l'hora d'acabar.");  // Windows-1252 on the wire
}

TEST_F(ServerLoopback, TeacherMessageReachesEverySeat) {
    std::vector<Peer> seats;
    for (int s = 0; s < 3; ++s) seats.push_back(connected());
    // The message goes to the seats connected when it is typed, so all three must be known to the
    // server first.
    ASSERT_TRUE(server.waitForLog("(3 seats connected)"));
    // Neither the carriage return nor the newline may reach the seats.
    server.type("Falten 5 minuts\r\n");
    for (auto& seat : seats) EXPECT_EQ(seat.readOnce(), "MFalten 5 minuts");
    ASSERT_TRUE(server.waitForLog("message sent to 3 seats"));
}

TEST_F(ServerLoopback, LogShowsProgressButNoChoiceAndFlagsTwoSeatsAsOnePupil) {
    Peer first = connected();
    Peer second = connected();
    // The choices, 5 here and 3 below, are picked so that their names differ from pupil 2's and
    // can be searched for in the log.
    ASSERT_TRUE(first.send(answerMessage(2, 4, 5)));
    ASSERT_TRUE(server.waitForLog("answer from pupil 2 Biel Soler, box 4 (question 2)"));
    ASSERT_TRUE(second.send(answerMessage(2, 5, 3)));
    // The seat that has just answered comes first, then the one already known for this pupil.
    const std::string warning =
        "WARNING: pupil 2 Biel Soler is answered from more than one seat: " + second.localName() +
        " and " + first.localName();
    ASSERT_TRUE(server.waitForLog(warning)) << server.log();

    const std::string log = server.log();
    const std::string answerLine =
        first.localName() + " answer from pupil 2 Biel Soler, box 4 (question 2)\n";
    EXPECT_NE(log.find(answerLine), std::string::npos) << log;
    EXPECT_EQ(log.find("\xC3\x88lia"), std::string::npos);  // pupil 5, chosen, is never named
    // Pupil 3 is the second seat's choice, so this name must not be logged either.
    EXPECT_EQ(log.find("Carla"), std::string::npos);

    // An empty line sends nothing to the seats; it asks for the progress table on standard output.
    server.type("\n");
    ASSERT_TRUE(server.waitForOut("seats connected"));
    const std::string out = server.out();
    // The 2/36 adds up box 4 from one seat and box 5 from the other, since progress is counted per
    // pupil.
    EXPECT_NE(out.find("   2 Biel Soler              2/36  " + first.localName() + ", " +
                       second.localName() + "  <- more than one seat!"),
              std::string::npos)
        << out;
    // A pupil with no answers shows a dash in place of a seat.
    EXPECT_NE(out.find(" 0/36  -\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2 seats connected, 0 of them with no name picked yet"), std::string::npos)
        << out;

    const std::string firstName = first.localName();
    first.close();
    // The count here is the seat's own: one answer, although the pupil has two by now.
    ASSERT_TRUE(server.waitForLog(
        firstName + " disconnected (pupil 2 Biel Soler, 1 answers; 1 seats connected)"))
        << server.log();
}

TEST_F(ServerLoopback, ClosedConsoleKeepsServing) {
    // End of input on the console must not be taken as an order to stop.
    server.closeInput();
    ASSERT_TRUE(server.waitForLog("standard input closed; still serving"));
    Peer seat = connected();
    ASSERT_TRUE(seat.send(kNameListRequest));
    EXPECT_EQ(seat.readOnce(), kFiveClassReply);
}

struct StopCase {
    const char* name;
    int signalNumber;
};

const StopCase kStops[] = {{"Sigterm", SIGTERM}, {"Sigint", SIGINT}};

// The parameter supplies the signal, so both ways of stopping run through the same body.
class ServerStop : public RunningServer, public testing::WithParamInterface<StopCase> {};

TEST_P(ServerStop, ExitsZeroWithEveryAnswerWritten) {
    Peer seat = connected();
    ASSERT_TRUE(seat.send(answerMessage(1, 1, 2) + answerMessage(1, 2, 3)));
    // Both rows are in the file before the signal, so the test does not depend on how answers
    // still in flight are treated.
    ASSERT_TRUE(waitForRows(2));
    server.kill(GetParam().signalNumber);
    EXPECT_EQ(server.waitExit(), 0);
    EXPECT_NE(server.log().find(std::string("stopping (") +
                                (GetParam().signalNumber == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos);
    EXPECT_TRUE(seat.waitClosed(10s));
    EXPECT_EQ(rows().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerStop, testing::ValuesIn(kStops), CaseName());

// A seat that ends while its last answer is only partly written (the pupils' program gave
// up flushing it): what arrived of it is no answer and leaves no row.
struct CutCase {
    // Used by CaseName() to label the generated test.
    const char* name;
    // Sent right behind a whole answer, just before the seat closes.
    const char* cut;
};

// A whole answer ends in two '#', so the last case lacks a single byte.
const CutCase kCuts[] = {
    {"KeywordOnly", "Guarda"},
    {"BeforeTheChoice", "Guarda#1#2#"},
    {"OneEndMarkShort", "Guarda#1#2#3#"},
};

class ServerSeatEnd : public RunningServer, public testing::WithParamInterface<CutCase> {};

TEST_P(ServerSeatEnd, AnswerCutShortAtTheEndIsNotRecorded) {
    Peer seat = connected();
    const std::string name = seat.localName();
    // The whole answer and the fragment travel together, so the server must keep the first and
    // drop the second from the same stream.
    ASSERT_TRUE(seat.send(answerMessage(1, 1, 2) + GetParam().cut));
    seat.close();
    // Once the disconnection is logged the server has seen the end of the stream, so a wrongly
    // accepted fragment would be counted in that same line.
    ASSERT_TRUE(server.waitForLog(name + " disconnected")) << server.log();
    EXPECT_NE(server.log().find(name + " disconnected (pupil 1 Anna Puig, 1 answers;"),
              std::string::npos)
        << server.log();
    const auto written = rows();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][4], "1");
    EXPECT_EQ(written[0][6], "2");
}

INSTANTIATE_TEST_SUITE_P(Table, ServerSeatEnd, testing::ValuesIn(kCuts), CaseName());

// Bad seats are each dropped or ignored; a good seat is served all along.
class ServerAbuse : public RunningServer {
protected:
    // Opens a new seat, fetches the list and records one answer. No other seat may be sending
    // answers meanwhile, as the new row is found by count and by being last. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void expectGoodSeatServed(int box) {
        Peer good = connected();
        ASSERT_TRUE(good.send(kNameListRequest));
        EXPECT_EQ(good.readOnce(), kFiveClassReply);
        const std::size_t before = rows().size();
        ASSERT_TRUE(good.send(answerMessage(3, box, 1)));
        ASSERT_TRUE(waitForRows(before + 1));
        EXPECT_EQ(rows().back()[1], good.localName());
        EXPECT_EQ(rows().back()[4], std::to_string(box));
    }
};

TEST_F(ServerAbuse, MebibyteWithoutSeparatorIsCutOffAtTheLimit) {
    Peer flood = connected();
    Peer silent = connected();  // connects and says nothing, ever
    expectGoodSeatServed(1);
    // The result is ignored on purpose: 1,048,576 bytes are far over the 65,536 limit, so the send
    // may fail or not.
    flood.send(std::string(1 << 20, 'x'));  // fails part way once the server hangs up
    EXPECT_TRUE(flood.waitClosed(20s));
    ASSERT_TRUE(
        server.waitForLog(flood.localName() + " closed: 65536 bytes without a valid message"))
        << server.log();
    expectGoodSeatServed(2);
    EXPECT_TRUE(server.running());
    // The limit is on junk, not on silence: the idle seat must still be connected.
    EXPECT_EQ(server.log().find(silent.localName() + " disconnected"), std::string::npos);
}

TEST_F(ServerAbuse, AnAnswerRightUnderTheJunkLimitIsTaken) {
    Peer seat = connected();
    // 65,530 bytes that are no message, then a whole answer: the answer is not junk.
    ASSERT_TRUE(seat.send(std::string(65530, 'x') + answerMessage(2, 3, 1)));
    ASSERT_TRUE(waitForRows(1)) << server.log();
    EXPECT_EQ(rows().back()[4], "3");
    ASSERT_TRUE(seat.send(kNameListRequest));
    EXPECT_EQ(seat.readOnce(), kFiveClassReply);
    EXPECT_EQ(server.log().find(seat.localName() + " closed"), std::string::npos) << server.log();
}

TEST_F(ServerAbuse, JunkBetweenAnswersIsLoggedAndTheStreamResumes) {
    Peer seat = connected();
    // Two kinds of junk: "hola##" is no message at all, while the second has the right form but a
    // box outside 1 to 36. Each must cost only its own bytes, leaving the answer behind it intact.
    ASSERT_TRUE(
        seat.send("hola##" + answerMessage(1, 1, 1) + "Guarda#1#99#1##" + answerMessage(1, 2, 2)));
    ASSERT_TRUE(waitForRows(2));
    EXPECT_EQ(rows()[0][4], "1");
    EXPECT_EQ(rows()[1][4], "2");
    const std::string log = server.log();
    EXPECT_NE(log.find(seat.localName() + " dropped 6 bytes that are no message: \"hola##\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(seat.localName() +
                       " dropped an answer out of range (box 99; the class has 5 pupils)"),
              std::string::npos)
        << log;
}

TEST_F(ServerAbuse, JunkFromOneSeatIsLoggedTenTimesThenCounted) {
    Peer seat = connected();
    std::string junk;
    for (int i = 0; i < 500; ++i) junk += "Guarda#1#99#1##";  // box 99: out of range
    // The valid answer comes last, so its row shows that all 500 pieces before it have been
    // handled.
    ASSERT_TRUE(seat.send(junk + answerMessage(1, 1, 1)));
    ASSERT_TRUE(waitForRows(1));
    const std::string name = seat.localName();
    // Leaving is what makes the server report the pieces it has counted but not yet logged.
    seat.close();
    ASSERT_TRUE(server.waitForLog(name + " disconnected"));
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, name + " dropped an answer out of range"), 10u) << log;
    // The first of the rest is said at once (a minute since nothing), the others on leaving.
    EXPECT_NE(log.find(name + " sent 1 more pieces that are no answer it may give"),
              std::string::npos)
        << log;
    // 10 logged singly, 1 reported at once and 489 on leaving make up the 500.
    EXPECT_NE(log.find(name + " sent 489 more pieces that are no answer it may give"),
              std::string::npos)
        << log;
}

TEST_F(ServerAbuse, TenThousandConnectionsOpenedAndClosed) {
    Peer good = connected();
    ASSERT_TRUE(good.send(kNameListRequest));
    EXPECT_EQ(good.readOnce(), kFiveClassReply);
    for (int i = 0; i < 10000; ++i) {
        Peer churn(server.port());
        ASSERT_GE(churn.fd(), 0) << "connection " << i;
        // This gives 100 orderly closes and 9,900 resets.
        if (i % 100 == 0) {
            churn
                .close();  // an orderly close now and then, resets otherwise (no TIME_WAIT pile-up)
        } else {
            churn.reset();
        }
        // True at 0, 2500, 5000 and 7500, so the good seat answers boxes 1 to 4 while the others
        // come and go.
        if (i % 2500 == 0) {
            ASSERT_TRUE(good.send(answerMessage(3, i / 2500 + 1, 2)));
        }
    }
    ASSERT_TRUE(waitForRows(4));
    // Every one of them was seen and let go: nothing piles up in the server. One reset
    // before the server took it is said so, and never shows as a seat.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A connection ends up under one of the two wordings, so only their sum can reach
            // 10,000.
            const std::string log = server.log();
            return countOf(log, " disconnected (") + countOf(log, " before it was taken") >= 10000;
        },
        60s));
    EXPECT_EQ(server.log().find(":0 "), std::string::npos);
    server.type("\n");
    ASSERT_TRUE(server.waitForOut("seats connected"));
    EXPECT_NE(server.out().find("4/36  " + good.localName() + "\n"), std::string::npos)
        << server.out();
    // The newline in front pins the number to exactly 1; without it, 11 or 101 seats would match
    // too.
    EXPECT_NE(server.out().find("\n1 seats connected"), std::string::npos) << server.out();
    // Box 5 is the first one the earlier seat left unanswered for pupil 3.
    expectGoodSeatServed(5);
}

}  // namespace
