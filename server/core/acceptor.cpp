// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/acceptor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <algorithm>
#include <cerrno>

#include "common/process/descriptors.h"
#include "server/core/budget.h"
#include "server/core/log.h"

namespace companys::server {

namespace {

constexpr int kSendBufferBytes = 128 * 1024;
// Connections taken per pass, so a storm of them cannot hold up the seats already in.
constexpr int kAcceptsPerPass = 64;
// Out of descriptors (or kernel memory): wait this long before trying to accept again.
constexpr int kAcceptPauseMs = 500;
// Kept open and let go when the limit is reached, so the process can still open a pipe
// while out of descriptors (the sanitizers' memory probe needs one, and so may a library).
constexpr std::size_t kSpareDescriptors = 2;
// Refused connections are logged at most this often.
constexpr qint64 kRefusalLogMs = 60 * 1000;

QHostAddress plainAddress(const sockaddr_storage& addr) {
    QHostAddress address(reinterpret_cast<const sockaddr*>(&addr));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    return address;
}

QString peerName(const sockaddr_storage& addr) {
    const QHostAddress address = plainAddress(addr);
    quint16 port = 0;
    if (addr.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// Descriptors open now; -1 when not even the listing could be opened (none is free).
int openDescriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n - 1;  // the listing's own
}

}  // namespace

Acceptor::Acceptor(Log* log, const QElapsedTimer* clock, QObject* parent)
    : QObject(parent), log_(log), clock_(clock), listener_(new QTcpServer(this)) {
    retry_.setParent(this);
    refusalLog_.setParent(this);
    // A whole class connecting in the same second must not wait out SYN retries.
    listener_->setListenBacklogSize(4096);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &Acceptor::resume);
    refusalLog_.setSingleShot(true);
    connect(&refusalLog_, &QTimer::timeout, this, &Acceptor::logRefusals);
    addressCap_ = AnswerBudget::kAddressSeats;
}

Acceptor::~Acceptor() {
    stop();
    releaseSpares();
}

bool Acceptor::listen(const QHostAddress& address, quint16 port, Notice* error) {
    if (!listener_->listen(address, port)) {
        // Out of descriptors before a single seat: the limit, not the address, is at fault.
        if (listener_->serverError() == QAbstractSocket::SocketResourceError &&
            platform::descriptorLimit() > 0) {
            if (error) {
                *error = makeNotice(NoticeKind::TooFewDescriptors);
                error->count = static_cast<std::uint64_t>(platform::descriptorLimit());
            }
            return false;
        }
        if (error) {
            *error = makeNotice(NoticeKind::CannotListen);
            error->address = address.toString();
            error->port = port;
            error->text = listener_->errorString();
            switch (listener_->serverError()) {
                case QAbstractSocket::AddressInUseError:
                    error->listenError = ListenError::AddressInUse;
                    break;
                case QAbstractSocket::SocketAddressNotAvailableError:
                    error->listenError = ListenError::AddressNotAvailable;
                    break;
                case QAbstractSocket::SocketAccessError:
                    error->listenError = ListenError::Access;
                    break;
                default:
                    error->listenError = ListenError::Other;
            }
        }
        return false;
    }
    // Qt only opens the socket: connections are taken here, so accept errors are seen
    // and each seat is a plain descriptor whose reads and writes the server bounds.
    listener_->pauseAccepting();
    holdSpares();
    notifier_ = new QSocketNotifier(static_cast<int>(listener_->socketDescriptor()),
                                    QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Acceptor::ready);
    return true;
}

quint16 Acceptor::port() const { return listener_->serverPort(); }

void Acceptor::setCaps(int classSize) {
    const long limit = platform::descriptorLimit();
    long cap = std::clamp<long>(static_cast<long>(kSeatsPerPupil) * classSize + kSpareSeats,
                                kSeatFloor, kSeatCeiling);
    const int open = openDescriptors();
    if (limit > 0 && (open < 0 || limit - open < kMinimumRoom)) cap = 0;
    seatCap_ = static_cast<int>(cap);
}

void Acceptor::stop() {
    retry_.stop();
    delete notifier_;
    notifier_ = nullptr;
    listener_->close();
}

void Acceptor::pause() {
    if (notifier_) notifier_->setEnabled(false);
    retry_.stop();
}

void Acceptor::left(const QString& address) {
    --seats_;
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it.value() <= 0) perAddress_.erase(it);
}

void Acceptor::ready() {
    if (!notifier_) return;
    const int listenFd = static_cast<int>(listener_->socketDescriptor());
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EINTR) continue;
            if (error == ECONNABORTED) {
                log_->event(makeLogEvent(LogKind::ConnectionAborted));
                continue;
            }
            // Out of descriptors or memory: the connection stays queued, and trying again
            // at once would only spin. Say it once, then try again now and then. The spares
            // go first, so what follows has descriptors to work with.
            releaseSpares();
            if (!trouble_) {
                trouble_ = true;
                LogEvent e = makeLogEvent(LogKind::CannotAccept);
                e.osError = error;
                e.seats = seats_;
                e.limit = kAcceptPauseMs;
                log_->event(e);
            }
            notifier_->setEnabled(false);
            retry_.start(kAcceptPauseMs);
            return;
        }
        if (trouble_) {
            trouble_ = false;
            log_->event(makeLogEvent(LogKind::AcceptingAgain));
        }
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
            // Reset while it waited in the queue: nobody is there to serve.
            log_->event(makeLogEvent(LogKind::ResetBeforeTaken, peerName(addr)));
            ::close(fd);
            continue;
        }
        const QString address = plainAddress(peer).toString();
        if (seats_ >= seatCap_) {
            refuse(fd, address, false);
            continue;
        }
        // The teacher's own computer (a session on one machine) is not capped per address.
        const QHostAddress from = plainAddress(peer);
        if (from != QHostAddress(QHostAddress::LocalHost) &&
            from != QHostAddress(QHostAddress::LocalHostIPv6)) {
            int& fromThere = perAddress_[address];
            if (fromThere >= addressCap_) {
                refuse(fd, address, true);
                continue;
            }
            ++fromThere;
        }
        ++seats_;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Fixed, not grown by the kernel: a seat that stops reading holds this much of the
        // kernel's memory and no more (a whole class-list reply still fits at once).
        const int sendBuffer = kSendBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        Q_EMIT accepted(fd, peerName(peer), address);
        if (!notifier_) return;  // stopped meanwhile
    }
}

void Acceptor::refuse(int fd, const QString& address, bool perAddress) {
    ::close(fd);
    if (perAddress) {
        ++refusedAddress_;
        refusedLastAddress_ = address;
    } else {
        ++refusedTotal_;
    }
    const qint64 now = clock_->elapsed();
    if (refusalLoggedMs_ < 0 || now - refusalLoggedMs_ >= kRefusalLogMs) {
        logRefusals();
    } else if (!refusalLog_.isActive()) {
        refusalLog_.start(static_cast<int>(kRefusalLogMs - (now - refusalLoggedMs_)));
    }
}

void Acceptor::logRefusals() {
    if (refusedTotal_ > 0) {
        LogEvent e = makeLogEvent(LogKind::RefusedSeatCap);
        e.count = static_cast<std::uint64_t>(refusedTotal_);
        e.limit = seatCap_;
        log_->event(e);
    }
    if (refusedAddress_ > 0) {
        LogEvent e = makeLogEvent(LogKind::RefusedAddressCap);
        e.count = static_cast<std::uint64_t>(refusedAddress_);
        e.address = refusedLastAddress_;
        e.limit = addressCap_;
        log_->event(e);
    }
    refusedTotal_ = refusedAddress_ = 0;
    refusalLoggedMs_ = clock_->elapsed();
}

void Acceptor::holdSpares() {
    while (spares_.size() < kSpareDescriptors) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        spares_.push_back(fd);
    }
}

void Acceptor::releaseSpares() {
    for (int fd : spares_) ::close(fd);
    spares_.clear();
}

void Acceptor::resume() {
    if (!notifier_) return;
    // Still at the limit while the spares cannot be had back: wait on, the queued
    // connections stay queued instead of being taken and dropped.
    holdSpares();
    if (spares_.size() < kSpareDescriptors) {
        releaseSpares();
        retry_.start(kAcceptPauseMs);
        return;
    }
    notifier_->setEnabled(true);
}

}  // namespace companys::server
