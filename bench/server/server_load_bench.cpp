// SPDX-License-Identifier: GPL-3.0-or-later
// The classroom server under a whole lab, and under one hostile seat beside an honest class.
//
// Seats (1,000 and 3,000): every seat asks for the class list and sends its 36 answers, each
// written and synced to the answers file.
//   answers_per_s   answers in the file per second, from the first request to the last row
//   list_ms         from the requests until every seat had its class list
//   peak_MB         the server's peak resident memory (VmHWM)
//   unsynced_ms     the longest time a written answer waited for its sync to end (the server's
//                   figure), made of sync_wait_ms (until the sync started: the server's part)
//                   and at most longest_sync_ms (one fdatasync: the disk's part)
//   syncs           fdatasync calls for the whole run
// SyncEveryLine: the same disk with one fdatasync per 60-byte line, for comparison.
//   lines_per_s
// Flood (name-list requests, or answers, from one seat as fast as it can) beside 100 honest
// seats that each connect and ask for the class list, ten rounds:
//   p99_list_ms     the honest seats' 99th percentile from request to whole class list
//   peak_MB         the server's peak resident memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "common/protocol/protocol.h"
#include "support/load.h"
#include "support/peer.h"
#include "support/server_process.h"

using namespace companys::test;
using Clock = std::chrono::steady_clock;

namespace {

struct ClassFiles {
    std::string names;
    std::string reply = "L#";
};

ClassFiles classOf(int pupils) {
    ClassFiles c;
    for (int i = 1; i <= pupils; ++i) {
        c.names += "Alumne " + std::to_string(i) + "\n";
        c.reply += "Alumne " + std::to_string(i) + "#";
    }
    return c;
}

double loggedFigure(const std::string& log, const char* pattern) {
    std::smatch m;
    return std::regex_search(log, m, std::regex(pattern)) ? std::stod(m[1].str()) : -1;
}

void Seats(benchmark::State& state) {
    const int seats = static_cast<int>(state.range(0));
    const ClassFiles files = classOf(25);
    double answersPerSecond = 0, listMs = 0, peak = 0, unsynced = 0, syncs = 0, syncWait = 0,
           longestSync = 0;
    for (auto _ : state) {
        ScratchDir dir;
        writeFile(dir / "class.txt", files.names);
        ServerProcess server(dir.path());
        if (!server.start({"--class", (dir / "class.txt").string(), "--answers",
                           (dir / "answers.csv").string()})) {
            state.SkipWithError("server did not start");
            return;
        }
        LoadPlan plan;
        plan.port = server.port();
        plan.seats = seats;
        plan.classSize = 25;
        plan.expectedList = files.reply;
        plan.timeout = std::chrono::seconds(120);
        Load load;
        const auto start = Clock::now();
        if (!load.run(plan)) {
            state.SkipWithError(load.error.c_str());
            return;
        }
        const auto rowsWanted = static_cast<std::size_t>(seats) * 36 + 1;
        waitUntil(
            [&] {
                const std::string file = readFile(dir / "answers.csv");
                return static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) >=
                       rowsWanted;
            },
            std::chrono::seconds(120));
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        // From the requests on: the answers follow each seat's list, so lists and answers
        // overlap and the list time is counted in.
        const double answering = total - load.connectSeconds;
        state.SetIterationTime(total);
        answersPerSecond = static_cast<double>(seats) * 36 / answering;
        listMs = load.listSeconds * 1000;
        peak = std::max(peak, peakMegabytes(server.pid()));
        load.closeAll();
        server.kill(SIGTERM);
        server.waitExit();
        const std::string log = server.log();
        unsynced = std::max(unsynced, loggedFigure(log, R"(longest unsynced ([\d.]+) ms)"));
        syncWait = std::max(syncWait, loggedFigure(log, R"(([\d.]+) ms before its sync started)"));
        longestSync = std::max(longestSync, loggedFigure(log, R"(([\d.]+) ms the longest sync)"));
        syncs = loggedFigure(log, R"(rows written in (\d+) syncs)");
    }
    state.counters["answers_per_s"] = answersPerSecond;
    state.counters["list_ms"] = listMs;
    state.counters["peak_MB"] = peak;
    state.counters["unsynced_ms"] = unsynced;
    state.counters["syncs"] = syncs;
    state.counters["sync_wait_ms"] = syncWait;
    state.counters["longest_sync_ms"] = longestSync;
}

BENCHMARK(Seats)->Arg(1000)->Arg(3000)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void SyncEveryLine(benchmark::State& state) {
    constexpr int kLines = 2000;
    const std::string line =
        "2026-05-06T09:15:02.120Z,127.0.0.1:40000,1,Anna,1,1,2,Biel\n";  // 60 bytes
    double perSecond = 0;
    for (auto _ : state) {
        ScratchDir dir;
        const int fd = ::open((dir / "lines.csv").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const auto start = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) {
                state.SkipWithError("write failed");
                break;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
        state.SetIterationTime(seconds);
        perSecond = kLines / seconds;
    }
    state.counters["lines_per_s"] = perSecond;
}

BENCHMARK(SyncEveryLine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

enum FloodKind { kNameListFlood, kAnswerFlood };

void Flood(benchmark::State& state) {
    constexpr int kHonest = 100;
    constexpr int kRounds = 10;
    const ClassFiles files = classOf(25);
    const auto kind = static_cast<FloodKind>(state.range(0));
    std::string burst;
    for (int i = 0; i < 1000; ++i) {
        burst += kind == kNameListFlood
                     ? std::string(companys::protocol::kNameListRequest)
                     : companys::protocol::answerMessage(i % 25 + 1, i % 36 + 1, i % 26);
    }
    double p99 = 0, peak = 0;
    for (auto _ : state) {
        ScratchDir dir;
        writeFile(dir / "class.txt", files.names);
        ServerProcess server(dir.path());
        if (!server.start({"--class", (dir / "class.txt").string(), "--answers",
                           (dir / "answers.csv").string()})) {
            state.SkipWithError("server did not start");
            return;
        }
        std::atomic<bool> stop{false};
        std::thread flooder([&] {
            Peer flood(server.port());
            ::fcntl(flood.fd(), F_SETFL, O_NONBLOCK);
            char sink[1 << 16];
            while (!stop) {
                ::send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
                while (::recv(flood.fd(), sink, sizeof sink, 0) > 0) {
                }
                pollfd p{flood.fd(), POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        });
        std::vector<double> waits;
        const auto start = Clock::now();
        for (int round = 0; round < kRounds; ++round) {
            std::vector<Peer> honest;
            for (int s = 0; s < kHonest; ++s) honest.emplace_back(server.port());
            std::vector<Clock::time_point> asked(kHonest);
            std::vector<std::string> got(kHonest);
            for (int s = 0; s < kHonest; ++s) {
                asked[s] = Clock::now();
                honest[s].send(companys::protocol::kNameListRequest);
            }
            int done = 0;
            std::vector<bool> finished(kHonest, false);
            while (done < kHonest && Clock::now() - start < std::chrono::seconds(60)) {
                std::vector<pollfd> polls;
                for (int s = 0; s < kHonest; ++s)
                    polls.push_back(
                        {honest[s].fd(), static_cast<short>(finished[s] ? 0 : POLLIN), 0});
                ::poll(polls.data(), polls.size(), 100);
                for (int s = 0; s < kHonest; ++s) {
                    if (finished[s] || !(polls[s].revents & POLLIN)) continue;
                    got[s] += honest[s].readOnce(std::chrono::milliseconds(0));
                    if (got[s].size() >= files.reply.size()) {
                        finished[s] = true;
                        ++done;
                        waits.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - asked[s])
                                .count());
                    }
                }
            }
            for (auto& p : honest) p.reset();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        peak = std::max(peak, peakMegabytes(server.pid()));
        stop = true;
        flooder.join();
        std::sort(waits.begin(), waits.end());
        if (waits.size() < static_cast<std::size_t>(kHonest * kRounds)) {
            state.SkipWithError("some honest seats never got their list");
            return;
        }
        p99 = std::max(p99, waits[waits.size() * 99 / 100]);
        server.kill(SIGTERM);
        server.waitExit();
    }
    state.counters["p99_list_ms"] = p99;
    state.counters["peak_MB"] = peak;
}

BENCHMARK(Flood)
    ->ArgName("answers")
    ->Arg(kNameListFlood)
    ->Arg(kAnswerFlood)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
