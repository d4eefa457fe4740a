// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One row per pupil of the class list, in class order, fed by the server's signals: what
// the class may see of each pupil's progress, never what they chose. Pupils who do not take
// part keep their row, marked so, and count in none of the states the summary adds up.
//
// The server serves on its own thread, so that a whole lab answering at once never holds up
// the window: ProgressFeed lives there, reads what changed once per pass of that thread's
// event loop, and sends it over to the model on the window's thread.
#include <QAbstractTableModel>
#include <QDateTime>
#include <functional>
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
    enum Column { kName, kState, kQuestions, kLastAnswer, kSeat, kColumnCount };
    // A pupil may leave boxes empty (up to three choices per question), so being done is
    // every question holding at least one choice, not every box.
    enum class State {
        NotConnected,  // no seat and nothing answered
        Connected,     // a seat, nothing answered yet
        Answering,
        Idle,           // a seat, not done, and no answer for kIdleAfter
        Left,           // answered something, not done, and no seat any more
        Done,           // every question answered
        NotTakingPart,  // left out of the list served: nobody can name them, they cannot answer
    };
    static constexpr int kStateCount = 7;
    static constexpr qint64 kIdleAfterMs = 2 * 60 * 1000;
    // Data roles besides the standard ones.
    enum Role {
        kQuestionsRole = Qt::UserRole + 1,  // int, questions answered (kQuestions column's bar)
        kDuplicateRole,                     // bool, more than one seat answers as this pupil
        kStateRole,                         // int, State
        kSortRole,                          // what the column sorts by
    };

    // Reads the server's state once, before it starts serving on its own thread. wholeClass:
    // the class in its order, with the pupils the server does not serve (empty: the list
    // served). notTakingPart: how many of the class the session left out, when it knows of
    // more than wholeClass shows (a session continued from the list it served).
    explicit PupilTableModel(const server::Server& server, const QStringList& wholeClass = {},
                             int notTakingPart = 0, QObject* parent = nullptr);

    // Takes what ProgressFeed sent.
    void apply(const ProgressUpdate& update);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The clock idleness is measured by; the system's unless a test sets one.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    // Looks at the clock again: a pupil may have become idle with nothing arriving.
    void refreshIdle();

    State state(int row) const;
    int questionsAnswered(int row) const;
    int count(State state) const;
    int doneCount() const { return count(State::Done); }
    // Pupils served, and those of the class who do not take part.
    int takingPart() const { return class_.size(); }
    int notTakingPart() const { return notTakingPart_; }
    // The pupil number a row answers as (as served, as the answers file and the report
    // number them); 0 for a pupil who does not take part.
    int pupilOfRow(int row) const { return pupilOfRow_[static_cast<std::size_t>(row)]; }
    // Computers still at work: the seats of pupils who have not finished, and those with no
    // name picked yet.
    int answeringSeatCount() const;
    int seatCount() const { return seats_; }
    int namelessSeatCount() const { return namelessSeats_; }
    // "25 alumnes: 3 responent, 1 inactiu, 10 han respost les 12 preguntes, 2 han marxat,
    // 9 no connectats · 14 ordinadors connectats, 1 encara sense nom triat"; with pupils
    // left out, "23 alumnes (2 més no hi participen): ..."
    QString summary() const;

    QString stateText(int row) const;
    QString name(int pupil) const { return class_.name(pupil); }  // as served
    const server::ClassList& classList() const { return class_; }

    // Pupils more than one seat answers as, in class order, with each seat's computer: its
    // address, or address and port when the seats share an address.
    struct Duplicate {
        int pupil = 0;
        QStringList computers;
        friend bool operator==(const Duplicate&, const Duplicate&) = default;
    };
    std::vector<Duplicate> duplicates() const;

Q_SIGNALS:
    // The summary line may have changed; once per update however many answers came.
    void summaryChanged(const QString& summary);

private:
    QString seatText(int row) const;
    QDateTime now() const { return now_ ? now_() : QDateTime::currentDateTime(); }
    const server::PupilProgress& progressOf(int row) const;

    server::ClassList class_;                      // as served
    std::vector<server::PupilProgress> progress_;  // index = pupil - 1
    QStringList names_;                            // row by row, the whole class
    std::vector<int> pupilOfRow_;                  // 0: does not take part
    std::vector<int> rowOfPupil_;                  // index = pupil - 1
    int notTakingPart_ = 0;
    int seats_ = 0;
    int namelessSeats_ = 0;
    std::function<QDateTime()> now_;
    std::vector<State> lastStates_;  // as last told, to tell what refreshIdle changed
};

}  // namespace companys::teacher
