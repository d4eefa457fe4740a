// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One row per pupil of the class list, in class order, fed by the server's signals: what
// the class may see of each pupil's progress, never what they chose.
//
// The server serves on its own thread, so that a whole lab answering at once never holds up
// the window: ProgressFeed lives there, reads what changed once per pass of that thread's
// event loop, and sends it over to the model on the window's thread.
#include <QAbstractTableModel>
#include <utility>
#include <vector>

#include "server/core/server.h"

namespace companys::teacher {

// What changed during one pass of the server's event loop.
struct ProgressUpdate {
    std::vector<std::pair<int, server::PupilProgress>> pupils;  // pupil number, progress
    int seats = 0;
    int namelessSeats = 0;
};

class ProgressFeed : public QObject {
    Q_OBJECT
public:
    // Lives on server's thread.
    explicit ProgressFeed(server::Server* server);

Q_SIGNALS:
    void updated(const companys::teacher::ProgressUpdate& update);

private:
    void markChanged(int pupil);
    void scheduleFlush();
    void flush();

    server::Server* server_;
    std::vector<int> changed_;  // pupils to read again, each once
    std::vector<char> isChanged_;
    bool flushPending_ = false;
};

class PupilTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kState, kBoxes, kLastAnswer, kSeat, kColumnCount };
    enum class State { NotConnected, Connected, Answering, Finished };
    // Data roles besides the standard ones.
    enum Role {
        kBoxesRole = Qt::UserRole + 1,  // int, boxes answered (kBoxes column's bar)
        kDuplicateRole,                 // bool, more than one seat answers as this pupil
        kStateRole,                     // int, State
    };

    // Reads the server's state once, before it starts serving on its own thread.
    explicit PupilTableModel(const server::Server& server, QObject* parent = nullptr);

    // Takes what ProgressFeed sent.
    void apply(const ProgressUpdate& update);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    State state(int row) const;
    int startedCount() const;     // answered a box or has a seat
    int finishedCount() const;    // all 36 boxes
    int unfinishedCount() const;  // the rest of the class
    // Computers still at work: the seats of pupils who have not finished, and those with no
    // name picked yet.
    int answeringSeatCount() const;
    int seatCount() const { return seats_; }
    int namelessSeatCount() const { return namelessSeats_; }
    // "Han començat 3 i n'han acabat 1, de 25 alumnes · 4 ordinadors connectats, 1 sense nom"
    QString summary() const;

    static QString stateText(State state);

Q_SIGNALS:
    // The summary line may have changed; once per update however many answers came.
    void summaryChanged(const QString& summary);

private:
    QString seatText(int row) const;

    server::ClassList class_;
    std::vector<server::PupilProgress> rows_;  // row = pupil - 1
    int seats_ = 0;
    int namelessSeats_ = 0;
};

}  // namespace companys::teacher
