// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A whole lab at once, without an event loop or a thread per seat: many non-blocking
// sockets driven by one poll() loop. Each seat asks for the class list, checks it, then
// sends its answers, one write per answer as the pupils' program does.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"

namespace companys::test {

struct LoadPlan {
    std::uint16_t port = 0;
    int seats = 1000;
    int answersPerSeat = questions::kBoxCount;
    int classSize = 20;
    std::string expectedList;  // the exact class-list reply
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// The answer seat `seat` (0-based) sends as its k-th (0-based) message.
protocol::Answer loadAnswer(const LoadPlan& plan, int seat, int k);

class Load {
public:
    Load() = default;
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load();

    // Returns once every seat got its list and wrote all its answers, or on failure.
    bool run(const LoadPlan& plan);
    void closeAll();

    std::string error;
    std::vector<std::string> peers;  // "127.0.0.1:port" of each seat, as the server names it
    double connectSeconds = 0;       // until every seat was connected
    double listSeconds = 0;          // from the requests until every seat had its list
    double sendSeconds = 0;          // writing all the answers

private:
    std::vector<int> fds_;
};

}  // namespace companys::test
