// SPDX-License-Identifier: GPL-3.0-or-later
// Filling the pupil's name selector with a 10,000-name class list, the way
// TForm1::ClientSocket1Read does it: owning copies of the parsed names, one Assign.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "class_list.h"
#include "common/protocol/protocol.h"
#include "pupil/platform/application.h"
#include "pupil/platform/combobox.h"
#include "pupil/platform/controls.h"
#include "support/widget_bench.h"

namespace {

using namespace companys;

// A shown window with one selector of the questionnaire's size, as the list arrives on it.
struct Selector {
    Selector() {
        form.SetClientSize(400, 300);
        box->setGeometry(8, 8, 241, 21);
        form.Show();
        QCoreApplication::processEvents();
    }
    platform::TForm form{"bench", platform::TForm::Border::ToolWindow};
    platform::TComboBox* box = new platform::TComboBox(&form);
    const std::string reply = bench::ClassListReply();
    const std::vector<std::string_view> names = protocol::classListNames(reply);
};

void fill(platform::TComboBox& box, const std::vector<std::string_view>& names) {
    box.Items().Assign(std::vector<std::string>(names.begin(), names.end()));
}

void check(benchmark::State& state, const platform::TComboBox& box) {
    if (box.Items().Count() != bench::kClassListNames) state.SkipWithError("wrong entry count");
}

// The list replaces one of the same size, as when the server sends it again.
void FillSelector(benchmark::State& state) {
    Selector s;
    fill(*s.box, s.names);
    for (auto _ : state) fill(*s.box, s.names);
    check(state, *s.box);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * bench::kClassListNames);
}
BENCHMARK(FillSelector)->Unit(benchmark::kMillisecond);

// The first list, into the empty selector the window starts with.
void FillEmptySelector(benchmark::State& state) {
    Selector s;
    for (auto _ : state) {
        state.PauseTiming();
        s.box->Items().Clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        fill(*s.box, s.names);
    }
    check(state, *s.box);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * bench::kClassListNames);
}
BENCHMARK(FillEmptySelector)->Unit(benchmark::kMillisecond);

// The whole read handler's work on the list, and the events the change leaves queued
// (layout and repaint of the selector) until the loop is idle again.
void ReadClassListAndRepaint(benchmark::State& state) {
    Selector s;
    for (auto _ : state) {
        if (protocol::classify(s.reply) == protocol::ReplyKind::ClassList) {
            fill(*s.box, protocol::classListNames(s.reply));
        }
        s.box->repaint();
        QCoreApplication::processEvents();
    }
    check(state, *s.box);
}
BENCHMARK(ReadClassListAndRepaint)->Unit(benchmark::kMillisecond);

// The pupil opening the filled list and closing it again.
void OpenFilledList(benchmark::State& state) {
    Selector s;
    fill(*s.box, s.names);
    for (auto _ : state) {
        s.box->showPopup();
        QCoreApplication::processEvents();
        s.box->hidePopup();
        QCoreApplication::processEvents();
    }
    check(state, *s.box);
}
BENCHMARK(OpenFilledList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
