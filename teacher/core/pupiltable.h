#pragma once
// One row per pupil of the class list, in class order, fed by the server's signals: what
// the class may see of each pupil's progress, never what they chose.
#include <QAbstractTableModel>
#include <vector>

#include "lib/server.h"

namespace companys::teacher {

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

    // server outlives the model.
    explicit PupilTableModel(server::Server* server, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    State state(int row) const;
    int startedCount() const;     // answered a box or has a seat
    int finishedCount() const;    // all 36 boxes
    int unfinishedCount() const;  // the rest of the class
    int answeringCount() const;   // has a live seat and has not finished
    // "Han començat 3 i n'han acabat 1, de 25 alumnes · 4 ordinadors connectats, 1 sense nom"
    QString summary() const;

    static QString stateText(State state);

Q_SIGNALS:
    // The summary line changed; once per pass of the event loop however many answers came.
    void summaryChanged(const QString& summary);

private:
    void refresh(int pupil);
    void scheduleSummary();
    QString seatText(int row) const;

    server::Server* server_;
    std::vector<server::PupilProgress> rows_;  // row = pupil - 1
    bool summaryPending_ = false;
};

}  // namespace companys::teacher
