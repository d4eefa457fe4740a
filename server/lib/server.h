#pragma once
// The classroom server: hands out the class list, writes down every answer, and keeps the
// teacher informed on stderr without showing what the pupils chose.
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "facts/questions.h"
#include "link/protocol.h"
#include "server/answersfile.h"
#include "server/classlist.h"

class QTcpServer;
class QTcpSocket;

namespace companys::server {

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

    // Syncs the answers file and drops every connection.
    void shutdown();

Q_SIGNALS:
    // Writing the answers file failed: nothing more can be recorded.
    void fatal(const QString& message);
    // Something about the answers file the teacher should know; recording goes on.
    void warning(const QString& message);
    // progress(pupil) changed: an answer, or a seat of theirs came or went.
    void pupilChanged(int pupil);
    // A seat connected or disconnected.
    void seatsChanged();

private:
    void accept();
    void readFrom(Seat& seat);
    void record(Seat& seat, const protocol::Answer& answer);
    void send(Seat& seat, std::string bytes);
    void flushOutbox(Seat& seat);
    void drop(QTcpSocket* socket);
    void scheduleSync();
    void syncNow();
    void checkAnswersPath();
    void logLine(const QString& line) const;
    QString pupilLabel(int number) const;
    std::vector<const Seat*> seatsInOrder() const;

    ClassList class_;
    AnswersFile* answers_;
    std::FILE* log_;
    QTcpServer* listener_;
    std::unordered_map<QTcpSocket*, std::unique_ptr<Seat>> seats_;
    std::vector<std::bitset<questions::kBoxCount>> answered_;  // per pupil number, index 0 unused
    std::vector<QDateTime> lastAnswer_;                        // per pupil number, index 0 unused
    std::uint64_t connections_ = 0;
    bool syncScheduled_ = false;
    bool failed_ = false;
};

}  // namespace companys::server
