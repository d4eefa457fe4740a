#pragma once
// The classroom server: hands out the class list, writes down every answer, and keeps the
// teacher informed on stderr without showing what the pupils chose.
#include <QHostAddress>
#include <QObject>
#include <QString>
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

    // Sends "M" + text to every connected seat.
    void broadcast(const QString& text);

    // One line per pupil: who is answering as them and how many boxes are done.
    QString status() const;

    // Syncs the answers file and drops every connection.
    void shutdown();

Q_SIGNALS:
    // Writing the answers file failed: nothing more can be recorded.
    void fatal(const QString& message);
    // Something about the answers file the teacher should know; recording goes on.
    void warning(const QString& message);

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
    std::uint64_t connections_ = 0;
    bool syncScheduled_ = false;
    bool failed_ = false;
};

}  // namespace companys::server
