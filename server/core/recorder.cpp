// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/recorder.h"

#include "server/core/english.h"
#include "server/core/log.h"

namespace companys::server {

namespace {
// A sync is started once the oldest unsynced row is this old, well inside kSyncBoundMs.
constexpr qint64 kSyncDueMs = 5;
// How often an idle server looks whether its answers file is still where it was.
constexpr int kPathCheckMs = 1000;
}  // namespace

Recorder::Recorder(AnswersFile* answers, Log* log, const QElapsedTimer* clock, QObject* parent)
    : QObject(parent), answers_(answers), log_(log), clock_(clock) {
    syncTimer_.setParent(this);
    pathCheck_.setParent(this);
    syncTimer_.setSingleShot(true);
    syncTimer_.setTimerType(Qt::PreciseTimer);
    connect(&syncTimer_, &QTimer::timeout, this, &Recorder::syncNow);
    pathCheck_.setInterval(kPathCheckMs);
    connect(&pathCheck_, &QTimer::timeout, this, &Recorder::checkPath);
    pathCheck_.start();
}

bool Recorder::write(const AnswerRecord& record) {
    if (halted_) return false;
    Notice error;
    if (!answers_->append(answerRow(record), &error)) {
        fail(error);
        return false;
    }
    ++rowsWritten_;
    if (unsyncedSinceNs_ < 0) {
        unsyncedSinceNs_ = clock_->nsecsElapsed();
        // At the end of this pass of the event loop, or at the bound, whichever comes first.
        syncTimer_.start(static_cast<int>(kSyncDueMs));
        if (!syncAtPassEnd_) {
            syncAtPassEnd_ = true;
            QTimer::singleShot(0, this, [this] {
                syncAtPassEnd_ = false;
                syncNow();
            });
        }
        return true;
    }
    syncIfDue();
    return !halted_;
}

void Recorder::syncIfDue() {
    if (unsyncedSinceNs_ >= 0 && clock_->nsecsElapsed() - unsyncedSinceNs_ >= kSyncDueMs * 1000000)
        syncNow();
}

void Recorder::syncNow() {
    if (unsyncedSinceNs_ < 0 || halted_) return;
    syncTimer_.stop();
    const qint64 startNs = clock_->nsecsElapsed();
    Notice error;
    if (!answers_->sync(&error)) {
        fail(error);
        return;
    }
    ++syncs_;
    const qint64 endNs = clock_->nsecsElapsed();
    longestUnsyncedNs_ = std::max(longestUnsyncedNs_, endNs - unsyncedSinceNs_);
    longestSyncWaitNs_ = std::max(longestSyncWaitNs_, startNs - unsyncedSinceNs_);
    longestSyncNs_ = std::max(longestSyncNs_, endNs - startNs);
    unsyncedSinceNs_ = -1;
    checkPath();
}

// Writing on into a file that was deleted, renamed or cut short would lose the answers
// unseen.
void Recorder::checkPath() {
    if (halted_ || !answers_->isOpen()) return;
    std::optional<Notice> moved;
    Notice error;
    if (!answers_->keepAtPath(&moved, &error)) {
        fail(error);
        return;
    }
    if (!moved) return;
    log_->event(logNotice(*moved));
    Q_EMIT this->moved(*moved);
}

void Recorder::fail(const Notice& notice) {
    if (halted_) return;
    halted_ = true;
    syncTimer_.stop();
    pathCheck_.stop();
    Q_EMIT failed(notice);
}

void Recorder::close() {
    syncTimer_.stop();
    pathCheck_.stop();
    halted_ = true;
    answers_->close();
}

LogEvent Recorder::summary() const {
    LogEvent e = makeLogEvent(LogKind::Summary);
    e.count = rowsWritten_;
    e.syncs = syncs_;
    e.longestUnsyncedNs = longestUnsyncedNs_;
    e.longestSyncWaitNs = longestSyncWaitNs_;
    e.longestSyncNs = longestSyncNs_;
    return e;
}

}  // namespace companys::server
