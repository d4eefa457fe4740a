// SPDX-License-Identifier: GPL-3.0-or-later
// Replies as a real network delivers them: a long reply in segments with gaps between
// them, one that never ends, and a flood; each reply reaches the window whole, once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_listener.h"
#include "support/loopback_peer.h"
#include "support/sanitizer.h"
#include "support/segmenting_proxy.h"

namespace companys {
namespace {

using namespace std::chrono_literals;
using platform::BoxIcon;
using platform::MessageBoxInfo;
using test::LoopbackPeer;
using test::SegmentingProxy;
using test::waitUntil;

const std::string kAttention = "ATENCI\xD3";

std::vector<std::string> entries(const platform::TComboBox* box) {
    std::vector<std::string> entries;
    for (int i = 0; i < box->Items().Count(); ++i) entries.push_back(box->Items()[i]);
    return entries;
}

// "L0001 Pol", "L0002 Pol", ...: a class of `count` whose names begin with `initial`.
std::vector<std::string> names(int count, char initial) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%04d Pol", initial, i);
        names.emplace_back(name);
    }
    return names;
}

std::string classListReply(const std::vector<std::string>& names) {
    std::string reply = "L#";
    for (const std::string& name : names) reply += name + "#";
    return reply;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The questionnaire window connected through the proxy to a scripted server.
class SegmentedDelivery : public test::AppFixture {
protected:
    void Connect(std::size_t segmentBytes, std::chrono::microseconds gap) {
        server = std::make_unique<LoopbackPeer>();
        proxy = std::make_unique<SegmentingProxy>(server->Port(), segmentBytes, gap);
        ASSERT_NE(proxy->Port(), 0);
        auto handler = Form1->ClientSocket1->OnRead;
        Form1->ClientSocket1->OnRead = [this, handler](auto& sender, auto& socket) {
            ++reads;
            handler(sender, socket);
        };
        Form1->Show();
        Form1->ClientSocket1->SetHost("127.0.0.1");
        Form1->ClientSocket1->SetPort(proxy->Port());
        Form1->ClientSocket1->SetActive(true);
        ASSERT_TRUE(server->WaitForBytes(19));
        ASSERT_EQ(server->Received(), "DameTodosLosNombres");
    }
    void TearDown() override {
        proxy.reset();
        server.reset();
        AppFixture::TearDown();
    }
    std::unique_ptr<LoopbackPeer> server;
    std::unique_ptr<SegmentingProxy> proxy;
    int reads = 0;
};

struct DeliveryCase {
    const char* name;
    int names;
    char initial;
    std::chrono::microseconds gap;
};

class SegmentedClassList : public SegmentedDelivery,
                           public testing::WithParamInterface<DeliveryCase> {};

// A read that began inside the list would be taken as a list of its own (names beginning
// with "L") or a message (names beginning with "M"), and every later answer would carry
// another classmate's number.
TEST_P(SegmentedClassList, ArrivesWholeAsOneReply) {
    const DeliveryCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect(1448, row.gap));
    const std::vector<std::string> expected = names(row.names, row.initial);
    server->Send(classListReply(expected));
    ASSERT_TRUE(waitUntil([&] { return entries(Form1->ComboBox1) == expected || reads >= 2; }))
        << Form1->ComboBox1->Items().Count() << " names after " << reads << " reads";
    EXPECT_EQ(entries(Form1->ComboBox1), expected);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(boxes.empty());
}

const DeliveryCase kDeliveries[] = {
    {"Names200L", 200, 'L', 120us},
    {"Names1000L", 1000, 'L', 120us},
    {"Names5000L", 5000, 'L', 120us},
    {"Names200M", 200, 'M', 120us},
    {"Names1000M", 1000, 'M', 120us},
    {"Names5000M", 5000, 'M', 120us},
    // Gaps far longer than a LAN's, still well inside the quiet time.
    {"SlowLinkNames1000L", 1000, 'L', 5ms},
};
INSTANTIATE_TEST_SUITE_P(Table, SegmentedClassList, testing::ValuesIn(kDeliveries),
                         test::CaseName());

TEST_F(SegmentedDelivery, LongMessageIsOneBox) {
    ASSERT_NO_FATAL_FAILURE(Connect(1448, 120us));
    server->Send("M" + std::string(10000, 'x'));
    ASSERT_TRUE(waitUntil([&] { return !boxes.empty(); }));
    // A later reply, after the server's pause: whatever was left of the message would
    // have come before it.
    server->Send("L#Anna#");
    ASSERT_TRUE(waitUntil([] { return Form1->ComboBox1->Items().Count() == 1; }));
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{
                         {std::string(4000, 'x') + '\x85', kAttention, BoxIcon::None}}));
    EXPECT_EQ(reads, 2);
}

// A server of its own thread that writes without pause, then after the pause a real
// server keeps between replies, one last message.
class Streamer {
public:
    Streamer(std::function<bool(int fd)> stream) : stream_(std::move(stream)) {
        const test::LoopbackListener listener = test::listenOnLoopback();
        listener_ = listener.fd;
        port_ = listener.port;
        if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~Streamer() {
        if (thread_.joinable()) thread_.join();
        if (connection_ >= 0) ::close(connection_);
        if (listener_ >= 0) ::close(listener_);
    }
    quint16 Port() const { return port_; }
    bool Done() const { return done_; }

private:
    void Run() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) == 1) {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stream_(connection_)) {
                std::this_thread::sleep_for(200ms);
                ::send(connection_, "MFi", 3, MSG_NOSIGNAL);
            }
        }
        done_ = true;
    }

    std::function<bool(int)> stream_;
    int listener_ = -1;
    int connection_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_ = false;
};

bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

struct StreamCase {
    const char* name;
    std::function<bool(int fd)> stream;
    std::string firstBox;
};

void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }

class EndlessReply : public test::AppFixture, public testing::WithParamInterface<StreamCase> {};

// Each box costs a few hundred kilobytes at most; what the server sent, far more.
constexpr long kMostGrowthKb = 32 * 1024;

TEST_P(EndlessReply, MemoryStaysBoundedAndTheNextReplyAfterAPauseIsShown) {
    Streamer server(GetParam().stream);
    ASSERT_NE(server.Port(), 0);
    Form1->Show();
    const long before = residentKb();
    long peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { peak = std::max(peak, residentKb()); });
    sampler.start(10);
    Form1->ClientSocket1->SetHost("127.0.0.1");
    Form1->ClientSocket1->SetPort(server.Port());
    Form1->ClientSocket1->SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return server.Done() && boxes.size() >= 2; }, 60000))
        << boxes.size() << " boxes";
    sampler.stop();
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{{GetParam().firstBox, kAttention, BoxIcon::None},
                                                  {"Fi", kAttention, BoxIcon::None}}));
    if (!test::kSanitized) EXPECT_LT(peak - before, kMostGrowthKb) << "peak " << peak << " kB";
}

std::string floodMessage(int i) {
    std::string message = "M" + std::to_string(i);
    message.resize(4000, 'y');
    return message;
}

const StreamCase kStreams[] = {
    {"MessageThatNeverEnds",
     [](int fd) {
         // 256 MiB after the "M", as fast as the window reads it.
         if (!sendAll(fd, "M")) return false;
         const std::string chunk(64 * 1024, 'x');
         for (int i = 0; i < 4096; ++i)
             if (!sendAll(fd, chunk)) return false;
         return true;
     },
     std::string(4000, 'x') + '\x85'},
    {"FloodOfMessages2MsApart",
     [](int fd) {
         for (int i = 0; i < 1000; ++i) {
             if (!sendAll(fd, floodMessage(i))) return false;
             std::this_thread::sleep_for(2ms);
         }
         return true;
     },
     // The flood is never quiet: it is one reply, shown from its start.
     floodMessage(0).substr(1) + floodMessage(1).substr(0, 1) + '\x85'},
};
INSTANTIATE_TEST_SUITE_P(Table, EndlessReply, testing::ValuesIn(kStreams), test::CaseName());

}  // namespace
}  // namespace companys
