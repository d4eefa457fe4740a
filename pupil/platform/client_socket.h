// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Non-blocking client socket: name lookup, connection and arriving data come back as
// events on the user-interface thread, one at a time, and keep coming while a modal box
// runs its nested loop (each event is posted, never delivered from inside Qt's own
// signal, so a handler that opens a box does not hold back the next event).
//
// Failures are raised as ESocketError with the toolkit's two texts, filled with this
// platform's numbers and descriptions: errno values and strerror() for socket calls,
// getaddrinfo() codes and gai_strerror() for the lookup. A send never drops bytes: what
// the connection cannot take at once is queued and written in order. Every message leaves
// at once (no Nagle delay): each is a pupil's answer, small and typed quickly.
//
// The protocol has no framing: the server sends each reply in one piece and keeps its
// replies to one seat well apart, but the network may hand a reply over in several
// segments. What arrives is therefore joined into one reply until the line has been quiet
// for kQuietMs (far above the gaps between a LAN's segments, far below the server's
// spacing), and only then does OnRead run. A reply is at most kMostReplyBytes: what a
// server sends beyond that without a pause is dropped, so a reply that never ends cannot
// fill the memory.
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace companys::platform {

class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "Asynchronous socket error %d"
    static ESocketError Asynchronous(int error);
    // "Windows socket error: %s (%d), on API '%s'"
    static ESocketError Call(std::string description, int error, std::string_view api);
};

class TClientSocket;

// The connection object every socket event passes to its handler.
class TCustomWinSocket {
public:
    // Queues the bytes for sending in one piece. Returns false, sending nothing, when the
    // connection is not open. A connection that the peer reset fails here: it raises
    // ESocketError ("send") and closes.
    bool SendText(std::string_view text);
    // The oldest reply that arrived whole and was not read yet, possibly none.
    std::string ReceiveText();
    bool Connected() const;

private:
    friend class TClientSocket;
    explicit TCustomWinSocket(TClientSocket& owner) : owner_(owner) {}
    TClientSocket& owner_;
};

class TClientSocket : public QObject {
public:
    // Runs one event handler; the owner passes the application's, which reports what a
    // handler throws.
    using Dispatcher = std::function<void(const std::function<void()>& handler)>;

    TClientSocket(QObject* owner, Dispatcher dispatch);
    ~TClientSocket() override;

    // The component uses the port's low 16 bits as the TCP port.
    void SetPort(std::int32_t port) { port_ = port; }
    std::int32_t Port() const { return port_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    const std::string& Host() const { return host_; }
    // true starts the lookup and the connection and returns at once; false closes.
    void SetActive(bool active);
    bool Active() const { return state_ != State::Inactive; }
    TCustomWinSocket& Socket() { return socket_; }

    // Ends the connection as the program ends: what is still queued goes out and is
    // acknowledged by the server's side, waiting at most waitMs for a slow network or a
    // server that stopped reading, then the socket closes. Returns how many of the messages
    // sent did not reach the server whole (one cut short included); they are lost.
    std::size_t CloseAtEnd(int waitMs);
    // How long the end of the program waits.
    static constexpr int kFlushAtEndMs = 3000;
    static constexpr int kQuietMs = 50;
    static constexpr std::size_t kMostReplyBytes = 256 * 1024;

    using TSocketNotifyEvent = std::function<void(TClientSocket& sender, TCustomWinSocket& socket)>;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnRead;

private:
    friend class TCustomWinSocket;
    enum class State { Inactive, LookingUp, Connecting, Open, Reset, Closed };

    struct LookupRelay;

    void LookupDone(std::uint64_t attempt, int code, std::vector<QHostAddress> addresses);
    void ConnectNext();
    void Connected();
    void DataArrived();
    void LineQuiet();
    void ReplyComplete();
    void Failed(QAbstractSocket::SocketError error);
    bool PeerReset() const;
    void ReleaseProbe();
    bool Send(std::string_view text);
    // Bytes our kernel still holds for the server (not sent, or sent and not acknowledged),
    // and bytes the server's side has acknowledged, of all the program sent.
    std::uint64_t Unacknowledged() const;
    std::uint64_t Acknowledged() const;
    void ForgetWritten();
    std::size_t Unsent() const;
    void Close();
    void Raise(const ESocketError& error);
    void Post(std::function<void()> event);

    Dispatcher dispatch_;
    std::string host_ = "localhost";
    std::int32_t port_ = 9923;
    State state_ = State::Inactive;
    std::uint64_t attempt_ = 0;
    std::shared_ptr<LookupRelay> relay_;
    std::vector<QHostAddress> addresses_;
    QTcpSocket* tcp_ = nullptr;
    // A second descriptor of the connected socket, kept so that after Qt has let go of its
    // own we can still ask the kernel whether the peer ended with FIN or with RST.
    int probe_ = -1;
    // The reply being joined, and replies complete but not read by a handler yet.
    std::string arriving_;
    std::deque<std::string> replies_;
    // Set once a reply reached its bound: the rest of it is dropped until the line is quiet.
    bool dropping_ = false;
    QTimer quiet_;
    // Bytes handed to the connection so far, and where each message the server's side has
    // not yet acknowledged ends in that count, oldest first.
    std::uint64_t queuedBytes_ = 0;
    std::deque<std::uint64_t> messageEnds_;
    TCustomWinSocket socket_{*this};
};

}  // namespace companys::platform
