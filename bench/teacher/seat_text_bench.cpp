// SPDX-License-Identifier: GPL-3.0-or-later
// The pupils' table's seat cell when many seats answer as one pupil (a lab whose pupils all
// picked the same name): the text the view asks for on every repaint of that row.
//   Arg: seats answering as the pupil, all from one computer or each from its own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <filesystem>

#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/server.h"
#include "teacher/core/pupiltable.h"

using namespace companys;

namespace {

void SeatCell(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "seat_text_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / "seat_text_bench";
    std::filesystem::create_directories(dir);
    std::vector<server::ClassListError> errors;
    auto list = server::parseClassList("Anna\nBiel\n", &errors);
    server::AnswersFile answers;
    server::Notice error;
    answers.open(QString::fromStdString((dir / "answers.csv").string()), &error, nullptr, nullptr);
    server::Server srv(*list, &answers, stderr);
    teacher::PupilTableModel model(srv);
    teacher::ProgressUpdate update;
    server::PupilProgress one;
    one.boxesAnswered = 3;
    const bool sameComputer = state.range(1) != 0;
    for (int s = 0; s < state.range(0); ++s) {
        one.seats << (sameComputer
                          ? QStringLiteral("192.168.1.23:%1").arg(40000 + s)
                          : QStringLiteral("192.168.%1.%2:5000").arg(s / 250).arg(s % 250));
    }
    update.pupils.emplace_back(1, one);
    model.apply(update);
    const QModelIndex cell = model.index(0, teacher::PupilTableModel::kSeat);
    for (auto _ : state) benchmark::DoNotOptimize(model.data(cell).toString().size());
    srv.shutdown();
    std::filesystem::remove_all(dir);
}

BENCHMARK(SeatCell)
    ->ArgNames({"seats", "one_computer"})
    ->Args({8000, 1})
    ->Args({8000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
