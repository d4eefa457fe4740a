// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The classroom server: hands out the class list, writes down every answer, and keeps the
// teacher informed on its log without showing what the pupils chose.
//
// Every seat is a non-blocking socket of its own, read at most one chunk per pass of the
// event loop, so no seat can hold the others up; each has its own notifier, so a pass does
// work only for the seats that have something to do. What one seat can make the server
// hold is bounded: one class-list reply waiting at a time (a pointer into the one shared
// reply), a cap on output waiting to go out, and the answer budget (budget.h).
//
// The pieces: acceptor.h takes connections within the caps, seat.h holds one
// connection's output and pacing, budget.h says when an answer may be written, recorder.h
// writes and syncs the rows, progress.h keeps what a front may show per pupil. Here they
// are joined, and the seats are told when nothing more can be saved.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "server/core/answersfile.h"
#include "server/core/budget.h"
#include "server/core/classlist.h"
#include "server/core/notice.h"
#include "server/core/progress.h"
#include "server/core/seat.h"

namespace companys::server {

class Acceptor;
class Log;
class Poller;
class Recorder;

class Server : public QObject {
    Q_OBJECT
public:
    // Closes a connection that sends this many bytes without a single valid message (the
    // bytes of a message still arriving are not counted).
    static constexpr std::uint64_t kJunkLimit = 64 * 1024;
    // Output waiting for one seat beyond which it is disconnected: it does not read.
    static constexpr std::size_t kMaxQueuedOutput = 256 * 1024;
    // Answers a seat may send at once, and then per second, before they are coalesced.
    static constexpr int kAnswerBurst = AnswerBudget::kBurst;
    static constexpr int kAnswersPerSecond = AnswerBudget::kPerSecond;
    // No answer stays written but not synced to disk longer than this.
    static constexpr qint64 kSyncBoundMs = 20;
    // A message to the class is cut to what the pupils' program shows of one.
    static constexpr int kMessageLimit = 4000;
    // The seats are told this (UTF-8) when answers can no longer be written.
    static constexpr std::string_view kCannotSaveMessage =
        "No es poden desar m\xC3\xA9s respostes: avisa el professor/a.";

    // log receives one line per event.
    Server(ClassList classList, AnswersFile* answers, std::FILE* log, QObject* parent = nullptr);
    ~Server() override;

    // Rows already in the answers file count towards each pupil's progress.
    void restoreProgress(const RestoredProgress& restored);

    bool listen(const QHostAddress& address, quint16 port, Notice* error);
    quint16 port() const;
    // Closes the listener; live seats keep being served.
    void stopListening();
    // Seats served at most at once (0: the descriptor limit leaves none).
    int seatCap() const;

    const ClassList& classList() const { return class_; }
    PupilProgress progress(int pupil) const;  // 1-based pupil number
    int seatCount() const;                    // live connections
    int namelessSeatCount() const;            // live seats that have not answered as anybody yet

    // Sends "M" + text to every connected seat (cut to kMessageLimit characters); returns
    // how many seats.
    int broadcast(const QString& text);

    // One line per pupil: who is answering as them and how many boxes are done.
    QString status() const;

    // A line on the server's log, in order with its own.
    void note(const QString& line);
    // How the log words its events (English until then). Call before serving starts or on
    // the server's thread.
    void setLogWording(LogWording wording);

    // Writes what the seats still hold back, syncs the answers file and drops every
    // connection. Safe to call more than once.
    void shutdown();

Q_SIGNALS:
    // Writing the answers file failed: nothing more can be recorded. The seats have been
    // told (or had their chance to be) by the time this is emitted.
    void fatal(const companys::server::Notice& notice);
    // Something the teacher should know (the answers file moved, a seat forging another
    // pupil's answers); recording goes on.
    void warning(const companys::server::Notice& notice);
    // progress(pupil) changed: an answer, or a seat of theirs came or went.
    void pupilChanged(int pupil);
    // A seat connected or disconnected.
    void seatsChanged();

private:
    void accepted(int fd, const QString& peer, const QString& address);
    void readFrom(Seat& seat);
    void answerArrived(Seat& seat, const protocol::Answer& answer);
    bool forging(Seat& seat, const protocol::Answer& answer);
    void record(Seat& seat, const TimedAnswer& answer);
    void drainHeld();
    void writeHeld(Seat& seat, bool all);
    void logReplaced(Seat& seat);
    // false: the seat has had its lines about junk; this one is counted instead.
    bool mayLogJunk(Seat& seat);
    void logUnsaidJunk(Seat& seat);
    TokenBucket* addressBudget(const Seat& seat);
    bool send(Seat& seat, SharedBytes bytes, bool classList);
    void pump(Seat& seat);
    void want(Seat& seat, bool read, bool write);
    void condemn(Seat& seat);
    void lost(Seat& seat, int error);
    void reap();
    void release(Seat& seat);
    void setPupil(Seat& seat, int pupil);
    void failWriting(const Notice& error);
    void tellSeatsAnswersLost();
    void checkSeatsTold();
    Seat* seatById(std::uint64_t id);
    qint64 nowMs() const { return clock_.elapsed(); }
    LogEvent seatEvent(LogKind kind, const Seat& seat, int pupil) const;

    ClassList class_;
    SharedBytes classReply_;  // one buffer for every seat
    SharedBytes cannotSave_;  // the same for the failure message
    QElapsedTimer clock_;
    std::unique_ptr<Log> log_;
    Recorder* recorder_;
    Acceptor* acceptor_;
    Poller* poller_;
    ClassProgress progress_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Seat>> seats_;  // by connection number
    std::uint64_t connections_ = 0;
    std::vector<char> readBuffer_;
    // Answers per second per address, shared by its seats (loopback is not bounded).
    struct AddressBudget {
        TokenBucket answers;
        int seats = 0;
    };
    std::unordered_map<std::string, AddressBudget> addresses_;
    // Seats with answers held back by the budget, and the timer writing them as it refills.
    std::unordered_set<std::uint64_t> holding_;
    QTimer drainTimer_;
    // Seats to free once no handler is running on them.
    std::vector<std::uint64_t> doomed_;
    QTimer reapTimer_;
    // Failing: the answers file cannot be written; the seats are being told.
    bool failing_ = false;
    Notice failure_;
    QTimer toldCheck_;
    qint64 failingSince_ = 0;
    bool down_ = false;
};

}  // namespace companys::server
