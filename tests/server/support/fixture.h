// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running server on a five-pupil class, for the tests that talk to it.
#include <gtest/gtest.h>

#include <string>

#include "common/csv/csv.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace companys::test {

// UTF-8 as the teacher writes it; the third name needs quoting in CSV.
inline const std::string kFiveClassFile =
    "Anna Puig\nBiel Soler\nCarla \"la Gran\", Roca\nD\xC3\xAD"
    "dac\n\xC3\x88lia\n";
// The class-list reply, in Windows-1252.
inline const std::string kFiveClassReply =
    "L#Anna Puig#Biel Soler#Carla \"la Gran\", Roca#D\xED"
    "dac#\xC8lia#";

class RunningServer : public testing::Test {
protected:
    void SetUp() override {
        writeFile(classFile(), kFiveClassFile);
        ASSERT_TRUE(
            server.start({"--class", classFile().string(), "--answers", answersFile().string()}))
            << server.log();
    }

    std::filesystem::path classFile() const { return dir / "class.txt"; }
    std::filesystem::path answersFile() const { return dir / "answers.csv"; }

    // The rows of the answers file, header left out.
    server::csv::Rows rows() const {
        auto all = server::csv::parse(readFile(answersFile()));
        if (!all || all->empty()) return {};
        all->erase(all->begin());
        return *all;
    }
    bool waitForRows(std::size_t n, std::chrono::milliseconds timeout = 20s) const {
        return waitUntil([&] { return rows().size() >= n; }, timeout);
    }

    Peer connected() {
        Peer p(server.port());
        EXPECT_GE(p.fd(), 0);
        return p;
    }

    ScratchDir dir;
    ServerProcess server{dir.path()};
};

}  // namespace companys::test
