// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the whole class report (analysis, pupils.csv, informe.xlsx, twelve sociograms,
// informe.html) for a made-up class of N pupils and prints the wall time and the peak
// resident size of this process. One size per process, so the peaks do not add up:
// scripts/bench-report runs it for 30, 300 and 1,000 pupils.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "report/documents/document.h"

namespace {

using namespace companys::analysis;

// Classmates mostly name those sitting near them on the list, as friendship groups do.
constexpr int kNeighbourhood = 12;
constexpr double kAnswerRate = 0.9;
constexpr double kEmptyBoxRate = 0.15;
constexpr unsigned kSeed = 42;

Nominations madeUpClass(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("Alumne " + std::to_string(i));
    Nominations in = Nominations::empty(std::move(names));
    std::mt19937 rng(kSeed);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> near(-kNeighbourhood, kNeighbourhood);
    for (int i = 1; i <= n; ++i) {
        if (u(rng) > kAnswerRate) continue;
        for (int box = 1; box <= kBoxCount; ++box) {
            if (u(rng) < kEmptyBoxRate) {
                in.answer(i, box, kNoClassmate);
                continue;
            }
            const int c = ((i - 1 + near(rng)) % n + n) % n + 1;
            in.answer(i, box, c);
        }
    }
    in.firstAnswer = "2026-05-06T09:00:00.000Z";
    in.lastAnswer = "2026-05-06T09:40:00.000Z";
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PUPILS OUTDIR\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    const Nominations in = madeUpClass(n);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::vector<std::string> notes;
    if (!writeDocuments(in, out, &error, {}, &notes)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    for (const auto& note : notes) std::fprintf(stderr, "note: %s\n", note.c_str());
    std::printf("%d pupils: %.3f s, peak RSS %.1f MiB\n", n, seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
