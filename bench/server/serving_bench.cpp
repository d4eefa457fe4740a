// SPDX-License-Identifier: GPL-3.0-or-later
// The server against a lab that misbehaves, one figure per question of the hardening:
//
// AddressFlood: one address (127.0.0.2) opens 500 connections that send answers as fast as
//   they can, beside 100 honest seats that ask for the class list, ten rounds.
//   p99_list_ms       the honest seats' 99th percentile, request to whole list
//   rows_per_s        rows the answers file grew by per second meanwhile
//   file_MB_per_min   the answers file's growth per minute at that pace
//   taken             flooding connections the server took (the rest it refused)
// IdleSeats: 10,000 connections that never send anything, then one honest seat answering
//   20 a second for 5 s and asking for the list every half second (class of 3,000).
//   median_list_ms, max_list_ms, cpu_percent (the server's CPU over those 5 s)
// NameListFlood: a class of 4,600 names; one seat asks for the list as fast as it can,
//   never reading, beside the honest seats.
//   p99_list_ms, cpu_percent
// MemoryPerSeat: 3,000 seats, a class of 3,000, each with its class list asked for and
//   read, and each with one more asked for and not read.
//   KB_per_seat        the server's resident memory grown, per seat
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/protocol/protocol.h"
#include "support/peer.h"
#include "support/server_process.h"

using namespace companys::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kLabMachine = 0x7F000002;  // 127.0.0.2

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

void raiseOwnLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Honest seats connect, each asks for the list once a round, rounds for at least `during`;
// every wait, in ms.
std::vector<double> honestLists(std::uint16_t port, const std::string& reply, int seats,
                                Clock::duration during) {
    std::vector<double> waits;
    const auto begin = Clock::now();
    while (Clock::now() - begin < during) {
        std::vector<Peer> honest;
        for (int s = 0; s < seats; ++s) honest.emplace_back(port);
        std::vector<Clock::time_point> asked(static_cast<std::size_t>(seats));
        std::vector<std::string> got(static_cast<std::size_t>(seats));
        std::vector<bool> finished(static_cast<std::size_t>(seats), false);
        for (int s = 0; s < seats; ++s) {
            asked[static_cast<std::size_t>(s)] = Clock::now();
            honest[static_cast<std::size_t>(s)].send(companys::protocol::kNameListRequest);
        }
        int done = 0;
        const auto start = Clock::now();
        while (done < seats && Clock::now() - start < 60s) {
            std::vector<pollfd> polls;
            for (int s = 0; s < seats; ++s)
                polls.push_back(
                    {honest[static_cast<std::size_t>(s)].fd(),
                     static_cast<short>(finished[static_cast<std::size_t>(s)] ? 0 : POLLIN), 0});
            ::poll(polls.data(), polls.size(), 100);
            for (int s = 0; s < seats; ++s) {
                const auto i = static_cast<std::size_t>(s);
                if (finished[i] || !(polls[i].revents & POLLIN)) continue;
                got[i] += honest[i].readOnce(0ms);
                if (got[i].size() >= reply.size()) {
                    finished[i] = true;
                    ++done;
                    waits.push_back(ms(Clock::now() - asked[i]));
                }
            }
        }
        for (auto& p : honest) p.reset();
    }
    std::sort(waits.begin(), waits.end());
    return waits;
}

double p99(const std::vector<double>& sorted) {
    return sorted.empty() ? -1 : sorted[sorted.size() * 99 / 100];
}

off_t fileSize(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::size_t rowsIn(const std::filesystem::path& path) {
    const std::string all = readFile(path);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
}

bool startServer(ServerProcess& server, const ScratchDir& dir, const ClassFiles& files) {
    writeFile(dir / "class.txt", files.names);
    return server.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()});
}

void AddressFlood(benchmark::State& state) {
    constexpr int kFlooders = 500;
    const ClassFiles files = classOf(25);
    // Each connection as one pupil (a second would be refused outright), every box over and
    // over.
    std::vector<std::string> bursts(25);
    for (int pupil = 1; pupil <= 25; ++pupil) {
        for (int i = 0; i < 200; ++i) {
            bursts[static_cast<std::size_t>(pupil - 1)] +=
                companys::protocol::answerMessage(pupil, i % 36 + 1, i % 26);
        }
    }
    for (auto _ : state) {
        ScratchDir dir;
        ServerProcess server(dir.path());
        if (!startServer(server, dir, files)) {
            state.SkipWithError("server did not start");
            return;
        }
        std::vector<Peer> flood(kFlooders);
        for (Peer& p : flood) {
            p.connectFrom(kLabMachine, server.port());
            ::fcntl(p.fd(), F_SETFL, O_NONBLOCK);
        }
        std::atomic<bool> stop{false};
        std::thread flooder([&] {
            char sink[4096];
            while (!stop) {
                for (std::size_t k = 0; k < flood.size(); ++k) {
                    Peer& p = flood[k];
                    if (p.fd() < 0) continue;
                    const std::string& burst = bursts[k % bursts.size()];
                    const ssize_t n = ::send(p.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
                    if (n < 0 && errno != EAGAIN) p.close();
                    while (p.fd() >= 0 && ::recv(p.fd(), sink, sizeof sink, 0) > 0) {
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(2s);  // past the bursts
        const off_t before = fileSize(dir / "answers.csv");
        const std::size_t rowsBefore = rowsIn(dir / "answers.csv");
        const auto start = Clock::now();
        const auto waits = honestLists(server.port(), files.reply, 100, 10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const off_t after = fileSize(dir / "answers.csv");
        const std::size_t rowsAfter = rowsIn(dir / "answers.csv");
        stop = true;
        flooder.join();
        int taken = 0;
        for (Peer& p : flood) taken += p.fd() >= 0 ? 1 : 0;
        const double bytesPerSecond = static_cast<double>(after - before) / seconds;
        state.SetIterationTime(seconds);
        state.counters["p99_list_ms"] = p99(waits);
        state.counters["rows_per_s"] = static_cast<double>(rowsAfter - rowsBefore) / seconds;
        state.counters["file_MB_per_min"] = bytesPerSecond * 60 / 1e6;
        state.counters["taken"] = taken;
        server.kill(SIGTERM);
        server.waitExit();
    }
}

void IdleSeats(benchmark::State& state) {
    const int idle = static_cast<int>(state.range(0));
    const ClassFiles files = classOf(3000);
    raiseOwnLimit();
    for (auto _ : state) {
        ScratchDir dir;
        ServerProcess server(dir.path());
        if (!startServer(server, dir, files)) {
            state.SkipWithError("server did not start");
            return;
        }
        std::vector<Peer> seats(static_cast<std::size_t>(idle));
        for (Peer& p : seats) p.connectTo(server.port());
        if (!server.waitForLog("(" + std::to_string(idle) + " seats connected)", 60s)) {
            state.SkipWithError("the idle seats were not all taken");
            return;
        }
        Peer honest(server.port());
        const double cpuBefore = cpuSeconds(server.pid());
        const auto start = Clock::now();
        std::vector<double> waits;
        for (int k = 0; k < 100; ++k) {  // 20 a second for 5 s
            honest.send(companys::protocol::answerMessage(1, k % 36 + 1, k % 26));
            if (k % 10 == 0) {
                const auto asked = Clock::now();
                honest.send(companys::protocol::kNameListRequest);
                if (honest.readExactly(files.reply.size(), 10s).size() == files.reply.size())
                    waits.push_back(ms(Clock::now() - asked));
            }
            std::this_thread::sleep_until(start + k * 50ms);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(waits.begin(), waits.end());
        state.SetIterationTime(seconds);
        state.counters["median_list_ms"] = waits.empty() ? -1 : waits[waits.size() / 2];
        state.counters["max_list_ms"] = waits.empty() ? -1 : waits.back();
        state.counters["cpu_percent"] = 100 * (cpuSeconds(server.pid()) - cpuBefore) / seconds;
        state.counters["peak_MB"] = peakMegabytes(server.pid());
        server.kill(SIGTERM);
        server.waitExit();
    }
}

void NameListFlood(benchmark::State& state) {
    const ClassFiles files = classOf(4600);
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += companys::protocol::kNameListRequest;
    for (auto _ : state) {
        ScratchDir dir;
        ServerProcess server(dir.path());
        if (!startServer(server, dir, files)) {
            state.SkipWithError("server did not start");
            return;
        }
        std::atomic<bool> stop{false};
        std::thread flooder([&] {
            Peer flood;
            flood.connectFrom(kLabMachine, server.port());
            ::fcntl(flood.fd(), F_SETFL, O_NONBLOCK);
            while (!stop) {
                if (::send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL) < 0 &&
                    errno != EAGAIN)
                    break;  // cut off
                pollfd p{flood.fd(), POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        });
        std::this_thread::sleep_for(1s);
        const double cpuBefore = cpuSeconds(server.pid());
        const auto start = Clock::now();
        const auto waits = honestLists(server.port(), files.reply, 20, 5s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["p99_list_ms"] = p99(waits);
        state.counters["cpu_percent"] = 100 * (cpuSeconds(server.pid()) - cpuBefore) / seconds;
        state.counters["peak_MB"] = peakMegabytes(server.pid());
        stop = true;
        flooder.join();
        server.kill(SIGTERM);
        server.waitExit();
    }
}

void MemoryPerSeat(benchmark::State& state) {
    const int seats = static_cast<int>(state.range(0));
    const ClassFiles files = classOf(3000);
    raiseOwnLimit();
    for (auto _ : state) {
        ScratchDir dir;
        ServerProcess server(dir.path());
        if (!startServer(server, dir, files)) {
            state.SkipWithError("server did not start");
            return;
        }
        {  // one seat first, so the pages every seat shares are there before measuring
            Peer first(server.port());
            first.send(companys::protocol::kNameListRequest);
            first.readExactly(files.reply.size());
        }
        std::this_thread::sleep_for(500ms);
        const double before = residentMegabytes(server.pid());
        const auto start = Clock::now();
        std::vector<Peer> all(static_cast<std::size_t>(seats));
        for (Peer& p : all) {
            p.connectTo(server.port());
            p.send(companys::protocol::kNameListRequest);
        }
        for (Peer& p : all) p.readExactly(files.reply.size(), 30s);
        // One more each, never read: it waits in the seat's output (or the kernel's).
        for (Peer& p : all) p.send(companys::protocol::kNameListRequest);
        std::this_thread::sleep_for(2s);
        const double after = residentMegabytes(server.pid());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["KB_per_seat"] = (after - before) * 1024 / seats;
        state.counters["RSS_MB"] = after;
        server.kill(SIGTERM);
        server.waitExit();
    }
}

BENCHMARK(AddressFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IdleSeats)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NameListFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryPerSeat)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
