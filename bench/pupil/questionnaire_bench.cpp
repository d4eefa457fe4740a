// SPDX-License-Identifier: GPL-3.0-or-later
// The questionnaire window's three costs the pupil can feel: choosing the own name with a
// large class list (36 boxes filled), one answer from the pupil's keystroke to the bytes
// handed to the socket, and painting the background.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "class_list.h"
#include "common/protocol/protocol.h"
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"
#include "pupil/rules/rules.h"
#include "support/widget_bench.h"

namespace {

using namespace companys;

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

void giveClassList(int names) {
    const std::string reply = bench::ClassListReply(names);
    const auto parsed = protocol::classListNames(reply);
    Form1->ComboBox1->Items().Assign(std::vector<std::string>(parsed.begin(), parsed.end()));
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The own-name choice with 10,000 names: 36 boxes emptied, prompted and given the list,
// and the repaint that follows. The growth is that of the first choice, as in a real run.
void ChooseOwnName10000(benchmark::State& state) {
    const double start = residentMegabytes();
    giveClassList(bench::kClassListNames);
    settle();
    const double before = residentMegabytes();
    Form1->ComboBox1Change(Form1->ComboBox1);
    settle();
    const double grown = residentMegabytes() - before;
    for (auto _ : state) {
        Form1->ComboBox1Change(Form1->ComboBox1);
        settle();
    }
    if (Form1->FindComponent<platform::TComboBox>("Resp36")->Items().Count() !=
        bench::kClassListNames) {
        state.SkipWithError("boxes not filled");
    }
    state.counters["rss_growth_MB"] = grown;
    state.counters["with_list_MB"] = grown + before - start;
}
BENCHMARK(ChooseOwnName10000)->Unit(benchmark::kMillisecond);

// Opening one filled box's list of 10,000 names, as the pupil does right after.
void OpenAnswerList10000(benchmark::State& state) {
    giveClassList(bench::kClassListNames);
    Form1->ComboBox1Change(Form1->ComboBox1);
    settle();
    auto* box = Form1->FindComponent<platform::TComboBox>("Resp5");
    for (auto _ : state) {
        box->showPopup();
        settle();
        box->hidePopup();
        settle();
    }
}
BENCHMARK(OpenAnswerList10000)->Unit(benchmark::kMillisecond);

// A loopback server that takes whatever the window sends.
struct Sink {
    Sink() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer,
                             [this] { received += peer->readAll().size(); });
        });
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    qint64 received = 0;
};

// One answer with 30 names: the pupil's arrow key in a box, the box's change, both
// checks and the single send. Down and Up alternate so every key is a change.
void AnswerToSocket30(benchmark::State& state) {
    Sink sink;
    Form1->ClientSocket1->SetHost("127.0.0.1");
    Form1->ClientSocket1->SetPort(sink.server.serverPort());
    Form1->ClientSocket1->SetActive(true);
    while (!Form1->ClientSocket1->Socket().Connected() || sink.peer == nullptr) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    giveClassList(30);
    Form1->ComboBox1->SetItemIndex(4);
    Form1->ComboBox1Change(Form1->ComboBox1);
    settle();
    auto* box = Form1->FindComponent<platform::TComboBox>("Resp8");
    box->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &down);
    std::int64_t sent = 0;
    for (auto _ : state) {
        QCoreApplication::sendEvent(box, sent % 2 == 0 ? &down : &up);
        if (++sent % 512 == 0) {
            state.PauseTiming();
            settle();
            state.ResumeTiming();
        }
    }
    settle();
    state.SetItemsProcessed(sent);
    const auto one = static_cast<qint64>(protocol::answerMessage(5, 8, 1).size());
    while (sink.received < one * (sent + 1))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (box->ItemIndex() < 0) state.SkipWithError("no entry selected");
    Form1->ClientSocket1->SetActive(false);
}
BENCHMARK(AnswerToSocket30)->Unit(benchmark::kMicrosecond);

// FormPaint alone: the window's own paint of the 256 bands over its full client area.
void PaintBackground(benchmark::State& state) {
    QImage target(Form1->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        Form1->render(&target, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(target.constBits());
    }
    if (target.pixelColor(0, Form1->ClientHeight() - 1).red() !=
        (Form1->ClientHeight() - 1) / rules::bandHeight(Form1->ClientHeight())) {
        state.SkipWithError("bands not painted");
    }
}
BENCHMARK(PaintBackground)->Unit(benchmark::kMicrosecond);

// The whole window, bands and the twelve labels and thirty-six boxes over them.
void PaintWholeWindow(benchmark::State& state) {
    QImage target(Form1->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        Form1->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(PaintWholeWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv, [](platform::TApplication& application) {
        // Boxes never open in a benchmark; a refusal would otherwise wait for a click.
        application.SetBoxPresenter([](const platform::MessageBoxInfo&) {});
        application.CreateForm(Form1);
        Form1->Show();
        settle();
    });
}
