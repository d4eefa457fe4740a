// SPDX-License-Identifier: GPL-3.0-or-later
// The class-list checks the teacher's window runs on every open and every change of column:
// linear in the file, however many of its lines are refused.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <string>

#include "teacher/core/classcheck.h"
#include "teacher/core/csvimport.h"

namespace {

using namespace companys::teacher;

// Every line refused: the same name again and again.
void RefusedLinesDescribed(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    QByteArray file;
    for (int i = 0; i < lines; ++i) file += "Anna\n";
    for (auto _ : state) {
        const ClassCheck check = checkClassList(file);
        benchmark::DoNotOptimize(check.describe());
    }
    state.SetComplexityN(lines);
}
BENCHMARK(RefusedLinesDescribed)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// An export at the import's size limit, read and turned into column titles and a list.
void ExportAtTheLimitRead(benchmark::State& state) {
    const QByteArray csv =
        state.range(0) == 0 ? QByteArray(static_cast<qsizetype>(kMaxCsvBytes), ',') : [] {
            QByteArray rows = "Nom;Cognoms\n";
            while (rows.size() < kMaxCsvBytes - 32) rows += "Anna;Puig\n";
            return rows;
        }();
    for (auto _ : state) {
        const CsvTable table = readCsv(csv);
        benchmark::DoNotOptimize(columnTitles(table, true));
        benchmark::DoNotOptimize(classListText(table, {true, 0, 1}));
    }
}
BENCHMARK(ExportAtTheLimitRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
