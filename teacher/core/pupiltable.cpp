// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/pupiltable.h"

#include <QBrush>
#include <QColor>
#include <QDate>
#include <QHash>
#include <QHostAddress>
#include <QTimer>
#include <algorithm>

#include "common/facts/questions.h"

namespace companys::teacher {

namespace {

const QColor kDuplicateBackground(0xFF, 0xD6, 0xD6);
const QColor kFinishedText(0x1B, 0x7A, 0x1B);
const QColor kAnsweringText(0x1F, 0x4E, 0xA8);
const QColor kNotConnectedText(0x70, 0x70, 0x70);
const QString kDuplicateMark = QStringLiteral("⚠ ");

// "192.168.1.23:50132" -> "192.168.1.23"; "[::1]:5" -> "::1".
QString addressOf(const QString& peer) {
    QString host = peer.left(peer.lastIndexOf(QLatin1Char(':')));
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    return host;
}

}  // namespace

ProgressFeed::ProgressFeed(server::Server* server)
    : server_(server), isChanged_(static_cast<std::size_t>(server->classList().size()) + 1, 0) {
    connect(server_, &server::Server::pupilChanged, this,
            [this](int pupil) { markChanged(pupil); });
    connect(server_, &server::Server::seatsChanged, this, [this] { scheduleFlush(); });
}

void ProgressFeed::markChanged(int pupil) {
    if (pupil < 1 || pupil > server_->classList().size()) return;
    if (!isChanged_[static_cast<std::size_t>(pupil)]) {
        isChanged_[static_cast<std::size_t>(pupil)] = 1;
        changed_.push_back(pupil);
    }
    scheduleFlush();
}

void ProgressFeed::scheduleFlush() {
    // A whole lab's answers can come in one pass: each pupil is read once per pass.
    if (flushPending_) return;
    flushPending_ = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void ProgressFeed::flush() {
    flushPending_ = false;
    ProgressUpdate update;
    update.pupils.reserve(changed_.size());
    for (int pupil : changed_) {
        isChanged_[static_cast<std::size_t>(pupil)] = 0;
        update.pupils.emplace_back(pupil, server_->progress(pupil));
    }
    changed_.clear();
    update.seats = server_->seatCount();
    update.namelessSeats = server_->namelessSeatCount();
    Q_EMIT updated(update);
}

PupilTableModel::PupilTableModel(const server::Server& server, QObject* parent)
    : QAbstractTableModel(parent),
      class_(server.classList()),
      rows_(static_cast<std::size_t>(class_.size())),
      seats_(server.seatCount()),
      namelessSeats_(server.namelessSeatCount()) {
    for (int pupil = 1; pupil <= class_.size(); ++pupil) {
        rows_[static_cast<std::size_t>(pupil - 1)] = server.progress(pupil);
    }
}

int PupilTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PupilTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

void PupilTableModel::apply(const ProgressUpdate& update) {
    int first = rowCount();
    int last = -1;
    for (const auto& [pupil, progress] : update.pupils) {
        if (pupil < 1 || pupil > rowCount()) continue;
        rows_[static_cast<std::size_t>(pupil - 1)] = progress;
        first = std::min(first, pupil - 1);
        last = std::max(last, pupil - 1);
    }
    seats_ = update.seats;
    namelessSeats_ = update.namelessSeats;
    if (last >= 0) Q_EMIT dataChanged(index(first, 0), index(last, kColumnCount - 1));
    Q_EMIT summaryChanged(summary());
}

PupilTableModel::State PupilTableModel::state(int row) const {
    const server::PupilProgress& p = rows_[static_cast<std::size_t>(row)];
    if (p.boxesAnswered >= questions::kBoxCount) return State::Finished;
    if (p.seats.isEmpty()) return State::NotConnected;
    return p.boxesAnswered == 0 ? State::Connected : State::Answering;
}

QString PupilTableModel::stateText(State state) {
    switch (state) {
        case State::NotConnected:
            return QStringLiteral("No connectat");
        case State::Connected:
            return QStringLiteral("Connectat");
        case State::Answering:
            return QStringLiteral("Responent");
        case State::Finished:
            return QStringLiteral("Acabat");
    }
    return {};
}

int PupilTableModel::startedCount() const {
    return static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(),
        [](const server::PupilProgress& p) { return p.boxesAnswered > 0 || !p.seats.isEmpty(); }));
}

int PupilTableModel::finishedCount() const {
    return static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(),
        [](const server::PupilProgress& p) { return p.boxesAnswered >= questions::kBoxCount; }));
}

int PupilTableModel::unfinishedCount() const { return rowCount() - finishedCount(); }

int PupilTableModel::answeringSeatCount() const {
    int n = namelessSeats_;
    for (int row = 0; row < rowCount(); ++row) {
        if (state(row) != State::Finished)
            n += static_cast<int>(rows_[static_cast<std::size_t>(row)].seats.size());
    }
    return n;
}

QString PupilTableModel::summary() const {
    const int seats = seats_;
    const int nameless = namelessSeats_;
    QString line = QStringLiteral("Han començat %1 i n'han acabat %2, de %3 alumnes")
                       .arg(startedCount())
                       .arg(finishedCount())
                       .arg(rowCount());
    line += seats == 1 ? QStringLiteral(" · 1 ordinador connectat")
                       : QStringLiteral(" · %1 ordinadors connectats").arg(seats);
    if (nameless > 0) {
        line += nameless == 1 ? QStringLiteral(", 1 encara sense nom triat")
                              : QStringLiteral(", %1 encara sense nom triat").arg(nameless);
    }
    return line;
}

QString PupilTableModel::seatText(int row) const {
    const QStringList& seats = rows_[static_cast<std::size_t>(row)].seats;
    QStringList addresses;
    addresses.reserve(seats.size());
    // How many seats each computer has: counted once, not once per seat.
    QHash<QString, int> perAddress;
    for (const QString& peer : seats) {
        addresses << addressOf(peer);
        ++perAddress[addresses.back()];
    }
    QStringList lines;
    lines.reserve(seats.size());
    for (qsizetype i = 0; i < seats.size(); ++i) {
        // A computer is its address; the port only tells apart seats on the same computer.
        const QString shown = perAddress.value(addresses[i]) > 1 ? seats[i] : addresses[i];
        lines << (seats.size() > 1 ? kDuplicateMark + shown : shown);
    }
    return lines.join(QStringLiteral("  "));
}

QVariant PupilTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    const server::PupilProgress& p = rows_[static_cast<std::size_t>(row)];
    const bool duplicate = p.seats.size() > 1;
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kName:
                    return class_.name(row + 1);
                case kState:
                    return duplicate ? stateText(state(row)) +
                                           QStringLiteral(" · %1 ordinadors!").arg(p.seats.size())
                                     : stateText(state(row));
                case kBoxes:
                    return QStringLiteral("%1/%2").arg(p.boxesAnswered).arg(questions::kBoxCount);
                case kLastAnswer:
                    if (!p.lastAnswer.isValid()) return QString();
                    return p.lastAnswer.date() == QDate::currentDate()
                               ? p.lastAnswer.toString(QStringLiteral("HH:mm:ss"))
                               : p.lastAnswer.toString(QStringLiteral("dd/MM HH:mm"));
                case kSeat:
                    return seatText(row);
            }
            break;
        case Qt::ToolTipRole:
            if (duplicate) {
                return QStringLiteral(
                           "Hi ha %1 ordinadors que responen com a %2: %3. Algú ha triat un nom "
                           "que no és el seu.")
                    .arg(p.seats.size())
                    .arg(class_.name(row + 1), p.seats.join(QStringLiteral(", ")));
            }
            break;
        case Qt::BackgroundRole:
            if (duplicate) return QBrush(kDuplicateBackground);
            break;
        case Qt::ForegroundRole:
            if (index.column() == kState) {
                switch (state(row)) {
                    case State::Finished:
                        return QBrush(kFinishedText);
                    case State::Answering:
                        return QBrush(kAnsweringText);
                    case State::NotConnected:
                        return QBrush(kNotConnectedText);
                    case State::Connected:
                        break;
                }
            }
            break;
        case kBoxesRole:
            return p.boxesAnswered;
        case kDuplicateRole:
            return duplicate;
        case kStateRole:
            return static_cast<int>(state(row));
    }
    return {};
}

QVariant PupilTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    switch (section) {
        case kName:
            return QStringLiteral("Alumne");
        case kState:
            return QStringLiteral("Estat");
        case kBoxes:
            return QStringLiteral("Caselles");
        case kLastAnswer:
            return QStringLiteral("Darrera resposta");
        case kSeat:
            return QStringLiteral("Ordinador");
    }
    return {};
}

}  // namespace companys::teacher
