// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's window stays responsive while a thousand seats answer at full speed: the
// server library and the window share one event loop, so every answer that arrives is a
// row to refresh and paint before the next click or key can be handled.
//
// A probe thread posts an event to the window every kProbeMs and the window notes how long
// it waited in the queue, for as long as the seats send and until the table shows every
// answer.
//
//   p50_ms, p99_ms, max_ms   event-loop latency (the target: p99 under 50 ms)
//   answers_per_s            answers shown in the table per second
//   samples                  probes measured
//
// Arg: pupils in the class. 1000 is one pupil per seat; 25 puts 40 seats on every pupil,
// all flagged as duplicates, the heaviest table to draw.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/load.h"
#include "support/server_process.h"
#include "teacher/core/pupiltable.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::test;
using namespace companys::teacher;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeats = 1000;
constexpr auto kProbe = std::chrono::milliseconds(5);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

void ThousandSeatsAnswering(benchmark::State& state) {
    const int classSize = static_cast<int>(state.range(0));
    std::string names, reply = "L#";
    for (int i = 1; i <= classSize; ++i) {
        names += "Alumne " + std::to_string(i) + "\n";
        reply += "Alumne " + std::to_string(i) + "#";
    }
    std::vector<double> latencies;
    double answersPerSecond = 0;
    for (auto _ : state) {
        ScratchDir dir;
        writeFile(dir / "class.txt", names);
        TeacherWindow window;
        window.resize(1000, 800);
        window.show();
        Options options;
        options.classFile = QString::fromStdString((dir / "class.txt").string());
        options.port = 0;
        options.answersFile = QString::fromStdString((dir / "respostes.csv").string());
        window.applyCommandLine(options);
        if (!window.session()) {
            state.SkipWithError("the window did not start listening");
            return;
        }
        PupilTableModel* model = window.session()->model();

        LoadPlan plan;
        plan.port = window.session()->port();
        plan.seats = kSeats;
        plan.classSize = classSize;
        plan.expectedList = reply;
        Load load;
        std::atomic<bool> loadDone = false;
        bool loadOk = false;
        std::atomic<bool> probing = true;
        std::vector<double> run;
        const auto start = Clock::now();
        std::thread seats([&] {
            loadOk = load.run(plan);
            loadDone = true;
        });
        std::thread probe([&] {
            while (probing) {
                const auto posted = Clock::now();
                QMetaObject::invokeMethod(
                    &window,
                    [&run, posted] {
                        run.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - posted)
                                .count());
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(kProbe);
            }
        });
        const int wanted = std::min(classSize, kSeats);
        const auto deadline = start + std::chrono::seconds(120);
        while ((!loadDone || model->doneCount() < wanted) && Clock::now() < deadline) {
            if (loadDone && !loadOk) break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        probing = false;
        probe.join();
        seats.join();
        QCoreApplication::processEvents();
        if (!loadOk || model->doneCount() < wanted) {
            state.SkipWithError(loadOk ? "the table did not show every answer in time"
                                       : load.error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        answersPerSecond = kSeats * 36.0 / (seconds - load.connectSeconds);
        latencies.insert(latencies.end(), run.begin(), run.end());
        load.closeAll();
        window.closeWithoutAsking();
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["answers_per_s"] = answersPerSecond;
    state.counters["samples"] = static_cast<double>(latencies.size());
}

BENCHMARK(ThousandSeatsAnswering)
    ->Arg(1000)
    ->Arg(25)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
