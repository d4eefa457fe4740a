// SPDX-License-Identifier: GPL-3.0-or-later
// What a pupil feels of the server link, on the offscreen platform with real message
// boxes and a loopback server in a thread of its own:
//   MessageBurst   3,000 messages, each in its own write but never 50 ms apart, so the
//                  window takes them as one reply: peak resident set, and the time from
//                  the end of the flood until it is shown and closed with Enter
//   Trickle        a message reply of "MMMM..." that never ends, at 256 KB/s: the user
//                  interface thread's CPU per second while it arrives, and how long Enter
//                  takes to close a box and bring up the next (or close the last one)
//   AnswerLatency  the pupil's arrow key in an answer box every 10 ms: key to the answer's
//                  last byte at the server (median, p99, worst)
//   SegmentedClassList  a class list of 200, 1,000 or 5,000 names delivered as a LAN does
//                  (1,448-byte segments 120 µs apart, through a loopback proxy): the time
//                  from the last segment to the list in the selector, which is the cost of
//                  joining the reads (target: at most the quiet time plus 5 ms)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/protocol.h"
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"
#include "support/loopback_listener.h"
#include "support/segmenting_proxy.h"
#include "support/widget_bench.h"

namespace {

using namespace companys;
using Clock = std::chrono::steady_clock;

constexpr int kBurstMessages = 3000;
constexpr int kTrickleBytesPerSecond = 256 * 1024;
constexpr auto kTrickleLength = std::chrono::seconds(5);
constexpr int kKeys = 500;
constexpr auto kBetweenKeys = std::chrono::milliseconds(10);
constexpr int kWaitMs = 120000;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }

int openBoxes() {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++open;
    }
    return open;
}

// A server on loopback in its own thread: it takes one connection, reads the name-list
// request, answers with a class list, waits for Go() and then runs its script. Whatever the
// client sends afterwards is kept with the time each byte arrived in.
class ThreadServer {
public:
    using Script = std::function<void(ThreadServer&)>;
    explicit ThreadServer(Script script) : script_(std::move(script)) {
        const test::LoopbackListener listener = test::listenOnLoopback();
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { Run(); });
    }
    ~ThreadServer() {
        stop_ = true;
        go_ = true;
        thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    int Port() const { return port_; }
    void Go() { go_ = true; }
    bool Done() const { return done_; }
    bool Stopping() const { return stop_; }
    void Write(std::string_view bytes) const {
        ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Reads what has arrived within `timeoutMs`, stamping each read.
    void Receive(int timeoutMs) {
        pollfd readable{connection_, POLLIN, 0};
        if (::poll(&readable, 1, timeoutMs) != 1) return;
        char chunk[4096];
        const ssize_t n = ::recv(connection_, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(mutex_);
        received_.append(chunk, static_cast<size_t>(n));
        arrivals_.insert(arrivals_.end(), static_cast<size_t>(n), now);
    }
    // The arrival time of every byte so far, in order.
    std::vector<Clock::time_point> Arrivals() const {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::string Received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kWaitMs) == 1) {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            char request[64];
            pollfd readable{connection_, POLLIN, 0};
            if (::poll(&readable, 1, kWaitMs) == 1) ::recv(connection_, request, sizeof request, 0);
            Write(protocol::classListReply({"Anna", "Biel", "Carla", "Dana", "Eloi", "Fiona"}));
            while (!go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!stop_) script_(*this);
        }
        done_ = true;
    }

    Script script_;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> go_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> done_ = false;
    mutable std::mutex mutex_;
    std::string received_;
    std::vector<Clock::time_point> arrivals_;
};

// The questionnaire window connected to the server, with the class list in.
bool connectTo(const ThreadServer& server) {
    Form1->ClientSocket1->SetActive(false);
    Form1->ComboBox1->Items().Assign({});
    Form1->ClientSocket1->SetHost("127.0.0.1");
    Form1->ClientSocket1->SetPort(server.Port());
    Form1->ClientSocket1->SetActive(true);
    return waitFor([] { return Form1->ComboBox1->Items().Count() == 6; });
}

// What the boxes showed, and when the last one opened.
struct Shown {
    std::size_t bytes = 0;
    int boxes = 0;
    Clock::time_point last;
};
Shown shown;

void presentAndCount(const platform::MessageBoxInfo& box) {
    shown.bytes += 1 + box.text.size();
    ++shown.boxes;
    shown.last = Clock::now();
    platform::TApplication::ShowModalBox(box);
}

// Once started, presses Enter on the top box every millisecond while `closing` holds.
class Closer {
public:
    explicit Closer(std::function<bool()> closing) : closing_(std::move(closing)) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (!closing_()) return;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
    }
    void Start() { timer_.start(1); }

private:
    std::function<bool()> closing_;
    QTimer timer_;
};

void MessageBurst(benchmark::State& state) {
    const auto between = std::chrono::milliseconds(state.range(0));
    std::string expected;
    for (int i = 0; i < kBurstMessages; ++i) expected += "Mmissatge " + std::to_string(i + 1);
    for (auto _ : state) {
        ThreadServer server([&](ThreadServer& self) {
            for (int i = 0; i < kBurstMessages && !self.Stopping(); ++i) {
                std::this_thread::sleep_for(between);
                self.Write("Mmissatge " + std::to_string(i + 1));
            }
        });
        if (!connectTo(server)) {
            state.SkipWithError("no connection");
            return;
        }
        shown = {};
        const double before = residentMegabytes();
        double peak = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &sampler,
                         [&] { peak = std::max(peak, residentMegabytes()); });
        sampler.start(10);
        Clock::time_point floodEnd{};
        Closer closer([&] {
            if (!server.Done()) return false;
            if (floodEnd == Clock::time_point{}) floodEnd = Clock::now();
            return true;
        });
        closer.Start();
        server.Go();
        if (!waitFor([&] { return server.Done() && shown.boxes > 0 && openBoxes() == 0; })) {
            state.SkipWithError("the flood was not shown");
            return;
        }
        peak = std::max(peak, residentMegabytes());
        state.counters["peak_rss_MB"] = peak;
        state.counters["rss_growth_MB"] = peak - before;
        state.counters["boxes"] = shown.boxes;
        state.counters["bytes_shown"] = static_cast<double>(shown.bytes);
        state.counters["bytes_sent"] = static_cast<double>(expected.size());
        state.counters["last_shown_after_flood_s"] = seconds(shown.last - floodEnd);
    }
}
BENCHMARK(MessageBurst)
    ->ArgName("ms_between")
    ->Arg(10)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void Trickle(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const auto every = std::chrono::microseconds(1000000LL * static_cast<long long>(chunk) /
                                                 kTrickleBytesPerSecond);
    for (auto _ : state) {
        ThreadServer server([&](ThreadServer& self) {
            const std::string piece(chunk, 'M');
            const Clock::time_point end = Clock::now() + kTrickleLength;
            for (Clock::time_point next = Clock::now(); next < end && !self.Stopping();
                 next += every) {
                std::this_thread::sleep_until(next);
                self.Write(piece);
            }
        });
        if (!connectTo(server)) {
            state.SkipWithError("no connection");
            return;
        }
        shown = {};
        const double before = residentMegabytes();
        const Clock::time_point start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        // Boxes hold the event loop in their own loops, so the measuring runs from a timer.
        double cpu = 0, wall = 0, grown = 0, enterMs = -1;
        int boxesBefore = 0;
        Clock::time_point pressed{};
        bool measured = false;
        bool closing = false;
        // Then every box the trickle left is closed before the next run.
        Closer closer([] { return true; });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (!server.Done() || closing) return;
            if (!measured) {
                measured = true;
                cpu = threadCpuSeconds() - cpuStart;
                wall = seconds(Clock::now() - start);
                grown = residentMegabytes() - before;
                // Enter on the top box: until the box after it is open and laid out.
                if (auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    boxesBefore = shown.boxes;
                    pressed = Clock::now();
                    QTest::keyClick(top, Qt::Key_Return);
                    // Now at every turn, for the figure's sake.
                    watch.setInterval(0);
                } else {
                    closing = true;
                    closer.Start();
                }
                return;
            }
            auto* now = QApplication::activeModalWidget();
            // The trickle may have been one reply, cut at its bound: then Enter closes the
            // last box and nothing comes after it.
            if ((shown.boxes > boxesBefore && now != nullptr && now->isVisible()) ||
                openBoxes() == 0) {
                enterMs = seconds(Clock::now() - pressed) * 1000.0;
                closing = true;
                watch.stop();
                closer.Start();
            }
        });
        // Seldom while the trickle lasts: the figure is the program's CPU, not the watch's.
        watch.start(50);
        server.Go();
        if (!waitFor([&] {
                return closing && openBoxes() == 0 &&
                       Form1->ClientSocket1->Socket().ReceiveText().empty();
            })) {
            state.SkipWithError("boxes left open");
            return;
        }
        state.counters["cpu_per_s"] = cpu / wall;
        state.counters["boxes"] = shown.boxes;
        state.counters["enter_to_next_box_ms"] = enterMs;
        state.counters["rss_growth_MB"] = grown;
    }
}
BENCHMARK(Trickle)
    ->ArgName("chunk_bytes")
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void AnswerLatency(benchmark::State& state) {
    for (auto _ : state) {
        ThreadServer server([](ThreadServer& self) {
            while (!self.Stopping()) self.Receive(10);
        });
        if (!connectTo(server)) {
            state.SkipWithError("no connection");
            return;
        }
        Form1->ComboBox1->SetItemIndex(4);
        Form1->ComboBox1Change(Form1->ComboBox1);
        QCoreApplication::processEvents();
        auto* box = Form1->FindComponent<platform::TComboBox>("Resp8");
        box->setFocus();
        // The first Down picks the first entry; then Down and Up alternate between the first
        // two, so every key is a change and every answer has the same length.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &down);
        server.Go();
        const std::string answer = protocol::answerMessage(5, 8, 1);
        // What that first key sent, if anything, is not part of the run.
        waitFor([&] { return server.Received().size() >= answer.size(); });
        const std::size_t base = server.Received().size();
        std::vector<Clock::time_point> keys;
        QTimer typing;
        QObject::connect(&typing, &QTimer::timeout, &typing, [&] {
            if (keys.size() == kKeys) return typing.stop();
            keys.push_back(Clock::now());
            QCoreApplication::sendEvent(box, keys.size() % 2 == 1 ? &down : &up);
        });
        typing.setTimerType(Qt::PreciseTimer);
        typing.start(kBetweenKeys);
        if (!waitFor([&] { return server.Received().size() >= base + answer.size() * kKeys; })) {
            state.SkipWithError("answers missing");
            return;
        }
        const std::vector<Clock::time_point> arrivals = server.Arrivals();
        std::vector<double> latencies;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t last = base + (k + 1) * answer.size() - 1;
            latencies.push_back(seconds(arrivals[last] - keys[k]) * 1000.0);
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
        state.counters["worst_ms"] = latencies.back();
        Form1->ClientSocket1->SetActive(false);
    }
}
BENCHMARK(AnswerLatency)->Iterations(1)->Unit(benchmark::kSecond);

void SegmentedClassList(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("L" + std::to_string(10000 + i) + " Pol");
    const std::string list = protocol::classListReply(names);
    std::vector<double> joins;
    for (auto _ : state) {
        ThreadServer server([&](ThreadServer& self) { self.Write(list); });
        test::SegmentingProxy proxy(static_cast<std::uint16_t>(server.Port()), 1448,
                                    std::chrono::microseconds(120));
        Form1->ClientSocket1->SetActive(false);
        Form1->ComboBox1->Items().Assign({});
        Form1->ClientSocket1->SetHost("127.0.0.1");
        Form1->ClientSocket1->SetPort(proxy.Port());
        Form1->ClientSocket1->SetActive(true);
        if (!waitFor([] { return Form1->ComboBox1->Items().Count() == 6; })) {
            state.SkipWithError("no connection");
            return;
        }
        // A plain event loop: a waiting helper that sleeps between its turns would add its
        // sleeps to the figure.
        QEventLoop loop;
        Clock::time_point listed{};
        const auto handler = Form1->ClientSocket1->OnRead;
        Form1->ClientSocket1->OnRead = [&](auto& sender, auto& socket) {
            handler(sender, socket);
            if (Form1->ComboBox1->Items().Count() != count) return;
            listed = Clock::now();
            loop.quit();
        };
        const std::uint64_t before = proxy.Delivered();
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        server.Go();
        loop.exec();
        const bool whole = listed != Clock::time_point{};
        Form1->ClientSocket1->OnRead = handler;
        if (!whole || proxy.Delivered() - before != list.size()) {
            state.SkipWithError("the list did not arrive whole");
            return;
        }
        const double join = seconds(listed - proxy.LastSegmentAt());
        state.SetIterationTime(join);
        joins.push_back(join * 1000.0);
    }
    std::sort(joins.begin(), joins.end());
    state.counters["median_ms"] = joins[joins.size() / 2];
    state.counters["worst_ms"] = joins.back();
    state.counters["target_ms"] = platform::TClientSocket::kQuietMs + 5;
}
BENCHMARK(SegmentedClassList)
    ->ArgName("names")
    ->Arg(200)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWidgetBenchmarks(argc, argv, [](platform::TApplication& application) {
        application.SetBoxPresenter(&presentAndCount);
        application.CreateForm(Form1);
        Form1->Show();
        QCoreApplication::processEvents();
    });
}
