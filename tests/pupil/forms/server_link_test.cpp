// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <thread>

#include "common/protocol/protocol.h"
#include "support/app_fixture.h"
#include "support/case_name.h"
#include "support/loopback_listener.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using platform::BoxIcon;
using platform::MessageBoxInfo;
using test::LoopbackPeer;
using test::waitUntil;

// The byte \xD3 is Ó in the single-byte text the program handles; a real box shows it as
// "ATENCIÓ", which SecondMessageOpensOverTheFirstBox checks.
const std::string kAttention = "ATENCI\xD3";
const std::string kPrompt = "Tria el teu nom...";

// Copies the selector's items in order, so a single comparison checks their count, order and
// bytes, with empty names and NUL bytes included.
std::vector<std::string> entries(const platform::TComboBox* box) {
    std::vector<std::string> entries;
    for (int i = 0; i < box->Items().Count(); ++i) entries.push_back(box->Items()[i]);
    return entries;
}

// The questionnaire window connected to a scripted server, as after "Connectar".
class ServerLink : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        server = std::make_unique<LoopbackPeer>();
        Form1->Show();
        // Counts the reads the window handled, so a test can wait for each reply.
        auto handler = Form1->ClientSocket1->OnRead;
        // The window's own handler is copied before it is replaced, so the wrapper calls the
        // original and not itself. The count goes up before the call, so a read whose handler is
        // held up by a modal box is already counted.
        Form1->ClientSocket1->OnRead = [this, handler](auto& sender, auto& socket) {
            ++reads;
            handler(sender, socket);
        };
    }
    // Returns once all 19 bytes of "DameTodosLosNombres" have reached the peer, so a test can send
    // replies at once, knowing the link works in both directions.
    void Connect() {
        Open("127.0.0.1", peer().Port());
        ASSERT_TRUE(peer().WaitForBytes(19));
        ASSERT_TRUE(Form1->ClientSocket1->Socket().Connected());
    }
    // Only starts the attempt. The outcome arrives through the event loop, so callers wait for it
    // themselves; the tests of failed connections call this directly because Connect() expects
    // success.
    void Open(const std::string& host, int port) {
        Form1->ClientSocket1->SetHost(host);
        Form1->ClientSocket1->SetPort(port);
        Form1->ClientSocket1->SetActive(true);
    }
    // Sends one reply and waits until the window has read it.
    void Reply(std::string_view bytes) {
        // Taken before the send, so the reply cannot be counted too early and missed. Waiting for
        // each read also keeps replies apart: two sent back to back can arrive as one, and "MHola"
        // followed by "L#Biel#" would then be a single message.
        const int before = reads;
        peer().Send(bytes);
        ASSERT_TRUE(waitUntil([&] { return reads > before; }));
    }
    void TearDown() override {
        // The peer goes first because it needs the event loop of the application, which the base
        // fixture looks after.
        server.reset();
        AppFixture::TearDown();
    }
    // Made after the application object, whose event loop it needs.
    std::unique_ptr<LoopbackPeer> server;
    LoopbackPeer& peer() { return *server; }
    int reads = 0;
};

TEST_F(ServerLink, RequestsTheClassListOnceOnConnect) {
    Connect();
    EXPECT_EQ(peer().Received(), "DameTodosLosNombres");
    EXPECT_TRUE(boxes.empty());
}

// The reply is a view, so a literal holding NUL bytes must be given with its length; without one
// the view would end at the first NUL.
struct ClassListCase {
    const char* name;
    std::string_view reply;
    std::vector<std::string> entries;
};

class ServerLinkClassList : public ServerLink, public testing::WithParamInterface<ClassListCase> {};

TEST_P(ServerLinkClassList, ReplacesTheSelectorsList) {
    Connect();
    // Set by either selector callback. Filling the list from the network must not look like the
    // pupil choosing a name, so it has to stay false.
    bool chosen = false;
    Form1->ComboBox1->OnSelect = [&] { chosen = true; };
    Form1->ComboBox1->OnChange = [&] { chosen = true; };
    peer().Send(GetParam().reply);
    ASSERT_TRUE(waitUntil([&] { return entries(Form1->ComboBox1) == GetParam().entries; }))
        << testing::PrintToString(entries(Form1->ComboBox1));
    EXPECT_EQ(Form1->ComboBox1->Text(), kPrompt);
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
    EXPECT_FALSE(Form1->ComboBox1->isHidden());
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(boxes.empty());
}

// The reply is split at each "#", and the first and last pieces are dropped. "L#Anna##Biel#" gives
// "L", "Anna", "", "Biel" and "", which leaves "Anna", "" and "Biel". In "LAnna#Biel#Carla" only
// "Biel" stands between two separators. A line end after the last separator belongs to the last
// piece and goes with it.
const ClassListCase kClassLists[] = {
    {"Regular", "L#Anna#Biel#Carla#", {"Anna", "Biel", "Carla"}},
    {"TextBeforeFirstSeparator", "LClasse 3A#Anna#Biel#", {"Anna", "Biel"}},
    {"FirstAndLastPiecesDropped", "LAnna#Biel#Carla", {"Biel"}},
    {"EmptyNameTakesAPlace", "L#Anna##Biel#", {"Anna", "", "Biel"}},
    {"LineEndAfterLastSeparator", "L#Anna#Biel#\r\n", {"Anna", "Biel"}},
    {"HighBytes", "L#N\xFAria#\x80\x81\xFF#", {"N\xFAria", "\x80\x81\xFF"}},
    {"NulBytesKept",
     std::string_view("L#A\0B#\0\0#", 9),
     {std::string("A\0B", 3), std::string("\0\0", 2)}},
};
INSTANTIATE_TEST_SUITE_P(Table, ServerLinkClassList, testing::ValuesIn(kClassLists),
                         test::CaseName());

TEST_F(ServerLink, ClassListWithoutNamesEmptiesTheSelector) {
    Connect();
    // None of these has a piece between two separators: "L" and "LAnna" are one piece each, and
    // "L#" is a first and a last piece with nothing between. The selector is filled again before
    // each one, so that every emptying is seen.
    for (std::string_view reply : {"L", "LAnna", "L#"}) {
        Reply("L#Anna#");
        ASSERT_EQ(Form1->ComboBox1->Items().Count(), 1);
        Reply(reply);
        EXPECT_EQ(Form1->ComboBox1->Items().Count(), 0) << reply;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServerLink, SecondClassListReplacesTheFirst) {
    Connect();
    // The first list is the longer one, so names left over from it would show up after the second.
    Reply("L#Anna#Biel#Carla#");
    ASSERT_EQ(Form1->ComboBox1->Items().Count(), 3);
    Reply("L#Dana#");
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Dana"});
    EXPECT_EQ(Form1->ComboBox1->Text(), kPrompt);
}

// Far beyond what the server ever sends: the reply is cut at its bound and the rest of it
// dropped, so the selector holds the names that came whole before the cut.
TEST_F(ServerLink, ClassListOfSixteenMebibytes) {
    Connect();
    std::string reply = "L#";
    // Stops at the first name that brings the reply to 16777216 bytes or more, so the reply still
    // ends with a whole name and its separator.
    for (int i = 0; reply.size() < (16u << 20); ++i) reply += "Alumne " + std::to_string(i) + "#";
    const std::string cut = reply.substr(0, platform::TClientSocket::kMostReplyBytes);
    std::vector<std::string> expected;
    // The expected names come from the protocol's own splitter, so this test checks where the
    // reply is cut, while the table of class lists checks the splitting. A name the cut goes
    // through is the last piece and is dropped. The views point into cut, and emplace_back copies
    // them into strings.
    for (const std::string_view name : protocol::classListNames(cut)) expected.emplace_back(name);
    peer().Send(reply);
    EXPECT_TRUE(waitUntil([] { return Form1->ComboBox1->Items().Count() > 0; }, 20000));
    EXPECT_EQ(entries(Form1->ComboBox1), expected);
    // A second read by now would mean that bytes past the cut had been taken as a reply of their
    // own.
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(boxes.empty());
}

struct MessageCase {
    const char* name;
    std::string_view reply;
    std::string text;
};

class ServerLinkMessage : public ServerLink, public testing::WithParamInterface<MessageCase> {};

TEST_P(ServerLinkMessage, ShowsOneAttentionBox) {
    Connect();
    // Gives the selector a known content, so the last check can tell that a message leaves the
    // list alone.
    Reply("L#Anna#");
    Reply(GetParam().reply);
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{{GetParam().text, kAttention, BoxIcon::None}}));
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Anna"});
}

// The first byte alone decides the kind of reply, so a class list joined to a message is shown as
// part of its text. An empty message still opens a box. Unlike a name in a class list, a message
// ends at its first NUL: the six bytes "MHo\0la" show "Ho".
const MessageCase kMessages[] = {
    {"Plain", "MHola", "Hola"},
    {"Empty", "M", ""},
    {"JoinedWithClassList", "MHolaL#Biel#", "HolaL#Biel#"},
    {"CutAtNul", std::string_view("MHo\0la", 6), "Ho"},
    {"Accents", "MBon dia, N\xFAria", "Bon dia, N\xFAria"},
    {"MarkupShownAsText", "M<b>Hola</b>", "<b>Hola</b>"},
};
INSTANTIATE_TEST_SUITE_P(Table, ServerLinkMessage, testing::ValuesIn(kMessages), test::CaseName());

TEST_F(ServerLink, DataUnknownAndLowerCaseRepliesChangeNothing) {
    Connect();
    Reply("L#Anna#");
    // Each reply is sent and read on its own. Sent together they could arrive as one, and only the
    // first letter would be tested.
    for (std::string_view reply : {"DHola", "D", "Xyz", "l#Biel#", "m#Biel#", "d"}) Reply(reply);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Anna"});
    EXPECT_EQ(Form1->ComboBox1->Text(), kPrompt);
}

TEST_F(ServerLink, EmptyReadChangesNothing) {
    Connect();
    Reply("L#Anna#");
    // Calls the window's handler directly, past the counting wrapper, when nothing has been sent
    // since the last reply, so it finds no bytes to read.
    Form1->ClientSocket1Read(Form1->ClientSocket1, Form1->ClientSocket1->Socket());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Anna"});
}

TEST_F(ServerLink, LaterClassListLeavesAChosenNameAlone) {
    Connect();
    Reply("L#Anna#Biel#");
    // Hiding the label and the selector by hand puts the window in the state it has once a name is
    // chosen. Reply() waits for the read, so the unchanged list below cannot be a reply that has
    // yet to arrive.
    Form1->Label6->hide();
    Form1->ComboBox1->hide();
    Reply("L#Dana#");
    EXPECT_EQ(entries(Form1->ComboBox1), (std::vector<std::string>{"Anna", "Biel"}));
}

// A real modal box: the second reply is handled while the first box is still open.
TEST_F(ServerLink, SecondMessageOpensOverTheFirstBox) {
    Connect();
    // From here messages open real QMessageBox windows, so the test looks at the widgets and not
    // at the recorded boxes.
    app->SetBoxPresenter(&platform::TApplication::ShowModalBox);
    auto openBoxes = [] {
        std::vector<QMessageBox*> open;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                open.push_back(box);
            }
        }
        return open;
    };
    // The boxes run nested event loops, so the script runs from a timer inside them.
    std::vector<QString> openTexts;
    bool sentSecond = false, done = false;
    QTimer script;
    // Each tick does one step according to what is open. With one box it sends the second message;
    // with two it checks both and notes their texts; after that it closes one box per tick, and
    // when none is left it is done. A non-empty openTexts marks that the closing has begun.
    QObject::connect(&script, &QTimer::timeout, &script, [&] {
        const auto open = openBoxes();
        if (!sentSecond && open.size() == 1) {
            sentSecond = true;
            // From its own event: the send waits in a loop that the second box will block.
            QTimer::singleShot(0, &script, [this] { peer().Send("MSegon"); });
        } else if (openTexts.empty() && open.size() == 2) {
            for (QMessageBox* box : open) {
                openTexts.push_back(box->text());
                EXPECT_EQ(box->windowTitle(), QStringLiteral("ATENCIÓ"));
                EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            }
        } else if (!openTexts.empty() && !open.empty()) {
            // Closes the active box, the inner one first. The outer box's event loop runs beneath
            // the inner one and cannot return before it.
            QApplication::activeModalWidget()->close();
        } else if (!openTexts.empty()) {
            done = true;
            script.stop();
        }
    });
    // Started before the first message goes out: once a box is open, the wait below is stuck
    // inside that box's loop, and only the timer can move things on.
    script.start(5);
    peer().Send("MPrimer");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // QApplication::topLevelWidgets() promises no order, so the texts are sorted before they are
    // compared.
    std::sort(openTexts.begin(), openTexts.end());
    EXPECT_EQ(openTexts, (std::vector<QString>{QStringLiteral("Primer"), QStringLiteral("Segon")}));
}

// Failures reach the default error report.
TEST_F(ServerLink, RefusedConnectionIsReportedOnce) {
    quint16 closedPort;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // this block, so nothing listens there when the window connects.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    Open("127.0.0.1", closedPort);
    ASSERT_TRUE(waitUntil([&] { return !boxes.empty(); }));
    // On Linux, 111 is ECONNREFUSED.
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{
                         {"Asynchronous socket error 111.", "companys", BoxIcon::Stop}}));
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(Form2->isVisible());
}

TEST_F(ServerLink, AnswersSentJustBeforeTheEndStillLeave) {
    Connect();
    // Drops the class list request received on connecting, so that the 28 bytes awaited below are
    // exactly the two answers of 14 bytes each.
    peer().ClearReceived();
    ASSERT_TRUE(Form1->ClientSocket1->Socket().SendText("Guarda#1#2#3##"));
    ASSERT_TRUE(Form1->ClientSocket1->Socket().SendText("Guarda#1#3#4##"));
    // The window goes at once, before the event loop had a turn to write anything.
    delete Form1->ClientSocket1;
    // The form outlives its socket here, so the pointer is cleared and not left pointing at a
    // freed object.
    Form1->ClientSocket1 = nullptr;
    ASSERT_TRUE(peer().WaitForBytes(28));
    EXPECT_EQ(peer().Received(), "Guarda#1#2#3##Guarda#1#3#4##");
}

TEST_F(ServerLink, UnresolvableHostIsReportedAsALookupFailure) {
    // The reserved .invalid domain never resolves; the code and text are the resolver's.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Asks the same resolver for the code the window should get. It can differ between machines,
    // for instance with no name server in reach, so it is not written into the test.
    const int code = ::getaddrinfo("pupil.invalid", nullptr, &hints, &found);
    ASSERT_NE(code, 0);
    std::string description = ::gai_strerror(code);
    // The report carries the description without trailing full stops and spaces, so they are taken
    // off here too.
    while (!description.empty() && (description.back() == '.' || description.back() == ' ')) {
        description.pop_back();
    }
    Open("pupil.invalid", 9923);
    // A lookup can wait on name servers that do not answer, hence the longer limit.
    ASSERT_TRUE(waitUntil([&] { return !boxes.empty(); }, 20000));
    EXPECT_EQ(boxes,
              (std::vector<MessageBoxInfo>{{"Windows socket error: " + description + " (" +
                                                std::to_string(code) + "), on API 'ASync Lookup'",
                                            "companys", BoxIcon::Stop}}));
    EXPECT_FALSE(Form1->ClientSocket1->Socket().Connected());
}

TEST_F(ServerLink, ServerClosingIsNotReportedAndLaterSendsDoNothing) {
    Connect();
    Reply("L#Anna#");
    peer().Close();
    ASSERT_TRUE(waitUntil([] { return !Form1->ClientSocket1->Socket().Connected(); }));
    // After an orderly close a send returns false and throws nothing, unlike the first send after
    // a reset.
    EXPECT_FALSE(Form1->ClientSocket1->Socket().SendText("Guarda#1#1#1##"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Anna"});
}

TEST_F(ServerLink, DataJustBeforeTheServerClosesIsStillDispatched) {
    Connect();
    // Nothing is awaited between the send and the close, so the window may learn of both together;
    // it has to read the list before it lets the link go.
    peer().Send("L#Anna#Biel#");
    peer().Close();
    EXPECT_TRUE(waitUntil([] { return Form1->ComboBox1->Items().Count() == 2; }));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServerLink, PeerResetIsReportedAndTheNextSendFails) {
    Connect();
    Reply("L#Anna#");
    peer().Reset();
    ASSERT_TRUE(waitUntil([&] { return !boxes.empty(); }));
    // The reset is reported from the event loop, before any send. The send below then fails
    // separately, with an exception.
    EXPECT_EQ(boxes, (std::vector<MessageBoxInfo>{
                         {"Asynchronous socket error 104.", "companys", BoxIcon::Stop}}));
    // The next send fails and closes the link; sends after that do nothing.
    try {
        Form1->ClientSocket1->Socket().SendText("Guarda#1#1#1##");
        ADD_FAILURE() << "the send after a reset did not fail";
    } catch (const platform::ESocketError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Windows socket error: " + std::string(std::strerror(ECONNRESET)) +
                      " (104), on API 'send'");
    }
    EXPECT_FALSE(Form1->ClientSocket1->Socket().SendText("Guarda#1#1#1##"));
}

// Every descriptor of this process that is a TCP connection from local `port`, or to
// remote `port` when `remote`.
std::vector<int> connectionsFrom(quint16 port, bool remote = false) {
    std::vector<int> found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return found;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // The entries "." and ".." become 0 in atoi, so the same test skips them along with the
        // standard streams. The descriptor that reads the directory is skipped too.
        if (fd <= 2 || fd == ::dirfd(fds)) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        const int got = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&local), &size)
                               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        // Fails for a descriptor that is not a socket and, when asking for the remote end, for a
        // socket that is not connected, such as a listener.
        if (got != 0) continue;
        if (local.sin_family == AF_INET && ntohs(local.sin_port) == port) found.push_back(fd);
    }
    ::closedir(fds);
    return found;
}

TEST_F(ServerLink, AnswersLeaveWithoutWaitingForTheLastOnesAcknowledgement) {
    Connect();
    // Both ends of the connection live in this process. Looking for the client's port as the local
    // one picks the window's end, since the peer's end has the server's port there.
    const std::vector<int> fds = connectionsFrom(peer().ClientPort());
    // With no descriptor found, the loop below would check nothing and the test would pass.
    ASSERT_FALSE(fds.empty());
    for (const int fd : fds) {
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        // Without TCP_NODELAY the kernel may hold back a small answer until the one before it is
        // acknowledged.
        EXPECT_EQ(noDelay, 1) << "descriptor " << fd;
    }
}

TEST_F(ServerLink, ServerSeesThePupilLeaveOnceItHasClosed) {
    Connect();
    Reply("L#Anna#");
    peer().HalfClose();
    EXPECT_TRUE(peer().WaitForClientToLeave());
    EXPECT_FALSE(Form1->ClientSocket1->Socket().Connected());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(entries(Form1->ComboBox1), std::vector<std::string>{"Anna"});
}

// A plain server on loopback that either reads all along or stops reading after the
// connection (a small receive buffer, so the client's queue backs up at once); whatever
// reached it is read out once the client is gone.
class PlainServer {
public:
    explicit PlainServer(bool reading) {
        constexpr int kSmallReceiveBuffer = 4096;
        const test::LoopbackListener listener =
            test::listenOnLoopback(reading ? 0 : kSmallReceiveBuffer);
        listener_ = listener.fd;
        // The port stays 0, which the test checks before connecting.
        if (listener_ < 0) return;
        port_ = listener.port;
        // Started last, when the listener and the other members are set. Without the thread nobody
        // accepts yet, but the kernel completes the handshake from the listen queue, so the client
        // still connects and its bytes pile up.
        if (reading) reader_ = std::thread([this] { ReadToEnd(); });
    }
    ~PlainServer() {
        if (reader_.joinable()) reader_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    quint16 Port() const { return port_; }
    // Everything the client sent, once it has closed (bounded in time).
    const std::string& Received() {
        // Joining the thread makes its writes to received_ visible here without a lock. A later
        // call finds the thread joined and done_ set, so it reads nothing again.
        if (reader_.joinable()) {
            reader_.join();
        } else if (!done_) {
            ReadToEnd();
        }
        return received_;
    }

private:
    void ReadToEnd() {
        constexpr int kDeadlineMs = 20000;
        // Begins before the wait for a connection, so that wait and all the reading share the same
        // 20 seconds, and a join cannot hang on a client that never leaves.
        const QDeadlineTimer deadline(kDeadlineMs);
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kDeadlineMs) != 1) return;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char chunk[65536];
        while (!deadline.hasExpired()) {
            pollfd readable{connection_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(deadline.remainingTime())) != 1) break;
            const ssize_t n = ::recv(connection_, chunk, sizeof chunk, 0);
            // Zero is the client's orderly close and a negative value an error such as a reset.
            // Both end the reading and keep what has arrived.
            if (n <= 0) break;
            received_.append(chunk, static_cast<size_t>(n));
        }
        done_ = true;
    }

    int listener_ = -1;
    int connection_ = -1;
    quint16 port_ = 0;
    std::thread reader_;
    std::string received_;
    bool done_ = false;
};

// The answer leaves in the send itself: nothing of the program runs between the pupil's
// choice and the next event, which may be the pupil's next key.
TEST_F(ServerLink, AnswerLeavesWithoutWaitingForTheNextEvent) {
    // Plain sockets are used on the server side so that receiving the answer needs no turn of Qt's
    // event loop.
    const test::LoopbackListener loopback = test::listenOnLoopback();
    ASSERT_GE(loopback.fd, 0);
    const int listener = loopback.fd;
    Open("127.0.0.1", loopback.port);
    ASSERT_TRUE(waitUntil([] { return Form1->ClientSocket1->Socket().Connected(); }));
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(waitUntil([&] {
        char request[19];
        // MSG_PEEK leaves the bytes in place, so each try counts the request from its start until
        // all 19 are there. MSG_DONTWAIT returns at once, which lets the event loop go on and send
        // it.
        return ::recv(connection, request, sizeof request, MSG_DONTWAIT | MSG_PEEK) ==
               static_cast<ssize_t>(sizeof request);
    }));
    char request[19];
    // Takes the request out of the way, so that what is received later is the answer alone.
    ASSERT_EQ(::recv(connection, request, sizeof request, 0), 19);

    ASSERT_TRUE(Form1->ClientSocket1->Socket().SendText("Guarda#1#2#3##"));
    // Qt's event loop does not run from here on.
    std::string received;
    while (received.size() < 14) {
        pollfd readable{connection, POLLIN, 0};
        // Blocks this thread without handling any Qt event. If the answer were still in the
        // program's queue, the two seconds would run out and the comparison below would fail.
        if (::poll(&readable, 1, 2000) != 1) break;
        char chunk[64];
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, "Guarda#1#2#3##");
    ::close(connection);
    ::close(listener);
}

struct EndCase {
    const char* name;
    bool serverReads;
    // A small send buffer, as on a congested network, keeps answers in the program's own
    // queue; otherwise our kernel takes them all and holds what the server does not.
    bool smallSendBuffer;
};

class ServerLinkAtEnd : public test::AppFixture, public testing::WithParamInterface<EndCase> {};

// The program ends with far more answers queued than the connection can take at once.
TEST_P(ServerLinkAtEnd, AnswersThatDidNotLeaveWholeAreAnnounced) {
    constexpr int kAnswers = 20000;
    PlainServer server(GetParam().serverReads);
    ASSERT_NE(server.Port(), 0);
    Form1->ClientSocket1->SetHost("127.0.0.1");
    Form1->ClientSocket1->SetPort(server.Port());
    Form1->ClientSocket1->SetActive(true);
    ASSERT_TRUE(waitUntil([] { return Form1->ClientSocket1->Socket().Connected(); }));
    if (GetParam().smallSendBuffer) {
        // The client's end is the one whose remote port is the server's. An accepted connection on
        // the server's side has the client's port there and keeps its buffer.
        for (const int fd : connectionsFrom(server.Port(), true)) {
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
    }
    // The window sends the class list request on connecting, ahead of any answer, so the expected
    // bytes begin with it.
    std::string stream(protocol::kNameListRequest);
    std::vector<std::size_t> ends;
    for (int i = 0; i < kAnswers; ++i) {
        // The three numbers run through 1 to 30, 1 to 36 and 1 to 29, and a combination comes back
        // only after 5220 answers, so answers lost or swapped in the middle would show in the
        // comparison.
        const std::string answer = protocol::answerMessage(1 + i % 30, 1 + i % 36, 1 + i % 29);
        // Also true for an answer that is merely queued; the loss is announced only at the end.
        ASSERT_TRUE(Form1->ClientSocket1->Socket().SendText(answer));
        stream += answer;
        // The offset just past each answer. After a request of 19 bytes, answers of 14 bytes would
        // end at 33, 47 and 61.
        ends.push_back(stream.size());
    }
    // Closing the questionnaire window ends the program; the windows are destroyed.
    app.reset();

    // Read only after the windows are gone: the client has closed by then, so the reading comes to
    // an end.
    const std::string& received = server.Received();
    ASSERT_LE(received.size(), stream.size());
    // What arrived must be an unbroken beginning of what was sent; bytes may be missing only at
    // the end.
    EXPECT_EQ(received, stream.substr(0, received.size()));
    // An answer counts only if its last byte arrived. With ends at 33, 47 and 61 and 50 bytes
    // received, two are whole and the third, cut after three bytes, is lost.
    const auto whole = std::count_if(ends.begin(), ends.end(),
                                     [&](std::size_t end) { return end <= received.size(); });
    const auto lost = kAnswers - whole;
    if (GetParam().serverReads) {
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(boxes.empty());
    } else {
        EXPECT_GT(lost, 0);
        // The number in the box must match what the server is really missing, including an answer
        // cut in the middle.
        EXPECT_EQ(boxes,
                  (std::vector<MessageBoxInfo>{{"No s'han pogut enviar " + std::to_string(lost) +
                                                    " respostes: avisa el professor/a.",
                                                kAttention, BoxIcon::None}}));
    }
}

// Each server behaviour is tried with both buffer sizes. In the last case the answers have left
// the program's own queue and still never reach the server, so an empty queue alone must not count
// as delivery.
const EndCase kEnds[] = {
    {"ServerReading", true, true},
    {"ServerStoppedReading", false, true},
    {"ServerReadingBigSendBuffer", true, false},
    {"ServerStoppedReadingAnswersInOurKernel", false, false},
};
INSTANTIATE_TEST_SUITE_P(Table, ServerLinkAtEnd, testing::ValuesIn(kEnds), test::CaseName());

}  // namespace
}  // namespace companys
