// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "server/core/acceptor.h"
#include "server/core/framer.h"
#include "server/core/log.h"
#include "server/core/poller.h"
#include "server/core/recorder.h"

namespace companys::server {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kThrottledChunk = 2 * 1024;
// How often answers held back by the budget are written as it refills.
constexpr int kDrainIntervalMs = 1000 / Server::kAnswersPerSecond;
// What was coalesced away is logged at most this often per seat.
constexpr qint64 kCoalesceLogMs = 60 * 1000;
// When the answers file fails, the seats are given this long to be told before closing.
constexpr qint64 kTellSeatsMs = 2000;
constexpr int kToldCheckMs = 20;
// Seats listed by name in one "more than one seat" warning.
constexpr int kOthersNamed = 5;
// Lines about junk or answers out of range one seat gets before the rest are only counted.
constexpr int kJunkLinesPerSeat = 10;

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

qint64 utcNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ISO 8601 in UTC with milliseconds, e.g. 2024-05-06T09:15:02.120Z.
QString utcText(qint64 ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return QString::fromLatin1(text);
}

// The teacher's own computer (127.0.0.1, ::1) is where a session on one machine runs: not
// bounded per address.
bool isLoopback(const QString& address) {
    const QHostAddress a(address);
    return a == QHostAddress(QHostAddress::LocalHost) ||
           a == QHostAddress(QHostAddress::LocalHostIPv6);
}

}  // namespace

Server::Server(ClassList classList, AnswersFile* answers, std::FILE* log, QObject* parent)
    : QObject(parent),
      class_(std::move(classList)),
      classReply_(std::make_shared<const std::string>(class_.reply())),
      cannotSave_(std::make_shared<const std::string>(
          protocol::messageReply(companys::text::toWindows1252(QString::fromUtf8(
              kCannotSaveMessage.data(), static_cast<qsizetype>(kCannotSaveMessage.size())))))),
      log_(std::make_unique<Log>(log)),
      progress_(class_.size()),
      readBuffer_(kReadChunk) {
    clock_.start();
    // Notices cross to the window's thread in queued signals.
    qRegisterMetaType<Notice>();
    // Parented, so that moving the server to a thread of its own moves them with it.
    log_->setParent(this);
    recorder_ = new Recorder(answers, log_.get(), &clock_, this);
    acceptor_ = new Acceptor(log_.get(), &clock_, this);
    poller_ = new Poller(this);
    connect(recorder_, &Recorder::failed, this, &Server::failWriting);
    connect(recorder_, &Recorder::moved, this, &Server::warning);
    connect(acceptor_, &Acceptor::accepted, this, &Server::accepted);
    for (QTimer* timer : {&drainTimer_, &reapTimer_, &toldCheck_}) timer->setParent(this);
    drainTimer_.setInterval(kDrainIntervalMs);
    connect(&drainTimer_, &QTimer::timeout, this, &Server::drainHeld);
    reapTimer_.setSingleShot(true);
    reapTimer_.setInterval(0);
    connect(&reapTimer_, &QTimer::timeout, this, &Server::reap);
    toldCheck_.setInterval(kToldCheckMs);
    connect(&toldCheck_, &QTimer::timeout, this, &Server::checkSeatsTold);
}

Server::~Server() {
    // Receivers may be half gone by now; nobody needs to hear about the last drops.
    blockSignals(true);
    shutdown();
}

void Server::restoreProgress(const RestoredProgress& restored) { progress_.restore(restored); }

bool Server::listen(const QHostAddress& address, quint16 port, Notice* error) {
    if (!acceptor_->listen(address, port, error)) return false;
    acceptor_->setCaps(class_.size());
    return true;
}

quint16 Server::port() const { return acceptor_->port(); }

void Server::stopListening() { acceptor_->stop(); }

int Server::seatCap() const { return acceptor_->seatCap(); }

void Server::note(const QString& line) { log_->line(line); }

void Server::setLogWording(LogWording wording) { log_->setWording(std::move(wording)); }

LogEvent Server::seatEvent(LogKind kind, const Seat& seat, int pupil) const {
    LogEvent e = makeLogEvent(kind, seat.peer);
    e.pupil = pupil;
    if (pupil >= 1) e.pupilName = class_.name(pupil);
    return e;
}

Seat* Server::seatById(std::uint64_t id) {
    const auto it = seats_.find(id);
    return it == seats_.end() || it->second->doomed ? nullptr : it->second.get();
}

void Server::accepted(int fd, const QString& peer, const QString& address) {
    recorder_->syncIfDue();
    const std::uint64_t id = ++connections_;
    auto seat = std::make_unique<Seat>(id, fd, class_.size(), [this] { return nowMs(); });
    seat->peer = peer;
    seat->address = address;
    if (!isLoopback(address)) {
        auto [it, made] = addresses_.try_emplace(
            address.toStdString(),
            AddressBudget{
                TokenBucket(AnswerBudget::kAddressBurst, AnswerBudget::kAddressPerSecond, nowMs()),
                0});
        ++it->second.seats;
    }
    progress_.seatArrived();
    Seat& s = *seat;
    seats_.emplace(id, std::move(seat));
    LogEvent connected = makeLogEvent(LogKind::Connected, peer);
    connected.seats = seatCount();
    log_->event(connected);
    Q_EMIT seatsChanged();
    poller_->add(fd, failing_ ? 0u : std::uint32_t{EPOLLIN}, [this, id](std::uint32_t events) {
        if (Seat* live = seatById(id); live && (events & EPOLLIN)) readFrom(*live);
        if (Seat* live = seatById(id); live && (events & EPOLLOUT)) pump(*live);
    });
    s.wantRead = !failing_;
    if (failing_) {
        // Nothing more is read: a pupil who comes now is told as the others were.
        s.inputClosed = true;
        s.output.replaceWith(cannotSave_);
        pump(s);
    }
}

void Server::want(Seat& seat, bool read, bool write) {
    if (seat.wantRead == read && seat.wantWrite == write) return;
    seat.wantRead = read;
    seat.wantWrite = write;
    poller_->watch(seat.fd, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u));
}

void Server::readFrom(Seat& seat) {
    if (failing_ || seat.doomed || seat.inputClosed) return;
    recorder_->syncIfDue();
    // Never read past the junk limit, so a flood is cut at exactly that many bytes. The
    // bytes of a message still arriving are not junk.
    const std::uint64_t junk = seat.framer.bytesSinceValid() - seat.framer.pending();
    const auto allowed = static_cast<std::size_t>(kJunkLimit - junk);
    // A seat already ahead of what it is given (answers waiting for the budget, replies
    // waiting to go out) is read a little per pass: what it floods costs the others next to
    // nothing, and the rest waits in the kernel, which slows the sender.
    const std::size_t chunk =
        seat.budget.holding() || !seat.output.idle() ? kThrottledChunk : kReadChunk;
    const ssize_t n = ::recv(seat.fd, readBuffer_.data(), std::min(chunk, allowed), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        lost(seat, errno);
        return;
    }
    if (n == 0) {
        // Closed by the seat, maybe only its sending half: what it asked for still goes out.
        seat.inputClosed = true;
        want(seat, false, seat.wantWrite);
        if (seat.output.idle()) condemn(seat);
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
                if (!mayLogJunk(seat)) break;
                LogEvent out = makeLogEvent(LogKind::OutOfRange, seat.peer);
                out.pupil = e.answer.own;
                out.pupilOutOfRange = e.answer.own > class_.size();
                out.box = e.answer.box;
                out.boxOutOfRange = e.answer.box < 1 || e.answer.box > questions::kBoxCount;
                out.choiceOutOfRange = e.answer.choice > class_.size();
                out.limit = class_.size();
                log_->event(out);
                break;
            }
            case FrameEvent::Kind::Malformed:
                if (!mayLogJunk(seat)) break;
                {
                    LogEvent bytes = makeLogEvent(LogKind::Malformed, seat.peer);
                    bytes.count = e.size;
                    bytes.text = printable(e.preview);
                    bytes.cut = e.size > e.preview.size();
                    log_->event(bytes);
                }
                break;
        }
        if (failing_ || seat.doomed) return;
    }
    const std::uint64_t junkNow = seat.framer.bytesSinceValid() - seat.framer.pending();
    if (junkNow >= kJunkLimit) {
        LogEvent closed = makeLogEvent(LogKind::JunkClosed, seat.peer);
        closed.count = junkNow;
        log_->event(closed);
        condemn(seat);
    }
}

bool Server::mayLogJunk(Seat& seat) {
    if (seat.junkLines < kJunkLinesPerSeat) {
        ++seat.junkLines;
        return true;
    }
    ++seat.junkUnsaid;
    if (seat.junkSaidMs < 0 || nowMs() - seat.junkSaidMs >= kCoalesceLogMs) logUnsaidJunk(seat);
    return false;
}

void Server::logUnsaidJunk(Seat& seat) {
    if (seat.junkUnsaid == 0) return;
    LogEvent unsaid = makeLogEvent(LogKind::JunkUnsaid, seat.peer);
    unsaid.count = seat.junkUnsaid;
    log_->event(unsaid);
    seat.junkUnsaid = 0;
    seat.junkSaidMs = nowMs();
}

TokenBucket* Server::addressBudget(const Seat& seat) {
    const auto it = addresses_.find(seat.address.toStdString());
    return it == addresses_.end() ? nullptr : &it->second.answers;
}

// The pupils' program cannot change pupil on one connection: a seat that answers as a
// second pupil is forging, and those answers are refused.
bool Server::forging(Seat& seat, const protocol::Answer& a) {
    if (a.own < 1 || seat.pupil < 1 || a.own == seat.pupil) return false;
    ++seat.forged;
    if (seat.forgedAs == 0) {
        seat.forgedAs = a.own;
        Notice n = makeNotice(NoticeKind::SeatForging);
        n.peer = seat.peer;
        n.pupil = a.own;
        n.pupilName = class_.name(a.own);
        n.otherPupil = seat.pupil;
        n.otherPupilName = class_.name(seat.pupil);
        log_->event(logNotice(n));
        Q_EMIT warning(n);
    }
    return true;
}

void Server::answerArrived(Seat& seat, const protocol::Answer& a) {
    if (forging(seat, a)) return;
    const TimedAnswer timed{a, utcNowMs()};
    const bool slow = progress_.rows(a.own) >= AnswerBudget::kPupilRowCap;
    if (seat.budget.arrive(timed, addressBudget(seat), slow)) {
        record(seat, timed);
        return;
    }
    if (seat.budget.replaced() > 0 &&
        (seat.replacedLoggedMs < 0 || nowMs() - seat.replacedLoggedMs >= kCoalesceLogMs))
        logReplaced(seat);
    holding_.insert(seat.id);
    if (!drainTimer_.isActive()) drainTimer_.start();
}

void Server::logReplaced(Seat& seat) {
    if (seat.budget.replaced() == 0) return;
    LogEvent replaced = makeLogEvent(LogKind::AnswersReplaced, seat.peer);
    replaced.limit = kAnswersPerSecond;
    replaced.count = seat.budget.replaced();
    log_->event(replaced);
    seat.budget.clearReplaced();
    seat.replacedLoggedMs = nowMs();
}

void Server::writeHeld(Seat& seat, bool all) {
    const auto slowOf = [this](int pupil) {
        return progress_.rows(pupil) >= AnswerBudget::kPupilRowCap;
    };
    for (const TimedAnswer& a : seat.budget.due(addressBudget(seat), slowOf, all)) {
        if (failing_) break;
        record(seat, a);
    }
    if (!seat.budget.holding()) holding_.erase(seat.id);
}

void Server::drainHeld() {
    if (failing_) {
        drainTimer_.stop();
        return;
    }
    recorder_->syncIfDue();
    const std::vector<std::uint64_t> ids(holding_.begin(), holding_.end());
    for (std::uint64_t id : ids) {
        if (Seat* seat = seatById(id)) writeHeld(*seat, false);
    }
    if (holding_.empty()) drainTimer_.stop();
}

void Server::record(Seat& seat, const TimedAnswer& timed) {
    if (failing_) return;
    const protocol::Answer& a = timed.answer;
    AnswerRecord r;
    r.receivedUtc = utcText(timed.receivedMs);
    r.peer = seat.peer;
    r.pupil = a.own;
    r.pupilName = class_.name(a.own);
    r.box = a.box;
    r.choice = a.choice;
    r.choiceName = class_.name(a.choice);
    if (!recorder_->write(r)) return;
    ++seat.answers;
    progress_.recorded(a.own, a.box, timed.receivedMs);
    LogEvent answered = seatEvent(LogKind::Answer, seat, a.own);
    answered.box = a.box;
    answered.question = questions::questionOfBox(a.box);
    log_->event(answered);
    if (a.own >= 1 && seat.pupil != a.own) {
        setPupil(seat, a.own);
        const auto& sharing = progress_.seatsOf(a.own);
        if (sharing.size() > 1) {
            LogEvent shared = seatEvent(LogKind::SharedPupil, seat, a.own);
            for (const auto& [id, peer] : sharing) {
                if (id == seat.id) continue;
                if (shared.others.size() == kOthersNamed) {
                    shared.count = sharing.size() - 1 - kOthersNamed;
                    break;
                }
                shared.others << peer;
            }
            log_->event(shared);
        }
    }
    if (a.own >= 1) Q_EMIT pupilChanged(a.own);
}

void Server::setPupil(Seat& seat, int pupil) {
    progress_.setPupil(seat.id, seat.peer, seat.pupil, pupil);
    seat.pupil = pupil;
}

bool Server::send(Seat& seat, SharedBytes bytes, bool classList) {
    if (seat.doomed) return false;
    const std::size_t size = bytes->size();
    if (!seat.output.queue(std::move(bytes), classList, kMaxQueuedOutput)) {
        LogEvent full = makeLogEvent(LogKind::NotReading, seat.peer);
        full.count = seat.output.queued() + size;
        log_->event(full);
        condemn(seat);
        return false;
    }
    pump(seat);
    return !seat.doomed;
}

void Server::pump(Seat& seat) {
    if (seat.doomed) return;
    // A pass spent sending (a whole class asking at once) must not hold back the sync.
    recorder_->syncIfDue();
    const std::uint64_t id = seat.id;
    switch (seat.output.pump(seat.fd, nowMs())) {
        case SeatOutput::Next::Writable:
            want(seat, seat.wantRead, true);
            return;
        case SeatOutput::Next::Lost:
            lost(seat, seat.output.error());
            return;
        case SeatOutput::Next::Gap:
            want(seat, seat.wantRead, false);
            if (!seat.pacer) {
                seat.pacer = std::make_unique<QTimer>();
                seat.pacer->setSingleShot(true);
                connect(seat.pacer.get(), &QTimer::timeout, this, [this, id] {
                    if (Seat* s = seatById(id)) pump(*s);
                });
            }
            if (!seat.pacer->isActive()) seat.pacer->start(static_cast<int>(seat.output.gapMs()));
            return;
        case SeatOutput::Next::Idle:
            want(seat, seat.wantRead, false);
            if (seat.inputClosed) condemn(seat);
            return;
    }
}

int Server::broadcast(const QString& text) {
    const QString shown = text.left(kMessageLimit);
    const auto reply = std::make_shared<const std::string>(
        protocol::messageReply(companys::text::toWindows1252(shown)));
    int told = 0;
    std::vector<Seat*> all;
    for (auto& [id, seat] : seats_) all.push_back(seat.get());
    for (Seat* seat : all) told += send(*seat, reply, false) ? 1 : 0;
    LogEvent sent = makeLogEvent(LogKind::MessageSent);
    sent.seats = told;
    sent.cut = shown.size() < text.size();
    sent.limit = kMessageLimit;
    sent.unshowable = !companys::text::fitsWindows1252(shown);
    log_->event(sent);
    return told;
}

PupilProgress Server::progress(int pupil) const { return progress_.progress(pupil); }

int Server::seatCount() const { return static_cast<int>(seats_.size() - doomed_.size()); }

int Server::namelessSeatCount() const { return progress_.nameless(); }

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
                   .arg(progress_.boxes(i), 2)
                   .arg(questions::kBoxCount)
                   .arg(seatText);
    }
    out += QStringLiteral("%1 seats connected, %2 of them with no name picked yet\n")
               .arg(seatCount())
               .arg(progress_.nameless());
    return out;
}

void Server::condemn(Seat& seat) {
    if (seat.doomed) return;
    // Answers it sent are written before it goes, whatever the budget says.
    writeHeld(seat, true);
    want(seat, false, false);
    seat.doomed = true;
    if (seat.pacer) seat.pacer->stop();
    doomed_.push_back(seat.id);
    reapTimer_.start();
}

void Server::lost(Seat& seat, int error) {
    // A reset is how a program that quits ends its connection; anything else is worth a line.
    if (error != ECONNRESET && error != EPIPE) {
        LogEvent gone = makeLogEvent(LogKind::ConnectionLost, seat.peer);
        gone.osError = error;
        log_->event(gone);
    }
    condemn(seat);
}

void Server::release(Seat& seat) {
    // Whatever the seat still sends is read and thrown away, so the close is an orderly one
    // and not a reset that could discard the last reply before the pupil's program reads it.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(seat.fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    poller_->remove(seat.fd);
    ::close(seat.fd);
    seat.fd = -1;
    holding_.erase(seat.id);
    progress_.seatLeft(seat.id, seat.pupil);
    acceptor_->left(seat.address);
    if (const auto it = addresses_.find(seat.address.toStdString());
        it != addresses_.end() && --it->second.seats <= 0)
        addresses_.erase(it);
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
        logUnsaidJunk(*seat);
        release(*seat);
        LogEvent left = seatEvent(LogKind::Disconnected, *seat, pupil);
        left.count = static_cast<std::uint64_t>(seat->answers);
        left.replaced = seat->budget.replaced();
        left.forged = seat->forged;
        left.seats = seatCount();
        log_->event(left);
        if (pupil >= 1) Q_EMIT pupilChanged(pupil);
        Q_EMIT seatsChanged();
    }
}

void Server::failWriting(const Notice& error) {
    if (failing_) return;
    failing_ = true;
    failure_ = error;
    failingSince_ = nowMs();
    recorder_->halt();
    log_->event(logNotice(error));
    drainTimer_.stop();
    // Nothing more is read (a level-triggered notifier left on would spin until the end).
    for (auto& [id, seat] : seats_) want(*seat, false, seat->wantWrite);
    // Called from inside a seat's handler: the seats are told from the event loop.
    QTimer::singleShot(0, this, &Server::tellSeatsAnswersLost);
}

void Server::tellSeatsAnswersLost() {
    int told = 0;
    for (auto& [id, seat] : seats_) {
        if (seat->doomed) continue;
        want(*seat, false, seat->wantWrite);
        // A reply half written is finished first; the others no longer matter.
        seat->output.replaceWith(cannotSave_);
        ++told;
        pump(*seat);
    }
    LogEvent telling = makeLogEvent(LogKind::TellingSeats);
    telling.seats = told;
    log_->event(telling);
    toldCheck_.start();
    checkSeatsTold();
}

void Server::checkSeatsTold() {
    bool pending = false;
    for (const auto& [id, seat] : seats_)
        pending = pending || (!seat->doomed && !seat->output.idle());
    if (pending && nowMs() - failingSince_ < kTellSeatsMs) return;
    toldCheck_.stop();
    Q_EMIT fatal(failure_);
}

void Server::shutdown() {
    if (down_) return;
    down_ = true;
    if (!failing_) {
        for (auto& [id, seat] : seats_) writeHeld(*seat, true);
        recorder_->syncNow();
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
    const bool served = acceptor_->listening() || connections_ > 0;
    acceptor_->stop();
    recorder_->close();
    if (!served && recorder_->rowsWritten() == 0) {
        log_->drain(std::chrono::seconds(1));
        return;  // never served: nothing to report
    }
    log_->event(recorder_->summary());
    log_->drain(std::chrono::seconds(1));
    for (int pupil : pupils) Q_EMIT pupilChanged(pupil);
    if (hadSeats) Q_EMIT seatsChanged();
}

}  // namespace companys::server
