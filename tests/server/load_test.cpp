// SPDX-License-Identifier: GPL-3.0-or-later
// A thousand seats at once, and the server killed while answers arrive.
#include "support/load.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>

#include "common/protocol/protocol.h"
#include "support/fixture.h"

using namespace companys::test;

namespace {

// A class of twenty, so seats share pupil numbers as in a busy lab.
std::string twentyNames() {
    // The file ends in a newline, and the names must keep the order and spelling that
    // twentyReply() repeats.
    std::string file;
    for (int i = 1; i <= 20; ++i) file += "Alumne " + std::to_string(i) + "\n";
    return file;
}

// Builds the list reply expected for that class: "L#", then each name closed by its own '#', so it
// runs "L#Alumne 1#Alumne 2#" and ends in '#'.
std::string twentyReply() {
    std::string reply = "L#";
    for (int i = 1; i <= 20; ++i) reply += "Alumne " + std::to_string(i) + "#";
    return reply;
}

class ServerLoad : public testing::Test {
protected:
    void SetUp() override { writeFile(dir / "class.txt", twentyNames()); }

    std::vector<std::string> startArgs() const {
        return {"--class", (dir / "class.txt").string(), "--answers",
                (dir / "answers.csv").string()};
    }
    // Counts newlines, so the header counts as one row and a row still being written, with no
    // newline yet, is left out.
    std::size_t rowCount() const {
        const std::string file = readFile(dir / "answers.csv");
        return static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n'));
    }

    // Must stay declared before server: the server's constructor takes this path, and members are
    // destroyed in reverse order, so the server goes before its directory.
    ScratchDir dir;
    ServerProcess server{dir.path()};
};

TEST_F(ServerLoad, ThousandSeatsEachAnswerEveryBoxOnce) {
    ASSERT_TRUE(server.start(startArgs())) << server.log();
    LoadPlan plan;
    plan.port = server.port();
    plan.seats = 1000;
    plan.expectedList = twentyReply();
    Load load;
    ASSERT_TRUE(load.run(plan)) << load.error;
    // One header plus 1000 seats times 36 boxes.
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1 + 36000; }, 60s)) << rowCount();

    const auto rows = companys::server::csv::parse(readFile(dir / "answers.csv"));
    ASSERT_TRUE(rows);
    std::map<std::string, int> seatOf;
    // Maps the peer text found in the second column back to the seat's index in the plan.
    for (int s = 0; s < plan.seats; ++s) seatOf[load.peers[static_cast<std::size_t>(s)]] = s;
    std::map<std::string, int> next;  // per seat, the index of the answer expected next
    for (std::size_t r = 1; r < rows->size(); ++r) {
        const auto& row = (*rows)[r];
        ASSERT_EQ(row.size(), 8u);
        const auto seat = seatOf.find(row[1]);
        ASSERT_NE(seat, seatOf.end()) << row[1];
        // Rows of different seats may interleave, but each seat's own must follow its sending
        // order. A peer seen for the first time starts at 0, and the increment moves it to its
        // next answer.
        const auto a = loadAnswer(plan, seat->second, next[row[1]]++);
        ASSERT_EQ(row[2], std::to_string(a.own)) << "row " << r;
        ASSERT_EQ(row[4], std::to_string(a.box)) << "row " << r;
        ASSERT_EQ(row[6], std::to_string(a.choice)) << "row " << r;
    }
    ASSERT_EQ(next.size(), 1000u);
    // The loop above would accept a seat whose last answers are missing; this count would not.
    for (const auto& [peer, count] : next) EXPECT_EQ(count, 36) << peer;
    load.closeAll();
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

TEST_F(ServerLoad, KilledWhileAnswersArriveThenRestartedKeepsWholeRows) {
    ASSERT_TRUE(server.start(startArgs())) << server.log();
    LoadPlan plan;
    plan.port = server.port();
    plan.seats = 200;
    plan.expectedList = twentyReply();
    Load load;
    ASSERT_TRUE(load.run(plan)) << load.error;
    // Kill as soon as some answers are in, while the rest are still being read.
    ASSERT_TRUE(waitUntil([&] { return rowCount() > 100; }, 30s));
    server.kill(SIGKILL);
    EXPECT_EQ(server.waitExit(), -1);
    load.closeAll();

    const std::string before = readFile(dir / "answers.csv");
    // A final newline shows that the kill left no half-written row at the end.
    ASSERT_EQ(before.back(), '\n');
    const auto oldRows = companys::server::csv::parse(before);
    ASSERT_TRUE(oldRows);
    // Holds peer and box: a seat answers each box once, so a repeated pair is a row written twice.
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t r = 1; r < oldRows->size(); ++r) {
        ASSERT_EQ((*oldRows)[r].size(), 8u) << "row " << r;
        EXPECT_TRUE(seen.insert({(*oldRows)[r][1], (*oldRows)[r][4]}).second)
            << "row written twice: " << r;
    }

    ASSERT_TRUE(server.start(startArgs())) << server.log();
    // The parsed rows include the header, which the server leaves out of its count.
    EXPECT_NE(server.log().find("(" + std::to_string(oldRows->size() - 1) + " there already)"),
              std::string::npos)
        << server.log();
    Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(7, 36, 0)));
    ASSERT_TRUE(waitUntil([&] { return rowCount() == oldRows->size() + 1; }, 20s));
    const std::string after = readFile(dir / "answers.csv");
    ASSERT_EQ(after.substr(0, before.size()), before);  // nothing rewritten, header not repeated
    // Box 36 belongs to question 12, as (36 - 1) / 3 + 1 = 12, and choice 0 leaves the choice name
    // empty.
    EXPECT_NE(after.substr(before.size()).find("," + seat.localName() + ",7,Alumne 7,36,12,0,\n"),
              std::string::npos);
}

}  // namespace
