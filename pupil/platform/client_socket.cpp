// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/client_socket.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace companys::platform {
namespace {

// The system's description without the trailing blanks and full stops, as the toolkit
// trims it before putting it into its text.
std::string describe(std::string description) {
    while (!description.empty() && (description.back() == ' ' || description.back() == '.')) {
        description.pop_back();
    }
    return description;
}

int errnoFor(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return ECONNREFUSED;
        case QAbstractSocket::SocketTimeoutError:
            return ETIMEDOUT;
        case QAbstractSocket::NetworkError:
            return ENETUNREACH;
        case QAbstractSocket::SocketAccessError:
            return EACCES;
        case QAbstractSocket::SocketResourceError:
            return ENOBUFS;
        case QAbstractSocket::RemoteHostClosedError:
            return ECONNRESET;
        default:
            return EIO;
    }
}

}  // namespace

ESocketError ESocketError::Asynchronous(int error) {
    return ESocketError("Asynchronous socket error " + std::to_string(error));
}

ESocketError ESocketError::Call(std::string description, int error, std::string_view api) {
    return ESocketError("Windows socket error: " + describe(std::move(description)) + " (" +
                        std::to_string(error) + "), on API '" + std::string(api) + "'");
}

bool TCustomWinSocket::SendText(std::string_view text) { return owner_.Send(text); }

std::string TCustomWinSocket::ReceiveText() {
    if (owner_.replies_.empty()) return {};
    std::string reply = std::move(owner_.replies_.front());
    owner_.replies_.pop_front();
    return reply;
}

bool TCustomWinSocket::Connected() const { return owner_.state_ == TClientSocket::State::Open; }

// Shared between the socket and its lookup thread, which may outlive the socket.
struct TClientSocket::LookupRelay {
    std::mutex mutex;
    TClientSocket* target = nullptr;
};

TClientSocket::TClientSocket(QObject* owner, Dispatcher dispatch)
    : QObject(owner), dispatch_(std::move(dispatch)), relay_(std::make_shared<LookupRelay>()) {
    relay_->target = this;
    quiet_.setSingleShot(true);
    // A coarse timer may fire some milliseconds late, and the join costs what it waits.
    quiet_.setTimerType(Qt::PreciseTimer);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, &TClientSocket::LineQuiet);
}

TClientSocket::~TClientSocket() {
    {
        const std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    CloseAtEnd(kFlushAtEndMs);
    ReleaseProbe();
}

std::size_t TClientSocket::CloseAtEnd(int waitMs) {
    if (state_ != State::Open || tcp_ == nullptr) return 0;
    // Answers the program has sent may still wait in Qt's buffer; they go out before the
    // connection closes, as they would have left at once on a blocking socket.
    const QDeadlineTimer deadline(waitMs);
    tcp_->flush();
    while (tcp_->bytesToWrite() > 0 && tcp_->state() == QAbstractSocket::ConnectedState &&
           !deadline.hasExpired()) {
        if (!tcp_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
    }
    // Then the server's side must take them: a server that stopped reading leaves them in
    // our kernel's queue, which holds far more than a pupil ever answers.
    constexpr int kAcknowledgementPollMs = 2;
    while (tcp_->bytesToWrite() == 0 && Unacknowledged() > 0 &&
           tcp_->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        ::poll(nullptr, 0, kAcknowledgementPollMs);
    }
    const std::size_t unsent = Unsent();
    if (tcp_->bytesToWrite() > 0 || Unacknowledged() > 0) {
        // Closed plainly, our kernel would go on sending what is left after we told the
        // pupil it was lost; a reset drops it, so the count holds.
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(tcp_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                     sizeof reset);
        tcp_->abort();
    } else {
        tcp_->disconnectFromHost();
    }
    state_ = State::Closed;
    ReleaseProbe();
    messageEnds_.clear();
    return unsent;
}

void TClientSocket::SetActive(bool active) {
    if (!active) {
        Close();
        state_ = State::Inactive;
        return;
    }
    if (state_ != State::Inactive) return;
    state_ = State::LookingUp;
    const std::uint64_t attempt = ++attempt_;
    try {
        std::thread([relay = relay_, host = host_, attempt] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
            std::vector<QHostAddress> addresses;
            for (addrinfo* a = found; a != nullptr; a = a->ai_next)
                addresses.emplace_back(a->ai_addr);
            if (found != nullptr) ::freeaddrinfo(found);
            const std::lock_guard lock(relay->mutex);
            if (relay->target == nullptr) return;
            TClientSocket* target = relay->target;
            QMetaObject::invokeMethod(
                target,
                [target, attempt, code, addresses = std::move(addresses)]() mutable {
                    target->LookupDone(attempt, code, std::move(addresses));
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        state_ = State::Inactive;
        throw ESocketError::Call(error.code().message(), error.code().value(),
                                 "WSAASyncGetHostByName");
    }
}

void TClientSocket::LookupDone(std::uint64_t attempt, int code,
                               std::vector<QHostAddress> addresses) {
    if (attempt != attempt_ || state_ != State::LookingUp) return;
    if (code != 0 || addresses.empty()) {
        state_ = State::Closed;
        const int error = code != 0 ? code : EAI_NONAME;
        Raise(ESocketError::Call(::gai_strerror(error), error, "ASync Lookup"));
        return;
    }
    addresses_ = std::move(addresses);
    state_ = State::Connecting;
    ConnectNext();
}

void TClientSocket::ConnectNext() {
    delete tcp_;
    tcp_ = new QTcpSocket(this);
    connect(tcp_, &QTcpSocket::connected, this, &TClientSocket::Connected);
    connect(tcp_, &QTcpSocket::readyRead, this, &TClientSocket::DataArrived);
    connect(tcp_, &QTcpSocket::errorOccurred, this, &TClientSocket::Failed);
    const QHostAddress address = addresses_.front();
    addresses_.erase(addresses_.begin());
    tcp_->connectToHost(address, static_cast<quint16>(port_ & 0xFFFF));
}

void TClientSocket::Connected() {
    state_ = State::Open;
    addresses_.clear();
    probe_ = ::dup(static_cast<int>(tcp_->socketDescriptor()));
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Post([this] {
        if (OnConnect) OnConnect(*this, socket_);
    });
}

void TClientSocket::DataArrived() {
    // Read at once, so Qt's own buffer never grows; the quiet time starts again.
    const QByteArray bytes = tcp_->readAll();
    if (bytes.isEmpty()) return;
    quiet_.start();
    if (dropping_) return;
    const std::size_t room = kMostReplyBytes - arriving_.size();
    arriving_.append(bytes.constData(), std::min(room, static_cast<std::size_t>(bytes.size())));
    if (arriving_.size() < kMostReplyBytes) return;
    dropping_ = true;
    ReplyComplete();
}

void TClientSocket::LineQuiet() {
    // Bytes the kernel holds that this thread has not read yet came while it was held up
    // (a busy computer): the line was not quiet, and they belong to this reply.
    int pending = 0;
    if (tcp_ != nullptr && tcp_->socketDescriptor() >= 0 &&
        ::ioctl(static_cast<int>(tcp_->socketDescriptor()), FIONREAD, &pending) == 0 &&
        pending > 0) {
        // They are read as the socket reports them, which starts the quiet time again.
        quiet_.start();
        return;
    }
    dropping_ = false;
    if (!arriving_.empty()) ReplyComplete();
}

void TClientSocket::ReplyComplete() {
    // Each reply is handled in an event of its own, so one that arrives while a handler
    // waits in a modal box is still handled, in the box's loop.
    replies_.push_back(std::move(arriving_));
    arriving_.clear();
    Post([this] {
        if (OnRead) OnRead(*this, socket_);
    });
}

bool TClientSocket::PeerReset() const {
    if (probe_ < 0) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(probe_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    // After a FIN the socket waits in CLOSE_WAIT for our side; after an RST it is closed.
    return info.tcpi_state == TCP_CLOSE;
}

void TClientSocket::ReleaseProbe() {
    // Once the end is known the probe has served: held any longer, it would keep the
    // connection open on our side and the server would never see the pupil leave.
    if (probe_ < 0) return;
    ::close(probe_);
    probe_ = -1;
}

void TClientSocket::Failed(QAbstractSocket::SocketError error) {
    if (state_ == State::Connecting) {
        if (!addresses_.empty() && error != QAbstractSocket::SocketTimeoutError) {
            ConnectNext();
            return;
        }
        state_ = State::Closed;
        Raise(ESocketError::Asynchronous(errnoFor(error)));
        return;
    }
    if (state_ != State::Open) return;
    // Nothing more will arrive: what did is a whole reply, handled before the failure.
    DataArrived();
    quiet_.stop();
    LineQuiet();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (PeerReset()) {
            // The link stays as it was until the next send fails on it.
            state_ = State::Reset;
            Raise(ESocketError::Asynchronous(ECONNRESET));
        } else {
            state_ = State::Closed;
        }
        ReleaseProbe();
        return;
    }
    state_ = State::Closed;
    const int code = errnoFor(error);
    Raise(ESocketError::Call(std::strerror(code), code, "recv"));
}

bool TClientSocket::Send(std::string_view text) {
    if (state_ == State::Reset) {
        state_ = State::Closed;
        throw ESocketError::Call(std::strerror(ECONNRESET), ECONNRESET, "send");
    }
    if (state_ != State::Open) return false;
    if (tcp_->write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        state_ = State::Closed;
        tcp_->abort();
        throw ESocketError::Call(std::strerror(EPIPE), EPIPE, "send");
    }
    // Out at once, as one send call would: left in Qt's buffer, the bytes would wait for
    // the event loop's next turn, which may be the pupil's next key.
    tcp_->flush();
    queuedBytes_ += text.size();
    messageEnds_.push_back(queuedBytes_);
    ForgetWritten();
    return true;
}

std::uint64_t TClientSocket::Unacknowledged() const {
    int fd = tcp_ != nullptr ? static_cast<int>(tcp_->socketDescriptor()) : -1;
    if (fd < 0) fd = probe_;
    int queued = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::uint64_t>(queued);
}

std::uint64_t TClientSocket::Acknowledged() const {
    const std::uint64_t notYet =
        static_cast<std::uint64_t>(tcp_->bytesToWrite()) + Unacknowledged();
    return queuedBytes_ > notYet ? queuedBytes_ - notYet : 0;
}

void TClientSocket::ForgetWritten() {
    const std::uint64_t acknowledged = Acknowledged();
    while (!messageEnds_.empty() && messageEnds_.front() <= acknowledged) messageEnds_.pop_front();
}

std::size_t TClientSocket::Unsent() const {
    const std::uint64_t acknowledged = Acknowledged();
    std::size_t unsent = 0;
    for (auto end = messageEnds_.rbegin(); end != messageEnds_.rend() && *end > acknowledged; ++end)
        ++unsent;
    return unsent;
}

void TClientSocket::Close() {
    ++attempt_;
    if (tcp_ != nullptr) tcp_->abort();
    ReleaseProbe();
    messageEnds_.clear();
    quiet_.stop();
    arriving_.clear();
    dropping_ = false;
}

void TClientSocket::Raise(const ESocketError& error) {
    Post([error] { throw error; });
}

void TClientSocket::Post(std::function<void()> event) {
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { dispatch_(event); }, Qt::QueuedConnection);
}

}  // namespace companys::platform
