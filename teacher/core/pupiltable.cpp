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

// Keeps the teacher's table of a session, one row per pupil, and its summary line. ProgressFeed
// gathers the pupils the server reports as changed and sends them as one ProgressUpdate, which
// PupilTableModel::apply() copies into progress_. States, texts, counts and colours are worked out
// from that copy whenever they are read, so what depends on the clock needs refreshIdle() to reach
// the view. Pupils are numbered from 1 and rows from 0 over the whole class; pupilOfRow_ and
// rowOfPupil_ translate, with pupil 0 for a row that does not take part.
const QColor kDuplicateBackground(0xFF, 0xD6, 0xD6);
const QColor kFinishedText(0x1B, 0x7A, 0x1B);
const QColor kAnsweringText(0x1F, 0x4E, 0xA8);
const QColor kNotConnectedText(0x70, 0x70, 0x70);
const QColor kIdleText(0xA3, 0x4D, 0x00);
const QColor kLeftText(0x6A, 0x3D, 0x9A);
const QColor kNotTakingPartText(0x9A, 0x9A, 0x9A);
const QString kDuplicateMark = QStringLiteral("⚠ ");

// "192.168.1.23:50132" -> "192.168.1.23"; "[::1]:5" -> "::1".
QString addressOf(const QString& peer) {
    // Cut at the last colon, since an IPv6 address has colons of its own: "[::1]:5" becomes
    // "[::1]", five characters, and the middle three are "::1".
    QString host = peer.left(peer.lastIndexOf(QLatin1Char(':')));
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    return host;
}

// Sorted by state, who needs the teacher comes first.
int stateOrder(PupilTableModel::State state) {
    using S = PupilTableModel::State;
    // The numbers only rank the states for kSortRole. There is no default case, so the compiler
    // can warn when a new state has no place here.
    switch (state) {
        case S::Idle:
            return 0;
        case S::Left:
            return 1;
        case S::Connected:
            return 2;
        case S::Answering:
            return 3;
        case S::NotConnected:
            return 4;
        case S::Done:
            return 5;
        case S::NotTakingPart:
            return 6;
    }
    return 7;
}

}  // namespace

// One flag more than there are pupils, so a pupil's number is the index: a class of 6 uses 1 to 6
// of 7. The flags are sized only here, so the served list must not grow while the feed lives, and
// the server must outlive it.
ProgressFeed::ProgressFeed(server::Server* server)
    : server_(server), isChanged_(static_cast<std::size_t>(server->classList().size()) + 1, 0) {
    connect(server_, &server::Server::pupilChanged, this,
            [this](int pupil) { markChanged(pupil); });
    // No pupil is marked here, so the update that follows may carry seat counts alone.
    connect(server_, &server::Server::seatsChanged, this, [this] { scheduleFlush(); });
}

void ProgressFeed::markChanged(int pupil) {
    if (pupil < 1 || pupil > server_->classList().size()) return;
    // The flag keeps a pupil from entering changed_ twice before a flush, without searching the
    // list.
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
    // A zero timer fires once control is back in the event loop, after the burst of signals. With
    // this as its context, it is dropped if the feed is destroyed first.
    QTimer::singleShot(0, this, [this] { flush(); });
}

void ProgressFeed::flush() {
    // The pending mark, the flags and the list are all reset before updated() goes out, so a
    // change raised by one of its receivers books a new flush instead of being lost.
    flushPending_ = false;
    ProgressUpdate update;
    update.pupils.reserve(changed_.size());
    for (int pupil : changed_) {
        isChanged_[static_cast<std::size_t>(pupil)] = 0;
        // Progress is read now and not when the change was signalled: three answers from a pupil
        // in one pass give one entry, with the latest state.
        update.pupils.emplace_back(pupil, server_->progress(pupil));
    }
    changed_.clear();
    update.seats = server_->seatCount();
    update.namelessSeats = server_->namelessSeatCount();
    Q_EMIT updated(update);
}

PupilTableModel::PupilTableModel(const server::Server& server, const QStringList& wholeClass,
                                 int notTakingPart, QObject* parent)
    : QAbstractTableModel(parent),
      class_(server.classList()),
      progress_(static_cast<std::size_t>(class_.size())),
      rowOfPupil_(static_cast<std::size_t>(class_.size())),
      seats_(server.seatCount()),
      namelessSeats_(server.namelessSeatCount()) {
    for (int pupil = 1; pupil <= class_.size(); ++pupil) {
        progress_[static_cast<std::size_t>(pupil - 1)] = server.progress(pupil);
    }
    // The served list is the whole class less those left out, in the same order.
    names_ = wholeClass.isEmpty() ? class_.names : wholeClass;
    // Walks both lists in step, moving on to the next pupil only when a name matches. With A, B,
    // C, D in the class and A, C, D served, pupilOfRow_ becomes 1, 0, 2, 3 and rowOfPupil_ 0, 2,
    // 3.
    int pupil = 1;
    for (int row = 0; row < names_.size(); ++row) {
        const bool served = pupil <= class_.size() && names_[row] == class_.name(pupil);
        pupilOfRow_.push_back(served ? pupil : 0);
        if (served) rowOfPupil_[static_cast<std::size_t>(pupil++ - 1)] = row;
    }
    // A list that is not the served one plus others: the served list alone.
    if (pupil <= class_.size()) {
        // Some served pupil found no row, as when C, A is served from A, B, C: C matches the last
        // row and A is never reached. Both maps are rebuilt, so that every served pupil has a row
        // and apply() can rely on it.
        names_ = class_.names;
        pupilOfRow_.clear();
        for (int p = 1; p <= class_.size(); ++p) {
            pupilOfRow_.push_back(p);
            rowOfPupil_[static_cast<std::size_t>(p - 1)] = p - 1;
        }
    }
    // Rows without a pupil are counted too, so 4 names with 3 served give at least 1. When the
    // rows are the served list alone that difference is 0 and the caller's number stands.
    notTakingPart_ =
        std::max(notTakingPart, static_cast<int>(names_.size()) - static_cast<int>(class_.size()));
}

const server::PupilProgress& PupilTableModel::progressOf(int row) const {
    // Rows without a pupil share this one empty record, so callers can read any valid row's
    // progress without asking first whether it takes part.
    static const server::PupilProgress kNone;
    const int pupil = pupilOfRow(row);
    return pupil > 0 ? progress_[static_cast<std::size_t>(pupil - 1)] : kNone;
}

int PupilTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children; without this a view would see the whole table again under
    // each cell.
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

int PupilTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

void PupilTableModel::apply(const ProgressUpdate& update) {
    // Starts as an empty range that the first known pupil replaces. Changes in rows 2 and 7 are
    // told as one range, 2 to 7; if last stays at -1 no cell changed and dataChanged is not sent.
    int first = rowCount();
    int last = -1;
    for (const auto& [pupil, progress] : update.pupils) {
        if (pupil < 1 || pupil > class_.size()) continue;
        progress_[static_cast<std::size_t>(pupil - 1)] = progress;
        const int row = rowOfPupil_[static_cast<std::size_t>(pupil - 1)];
        first = std::min(first, row);
        last = std::max(last, row);
    }
    seats_ = update.seats;
    namelessSeats_ = update.namelessSeats;
    if (last >= 0) Q_EMIT dataChanged(index(first, 0), index(last, kColumnCount - 1));
    // Sent even when no row changed, because the seat counts are part of the summary.
    Q_EMIT summaryChanged(summary());
}

int PupilTableModel::questionsAnswered(int row) const {
    const auto& boxes = progressOf(row).boxes;
    int n = 0;
    for (int question = 1; question <= questions::kQuestionCount; ++question) {
        // firstBoxOf() counts boxes from 1 and the bit set from 0. Any one of the three boxes is
        // enough, so a question with one box filled counts the same as one with all three.
        const int first = questions::firstBoxOf(question) - 1;
        if (boxes.test(static_cast<std::size_t>(first)) ||
            boxes.test(static_cast<std::size_t>(first + 1)) ||
            boxes.test(static_cast<std::size_t>(first + 2)))
            ++n;
    }
    return n;
}

PupilTableModel::State PupilTableModel::state(int row) const {
    // Asked first: the empty record of such a row would otherwise read as NotConnected.
    if (pupilOfRow(row) == 0) return State::NotTakingPart;
    const server::PupilProgress& p = progressOf(row);
    // Comes before the seats are looked at, so a pupil who has answered everything and closes the
    // program stays Done and is not shown as Left.
    if (questionsAnswered(row) >= questions::kQuestionCount) return State::Done;
    if (p.seats.isEmpty()) return p.boxesAnswered == 0 ? State::NotConnected : State::Left;
    if (p.boxesAnswered == 0) return State::Connected;
    // Only someone with an answer gets this far, so a pupil who is connected and has not begun
    // stays Connected however long it takes.
    if (p.lastAnswer.isValid() && p.lastAnswer.msecsTo(now()) >= kIdleAfterMs) return State::Idle;
    return State::Answering;
}

int PupilTableModel::count(State wanted) const {
    int n = 0;
    for (int row = 0; row < rowCount(); ++row) n += state(row) == wanted ? 1 : 0;
    return n;
}

void PupilTableModel::refreshIdle() {
    // With no rows the last index would be row -1, which is not a valid cell to announce.
    if (rowCount() == 0) return;
    // The idle time shown changes by the minute, so every state cell is read again.
    Q_EMIT dataChanged(index(0, kState), index(rowCount() - 1, kState));
    Q_EMIT summaryChanged(summary());
}

QString PupilTableModel::stateText(int row) const {
    switch (state(row)) {
        case State::NotConnected:
            return QStringLiteral("No connectat");
        case State::Connected:
            return QStringLiteral("Connectat");
        case State::Answering:
            return QStringLiteral("Responent");
        case State::Idle: {
            // Whole minutes, rounded down: 150000 ms since the last answer shows 2.
            const qint64 minutes = progressOf(row).lastAnswer.msecsTo(now()) / 60000;
            return QStringLiteral("Inactiu des de fa %1 min").arg(minutes);
        }
        case State::Left:
            return QStringLiteral("Ha marxat");
        case State::Done:
            return QStringLiteral("Ha respost les 12 preguntes");
        case State::NotTakingPart:
            return QStringLiteral("No participa");
    }
    return {};
}

int PupilTableModel::answeringSeatCount() const {
    // Counts seats, not pupils, and takes those without a name as still answering. With 2 nameless
    // seats, a pupil answering from 2 and a finished one on 1, the result is 4.
    int n = namelessSeats_;
    for (int row = 0; row < rowCount(); ++row) {
        if (state(row) != State::Done) n += static_cast<int>(progressOf(row).seats.size());
    }
    return n;
}

std::vector<PupilTableModel::Duplicate> PupilTableModel::duplicates() const {
    std::vector<Duplicate> out;
    for (int row = 0; row < rowCount(); ++row) {
        const QStringList& seats = progressOf(row).seats;
        if (seats.size() < 2) continue;
        QStringList addresses;
        for (const QString& peer : seats) addresses << addressOf(peer);
        addresses.removeDuplicates();
        // Addresses alone will do when they are all different. Two seats on one computer leave one
        // address for two seats, so the full list with ports is given to tell them apart.
        out.push_back({pupilOfRow(row), addresses.size() == seats.size() ? addresses : seats});
    }
    return out;
}

QString PupilTableModel::summary() const {
    const auto counted = [this](State state, const char* one, const char* many) {
        const int n = count(state);
        // An empty text makes the loop below leave the state out of the line.
        if (n == 0) return QString();
        return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(n);
    };
    QStringList parts;
    for (const QString& part : {
             counted(State::Answering, "1 responent", "%1 responent"),
             counted(State::Connected, "1 connectat sense cap resposta encara",
                     "%1 connectats sense cap resposta encara"),
             counted(State::Idle, "1 inactiu", "%1 inactius"),
             counted(State::Done, "1 ha respost les 12 preguntes",
                     "%1 han respost les 12 preguntes"),
             counted(State::Left, "1 ha marxat sense acabar", "%1 han marxat sense acabar"),
             counted(State::NotConnected, "1 no connectat", "%1 no connectats"),
         }) {
        if (!part.isEmpty()) parts << part;
    }
    // The states add up to the pupils taking part; those left out are said apart.
    QString line = takingPart() == 1 ? QStringLiteral("1 alumne")
                                     : QStringLiteral("%1 alumnes").arg(takingPart());
    // With 6 taking part, 4 of them answering and 2 idle on 6 computers, and 1 left out, the line
    // reads "6 alumnes (1 més no hi participa): 4 responent, 2 inactius · 6 ordinadors
    // connectats".
    if (notTakingPart_ > 0) {
        line += notTakingPart_ == 1
                    ? QStringLiteral(" (1 més no hi participa)")
                    : QStringLiteral(" (%1 més no hi participen)").arg(notTakingPart_);
    }
    line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    line += seats_ == 1 ? QStringLiteral(" · 1 ordinador connectat")
                        : QStringLiteral(" · %1 ordinadors connectats").arg(seats_);
    if (namelessSeats_ > 0)
        line += QStringLiteral(", %1 encara sense nom triat").arg(namelessSeats_);
    const auto doubled = duplicates().size();
    if (doubled > 0) {
        line +=
            doubled == 1
                ? QStringLiteral(" · ⚠ 1 alumne respon des de més d'un ordinador")
                : QStringLiteral(" · ⚠ %1 alumnes responen des de més d'un ordinador").arg(doubled);
    }
    return line;
}

QString PupilTableModel::seatText(int row) const {
    const QStringList& seats = progressOf(row).seats;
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
        // The mark goes on every seat of a doubled pupil, since nothing here tells which one is
        // the right one.
        lines << (seats.size() > 1 ? kDuplicateMark + shown : shown);
    }
    return lines.join(QStringLiteral("  "));
}

QVariant PupilTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    const server::PupilProgress& p = progressOf(row);
    const bool duplicate = p.seats.size() > 1;
    const bool takesPart = pupilOfRow(row) > 0;
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kName:
                    return names_[row];
                case kQuestions:
                case kLastAnswer:
                case kSeat:
                    // Name and state are still shown for a pupil left out; the other cells stay
                    // blank instead of reading as no progress.
                    if (!takesPart) return QString();
                    break;
                default:
                    break;
            }
            switch (index.column()) {
                case kState:
                    return duplicate ? stateText(row) +
                                           QStringLiteral(" · %1 ordinadors!").arg(p.seats.size())
                                     : stateText(row);
                case kQuestions:
                    return QStringLiteral("%1/%2 · %3")
                        .arg(questionsAnswered(row))
                        .arg(questions::kQuestionCount)
                        .arg(p.boxesAnswered == 1
                                 ? QStringLiteral("1 casella")
                                 : QStringLiteral("%1 caselles").arg(p.boxesAnswered));
                case kLastAnswer:
                    if (!p.lastAnswer.isValid()) return QString();
                    // The time alone would mislead for an answer from another day, as in a
                    // continued session, so the date is added and the seconds dropped.
                    return p.lastAnswer.date() == QDate::currentDate()
                               ? p.lastAnswer.toString(QStringLiteral("HH:mm:ss"))
                               : p.lastAnswer.toString(QStringLiteral("dd/MM HH:mm"));
                case kSeat:
                    return seatText(row);
            }
            break;
        case Qt::ToolTipRole:
            if (duplicate) {
                // Name and seats go in with a single arg() call, so a % sign followed by a digit
                // in a pupil's name is not taken for a place to fill.
                return QStringLiteral(
                           "Hi ha %1 ordinadors que responen com a %2: %3. Algú ha triat un nom "
                           "que no és el seu.")
                    .arg(p.seats.size())
                    .arg(names_[row], p.seats.join(QStringLiteral(", ")));
            }
            if (!takesPart) {
                return QStringLiteral(
                    "No participa en aquesta sessió: no surt a la llista dels companys i no "
                    "pot respondre.");
            }
            break;
        case Qt::BackgroundRole:
            if (duplicate) return QBrush(kDuplicateBackground);
            break;
        case Qt::ForegroundRole:
            if (index.column() == kState) {
                switch (state(row)) {
                    case State::Done:
                        return QBrush(kFinishedText);
                    case State::Answering:
                        return QBrush(kAnsweringText);
                    case State::Idle:
                        return QBrush(kIdleText);
                    case State::Left:
                        return QBrush(kLeftText);
                    case State::NotConnected:
                        return QBrush(kNotConnectedText);
                    case State::NotTakingPart:
                        return QBrush(kNotTakingPartText);
                    case State::Connected:
                        // Keeps the view's own text colour, through the empty value returned at
                        // the end.
                        break;
                }
            }
            break;
        case kQuestionsRole:
            return questionsAnswered(row);
        case kSortRole:
            switch (index.column()) {
                case kState:
                    return stateOrder(state(row));
                case kQuestions:
                    // Questions decide and boxes break ties: 5 questions with 9 boxes give 509,
                    // above 4 with 12, which give 412. This holds while the boxes number fewer
                    // than 100.
                    return questionsAnswered(row) * 100 + p.boxesAnswered;
                case kLastAnswer:
                    // The time itself and not its text, which changes format from one day to
                    // another and would sort wrongly.
                    return p.lastAnswer;
                case kName:
                    return row;  // class order
                default:
                    // Reached by the seat column, which therefore sorts as text.
                    return data(index, Qt::DisplayRole);
            }
        case kDuplicateRole:
            return duplicate;
        case kStateRole:
            // Given as an int, so a reader of the role has to cast it back to State.
            return static_cast<int>(state(row));
    }
    return {};
}

QVariant PupilTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // The number each pupil answers as, as the report numbers them.
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rowCount()) return {};
        // Not the row plus one: with the second of four pupils left out the headers read 1, blank,
        // 2, 3.
        const int pupil = pupilOfRow(section);
        return pupil > 0 ? QVariant(pupil) : QVariant(QString());
    }
    switch (section) {
        case kName:
            return QStringLiteral("Alumne");
        case kState:
            return QStringLiteral("Estat");
        case kQuestions:
            return QStringLiteral("Preguntes");
        case kLastAnswer:
            return QStringLiteral("Darrera resposta");
        case kSeat:
            return QStringLiteral("Ordinador");
    }
    return {};
}

}  // namespace companys::teacher
