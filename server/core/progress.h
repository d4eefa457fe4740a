// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a front may see of each pupil while the session runs: boxes answered, the time of
// the latest answer, rows in the file, and which live seats answer as them. Never what
// they chose.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "common/facts/questions.h"

namespace companys::server {

class RestoredProgress;

// One pupil, as a front shows them.
struct PupilProgress {
    int boxesAnswered = 0;  // distinct boxes answered at least once (restored rows count), 0..36
    std::bitset<questions::kBoxCount> boxes;  // which ones: bit box - 1
    QDateTime lastAnswer;  // time of the latest answer (local); invalid when none
    QStringList seats;     // peers ("address:port") of live seats whose latest answer named this
                           // pupil, arrival order
};

class ClassProgress {
public:
    explicit ClassProgress(int classSize);

    // Rows already in the answers file count towards each pupil's progress.
    void restore(const RestoredProgress& restored);
    // A row was written for pupil (1-based) in box, received at epochMs.
    void recorded(int pupil, int box, qint64 epochMs);
    std::uint64_t rows(int pupil) const;

    // Seats: a new one has no pupil; a seat's pupil is that of its latest answer.
    void seatArrived() { ++nameless_; }
    void setPupil(std::uint64_t seat, const QString& peer, int from, int to);
    void seatLeft(std::uint64_t seat, int pupil);
    // Live seats answering as pupil, by connection number.
    const std::map<std::uint64_t, QString>& seatsOf(int pupil) const;
    int nameless() const { return nameless_; }

    PupilProgress progress(int pupil) const;
    int boxes(int pupil) const;

private:
    struct Pupil {
        std::bitset<questions::kBoxCount> answered;
        qint64 lastAnswerMs = 0;  // 0 for none
        std::uint64_t rows = 0;   // written by this session
        std::map<std::uint64_t, QString> seats;
    };
    std::vector<Pupil> pupils_;  // index 0 unused
    int nameless_ = 0;
};

}  // namespace companys::server
