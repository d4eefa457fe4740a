// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Taking connections: a listener whose connections are accepted here (so accept errors
// are seen), a few per pass so a storm cannot hold up the seats already in, a pause and a
// single log line when out of descriptors, and the caps: seats in all (a multiple of the
// class and a ceiling, within the descriptors the process may open) and seats per
// address. A refused connection is closed at once, and the refusals are logged once a
// minute.
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

#include "server/core/notice.h"

class QSocketNotifier;
class QTcpServer;

namespace companys::server {

class Log;

class Acceptor : public QObject {
    Q_OBJECT
public:
    // Seats in all: kSeatsPerPupil per pupil and kSpareSeats more, at least kSeatFloor
    // (a whole lab of a small class reconnecting), never past kSeatCeiling.
    static constexpr int kSeatsPerPupil = 4;
    static constexpr int kSpareSeats = 64;
    static constexpr int kSeatFloor = 2048;
    static constexpr int kSeatCeiling = 20000;
    // Descriptors free after listening below which no seat could be served for long.
    static constexpr int kMinimumRoom = 2;

    Acceptor(Log* log, const QElapsedTimer* clock, QObject* parent);
    ~Acceptor() override;

    bool listen(const QHostAddress& address, quint16 port, Notice* error);
    quint16 port() const;
    // Closes the listener.
    void stop();
    // Connections wait in the queue (the answers file failed).
    void pause();
    bool listening() const { return notifier_ != nullptr; }

    // The caps, from the class size. The seat cap is 0 when the descriptor limit leaves no
    // room for seats: the server could listen but never take one. (Nearer the limit the
    // acceptor pauses and says so, see ready().)
    void setCaps(int classSize);
    int seatCap() const { return seatCap_; }
    int addressCap() const { return addressCap_; }

    // A seat from this address has gone.
    void left(const QString& address);
    int seats() const { return seats_; }

Q_SIGNALS:
    // fd: non-blocking, close-on-exec; peer "address:port", address alone.
    void accepted(int fd, const QString& peer, const QString& address);

private:
    void ready();
    void resume();
    void holdSpares();
    void releaseSpares();
    void refuse(int fd, const QString& address, bool perAddress);
    void logRefusals();

    Log* log_;
    const QElapsedTimer* clock_;
    QTcpServer* listener_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    bool trouble_ = false;     // logged, waiting for an accept to succeed again
    std::vector<int> spares_;  // descriptors held for when the limit is reached
    int seatCap_ = kSeatCeiling;
    int addressCap_ = 64;
    int seats_ = 0;
    QHash<QString, int> perAddress_;
    // Refusals since the last line, and when that was.
    int refusedTotal_ = 0;
    int refusedAddress_ = 0;
    QString refusedLastAddress_;
    qint64 refusalLoggedMs_ = -1;
    QTimer refusalLog_;
};

}  // namespace companys::server
