// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/progress.h"

#include <algorithm>

#include "server/core/answersfile.h"

namespace companys::server {

// Keeps one tally per pupil, indexed by pupil number, hence the extra slot. Answers and live seats
// are tracked apart: restore and recorded feed the first, setPupil and seatLeft the second, and
// progress copies both out. A seat counts either as nameless or under one pupil, which holds as
// long as seatArrived comes first and callers pass the pupil the seat really had.
ClassProgress::ClassProgress(int classSize) : pupils_(static_cast<std::size_t>(classSize) + 1) {}

void ClassProgress::restore(const RestoredProgress& restored) {
    for (std::size_t pupil = 1; pupil < pupils_.size(); ++pupil) {
        Pupil& p = pupils_[pupil];
        // Merged into what is there, so restoring twice changes nothing. rows is left alone.
        p.answered |= restored.boxes(static_cast<int>(pupil));
        const QDateTime at = restored.lastAnswer(static_cast<int>(pupil));
        if (at.isValid()) p.lastAnswerMs = std::max(p.lastAnswerMs, at.toMSecsSinceEpoch());
    }
}

void ClassProgress::recorded(int pupil, int box, qint64 epochMs) {
    if (pupil < 1 || static_cast<std::size_t>(pupil) >= pupils_.size()) return;
    Pupil& p = pupils_[static_cast<std::size_t>(pupil)];
    // box must be 1 to kBoxCount: box 1 sets bit 0, and set() throws past the last bit.
    p.answered.set(static_cast<std::size_t>(box - 1));
    // An answer held back by the budget can be recorded after a later one from another seat, so
    // the time must not go backwards.
    p.lastAnswerMs = std::max(p.lastAnswerMs, epochMs);
    ++p.rows;
}

std::uint64_t ClassProgress::rows(int pupil) const {
    if (pupil < 1 || static_cast<std::size_t>(pupil) >= pupils_.size()) return 0;
    return pupils_[static_cast<std::size_t>(pupil)].rows;
}

void ClassProgress::setPupil(std::uint64_t seat, const QString& peer, int from, int to) {
    if (from == to) return;
    // A first answer as pupil 3 comes as from 0, to 3: nameless_ drops by one and the seat joins
    // pupil 3.
    if (from == 0) {
        --nameless_;
    } else {
        pupils_[static_cast<std::size_t>(from)].seats.erase(seat);
    }
    if (to == 0) {
        ++nameless_;
    } else {
        pupils_[static_cast<std::size_t>(to)].seats.emplace(seat, peer);
    }
}

void ClassProgress::seatLeft(std::uint64_t seat, int pupil) {
    if (pupil == 0) {
        --nameless_;
    } else {
        // With any pupil but the seat's current one, this erases nothing and the seat stays
        // listed.
        pupils_[static_cast<std::size_t>(pupil)].seats.erase(seat);
    }
}

const std::map<std::uint64_t, QString>& ClassProgress::seatsOf(int pupil) const {
    // The live map, not a copy: the next setPupil or seatLeft may change it. pupil is not
    // range-checked.
    return pupils_[static_cast<std::size_t>(pupil)].seats;
}

int ClassProgress::boxes(int pupil) const {
    return static_cast<int>(pupils_[static_cast<std::size_t>(pupil)].answered.count());
}

PupilProgress ClassProgress::progress(int pupil) const {
    PupilProgress out;
    if (pupil < 1 || static_cast<std::size_t>(pupil) >= pupils_.size()) return out;
    const Pupil& p = pupils_[static_cast<std::size_t>(pupil)];
    out.boxesAnswered = static_cast<int>(p.answered.count());
    out.boxes = p.answered;
    if (p.lastAnswerMs > 0) out.lastAnswer = QDateTime::fromMSecsSinceEpoch(p.lastAnswerMs);
    for (const auto& [id, peer] : p.seats) out.seats << peer;
    return out;
}

}  // namespace companys::server
