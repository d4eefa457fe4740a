/*
 * Runs the classroom side of the connections: accepts sockets, answers name-list requests, writes
 * valid answers to the answers file and tracks which pupil sits where. Bytes go from the socket
 * through the seat's Framer in readFrom, which hands requests to send and answers to record.
 * seats_ owns one Seat per connection, keyed by the socket pointer; drop removes a single seat and
 * shutdown removes them all. Replies wait in the seat's outbox so that they stay apart in time. A
 * failed write, sync or path check sets failed_, which nothing here resets, and emits fatal.
 */
#include "server/server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <deque>

#include "facts/questions.h"
#include "link/protocol.h"
#include "server/framer.h"
#include "text/cp1252.h"

namespace companys::server {

namespace {

// The client takes whatever one read returns as one reply, so two replies that reach it
// together would be read as one. Replies to the same seat are kept this far apart.
constexpr qint64 kReplyGapMs = 200;
constexpr qint64 kReadChunk = 64 * 1024;
// How often an idle server looks whether its answers file is still where it was.
constexpr int kPathCheckMs = 1000;

QString peerOf(const QTcpSocket& socket) {
    QHostAddress address = socket.peerAddress();
    // An IPv4 client can reach a dual-stack listener as an IPv4-mapped IPv6 address; unwrapping it
    // logs the familiar dotted form.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket.peerPort());
}

// Junk goes to the log readable and on one line, whatever bytes it holds.
QString printable(std::string_view bytes) {
    QString out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a \x in the result can only stand for an escaped byte;
        // a newline shows as \x0a.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

}  // namespace

// What the server keeps for one connection. The Seat does not own its socket: drop and shutdown
// release it with deleteLater, and the pacer goes with it as its child.
struct Seat {
    Seat(QTcpSocket* s, int classSize) : socket(s), framer(classSize) {}
    QTcpSocket* socket;
    std::uint64_t order = 0;  // connection sequence, so listings read in arrival order
    Framer framer;
    QString peer;
    int pupil = 0;  // the pupil number of its latest answer
    int answers = 0;
    std::deque<std::string> outbox;
    QElapsedTimer lastSend;
    QTimer* pacer = nullptr;
};

// answers and log are borrowed and still used by the destructor, so both must outlive the server.
// The two per-pupil vectors have one slot more than the class, so pupil numbers index them
// directly and slot 0 stays unused.
Server::Server(ClassList classList, AnswersFile* answers, std::FILE* log, QObject* parent)
    : QObject(parent),
      class_(std::move(classList)),
      answers_(answers),
      log_(log),
      listener_(new QTcpServer(this)),
      answered_(static_cast<std::size_t>(class_.size()) + 1),
      lastAnswer_(static_cast<std::size_t>(class_.size()) + 1) {
    listener_->setMaxPendingConnections(1 << 16);
    // A whole class connecting in the same second must not wait out SYN retries.
    listener_->setListenBacklogSize(4096);
    connect(listener_, &QTcpServer::newConnection, this, &Server::accept);
    auto* pathCheck = new QTimer(this);
    connect(pathCheck, &QTimer::timeout, this, &Server::checkAnswersPath);
    pathCheck->start(kPathCheckMs);
}

Server::~Server() {
    // Receivers may be half gone by now; nobody needs to hear about the last drops.
    blockSignals(true);
    shutdown();
}

void Server::restoreProgress(const RestoredProgress& restored) {
    for (int pupil = 1; pupil <= class_.size(); ++pupil) {
        // Boxes are merged and the later time wins, so progress already recorded in this run is
        // not lost, and restoring the same data twice changes nothing.
        answered_[static_cast<std::size_t>(pupil)] |= restored.boxes(pupil);
        const QDateTime at = restored.lastAnswer(pupil);
        QDateTime& last = lastAnswer_[static_cast<std::size_t>(pupil)];
        if (at.isValid() && (!last.isValid() || at > last)) last = at.toLocalTime();
    }
}

bool Server::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (listener_->listen(address, port)) return true;
    if (error) *error = listener_->errorString();
    return false;
}

quint16 Server::port() const { return listener_->serverPort(); }

// Only new connections stop; seats already connected go on.
void Server::stopListening() { listener_->close(); }

PupilProgress Server::progress(int pupil) const {
    PupilProgress p;
    if (pupil < 1 || pupil > class_.size()) return p;
    p.boxesAnswered = static_cast<int>(answered_[static_cast<std::size_t>(pupil)].count());
    p.lastAnswer = lastAnswer_[static_cast<std::size_t>(pupil)];
    // Called for every answer while a whole lab answers: sort only this pupil's seats.
    std::vector<const Seat*> own;
    // The map's order says nothing about arrival, so the seats found are sorted by connection
    // number afterwards.
    for (const auto& [socket, seat] : seats_) {
        if (seat->pupil == pupil) own.push_back(seat.get());
    }
    std::sort(own.begin(), own.end(),
              [](const Seat* x, const Seat* y) { return x->order < y->order; });
    for (const Seat* seat : own) p.seats << seat->peer;
    return p;
}

int Server::seatCount() const { return static_cast<int>(seats_.size()); }

int Server::namelessSeatCount() const {
    return static_cast<int>(std::count_if(seats_.begin(), seats_.end(),
                                          [](const auto& s) { return s.second->pupil == 0; }));
}

void Server::logLine(const QString& line) const {
    const QByteArray bytes = (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) +
                              line + QLatin1Char('\n'))
                                 .toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), log_);
    std::fflush(log_);
}

QString Server::pupilLabel(int number) const {
    if (number == 0) return QStringLiteral("no name picked");
    return QStringLiteral("pupil %1 %2").arg(number).arg(class_.name(number));
}

void Server::accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto seat = std::make_unique<Seat>(socket, class_.size());
        seat->peer = peerOf(*socket);
        seat->order = ++connections_;
        // The handlers look the seat up by its socket instead of holding a Seat pointer, since the
        // seat may be gone by the time they run.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (auto it = seats_.find(socket); it != seats_.end()) readFrom(*it->second);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // What arrived just before the close still counts.
            if (auto it = seats_.find(socket); it != seats_.end() && socket->bytesAvailable() > 0) {
                readFrom(*it->second);
            }
            drop(socket);
        });
        logLine(QStringLiteral("%1 connected (%2 seats connected)")
                    .arg(seat->peer)
                    .arg(seats_.size() + 1));
        seats_.emplace(socket, std::move(seat));
        Q_EMIT seatsChanged();
        // The peer may have sent its request and gone before we got here.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            if (socket->bytesAvailable() > 0) readFrom(*seats_.at(socket));
            // readFrom may already have dropped the seat at the junk limit.
            if (seats_.count(socket)) drop(socket);
        }
    }
}

// Reads until the socket is empty, a write fails or the seat is dropped. After a drop the seat
// reference dangles, so a caller must look in seats_ again before using it.
void Server::readFrom(Seat& seat) {
    QTcpSocket* socket = seat.socket;
    while (socket->bytesAvailable() > 0) {
        // Never read past the junk limit, so a flood is cut at exactly that many bytes.
        const auto allowed = static_cast<qint64>(kJunkLimit - seat.framer.bytesSinceValid());
        // With 300 bytes left before the limit at most 300 are read, even when more are waiting; a
        // valid message among them widens the allowance for the next round.
        const QByteArray data = socket->read(std::min(kReadChunk, allowed));
        for (const FrameEvent& e : seat.framer.feed(
                 std::string_view(data.constData(), static_cast<std::size_t>(data.size())))) {
            switch (e.kind) {
                case FrameEvent::Kind::NameListRequest:
                    send(seat, class_.reply());
                    break;
                case FrameEvent::Kind::Answer:
                    record(seat, e.answer);
                    break;
                case FrameEvent::Kind::OutOfRange: {
                    QStringList wrong;
                    if (e.answer.own > class_.size())
                        wrong << QStringLiteral("pupil %1").arg(e.answer.own);
                    if (e.answer.box < 1 || e.answer.box > questions::kBoxCount)
                        wrong << QStringLiteral("box %1").arg(e.answer.box);
                    if (e.answer.choice > class_.size()) wrong << QStringLiteral("choice");
                    logLine(QStringLiteral(
                                "%1 dropped an answer out of range (%2; the class has %3 pupils)")
                                .arg(seat.peer, wrong.join(QStringLiteral(", ")))
                                .arg(class_.size()));
                    break;
                }
                case FrameEvent::Kind::Malformed:
                    logLine(QStringLiteral("%1 dropped %2 bytes that are no message: \"%3\"%4")
                                .arg(seat.peer)
                                .arg(e.size)
                                .arg(printable(e.preview), e.size > e.preview.size()
                                                               ? QStringLiteral("...")
                                                               : QString()));
                    break;
            }
        }
        if (failed_) return;
        // Out-of-range answers and an unfinished message count towards the limit too, as neither
        // moves the end of the last valid one.
        if (seat.framer.bytesSinceValid() >= kJunkLimit) {
            logLine(QStringLiteral("%1 closed: %2 bytes without a valid message")
                        .arg(seat.peer)
                        .arg(seat.framer.bytesSinceValid()));
            drop(socket);  // seat is gone from here on
            return;
        }
    }
}

// Writes the answer first and updates memory and listeners only when that worked, so progress does
// not show an answer the file refused. On failure the seat is left as it was.
void Server::record(Seat& seat, const protocol::Answer& a) {
    AnswerRecord r;
    r.receivedUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    r.peer = seat.peer;
    r.pupil = a.own;
    r.pupilName = class_.name(a.own);
    r.box = a.box;
    r.choice = a.choice;
    r.choiceName = class_.name(a.choice);
    QString error;
    if (!answers_->append(answerRow(r), &error)) {
        failed_ = true;
        logLine(error);
        Q_EMIT fatal(error);
        return;
    }
    scheduleSync();
    ++seat.answers;
    if (a.own >= 1) {
        // Boxes are numbered from 1 and bits from 0: box 7 sets bit 6. Answering a box again
        // leaves the count unchanged.
        answered_[static_cast<std::size_t>(a.own)].set(static_cast<std::size_t>(a.box - 1));
        lastAnswer_[static_cast<std::size_t>(a.own)] = QDateTime::currentDateTime();
    }
    logLine(QStringLiteral("%1 answer from %2, box %3 (question %4)")
                .arg(seat.peer, pupilLabel(a.own))
                .arg(a.box)
                .arg(questions::questionOfBox(a.box)));
    // The old number is kept because a change moves the seat from one pupil to another, and both
    // need a pupilChanged.
    const int before = seat.pupil;
    // An answer with no name picked leaves the seat with the pupil it had. The warning is tied to
    // the change, so it is logged when a seat takes on a number already in use, not again for each
    // further answer.
    if (a.own >= 1 && seat.pupil != a.own) {
        seat.pupil = a.own;
        QStringList others;
        for (const Seat* other : seatsInOrder()) {
            if (other != &seat && other->pupil == a.own) others << other->peer;
        }
        if (!others.isEmpty()) {
            logLine(QStringLiteral("WARNING: %1 is answered from more than one seat: %2 and %3")
                        .arg(pupilLabel(a.own), seat.peer, others.join(QStringLiteral(", "))));
        }
    }
    if (a.own >= 1) Q_EMIT pupilChanged(a.own);
    if (before >= 1 && before != seat.pupil) Q_EMIT pupilChanged(before);
}

void Server::send(Seat& seat, std::string bytes) {
    seat.outbox.push_back(std::move(bytes));
    flushOutbox(seat);
}

// Writes the front reply if the gap has passed, otherwise arms the pacer and leaves the outbox as
// it is. With more replies waiting, the call at the end finds lastSend just started and so sets
// the timer for the next one.
void Server::flushOutbox(Seat& seat) {
    if (seat.outbox.empty()) return;
    if (seat.lastSend.isValid() && seat.lastSend.elapsed() < kReplyGapMs) {
        if (!seat.pacer) {
            seat.pacer = new QTimer(seat.socket);
            seat.pacer->setSingleShot(true);
            QTcpSocket* socket = seat.socket;
            // The pacer lives until its socket is deleted, which is later than the drop, so it may
            // fire for a seat that is gone; hence the lookup.
            connect(seat.pacer, &QTimer::timeout, socket, [this, socket] {
                if (auto it = seats_.find(socket); it != seats_.end()) flushOutbox(*it->second);
            });
        }
        if (!seat.pacer->isActive()) {
            // With 150 ms gone the wait is 200 - 150 + 1 = 51 ms. Should the timer fire early,
            // flushOutbox arms it again.
            seat.pacer->start(static_cast<int>(kReplyGapMs - seat.lastSend.elapsed()) + 1);
        }
        return;
    }
    const std::string& bytes = seat.outbox.front();
    seat.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    seat.outbox.pop_front();
    seat.lastSend.start();
    if (!seat.outbox.empty()) flushOutbox(seat);
}

// The message goes through the outbox like any other reply, so it keeps its distance from a class
// list just sent. The result counts the seats it was queued for, not those that received it.
int Server::broadcast(const QString& text) {
    const std::string reply = protocol::messageReply(companys::text::toWindows1252(text));
    for (auto& [socket, seat] : seats_) send(*seat, reply);
    logLine(QStringLiteral("message sent to %1 seats%2")
                .arg(seats_.size())
                .arg(companys::text::fitsWindows1252(text)
                         ? QString()
                         : QStringLiteral(
                               " (characters the pupils' program cannot show became \"?\")")));
    return static_cast<int>(seats_.size());
}

std::vector<const Seat*> Server::seatsInOrder() const {
    std::vector<const Seat*> seats;
    for (const auto& [socket, seat] : seats_) seats.push_back(seat.get());
    std::sort(seats.begin(), seats.end(),
              [](const Seat* a, const Seat* b) { return a->order < b->order; });
    return seats;
}

QString Server::status() const {
    const std::vector<const Seat*> ordered = seatsInOrder();
    QString out;
    int nameless = 0;
    for (const auto& [socket, seat] : seats_) {
        if (seat->pupil == 0) ++nameless;
    }
    int width = 4;
    for (const QString& n : class_.names) width = std::max(width, static_cast<int>(n.size()));
    // Rows begin with a number four wide and a blank, hence width + 5: with a longest name of 12
    // the first column is 17 wide.
    out += QStringLiteral("%1  %2  %3\n")
               .arg(QStringLiteral("   # pupil").leftJustified(width + 5))
               .arg(QStringLiteral("boxes"))
               .arg(QStringLiteral("seat"));
    for (int i = 1; i <= class_.size(); ++i) {
        QStringList peers;
        for (const Seat* seat : ordered) {
            if (seat->pupil == i) peers << seat->peer;
        }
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
               .arg(seats_.size())
               .arg(nameless);
    return out;
}

// A socket no longer in seats_ is ignored, so a second call for the same one does nothing. The
// seat is moved out before the erase because its peer, pupil and answer count are still needed
// below.
void Server::drop(QTcpSocket* socket) {
    auto it = seats_.find(socket);
    if (it == seats_.end()) return;
    const std::unique_ptr<Seat> seat = std::move(it->second);
    seats_.erase(it);
    // The handlers are cut first: abort can emit disconnected at once, which would lead back here.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
    // drop can run inside a signal of this very socket, so deletion waits until control is back in
    // the event loop.
    socket->deleteLater();
    logLine(QStringLiteral("%1 disconnected (%2, %3 answers; %4 seats connected)")
                .arg(seat->peer, pupilLabel(seat->pupil))
                .arg(seat->answers)
                .arg(seats_.size()));
    if (seat->pupil >= 1) Q_EMIT pupilChanged(seat->pupil);
    Q_EMIT seatsChanged();
}

// Answers handled in one turn of the event loop share a single sync: the zero timer runs once they
// are done, and the flag keeps further calls from adding another.
void Server::scheduleSync() {
    if (syncScheduled_) return;
    syncScheduled_ = true;
    QTimer::singleShot(0, this, &Server::syncNow);
}

void Server::syncNow() {
    syncScheduled_ = false;
    QString error;
    if (!failed_ && !answers_->sync(&error)) {
        failed_ = true;
        logLine(error);
        Q_EMIT fatal(error);
        return;
    }
    checkAnswersPath();
}

// Writing on into a file that was deleted or renamed would lose the answers unseen.
void Server::checkAnswersPath() {
    // The path timer keeps ticking after a failure and after shutdown has closed the file; both
    // cases end here.
    if (failed_ || !answers_->isOpen()) return;
    QString message, error;
    if (!answers_->keepAtPath(&message, &error)) {
        failed_ = true;
        logLine(error);
        Q_EMIT fatal(error);
        return;
    }
    if (message.isEmpty()) return;
    logLine(message);
    Q_EMIT warning(message);
}

void Server::shutdown() {
    syncNow();
    // Pupils are collected before the seats go and announced after, so listeners see them without
    // a seat. On a later call, such as the destructor's, seats_ is empty and neither pupilChanged
    // nor seatsChanged is emitted.
    std::vector<int> pupils;
    for (auto& [socket, seat] : seats_) {
        if (seat->pupil >= 1) pupils.push_back(seat->pupil);
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    const bool hadSeats = !seats_.empty();
    seats_.clear();
    listener_->close();
    answers_->close();
    for (int pupil : pupils) Q_EMIT pupilChanged(pupil);
    if (hadSeats) Q_EMIT seatsChanged();
}

}  // namespace companys::server
