// The classroom server under a whole lab: a thousand seats ask for the class list and send
// their 36 answers each, with every answer written and synced to the answers file.
//
//   answers_per_s  answers in the file per second, from the first answer sent to the last row
//   list_ms        from the thousand requests until every seat had its class list
//   peak_MB        the server's peak resident memory (VmHWM)
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "support/load.h"
#include "support/server_process.h"

using namespace companys::test;

namespace {

void ThousandSeats(benchmark::State& state) {
    const int seats = static_cast<int>(state.range(0));
    std::string names, reply = "L#";
    for (int i = 1; i <= 25; ++i) {
        names += "Alumne " + std::to_string(i) + "\n";
        reply += "Alumne " + std::to_string(i) + "#";
    }
    double answersPerSecond = 0, listMs = 0, peak = 0;
    for (auto _ : state) {
        ScratchDir dir;
        writeFile(dir / "class.txt", names);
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
        plan.expectedList = reply;
        Load load;
        const auto start = std::chrono::steady_clock::now();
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
        const auto end = std::chrono::steady_clock::now();
        const double total = std::chrono::duration<double>(end - start).count();
        const double answering = total - load.connectSeconds - load.listSeconds;
        state.SetIterationTime(total);
        answersPerSecond = static_cast<double>(seats) * 36 / answering;
        listMs = load.listSeconds * 1000;
        peak = std::max(peak, peakMegabytes(server.pid()));
        load.closeAll();
        server.kill(SIGTERM);
        server.waitExit();
    }
    state.counters["answers_per_s"] = answersPerSecond;
    state.counters["list_ms"] = listMs;
    state.counters["peak_MB"] = peak;
}

BENCHMARK(ThousandSeats)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
