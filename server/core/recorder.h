// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing the answers down: each row to the kernel at once, syncs grouped so that no row
// stays unsynced longer than kSyncBoundMs, and a look now and then whether the file is
// still the one at its path, whole.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

#include "server/core/answersfile.h"
#include "server/core/notice.h"

namespace companys::server {

class Log;

class Recorder : public QObject {
    Q_OBJECT
public:
    // No answer stays written but not synced to disk longer than this.
    static constexpr qint64 kSyncBoundMs = 20;

    Recorder(AnswersFile* answers, Log* log, const QElapsedTimer* clock, QObject* parent);

    // false when the row could not be written; failed() has been emitted.
    bool write(const AnswerRecord& record);
    // Syncs when the oldest unsynced row is due (call from long passes).
    void syncIfDue();
    void syncNow();
    void checkPath();
    // After a failure or at the end: nothing more is written or synced.
    void halt() { halted_ = true; }
    void close();

    std::uint64_t rowsWritten() const { return rowsWritten_; }
    // The closing line's figures.
    LogEvent summary() const;

Q_SIGNALS:
    void failed(const companys::server::Notice& notice);
    void moved(const companys::server::Notice& notice);

private:
    void fail(const Notice& notice);

    AnswersFile* answers_;
    Log* log_;
    const QElapsedTimer* clock_;
    bool halted_ = false;
    // When the oldest unsynced row was written (-1: all synced).
    qint64 unsyncedSinceNs_ = -1;
    QTimer syncTimer_;
    bool syncAtPassEnd_ = false;
    QTimer pathCheck_;
    std::uint64_t rowsWritten_ = 0;
    std::uint64_t syncs_ = 0;
    qint64 longestUnsyncedNs_ = 0;  // from the oldest unsynced row to the end of its sync
    qint64 longestSyncWaitNs_ = 0;  // ... to the start of its sync
    qint64 longestSyncNs_ = 0;      // one fdatasync
};

}  // namespace companys::server
