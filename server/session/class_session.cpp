// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/session/class_session.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "common/process/descriptors.h"

namespace companys::session {

using server::Notice;
using server::NoticeKind;

ClassSession::~ClassSession() { server_.reset(); }

void ClassSession::prepareProcess() {
    platform::openStandardDescriptors();
    platform::raiseDescriptorLimit();
    platform::ignoreWriteSignals();
}

bool ClassSession::start(ClassSessionSettings settings, Notice* error) {
    prepareProcess();
    if (!settings.classList) {
        std::vector<server::ClassListError> problems;
        settings.classList = server::loadClassList(settings.classPath, &problems);
        if (!settings.classList) {
            if (error) {
                *error = makeNotice(NoticeKind::ClassListRefused, settings.classPath);
                error->classErrors = std::move(problems);
            }
            return false;
        }
    }
    const QString answersPath = QFileInfo(settings.answersPath).absoluteFilePath();
    const bool existed = QFileInfo::exists(answersPath);
    const bool hadCopy = QFileInfo::exists(server::classCopyPath(answersPath));
    server::RestoredProgress existing(*settings.classList);
    std::optional<Notice> repair;
    if (!answers_.open(answersPath, error, &repair, &existing)) return false;
    // Nothing of a session that never started stays behind.
    auto undo = [&] {
        if (server_) server_->stopListening();  // never served: nothing to sum up
        server_.reset();
        answers_.close();
        if (!existed) QFile::remove(answersPath);
        if (!hadCopy) QFile::remove(server::classCopyPath(answersPath));
    };
    // The report numbers pupils by the list kept beside the answers, exactly as served.
    if (!server::keepClassCopy(answersPath, *settings.classList, existing.rows() > 0, error)) {
        undo();
        return false;
    }
    pupils_ = settings.classList->size();
    server_ =
        std::make_unique<server::Server>(std::move(*settings.classList), &answers_, settings.log);
    server_->restoreProgress(existing);
    if (!server_->listen(settings.address, settings.port, error)) {
        undo();
        return false;
    }
    if (server_->seatCap() < 1) {
        if (error) {
            *error = server::makeNotice(NoticeKind::TooFewDescriptors);
            error->count = static_cast<std::uint64_t>(std::max(0L, platform::descriptorLimit()));
        }
        undo();
        return false;
    }
    answersPath_ = answersPath;
    restoredRows_ = existing.rows();
    repair_ = std::move(repair);
    return true;
}

}  // namespace companys::session
