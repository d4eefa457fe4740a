// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "server/core/framer.h"
#include "server/core/log.h"

namespace companys::server {

namespace {

// The client takes whatever one read returns as one reply, so two replies that reach it
// together would be read as one. Replies to the same seat are kept this far apart.
constexpr qint64 kReplyGapMs = 200;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kSendBufferBytes = 128 * 1024;
// Connections taken per pass, so a storm of them cannot hold up the seats already in.
constexpr int kAcceptsPerPass = 64;
// Out of descriptors (or kernel memory): wait this long before trying to accept again.
constexpr int kAcceptPauseMs = 500;
// Kept open and let go when the limit is reached, so the process can still open a pipe
// while out of descriptors (the sanitizers' memory probe needs one, and so may a library).
constexpr std::size_t kSpareDescriptors = 2;
// A sync is started once the oldest unsynced row is this old, well inside kSyncBoundMs.
constexpr qint64 kSyncDueMs = 5;
// How often answers held back by the budget are written as it refills.
constexpr int kDrainIntervalMs = 1000 / Server::kAnswersPerSecond;
// What was coalesced away is logged at most this often per seat.
constexpr qint64 kCoalesceLogMs = 60 * 1000;
// When the answers file fails, the seats are given this long to be told before closing.
constexpr qint64 kTellSeatsMs = 2000;
constexpr int kToldCheckMs = 20;
// How often an idle server looks whether its answers file is still where it was.
constexpr int kPathCheckMs = 1000;
// Seats listed by name in one "more than one seat" warning.
constexpr int kOthersNamed = 5;

QString peerName(const sockaddr_storage& addr) {
    QHostAddress address(reinterpret_cast<const sockaddr*>(&addr));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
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

// Junk goes to the log readable and on one line, whatever bytes it holds.
QString printable(std::string_view bytes) {
    QString out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// ISO 8601 in UTC with milliseconds, e.g. 2024-05-06T09:15:02.120Z.
QString utcNow(qint64* msSinceEpoch) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[64];
    const long ms = now.tv_nsec / 1000000;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    *msSinceEpoch = static_cast<qint64>(now.tv_sec) * 1000 + ms;
    return QString::fromLatin1(text);
}

struct Reply {
    std::string bytes;
    bool classList = false;
};

}  // namespace

struct Seat {
    Seat(std::uint64_t i, int f, int classSize) : id(i), fd(f), framer(classSize) {}
    std::uint64_t id;  // connection sequence: listings read in arrival order
    int fd;
    QString peer;
    Framer framer;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    std::unique_ptr<QTimer> pacer;
    int pupil = 0;  // the pupil number of its latest answer
    int answers = 0;
    bool inputClosed = false;  // the seat closed its end; what is queued still goes out
    bool doomed = false;       // being let go; no handler touches it any more

    // Output: the reply being written, then the ones waiting their turn.
    std::string sending;
    std::size_t sent = 0;
    std::deque<Reply> outbox;
    std::size_t outboxBytes = 0;
    bool listWaiting = false;  // a class-list reply in the outbox, not started
    qint64 lastSendMs = -1;    // when the previous reply was wholly handed over

    // The answer budget (a token bucket) and what waits beyond it: the latest per box.
    double tokens = Server::kAnswerBurst;
    qint64 tokensAtMs = 0;
    std::array<protocol::Answer, questions::kBoxCount> held{};
    std::bitset<questions::kBoxCount> isHeld;
    std::deque<int> heldOrder;    // box indices, oldest first
    std::uint64_t coalesced = 0;  // not yet logged
    qint64 coalesceLoggedMs = -1;

    std::size_t queuedOutput() const { return sending.size() - sent + outboxBytes; }
    bool idle() const { return sending.empty() && outbox.empty(); }
};

Server::Server(ClassList classList, AnswersFile* answers, std::FILE* log, QObject* parent)
    : QObject(parent),
      class_(std::move(classList)),
      classReply_(class_.reply()),
      answers_(answers),
      log_(std::make_unique<Log>(log)),
      listener_(new QTcpServer(this)),
      seatsOf_(static_cast<std::size_t>(class_.size()) + 1),
      answered_(static_cast<std::size_t>(class_.size()) + 1),
      lastAnswer_(static_cast<std::size_t>(class_.size()) + 1, 0),
      readBuffer_(kReadChunk) {
    clock_.start();
    // Parented, so that moving the server to a thread of its own moves them with it.
    log_->setParent(this);
    for (QTimer* timer :
         {&acceptRetry_, &drainTimer_, &reapTimer_, &syncTimer_, &toldCheck_, &pathCheck_})
        timer->setParent(this);
    // A whole class connecting in the same second must not wait out SYN retries.
    listener_->setListenBacklogSize(4096);
    acceptRetry_.setSingleShot(true);
    connect(&acceptRetry_, &QTimer::timeout, this, &Server::resumeAccepting);
    drainTimer_.setInterval(kDrainIntervalMs);
    connect(&drainTimer_, &QTimer::timeout, this, &Server::drainHeld);
    reapTimer_.setSingleShot(true);
    reapTimer_.setInterval(0);
    connect(&reapTimer_, &QTimer::timeout, this, &Server::reap);
    syncTimer_.setSingleShot(true);
    syncTimer_.setTimerType(Qt::PreciseTimer);
    connect(&syncTimer_, &QTimer::timeout, this, &Server::syncNow);
    toldCheck_.setInterval(kToldCheckMs);
    connect(&toldCheck_, &QTimer::timeout, this, &Server::checkSeatsTold);
    pathCheck_.setInterval(kPathCheckMs);
    connect(&pathCheck_, &QTimer::timeout, this, &Server::checkAnswersPath);
    pathCheck_.start();
}

Server::~Server() {
    // Receivers may be half gone by now; nobody needs to hear about the last drops.
    blockSignals(true);
    shutdown();
}

void Server::restoreProgress(const RestoredProgress& restored) {
    for (int pupil = 1; pupil <= class_.size(); ++pupil) {
        answered_[static_cast<std::size_t>(pupil)] |= restored.boxes(pupil);
        const QDateTime at = restored.lastAnswer(pupil);
        qint64& last = lastAnswer_[static_cast<std::size_t>(pupil)];
        if (at.isValid()) last = std::max(last, at.toMSecsSinceEpoch());
    }
}

bool Server::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!listener_->listen(address, port)) {
        if (error) *error = listener_->errorString();
        return false;
    }
    // Qt only opens the socket: connections are taken here, so accept errors are seen
    // and each seat is a plain descriptor whose reads and writes this class bounds.
    listener_->pauseAccepting();
    holdSpares();
    acceptNotifier_ = new QSocketNotifier(static_cast<int>(listener_->socketDescriptor()),
                                          QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, &Server::acceptReady);
    return true;
}

quint16 Server::port() const { return listener_->serverPort(); }

void Server::stopListening() {
    acceptRetry_.stop();
    delete acceptNotifier_;
    acceptNotifier_ = nullptr;
    listener_->close();
}

void Server::note(const QString& line) { log_->line(line); }

QString Server::pupilLabel(int number) const {
    if (number == 0) return QStringLiteral("no name picked");
    return QStringLiteral("pupil %1 %2").arg(number).arg(class_.name(number));
}

Seat* Server::seatById(std::uint64_t id) {
    const auto it = seats_.find(id);
    return it == seats_.end() || it->second->doomed ? nullptr : it->second.get();
}

void Server::acceptReady() {
    if (!acceptNotifier_) return;
    const int listenFd = static_cast<int>(listener_->socketDescriptor());
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        syncIfDue();
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EINTR) continue;
            if (error == ECONNABORTED) {
                log_->line(QStringLiteral("a connection was reset before it was taken"));
                continue;
            }
            // Out of descriptors or memory: the connection stays queued, and trying again
            // at once would only spin. Say it once, then try again now and then. The spares
            // go first, so what follows has descriptors to work with.
            releaseSpares();
            if (!acceptTrouble_) {
                acceptTrouble_ = true;
                log_->line(QStringLiteral("cannot take new connections: %1 (%2 seats connected); "
                                          "trying again every %3 ms")
                               .arg(systemError(error))
                               .arg(seats_.size())
                               .arg(kAcceptPauseMs));
            }
            acceptNotifier_->setEnabled(false);
            acceptRetry_.start(kAcceptPauseMs);
            return;
        }
        if (acceptTrouble_) {
            acceptTrouble_ = false;
            log_->line(QStringLiteral("taking new connections again"));
        }
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
            // Reset while it waited in the queue: nobody is there to serve.
            log_->line(
                QStringLiteral("%1 reset its connection before it was taken").arg(peerName(addr)));
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Fixed, not grown by the kernel: a seat that stops reading holds this much of the
        // kernel's memory and no more (a whole class-list reply still fits at once).
        const int sendBuffer = kSendBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        const std::uint64_t id = ++connections_;
        auto seat = std::make_unique<Seat>(id, fd, class_.size());
        seat->peer = peerName(peer);
        seat->tokensAtMs = nowMs();
        seat->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(seat->readable.get(), &QSocketNotifier::activated, this, [this, id] {
            if (Seat* s = seatById(id)) readFrom(*s);
        });
        ++nameless_;
        seats_.emplace(id, std::move(seat));
        log_->line(QStringLiteral("%1 connected (%2 seats connected)")
                       .arg(seats_.at(id)->peer)
                       .arg(seatCount()));
        Q_EMIT seatsChanged();
    }
}

void Server::holdSpares() {
    while (spares_.size() < kSpareDescriptors) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        spares_.push_back(fd);
    }
}

void Server::releaseSpares() {
    for (int fd : spares_) ::close(fd);
    spares_.clear();
}

void Server::resumeAccepting() {
    if (!acceptNotifier_ || failing_) return;
    // Still at the limit while the spares cannot be had back: wait on, the queued
    // connections stay queued instead of being taken and dropped.
    holdSpares();
    if (spares_.size() < kSpareDescriptors) {
        releaseSpares();
        acceptRetry_.start(kAcceptPauseMs);
        return;
    }
    acceptNotifier_->setEnabled(true);
}

void Server::readFrom(Seat& seat) {
    if (failing_ || seat.doomed || seat.inputClosed) return;
    syncIfDue();
    // Never read past the junk limit, so a flood is cut at exactly that many bytes.
    const auto allowed = static_cast<std::size_t>(kJunkLimit - seat.framer.bytesSinceValid());
    const ssize_t n = ::recv(seat.fd, readBuffer_.data(), std::min(kReadChunk, allowed), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        lost(seat, errno);
        return;
    }
    if (n == 0) {
        // Closed by the seat, maybe only its sending half: what it asked for still goes out.
        seat.inputClosed = true;
        seat.readable->setEnabled(false);
        if (seat.idle()) condemn(seat);
        return;
    }
    for (const FrameEvent& e :
         seat.framer.feed(std::string_view(readBuffer_.data(), static_cast<std::size_t>(n)))) {
        switch (e.kind) {
            case FrameEvent::Kind::NameListRequest:
                send(seat, classReply_, true);
                break;
            case FrameEvent::Kind::Answer:
                answerArrived(seat, e.answer);
                break;
            case FrameEvent::Kind::OutOfRange: {
                QStringList wrong;
                if (e.answer.own > class_.size())
                    wrong << QStringLiteral("pupil %1").arg(e.answer.own);
                if (e.answer.box < 1 || e.answer.box > questions::kBoxCount)
                    wrong << QStringLiteral("box %1").arg(e.answer.box);
                if (e.answer.choice > class_.size()) wrong << QStringLiteral("choice");
                log_->line(QStringLiteral(
                               "%1 dropped an answer out of range (%2; the class has %3 pupils)")
                               .arg(seat.peer, wrong.join(QStringLiteral(", ")))
                               .arg(class_.size()));
                break;
            }
            case FrameEvent::Kind::Malformed:
                log_->line(QStringLiteral("%1 dropped %2 bytes that are no message: \"%3\"%4")
                               .arg(seat.peer)
                               .arg(e.size)
                               .arg(printable(e.preview),
                                    e.size > e.preview.size() ? QStringLiteral("...") : QString()));
                break;
        }
        if (failing_ || seat.doomed) return;
    }
    if (seat.framer.bytesSinceValid() >= kJunkLimit) {
        log_->line(QStringLiteral("%1 closed: %2 bytes without a valid message")
                       .arg(seat.peer)
                       .arg(seat.framer.bytesSinceValid()));
        condemn(seat);
    }
}

void Server::refill(Seat& seat) {
    const qint64 now = nowMs();
    seat.tokens =
        std::min<double>(kAnswerBurst, seat.tokens + static_cast<double>(now - seat.tokensAtMs) *
                                                         kAnswersPerSecond / 1000.0);
    seat.tokensAtMs = now;
}

void Server::answerArrived(Seat& seat, const protocol::Answer& a) {
    refill(seat);
    // Once answers wait, every later one waits behind them, so no older answer is ever
    // written after a newer one of the same box.
    if (seat.heldOrder.empty() && seat.tokens >= 1) {
        seat.tokens -= 1;
        record(seat, a);
        return;
    }
    const auto box = static_cast<std::size_t>(a.box - 1);
    seat.held[box] = a;
    if (seat.isHeld[box]) {
        ++seat.coalesced;
        if (seat.coalesceLoggedMs < 0 || nowMs() - seat.coalesceLoggedMs >= kCoalesceLogMs)
            logCoalesced(seat);
        return;
    }
    seat.isHeld.set(box);
    seat.heldOrder.push_back(static_cast<int>(box));
    holding_.insert(seat.id);
    if (!drainTimer_.isActive()) drainTimer_.start();
}

void Server::logCoalesced(Seat& seat) {
    if (seat.coalesced == 0) return;
    log_->line(QStringLiteral("%1 sends answers faster than %2 a second: %3 replaced by a later "
                              "answer to the same box (the latest of each box is written)")
                   .arg(seat.peer)
                   .arg(kAnswersPerSecond)
                   .arg(seat.coalesced));
    seat.coalesced = 0;
    seat.coalesceLoggedMs = nowMs();
}

void Server::writeHeld(Seat& seat, bool all) {
    if (!all) refill(seat);
    while (!seat.heldOrder.empty() && !failing_ && (all || seat.tokens >= 1)) {
        const auto box = static_cast<std::size_t>(seat.heldOrder.front());
        seat.heldOrder.pop_front();
        seat.isHeld.reset(box);
        if (!all) seat.tokens -= 1;
        record(seat, seat.held[box]);
    }
    if (seat.heldOrder.empty()) holding_.erase(seat.id);
}

void Server::drainHeld() {
    if (failing_) {
        drainTimer_.stop();
        return;
    }
    syncIfDue();
    const std::vector<std::uint64_t> ids(holding_.begin(), holding_.end());
    for (std::uint64_t id : ids) {
        if (Seat* seat = seatById(id)) writeHeld(*seat, false);
    }
    if (holding_.empty()) drainTimer_.stop();
}

void Server::record(Seat& seat, const protocol::Answer& a) {
    if (failing_) return;
    AnswerRecord r;
    qint64 epochMs = 0;
    r.receivedUtc = utcNow(&epochMs);
    r.peer = seat.peer;
    r.pupil = a.own;
    r.pupilName = class_.name(a.own);
    r.box = a.box;
    r.choice = a.choice;
    r.choiceName = class_.name(a.choice);
    QString error;
    if (!answers_->append(answerRow(r), &error)) {
        failWriting(error);
        return;
    }
    ++rowsWritten_;
    noteAppended();
    ++seat.answers;
    if (a.own >= 1) {
        answered_[static_cast<std::size_t>(a.own)].set(static_cast<std::size_t>(a.box - 1));
        lastAnswer_[static_cast<std::size_t>(a.own)] = epochMs;
    }
    log_->line(QStringLiteral("%1 answer from %2, box %3 (question %4)")
                   .arg(seat.peer, pupilLabel(a.own))
                   .arg(a.box)
                   .arg(questions::questionOfBox(a.box)));
    const int before = seat.pupil;
    if (a.own >= 1 && seat.pupil != a.own) {
        setPupil(seat, a.own);
        const auto& sharing = seatsOf_[static_cast<std::size_t>(a.own)];
        if (sharing.size() > 1) {
            QStringList others;
            for (const auto& [id, other] : sharing) {
                if (other == &seat) continue;
                if (others.size() == kOthersNamed) {
                    others << QStringLiteral("%1 more").arg(sharing.size() - 1 - kOthersNamed);
                    break;
                }
                others << other->peer;
            }
            log_->line(QStringLiteral("WARNING: %1 is answered from more than one seat: %2 and %3")
                           .arg(pupilLabel(a.own), seat.peer, others.join(QStringLiteral(", "))));
        }
    }
    if (a.own >= 1) Q_EMIT pupilChanged(a.own);
    if (before >= 1 && before != seat.pupil) Q_EMIT pupilChanged(before);
}

void Server::setPupil(Seat& seat, int pupil) {
    if (seat.pupil == pupil) return;
    if (seat.pupil == 0) {
        --nameless_;
    } else {
        seatsOf_[static_cast<std::size_t>(seat.pupil)].erase(seat.id);
    }
    seat.pupil = pupil;
    if (pupil == 0) {
        ++nameless_;
    } else {
        seatsOf_[static_cast<std::size_t>(pupil)].emplace(seat.id, &seat);
    }
}

bool Server::send(Seat& seat, std::string bytes, bool classList) {
    if (seat.doomed) return false;
    // A request while a list waits its turn is answered by that list.
    if (classList && seat.listWaiting) return true;
    if (seat.queuedOutput() + bytes.size() > kMaxQueuedOutput) {
        log_->line(QStringLiteral("%1 disconnected: %2 bytes of replies waiting, it does not "
                                  "read them")
                       .arg(seat.peer)
                       .arg(seat.queuedOutput() + bytes.size()));
        condemn(seat);
        return false;
    }
    seat.outboxBytes += bytes.size();
    seat.outbox.push_back({std::move(bytes), classList});
    seat.listWaiting = seat.listWaiting || classList;
    pump(seat);
    return !seat.doomed;
}

void Server::pump(Seat& seat) {
    // A pass spent sending (a whole class asking at once) must not hold back the sync.
    syncIfDue();
    while (!seat.doomed) {
        if (!seat.sending.empty()) {
            const ssize_t n = ::send(seat.fd, seat.sending.data() + seat.sent,
                                     seat.sending.size() - seat.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!seat.writable) {
                        seat.writable =
                            std::make_unique<QSocketNotifier>(seat.fd, QSocketNotifier::Write);
                        const std::uint64_t id = seat.id;
                        connect(seat.writable.get(), &QSocketNotifier::activated, this, [this, id] {
                            if (Seat* s = seatById(id)) pump(*s);
                        });
                    }
                    seat.writable->setEnabled(true);
                    return;
                }
                lost(seat, errno);
                return;
            }
            seat.sent += static_cast<std::size_t>(n);
            if (seat.sent < seat.sending.size()) continue;
            seat.sending.clear();
            seat.sent = 0;
            seat.lastSendMs = nowMs();
        }
        if (seat.writable) seat.writable->setEnabled(false);
        if (seat.outbox.empty()) {
            if (seat.inputClosed) condemn(seat);
            return;
        }
        const qint64 since = nowMs() - seat.lastSendMs;
        if (seat.lastSendMs >= 0 && since < kReplyGapMs) {
            if (!seat.pacer) {
                seat.pacer = std::make_unique<QTimer>();
                seat.pacer->setSingleShot(true);
                const std::uint64_t id = seat.id;
                connect(seat.pacer.get(), &QTimer::timeout, this, [this, id] {
                    if (Seat* s = seatById(id)) pump(*s);
                });
            }
            if (!seat.pacer->isActive()) seat.pacer->start(static_cast<int>(kReplyGapMs - since));
            return;
        }
        Reply& next = seat.outbox.front();
        seat.outboxBytes -= next.bytes.size();
        if (next.classList) seat.listWaiting = false;
        seat.sending = std::move(next.bytes);
        seat.outbox.pop_front();
    }
}

int Server::broadcast(const QString& text) {
    const std::string reply = protocol::messageReply(companys::text::toWindows1252(text));
    int told = 0;
    std::vector<Seat*> all;
    for (auto& [id, seat] : seats_) all.push_back(seat.get());
    for (Seat* seat : all) told += send(*seat, reply, false) ? 1 : 0;
    log_->line(QStringLiteral("message sent to %1 seats%2")
                   .arg(told)
                   .arg(companys::text::fitsWindows1252(text)
                            ? QString()
                            : QStringLiteral(
                                  " (characters the pupils' program cannot show became \"?\")")));
    return told;
}

PupilProgress Server::progress(int pupil) const {
    PupilProgress p;
    if (pupil < 1 || pupil > class_.size()) return p;
    const auto i = static_cast<std::size_t>(pupil);
    p.boxesAnswered = static_cast<int>(answered_[i].count());
    if (lastAnswer_[i] > 0) p.lastAnswer = QDateTime::fromMSecsSinceEpoch(lastAnswer_[i]);
    for (const auto& [id, seat] : seatsOf_[i]) p.seats << seat->peer;
    return p;
}

int Server::seatCount() const { return static_cast<int>(seats_.size() - doomed_.size()); }

int Server::namelessSeatCount() const { return nameless_; }

QString Server::status() const {
    QString out;
    int width = 4;
    for (const QString& n : class_.names) width = std::max(width, static_cast<int>(n.size()));
    out += QStringLiteral("%1  %2  %3\n")
               .arg(QStringLiteral("   # pupil").leftJustified(width + 5))
               .arg(QStringLiteral("boxes"))
               .arg(QStringLiteral("seat"));
    for (int i = 1; i <= class_.size(); ++i) {
        const QStringList peers = progress(i).seats;
        QString seatText = peers.isEmpty() ? QStringLiteral("-") : peers.join(QStringLiteral(", "));
        if (peers.size() > 1) seatText += QStringLiteral("  <- more than one seat!");
        out += QStringLiteral("%1 %2  %3/%4  %5\n")
                   .arg(i, 4)
                   .arg(class_.name(i).leftJustified(width))
                   .arg(answered_[static_cast<std::size_t>(i)].count(), 2)
                   .arg(questions::kBoxCount)
                   .arg(seatText);
    }
    out += QStringLiteral("%1 seats connected, %2 of them with no name picked yet\n")
               .arg(seatCount())
               .arg(nameless_);
    return out;
}

void Server::condemn(Seat& seat) {
    if (seat.doomed) return;
    // Answers it sent are written before it goes, whatever the budget says.
    writeHeld(seat, true);
    seat.doomed = true;
    if (seat.readable) seat.readable->setEnabled(false);
    if (seat.writable) seat.writable->setEnabled(false);
    if (seat.pacer) seat.pacer->stop();
    doomed_.push_back(seat.id);
    reapTimer_.start();
}

void Server::lost(Seat& seat, int error) {
    // A reset is how a program that quits ends its connection; anything else is worth a line.
    if (error != ECONNRESET && error != EPIPE)
        log_->line(QStringLiteral("%1 connection lost: %2").arg(seat.peer, systemError(error)));
    condemn(seat);
}

void Server::release(Seat& seat) {
    // Whatever the seat still sends is read and thrown away, so the close is an orderly one
    // and not a reset that could discard the last reply before the pupil's program reads it.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(seat.fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(seat.fd);
    seat.fd = -1;
    holding_.erase(seat.id);
    setPupil(seat, 0);
    --nameless_;
}

void Server::reap() {
    std::vector<std::unique_ptr<Seat>> gone;
    for (std::uint64_t id : doomed_) {
        const auto it = seats_.find(id);
        if (it == seats_.end()) continue;
        gone.push_back(std::move(it->second));
        seats_.erase(it);
    }
    doomed_.clear();
    for (const std::unique_ptr<Seat>& seat : gone) {
        const int pupil = seat->pupil;
        release(*seat);
        const QString replaced =
            seat->coalesced == 0
                ? QString()
                : QStringLiteral(", %1 more replaced by a later answer to the same box")
                      .arg(seat->coalesced);
        log_->line(QStringLiteral("%1 disconnected (%2, %3 answers%4; %5 seats connected)")
                       .arg(seat->peer, pupilLabel(pupil))
                       .arg(seat->answers)
                       .arg(replaced)
                       .arg(seatCount()));
        if (pupil >= 1) Q_EMIT pupilChanged(pupil);
        Q_EMIT seatsChanged();
    }
}

void Server::noteAppended() {
    if (unsyncedSinceNs_ < 0) {
        unsyncedSinceNs_ = clock_.nsecsElapsed();
        // At the end of this pass of the event loop, or at the bound, whichever comes first.
        syncTimer_.start(static_cast<int>(kSyncDueMs));
        if (!syncAtPassEnd_) {
            syncAtPassEnd_ = true;
            QTimer::singleShot(0, this, [this] {
                syncAtPassEnd_ = false;
                syncNow();
            });
        }
        return;
    }
    syncIfDue();
}

void Server::syncIfDue() {
    if (unsyncedSinceNs_ >= 0 && clock_.nsecsElapsed() - unsyncedSinceNs_ >= kSyncDueMs * 1000000)
        syncNow();
}

void Server::syncNow() {
    if (unsyncedSinceNs_ < 0 || failing_) return;
    syncTimer_.stop();
    const qint64 startNs = clock_.nsecsElapsed();
    QString error;
    if (!answers_->sync(&error)) {
        failWriting(error);
        return;
    }
    ++syncs_;
    const qint64 endNs = clock_.nsecsElapsed();
    longestUnsyncedNs_ = std::max(longestUnsyncedNs_, endNs - unsyncedSinceNs_);
    longestSyncWaitNs_ = std::max(longestSyncWaitNs_, startNs - unsyncedSinceNs_);
    longestSyncNs_ = std::max(longestSyncNs_, endNs - startNs);
    unsyncedSinceNs_ = -1;
    checkAnswersPath();
}

// Writing on into a file that was deleted or renamed would lose the answers unseen.
void Server::checkAnswersPath() {
    if (failing_ || down_ || !answers_->isOpen()) return;
    QString message, error;
    if (!answers_->keepAtPath(&message, &error)) {
        failWriting(error);
        return;
    }
    if (message.isEmpty()) return;
    log_->line(message);
    Q_EMIT warning(message);
}

void Server::failWriting(const QString& error) {
    if (failing_) return;
    failing_ = true;
    failure_ = error;
    failingSince_ = nowMs();
    log_->line(error);
    if (acceptNotifier_) acceptNotifier_->setEnabled(false);
    acceptRetry_.stop();
    drainTimer_.stop();
    // Nothing more is read (a level-triggered notifier left on would spin until the end).
    for (auto& [id, seat] : seats_) {
        if (seat->readable) seat->readable->setEnabled(false);
    }
    // Called from inside a seat's handler: the seats are told from the event loop.
    QTimer::singleShot(0, this, &Server::tellSeatsAnswersLost);
}

void Server::tellSeatsAnswersLost() {
    const std::string message = protocol::messageReply(companys::text::toWindows1252(
        QString::fromUtf8(kCannotSaveMessage.data(), kCannotSaveMessage.size())));
    int told = 0;
    for (auto& [id, seat] : seats_) {
        if (seat->doomed) continue;
        if (seat->readable) seat->readable->setEnabled(false);
        // A reply half written is finished first; the others no longer matter.
        seat->outbox.clear();
        seat->outboxBytes = 0;
        seat->listWaiting = false;
        seat->outbox.push_back({message, false});
        seat->outboxBytes = message.size();
        ++told;
        pump(*seat);
    }
    log_->line(QStringLiteral("answers can no longer be saved: telling %1 seats").arg(told));
    toldCheck_.start();
    checkSeatsTold();
}

void Server::checkSeatsTold() {
    bool pending = false;
    for (const auto& [id, seat] : seats_) pending = pending || (!seat->doomed && !seat->idle());
    if (pending && nowMs() - failingSince_ < kTellSeatsMs) return;
    toldCheck_.stop();
    Q_EMIT fatal(failure_);
}

void Server::shutdown() {
    if (down_) return;
    down_ = true;
    if (!failing_) {
        for (auto& [id, seat] : seats_) writeHeld(*seat, true);
        syncNow();
    }
    drainTimer_.stop();
    toldCheck_.stop();
    reapTimer_.stop();
    std::vector<int> pupils;
    const bool hadSeats = !seats_.empty();
    for (auto& [id, seat] : seats_) {
        if (seat->pupil >= 1) pupils.push_back(seat->pupil);
        seat->doomed = true;
        release(*seat);
    }
    seats_.clear();
    doomed_.clear();
    const bool served = acceptNotifier_ != nullptr || connections_ > 0;
    stopListening();
    releaseSpares();
    answers_->close();
    if (!served && rowsWritten_ == 0) {
        log_->drain(std::chrono::seconds(1));
        return;  // never served: nothing to report
    }
    const auto ms = [](qint64 ns) {
        return QString::number(static_cast<double>(ns) / 1e6, 'f', 1);
    };
    log_->line(QStringLiteral("answers file: %1 rows written in %2 syncs, longest unsynced %3 ms "
                              "(%4 ms before its sync started, %5 ms the longest sync)")
                   .arg(rowsWritten_)
                   .arg(syncs_)
                   .arg(ms(longestUnsyncedNs_), ms(longestSyncWaitNs_), ms(longestSyncNs_)));
    log_->drain(std::chrono::seconds(1));
    for (int pupil : pupils) Q_EMIT pupilChanged(pupil);
    if (hadSeats) Q_EMIT seatsChanged();
}

}  // namespace companys::server
