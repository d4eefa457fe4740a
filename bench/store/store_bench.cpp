// SPDX-License-Identifier: GPL-3.0-or-later
// Import of one session (30 and 1,000 pupils, every box answered) into a new database,
// and, on a database of 10 school years x 40 classes x 2 sessions of 30 pupils, opening
// it and drawing "Les meves classes" for the current year (target: under 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <thread>

#include "postgres_cluster.h"
#include "report/compare/overview.h"
#include "server/store/store.h"
#include "session_files.h"
#include "teacher/ui/homepage.h"

namespace {

using companys::store::ImportRequest;
using companys::store::Store;
namespace test = companys::store::test;

// Times the store and the teacher's pages: each benchmark prepares its input outside the timed
// part, then imports, reads or draws inside the loop. Session files and SQLite databases go under
// the one scratch directory returned here, created on first use and deleted when the program
// exits. nextSession supplies a new session wherever a pass needs one, and backendDatabase turns a
// benchmark's argument into a database, an empty result meaning that the benchmark skips itself.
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
        // SQLite keeps its write-ahead log and shared memory beside the database under these
        // suffixes. All three go, so each pass starts from nothing and no old log is left next to
        // a new file.
        for (const char* side : {"", "-wal", "-shm"}) QFile::remove(db + QLatin1String(side));
        auto store = Store::open(db, QStringLiteral("bench"));
        state.ResumeTiming();
        ImportRequest r;
        r.answersPath = answers;
        const auto done = store.value()->importAnswers(r);
        if (!done) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(done.ok());
        // Closing is not timed, and it has to happen before the next pass deletes the files under
        // the store.
        state.PauseTiming();
        store.value().reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = n * companys::questions::kBoxCount;
}
BENCHMARK(importSession)->Arg(30)->Arg(1000)->Unit(benchmark::kMillisecond);

// Ten school years ending with the current one, 40 classes each, two sessions a year.
QString schoolDatabase() {
    // Google Benchmark may call a benchmark function several times while it settles the number of
    // iterations, so the path is kept and the 800 imports (10 x 40 x 2) happen once per process.
    static QString path;
    if (!path.isEmpty()) return path;
    path = QDir(scratch()->path()).filePath(QStringLiteral("school.sqlite"));
    const QString root = QDir(scratch()->path()).filePath(QStringLiteral("school"));
    auto store = Store::open(path, QStringLiteral("build"));
    const int lastYear = companys::teacher::Home::currentYear().left(4).toInt();
    std::vector<test::Naming> namings;
    for (int from = 1; from <= 30; ++from) {
        for (int q : {1, 2, 12}) {
            // The named pupil sits 8, 15 or 22 places further round a circle of 30, so nobody
            // names themselves. As 8 + 22 and 15 + 15 make 30, every naming is returned: pupil 1
            // names 9, 16 and 23, and pupil 9 names 1 when k is 3.
            for (int k = 1; k <= 3; ++k) namings.push_back({q, from, (from + k * 7) % 30 + 1});
        }
    }
    for (int y = lastYear - 9; y <= lastYear; ++y) {
        for (int c = 1; c <= 40; ++c) {
            for (const char* day : {"-10-07", "-03-01"}) {
                // The March session belongs to the school year begun the autumn before: y = 2026
                // gives 2026-10-07 and 2027-03-01.
                const int calendar = QLatin1String(day) == QLatin1String("-10-07") ? y : y + 1;
                const QString date = QStringLiteral("%1%2").arg(calendar).arg(QLatin1String(day));
                const QString answers = test::writeSession(
                    root, QStringLiteral("%1-%2").arg(c).arg(date),
                    test::numberedNames(30, QStringLiteral("Classe %1 alumne").arg(c)), namings,
                    date + QStringLiteral("T09:00:00.000Z"));
                ImportRequest r;
                r.answersPath = answers;
                // Padded to two digits ("Classe 03"), so that sorting as text keeps the numeric
                // order.
                r.className = QStringLiteral("Classe %1").arg(c, 2, 10, QLatin1Char('0'));
                if (!store.value()->importAnswers(r)) std::abort();
                // Only after the import: the answers file's folder goes, so 800 sessions do not
                // pile up on disk.
                QDir(QFileInfo(answers).absolutePath()).removeRecursively();
            }
        }
    }
    return path;
}

void openAndDrawHomePage(benchmark::State& state) {
    // Called before the loop, so the imports of a first call stay out of the timing.
    const QString db = schoolDatabase();
    const QString root = QDir(scratch()->path()).filePath(QStringLiteral("empty-root"));
    QDir().mkpath(root);
    for (auto _ : state) {
        companys::teacher::HomePage page(std::make_unique<companys::teacher::Home>(db, root));
        page.resize(1000, 720);
        // grab() paints the page into a pixmap without showing it. Building and destroying the
        // page count in the time too.
        const QPixmap drawn = page.grab();
        benchmark::DoNotOptimize(drawn.width());
    }
}
BENCHMARK(openAndDrawHomePage)->Unit(benchmark::kMillisecond);

// The same on both backends, PostgreSQL over its Unix socket: a new 30-pupil session
// into a database that already has others, the school overview of 40 classes, and two
// teachers importing at once (each on its own connection and thread).
QString backendDatabase(int backend, const QString& stem) {
    // The file name depends only on the stem, so a repeated call gets the same SQLite file,
    // whereas PostgreSQL is asked for a fresh database each time.
    if (backend == 0) return QDir(scratch()->path()).filePath(stem + QStringLiteral(".sqlite"));
    auto& cluster = companys::store::test::PostgresCluster::shared();
    if (!cluster.running()) return {};
    return cluster.address(QLatin1String(companys::store::test::PostgresCluster::kAdmin),
                           cluster.freshDatabase());
}

QString nextSession(int n, const QString& className) {
    // Never reset, so no two sessions share a name or a start time: the first starts at 08:01 UTC,
    // the 60th at 09:00. It is not atomic, so call this from the benchmark thread only.
    static int count = 0;
    ++count;
    const QString day = QDateTime(QDate(2026, 10, 1), QTime(8, 0), Qt::UTC)
                            .addSecs(count * 60)
                            .toString(Qt::ISODateWithMs);
    return test::writeSession(scratch()->path(), QStringLiteral("%1-%2").arg(className).arg(count),
                              test::numberedNames(n), test::everyoneAnswers(n), day);
}

void importOn(benchmark::State& state) {
    const int backend = static_cast<int>(state.range(0));
    const QString db = backendDatabase(backend, QStringLiteral("import-on"));
    if (db.isEmpty()) {
        state.SkipWithError("no PostgreSQL");
        return;
    }
    // Stays open across the passes, so the database grows by one session per pass and opening is
    // not timed.
    auto store = Store::open(db, QStringLiteral("bench"));
    for (auto _ : state) {
        state.PauseTiming();
        ImportRequest r;
        r.answersPath = nextSession(30, QStringLiteral("c"));
        state.ResumeTiming();
        if (!store.value()->importAnswers(r)) state.SkipWithError("import failed");
    }
    state.SetLabel(backend == 0 ? "SQLite" : "PostgreSQL");
}
BENCHMARK(importOn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void overviewOn(benchmark::State& state) {
    const int backend = static_cast<int>(state.range(0));
    const QString db = backendDatabase(backend, QStringLiteral("overview-on"));
    if (db.isEmpty()) {
        state.SkipWithError("no PostgreSQL");
        return;
    }
    auto store = Store::open(db, QStringLiteral("bench"));
    for (int c = 1; c <= 40; ++c) {
        for (int k = 0; k < 2; ++k) {
            ImportRequest r;
            r.answersPath = nextSession(30, QStringLiteral("o"));
            r.className = QStringLiteral("Classe %1").arg(c);
            // Given explicitly, so the query in the timed loop finds these sessions whatever their
            // dates.
            r.schoolYear = QStringLiteral("2026-27");
            if (!store.value()->importAnswers(r)) std::abort();
        }
    }
    for (auto _ : state) {
        const auto year = store.value()->schoolYear(QStringLiteral("2026-27"));
        std::vector<companys::compare::OverviewClass> classes;
        for (const auto& c : year.value()) {
            companys::compare::OverviewClass o{c.info.name.toStdString(), {}, {}};
            for (const auto& s : c.sessions)
                o.sessions.push_back({s.startedUtc.left(10).toStdString(), s.respondents,
                                      s.rosterSize, s.cohesion, s.mutualFriendPairs, s.attention,
                                      s.imported});
            classes.push_back(std::move(o));
        }
        benchmark::DoNotOptimize(companys::compare::schoolOverviewHtml("2026-27", classes).size());
    }
    state.SetLabel(backend == 0 ? "SQLite" : "PostgreSQL");
}
BENCHMARK(overviewOn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void twoTeachersAtOnce(benchmark::State& state) {
    const int backend = static_cast<int>(state.range(0));
    const QString db = backendDatabase(backend, QStringLiteral("two-at-once"));
    if (db.isEmpty()) {
        state.SkipWithError("no PostgreSQL");
        return;
    }
    { auto first = Store::open(db, QStringLiteral("schema")); }
    // The store has been opened and closed once by now, so a new database is set up before the
    // clock starts and not by two threads at once.
    for (auto _ : state) {
        state.PauseTiming();
        const QString a = nextSession(30, QStringLiteral("a")),
                      b = nextSession(30, QStringLiteral("b"));
        state.ResumeTiming();
        bool okA = false, okB = false;
        // Each thread opens, uses and closes its own store, and the opening counts in the measured
        // time.
        std::thread other([&] {
            auto s = Store::open(db, QStringLiteral("teacher-b"));
            ImportRequest r;
            r.answersPath = b;
            okB = s.ok() && s.value()->importAnswers(r).ok();
        });
        {
            auto s = Store::open(db, QStringLiteral("teacher-a"));
            ImportRequest r;
            r.answersPath = a;
            okA = s.ok() && s.value()->importAnswers(r).ok();
        }
        // okB may be read only after this join.
        other.join();
        if (!okA || !okB) state.SkipWithError("an import failed");
    }
    state.SetLabel(backend == 0 ? "SQLite" : "PostgreSQL");
}
// Wall-clock time, since the main thread's CPU time would leave out the other thread's work and
// the waiting.
BENCHMARK(twoTeachersAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform when constructed. A value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
