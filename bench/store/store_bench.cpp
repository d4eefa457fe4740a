// Import of one session (30 and 1,000 pupils, every box answered) into a new database,
// and, on a database of 10 school years x 40 classes x 2 sessions of 30 pupils, opening
// it and drawing "Les meves classes" for the current year (target: under 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include "server/store/store.h"
#include "session_files.h"
#include "teacher/ui/homepage.h"

namespace {

using companys::store::ImportRequest;
using companys::store::Store;
namespace test = companys::store::test;

QTemporaryDir* scratch() {
    static QTemporaryDir dir;
    return &dir;
}

void importSession(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const QString answers =
        test::writeSession(scratch()->path(), QStringLiteral("c%1-2026-10-07").arg(n),
                           test::numberedNames(n), test::everyoneAnswers(n));
    const QString db = QDir(scratch()->path()).filePath(QStringLiteral("import-%1.sqlite").arg(n));
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* side : {"", "-wal", "-shm"}) QFile::remove(db + QLatin1String(side));
        auto store = Store::open(db, QStringLiteral("bench"));
        state.ResumeTiming();
        ImportRequest r;
        r.answersPath = answers;
        const auto done = store.value()->importAnswers(r);
        if (!done) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(done.ok());
        state.PauseTiming();
        store.value().reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = n * companys::questions::kBoxCount;
}
BENCHMARK(importSession)->Arg(30)->Arg(1000)->Unit(benchmark::kMillisecond);

// Ten school years ending with the current one, 40 classes each, two sessions a year.
QString schoolDatabase() {
    static QString path;
    if (!path.isEmpty()) return path;
    path = QDir(scratch()->path()).filePath(QStringLiteral("school.sqlite"));
    const QString root = QDir(scratch()->path()).filePath(QStringLiteral("school"));
    auto store = Store::open(path, QStringLiteral("build"));
    const int lastYear = companys::teacher::Home::currentYear().left(4).toInt();
    std::vector<test::Naming> namings;
    for (int from = 1; from <= 30; ++from) {
        for (int q : {1, 2, 12}) {
            for (int k = 1; k <= 3; ++k) namings.push_back({q, from, (from + k * 7) % 30 + 1});
        }
    }
    for (int y = lastYear - 9; y <= lastYear; ++y) {
        for (int c = 1; c <= 40; ++c) {
            for (const char* day : {"-10-07", "-03-01"}) {
                const int calendar = QLatin1String(day) == QLatin1String("-10-07") ? y : y + 1;
                const QString date = QStringLiteral("%1%2").arg(calendar).arg(QLatin1String(day));
                const QString answers = test::writeSession(
                    root, QStringLiteral("%1-%2").arg(c).arg(date),
                    test::numberedNames(30, QStringLiteral("Classe %1 alumne").arg(c)), namings,
                    date + QStringLiteral("T09:00:00.000Z"));
                ImportRequest r;
                r.answersPath = answers;
                r.className = QStringLiteral("Classe %1").arg(c, 2, 10, QLatin1Char('0'));
                if (!store.value()->importAnswers(r)) std::abort();
                QDir(QFileInfo(answers).absolutePath()).removeRecursively();
            }
        }
    }
    return path;
}

void openAndDrawHomePage(benchmark::State& state) {
    const QString db = schoolDatabase();
    const QString root = QDir(scratch()->path()).filePath(QStringLiteral("empty-root"));
    QDir().mkpath(root);
    for (auto _ : state) {
        companys::teacher::HomePage page(std::make_unique<companys::teacher::Home>(db, root));
        page.resize(1000, 720);
        const QPixmap drawn = page.grab();
        benchmark::DoNotOptimize(drawn.width());
    }
}
BENCHMARK(openAndDrawHomePage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
