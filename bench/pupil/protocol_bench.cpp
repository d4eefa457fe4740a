// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a class-list reply: what ClientSocket1Read does before the selector is touched,
// and decoding the names for the screen.
#include <benchmark/benchmark.h>

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "class_list.h"
#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"

namespace {

using namespace companys;

// The parsed names are views into `reply`, so it is built once outside the loop and must outlive
// them. The vector is created and destroyed in each pass, so its allocation counts towards the
// time.
void ClassifyAndParseClassList(benchmark::State& state) {
    const std::string reply = bench::ClassListReply();
    for (auto _ : state) {
        bool classList = protocol::classify(reply) == protocol::ReplyKind::ClassList;
        // Keeps the compiler from dropping the classification, whose result nothing else reads.
        benchmark::DoNotOptimize(classList);
        std::vector<std::string_view> names = protocol::classListNames(reply);
        benchmark::DoNotOptimize(names.data());
        // A wrong count fails the run, so no time is reported for a broken parse.
        if (names.size() != bench::kClassListNames) state.SkipWithError("wrong name count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(reply.size()));
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(ClassifyAndParseClassList)->Unit(benchmark::kMillisecond);

// Parsing plus the owning copies the read handler hands to the selector.
void ParseAndCopyClassList(benchmark::State& state) {
    const std::string reply = bench::ClassListReply();
    for (auto _ : state) {
        const std::vector<std::string_view> names = protocol::classListNames(reply);
        // Each view becomes a string of its own here, so the entries no longer depend on `reply`.
        std::vector<std::string> entries(names.begin(), names.end());
        benchmark::DoNotOptimize(entries.data());
    }
    // Same byte basis as ClassifyAndParseClassList, so the two throughputs can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(reply.size()));
}
BENCHMARK(ParseAndCopyClassList)->Unit(benchmark::kMillisecond);

// Parsing happens once, before the loop, so only the conversion to QString is timed.
void DecodeNamesForDisplay(benchmark::State& state) {
    const std::string reply = bench::ClassListReply();
    const std::vector<std::string_view> names = protocol::classListNames(reply);
    for (auto _ : state) {
        for (std::string_view name : names) {
            QString shown = text::fromWindows1252(name);
            benchmark::DoNotOptimize(shown.constData());
        }
    }
    // Counts names, not bytes: 5 passes over 10,000 names give 50,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(names.size()));
}
BENCHMARK(DecodeNamesForDisplay)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
