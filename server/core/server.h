// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The classroom server: hands out the class list, writes down every answer, and keeps the
// teacher informed on its log without showing what the pupils chose.
//
// Every seat is a non-blocking socket of its own, read at most one chunk per pass of the
// event loop, so no seat can hold the others up. What one seat can make the server hold is
// bounded: one class-list reply waiting at a time, a cap on output waiting to go out, and a
// budget of answers per second beyond which only the latest answer of each box waits.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"

class QSocketNotifier;
class QTcpServer;

namespace companys::server {

class Log;
struct Seat;

// What a front may show of one pupil while the session runs (never their choices).
struct PupilProgress {
    int boxesAnswered = 0;  // distinct boxes answered at least once (restored rows count), 0..36
    QDateTime lastAnswer;   // time of the latest answer (local); invalid when none
    QStringList seats;      // peers ("address:port") of live seats whose latest answer named this
                            // pupil, arrival order
};

class Server : public QObject {
    Q_OBJECT
public:
    // Closes a connection that sends this many bytes without a single valid message.
    static constexpr std::uint64_t kJunkLimit = 64 * 1024;
    // Output waiting for one seat beyond which it is disconnected: it does not read.
    static constexpr std::size_t kMaxQueuedOutput = 256 * 1024;
    // Answers a seat may send at once, and then per second, before they are coalesced.
    static constexpr int kAnswerBurst = 100;
    static constexpr int kAnswersPerSecond = 20;
    // No answer stays written but not synced to disk longer than this.
    static constexpr qint64 kSyncBoundMs = 20;
    // The seats are told this (UTF-8) when answers can no longer be written.
    static constexpr std::string_view kCannotSaveMessage =
        "No es poden desar m\xC3\xA9s respostes: avisa el professor/a.";

    // log receives one line per event; stdout (status) is the teacher's console.
    Server(ClassList classList, AnswersFile* answers, std::FILE* log, QObject* parent = nullptr);
    ~Server() override;

    // Rows already in the answers file count towards each pupil's progress.
    void restoreProgress(const RestoredProgress& restored);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    // Closes the listener; live seats keep being served.
    void stopListening();

    const ClassList& classList() const { return class_; }
    PupilProgress progress(int pupil) const;  // 1-based pupil number
    int seatCount() const;                    // live connections
    int namelessSeatCount() const;            // live seats that have not answered as anybody yet

    // Sends "M" + text to every connected seat; returns how many seats.
    int broadcast(const QString& text);

    // One line per pupil: who is answering as them and how many boxes are done.
    QString status() const;

    // A line on the server's log, in order with its own.
    void note(const QString& line);

    // Writes what the seats still hold back, syncs the answers file and drops every
    // connection. Safe to call more than once.
    void shutdown();

Q_SIGNALS:
    // Writing the answers file failed: nothing more can be recorded. The seats have been
    // told (or had their chance to be) by the time this is emitted.
    void fatal(const QString& message);
    // Something about the answers file the teacher should know; recording goes on.
    void warning(const QString& message);
    // progress(pupil) changed: an answer, or a seat of theirs came or went.
    void pupilChanged(int pupil);
    // A seat connected or disconnected.
    void seatsChanged();

private:
    void acceptReady();
    void resumeAccepting();
    void holdSpares();
    void releaseSpares();
    void readFrom(Seat& seat);
    void answerArrived(Seat& seat, const protocol::Answer& answer);
    void record(Seat& seat, const protocol::Answer& answer);
    void drainHeld();
    void writeHeld(Seat& seat, bool all);
    void logCoalesced(Seat& seat);
    void refill(Seat& seat);
    bool send(Seat& seat, std::string bytes, bool classList);
    void pump(Seat& seat);
    void condemn(Seat& seat);
    void lost(Seat& seat, int error);
    void reap();
    void release(Seat& seat);
    void setPupil(Seat& seat, int pupil);
    void noteAppended();
    void syncIfDue();
    void syncNow();
    void checkAnswersPath();
    void failWriting(const QString& error);
    void tellSeatsAnswersLost();
    void checkSeatsTold();
    Seat* seatById(std::uint64_t id);
    qint64 nowMs() const { return clock_.elapsed(); }
    QString pupilLabel(int number) const;

    ClassList class_;
    std::string classReply_;
    AnswersFile* answers_;
    std::unique_ptr<Log> log_;
    QTcpServer* listener_;
    QSocketNotifier* acceptNotifier_ = nullptr;
    QTimer acceptRetry_;
    bool acceptTrouble_ = false;  // logged, waiting for an accept to succeed again
    std::vector<int> spares_;     // descriptors held in reserve for when the limit is reached
    QElapsedTimer clock_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Seat>> seats_;  // by connection number
    std::vector<std::map<std::uint64_t, const Seat*>>
        seatsOf_;  // per pupil: live seats naming them
    int nameless_ = 0;
    std::vector<std::bitset<questions::kBoxCount>> answered_;  // per pupil number, index 0 unused
    std::vector<qint64> lastAnswer_;  // per pupil: ms since the epoch, 0 for none
    std::uint64_t connections_ = 0;
    std::vector<char> readBuffer_;
    // Seats with answers held back by the budget, and the timer writing them as it refills.
    std::unordered_set<std::uint64_t> holding_;
    QTimer drainTimer_;
    // Seats to free once no handler is running on them.
    std::vector<std::uint64_t> doomed_;
    QTimer reapTimer_;
    // Syncing: when the oldest unsynced row was written (-1: all synced), and the figures
    // the last log line reports.
    qint64 unsyncedSinceNs_ = -1;
    QTimer syncTimer_;
    bool syncAtPassEnd_ = false;
    std::uint64_t rowsWritten_ = 0;
    std::uint64_t syncs_ = 0;
    qint64 longestUnsyncedNs_ = 0;  // from the oldest unsynced row to the end of its sync
    qint64 longestSyncWaitNs_ = 0;  // ... to the start of its sync
    qint64 longestSyncNs_ = 0;      // one fdatasync
    // Failing: the answers file cannot be written; the seats are being told.
    bool failing_ = false;
    QString failure_;
    QTimer toldCheck_;
    // Whether the answers file is still at its path, looked at this often and after each sync.
    QTimer pathCheck_;
    qint64 failingSince_ = 0;
    bool down_ = false;
};

}  // namespace companys::server
