// SPDX-License-Identifier: GPL-3.0-or-later
// The server against seats that flood, stall, leave half-way or never arrive, a log nobody
// reads, a full disk and the descriptor limit: each is bounded, said on the log, and the other
// seats are served all along.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <regex>

#include "common/protocol/protocol.h"
#include "support/case_name.h"
#include "support/fixture.h"
#include "support/sanitizer.h"

using namespace companys::test;
using companys::protocol::answerMessage;
using companys::protocol::kNameListRequest;

namespace {

using companys::test::kSanitized;

// What the seats read when answers can no longer be saved (Windows-1252 on the wire).
const std::string kCannotSave = "MNo es poden desar m\xE9s respostes: avisa el professor/a.";

// The latest choice of each box in the rows, by box.
std::map<int, int> latestChoices(const companys::server::csv::Rows& rows) {
    std::map<int, int> latest;
    for (const auto& row : rows) latest[std::stoi(row[4])] = std::stoi(row[6]);
    return latest;
}

// Stops or continues the server and waits until the kernel says it is so.
void setStopped(pid_t pid, bool stopped) {
    ::kill(pid, stopped ? SIGSTOP : SIGCONT);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string all((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
            const char state = all.at(all.rfind(')') + 2);
            return (state == 'T') == stopped;
        },
        10s));
}

class ServerHardening : public RunningServer {
protected:
    void expectListServed() {
        Peer good = connected();
        ASSERT_TRUE(good.send(kNameListRequest));
        EXPECT_EQ(good.readOnce(), kFiveClassReply);
    }
};

// --- One seat floods class-list requests -------------------------------------------------

struct FloodCase {
    const char* name;
    bool readsReplies;
};

const FloodCase kFloods[] = {{"ReadingItsReplies", true}, {"NeverReading", false}};

class ServerListFlood : public ServerHardening, public testing::WithParamInterface<FloodCase> {};

TEST_P(ServerListFlood, HoldsOneReplyPerSeatAndServesTheOthers) {
    constexpr std::size_t kFloodBytes = 20 << 20;  // a million requests
    Peer flood = connected();
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += kNameListRequest;
    std::size_t replies = 0;
    for (std::size_t sent = 0; sent < kFloodBytes; sent += burst.size()) {
        ASSERT_TRUE(flood.send(burst));
        if (GetParam().readsReplies) {
            for (std::string r; !(r = flood.readOnce(0ms)).empty();) ++replies;
        }
    }
    expectListServed();
    if (GetParam().readsReplies) {
        EXPECT_GE(flood.readOnce(), kFiveClassReply.substr(0, 2));  // still served itself
    }
    // Every request while one reply waits is answered by that reply, not by another copy.
    if (!kSanitized) {
        EXPECT_LT(peakMegabytes(server.pid()), 64.0);
    }
    flood.close();
    expectListServed();
    if (!kSanitized) {
        EXPECT_LT(residentMegabytes(server.pid()), 64.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ServerListFlood, testing::ValuesIn(kFloods), CaseName());

TEST_F(ServerHardening, SeatThatDoesNotReadIsCutAtTheOutputCapOthersGetEveryMessage) {
    Peer reader = connected();
    // A tiny receive window: what the server sends it piles up on the server's side.
    Peer stalled;
    ASSERT_TRUE(stalled.connectTo(server.port()));
    const int small = 1024;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(server.waitForLog("(2 seats connected)"));
    // As long as a message goes: what the pupils' program shows of one.
    const std::string text(4000, 'a');
    const std::string stalledName = stalled.localName();
    bool cut = false;
    for (int i = 0; i < 2000 && !cut; ++i) {
        server.type(text + "\n");
        ASSERT_EQ(reader.readExactly(text.size() + 1), "M" + text) << "message " << i;
        cut = server.log().find(stalledName + " disconnected: ") != std::string::npos;
    }
    ASSERT_TRUE(cut) << server.log();
    EXPECT_TRUE(server.waitForLog(stalledName + " disconnected (no name picked, 0 answers"));
    EXPECT_NE(server.log().find("bytes of replies waiting, it does not read them"),
              std::string::npos);
    expectListServed();
}

// --- Many connections from one computer ------------------------------------------------

TEST_F(ServerHardening, OneAddressGetsSixtyFourSeatsOthersAreStillTaken) {
    constexpr std::uint32_t kLabMachine = 0x7F000002;  // 127.0.0.2
    constexpr std::uint32_t kNeighbour = 0x7F000003;
    std::vector<Peer> seats(64);
    for (Peer& p : seats) ASSERT_TRUE(p.connectFrom(kLabMachine, server.port()));
    ASSERT_TRUE(server.waitForLog("(64 seats connected)")) << server.log();
    Peer over;
    ASSERT_TRUE(over.connectFrom(kLabMachine, server.port()));
    EXPECT_TRUE(over.waitClosed(10s));
    ASSERT_TRUE(server.waitForLog(
        "refused 1 connections from 127.0.0.2 (and any others over the cap): at most 64 seats "
        "per address"))
        << server.log();
    // Another computer, and the teacher's own, are served as ever; a seat of the first is too.
    Peer neighbour;
    ASSERT_TRUE(neighbour.connectFrom(kNeighbour, server.port()));
    ASSERT_TRUE(neighbour.send(kNameListRequest));
    EXPECT_EQ(neighbour.readOnce(), kFiveClassReply);
    ASSERT_TRUE(seats[10].send(kNameListRequest));
    EXPECT_EQ(seats[10].readOnce(), kFiveClassReply);
    expectListServed();
    // A seat of it leaving makes room for another.
    seats[0].close();
    ASSERT_TRUE(server.waitForLog(" disconnected (no name picked, 0 answers; 64 seats connected)"))
        << server.log();
    Peer again;
    ASSERT_TRUE(again.connectFrom(kLabMachine, server.port()));
    ASSERT_TRUE(again.send(kNameListRequest));
    EXPECT_EQ(again.readOnce(), kFiveClassReply);
}

// Twenty seats of one computer, four per pupil, each on boxes of its own, each sending 100
// answers at once: each is within its own burst, but together they pass the address's, so
// the rest waits and goes at the address's pace; every box's final choice is in the file
// once they leave.
TEST_F(ServerHardening, SeatsOfOneAddressShareItsAnswerBudget) {
    constexpr std::uint32_t kLabMachine = 0x7F000002;
    constexpr int kSeats = 20;  // 20 x 100 = 2,000 answers at once; the address's burst is 1,000
    std::vector<Peer> seats(kSeats);
    for (Peer& p : seats) ASSERT_TRUE(p.connectFrom(kLabMachine, server.port()));
    ASSERT_TRUE(server.waitForLog("(20 seats connected)"));
    const auto start = std::chrono::steady_clock::now();
    std::map<std::pair<int, int>, int> last;  // (pupil, box) -> choice
    for (int s = 0; s < kSeats; ++s) {
        const int pupil = s % 5 + 1;
        const int firstBox = s / 5 * 9 + 1;
        std::string all;
        for (int i = 0; i < 100; ++i) {
            const int box = firstBox + i % 9;
            const int choice = i % 6;
            all += answerMessage(pupil, box, choice);
            last[{pupil, box}] = choice;
        }
        ASSERT_TRUE(seats[static_cast<std::size_t>(s)].send(all));
    }
    ASSERT_TRUE(waitUntil([&] { return rows().size() >= 1000; }, 20s)) << rows().size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<double>(rows().size()), 1000 + 200 * (seconds + 1)) << seconds << " s";
    for (Peer& p : seats) p.close();
    ASSERT_TRUE(server.waitForLogCount(" disconnected (", kSeats));
    std::map<std::pair<int, int>, int> inFile;
    for (const auto& row : rows())
        inFile[{std::stoi(row[2]), std::stoi(row[4])}] = std::stoi(row[6]);
    EXPECT_EQ(inFile, last);
}

// --- Answers faster than a pupil gives them ----------------------------------------------

enum class Ending { StaysConnected, ClosesRightAfter, ServerStopped };

struct BudgetCase {
    const char* name;
    Ending ending;
};

const BudgetCase kBudgets[] = {{"SeatStaysConnected", Ending::StaysConnected},
                               {"SeatClosesRightAfter", Ending::ClosesRightAfter},
                               {"ServerStoppedRightAfter", Ending::ServerStopped}};

class ServerAnswerBudget : public ServerHardening,
                           public testing::WithParamInterface<BudgetCase> {};

TEST_P(ServerAnswerBudget, FloodWritesTheLatestChoiceOfEveryBox) {
    constexpr int kRounds = 28;  // 1008 answers in one write
    Peer seat = connected();
    const std::string name = seat.localName();
    std::string flood;
    std::map<int, int> final;
    for (int round = 0; round < kRounds; ++round) {
        for (int box = 1; box <= 36; ++box) {
            const int choice = (round + box) % 6;
            flood += answerMessage(2, box, choice);
            final[box] = choice;
        }
    }
    ASSERT_TRUE(seat.send(flood));
    switch (GetParam().ending) {
        case Ending::StaysConnected:
            expectListServed();  // served while the flood waits its turn
            break;
        case Ending::ClosesRightAfter:
            seat.close();
            break;
        case Ending::ServerStopped:
            ASSERT_TRUE(server.waitForLog(name + " answer from pupil 2"));
            server.kill(SIGTERM);
            EXPECT_EQ(server.waitExit(), 0);
            break;
    }
    ASSERT_TRUE(waitUntil([&] { return latestChoices(rows()) == final; }, 30s))
        << rows().size() << " rows";
    // The burst, then only what waited: one row per box, not the thousand sent.
    EXPECT_LE(rows().size(), static_cast<std::size_t>(100 + 36 + 10));
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, name + " sends answers faster than 20 a second: "), 1u) << log;
    if (GetParam().ending == Ending::ClosesRightAfter) {
        // The count since that line comes with the disconnection, not on a line of its own.
        EXPECT_TRUE(server.waitForLog(name + " disconnected (pupil 2 Biel Soler, "));
        EXPECT_NE(server.log().find(" more replaced by a later answer to the same box; 0 seats"),
                  std::string::npos)
            << server.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswerBudget, testing::ValuesIn(kBudgets), CaseName());

// --- Seats that end before or while they are served --------------------------------------

struct HalfCloseCase {
    const char* name;
    int requests;
    bool beforeAccept;  // request and close reach the server before it takes the connection
};

const HalfCloseCase kHalfCloses[] = {
    {"OneRequest", 1, false},
    {"TwoRequests", 2, false},
    {"OneRequestBeforeAccept", 1, true},
    {"TwoRequestsBeforeAccept", 2, true},
};

class ServerHalfClose : public ServerHardening,
                        public testing::WithParamInterface<HalfCloseCase> {};

TEST_P(ServerHalfClose, SeatGetsEveryReplyThenTheClose) {
    if (GetParam().beforeAccept) setStopped(server.pid(), true);
    Peer seat = connected();
    std::string requests;
    for (int i = 0; i < GetParam().requests; ++i) requests += kNameListRequest;
    ASSERT_TRUE(seat.send(requests));
    ASSERT_EQ(::shutdown(seat.fd(), SHUT_WR), 0);
    if (GetParam().beforeAccept) setStopped(server.pid(), false);
    for (int i = 0; i < GetParam().requests; ++i) EXPECT_EQ(seat.readOnce(), kFiveClassReply);
    EXPECT_TRUE(seat.waitClosed(10s));
    ASSERT_TRUE(server.waitForLog(" disconnected (no name picked, 0 answers"));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerHalfClose, testing::ValuesIn(kHalfCloses), CaseName());

TEST_F(ServerHardening, SeatResetBeforeAcceptIsLoggedNotSeated) {
    setStopped(server.pid(), true);
    Peer gone = connected();
    const std::string name = gone.localName();
    ASSERT_TRUE(gone.send(answerMessage(1, 1, 2)));
    gone.reset();
    setStopped(server.pid(), false);
    ASSERT_TRUE(server.waitForLog(name + " reset its connection before it was taken"))
        << server.log();
    expectListServed();
    EXPECT_EQ(server.log().find(":0 "), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find(name + " connected"), std::string::npos);
}

// --- A log nobody reads ------------------------------------------------------------------

TEST(ServerLog, BlockedLogNeverStopsServingAndSaysWhatItDropped) {
    constexpr int kSeats = 30;
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    ServerProcess server(dir.path());
    server.setLogPipe(4096);
    ASSERT_TRUE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()}))
        << server.log();
    server.pauseLogReading(true);
    std::vector<Peer> seats;
    for (int s = 0; s < kSeats; ++s) {
        seats.emplace_back(server.port());
        std::string all;
        for (int box = 1; box <= 36; ++box) all += answerMessage(s % 5 + 1, box, box % 6);
        ASSERT_TRUE(seats.back().send(all));
    }
    // Far more log than the pipe and the log's buffer hold, and every answer is written.
    const auto rowCount = [&] {
        const std::string file = readFile(dir / "answers.csv");
        return static_cast<int>(std::count(file.begin(), file.end(), '\n')) - 1;
    };
    ASSERT_TRUE(waitUntil([&] { return rowCount() == kSeats * 36; }, 30s)) << rowCount();
    Peer late(server.port());
    ASSERT_TRUE(late.send(kNameListRequest));
    EXPECT_EQ(late.readOnce(), kFiveClassReply);

    server.pauseLogReading(false);
    ASSERT_TRUE(server.waitForLog(" log lines dropped: the log was not read fast enough"))
        << server.log().size();
    std::smatch m;
    const std::string log = server.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"((\d+) log lines dropped)")));
    EXPECT_GT(std::stoi(m[1].str()), 0);
    EXPECT_EQ(countOf(log, " log lines dropped"), 1u);
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

// --- The answers file cannot be written --------------------------------------------------

struct FullCase {
    const char* name;
    int answersInTheRead;      // sent in one write by the seat whose answer fails
    bool otherSeatJustServed;  // another seat got a reply just before: the message waits its turn
};

const FullCase kFulls[] = {
    {"OneAnswer", 1, false},
    {"ManyAnswersInOneRead", 20, false},
    {"WhileAnotherSeatWaitsItsTurn", 20, true},
};

class ServerAnswersFileFull : public testing::TestWithParam<FullCase> {};

TEST_P(ServerAnswersFileFull, EverySeatIsToldThenExitOne) {
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    // A file already near the size limit: the first new row cannot be written whole.
    std::string answers = "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\n";
    while (answers.size() < 100000)
        answers += "2026-05-06T09:15:02.120Z,127.0.0.1:40000,1,Anna Puig,1,1,2,Biel Soler\n";
    writeFile(dir / "answers.csv", answers);
    ServerProcess server(dir.path());
    server.setLimits({.fileSize = answers.size() + 20});
    ASSERT_TRUE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()}))
        << server.log();

    Peer idle(server.port());
    Peer other(server.port());
    Peer writer(server.port());
    ASSERT_TRUE(server.waitForLog("(3 seats connected)"));
    if (GetParam().otherSeatJustServed) {
        ASSERT_TRUE(other.send(kNameListRequest));
        ASSERT_EQ(other.readOnce(), kFiveClassReply);
    }
    std::string all;
    for (int i = 0; i < GetParam().answersInTheRead; ++i) all += answerMessage(1, i % 36 + 1, 2);
    ASSERT_TRUE(writer.send(all));

    for (Peer* seat : {&idle, &other, &writer}) EXPECT_EQ(seat->readOnce(), kCannotSave);
    EXPECT_EQ(server.waitExit(), 1) << server.log();
    for (Peer* seat : {&idle, &other, &writer}) EXPECT_TRUE(seat->waitClosed(10s));
    const std::string log = server.log();
    EXPECT_NE(log.find("cannot write the answers file: File too large"), std::string::npos) << log;
    EXPECT_NE(log.find("answers can no longer be saved: telling 3 seats"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileFull, testing::ValuesIn(kFulls), CaseName());

// --- Out of descriptors ------------------------------------------------------------------

TEST(ServerDescriptors, AtTheLimitSaysSoOnceWaitsQuietlyAndResumes) {
    constexpr int kLimit = 64;
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    ServerProcess server(dir.path());
    server.setLimits({.descriptors = kLimit});
    ASSERT_TRUE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()}))
        << server.log();
    std::vector<Peer> seats;
    for (int i = 0; i < kLimit; ++i) seats.emplace_back(server.port());
    ASSERT_TRUE(server.waitForLog("cannot take new connections: Too many open files"))
        << server.log();
    // The last seat waits in the queue. Meanwhile the server must not spin.
    Peer& waiting = seats.back();
    ASSERT_TRUE(waiting.send(kNameListRequest));
    const double cpuBefore = cpuSeconds(server.pid());
    EXPECT_EQ(waiting.readOnce(1s), "");  // still queued
    EXPECT_LT(cpuSeconds(server.pid()) - cpuBefore, 0.3);

    for (int i = 0; i < kLimit / 2; ++i) seats[static_cast<std::size_t>(i)].close();
    EXPECT_EQ(waiting.readOnce(), kFiveClassReply);
    ASSERT_TRUE(server.waitForLog("taking new connections again"));
    EXPECT_EQ(countOf(server.log(), "cannot take new connections"), 1u);
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

// So low a limit that the server could listen but never take a seat: it says so and
// starts nothing.
TEST(ServerDescriptors, ALimitWithNoRoomForASeatIsRefused) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizers' runtime needs descriptors of its own (its memory probe opens a pipe)
    // and reports false faults without them: eleven is below what it can run with.
    GTEST_SKIP() << "a descriptor limit of 11 is below what the sanitizers need";
#endif
#endif
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    ServerProcess server(dir.path());
    server.setLimits({.descriptors = 11});
    EXPECT_FALSE(server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()},
        5s));
    EXPECT_EQ(server.waitExit(), 1);
    EXPECT_NE(server.log().find("companys-server: the limit on open files (11, ulimit -n) leaves "
                                "no room for a seat; raise it"),
              std::string::npos)
        << server.log();
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.class.txt"));
}

}  // namespace
