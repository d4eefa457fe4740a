// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/session/class_session.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "common/process/descriptors.h"
#include "server/core/not_taking_part.h"

namespace companys::session {

using server::Notice;
using server::NoticeKind;

namespace {

// The class list less the pupils who do not take part, in the class's order. A name the
// list does not hold is refused rather than passed over: that pupil would be served.
bool servedList(server::ClassList whole, const QStringList& leftOut, const QString& classPath,
                server::ClassList* served, Notice* error) {
    const QSet<QString> out(leftOut.begin(), leftOut.end());
    QStringList unknown;
    for (const QString& name : out) {
        if (!whole.names.contains(name)) unknown << server::shownText(name);
    }
    if (!unknown.isEmpty()) {
        if (error) {
            *error = makeNotice(NoticeKind::NotInClass, classPath);
            unknown.sort();
            error->details = unknown;
        }
        return false;
    }
    if (out.isEmpty()) {
        *served = std::move(whole);
        return true;
    }
    served->names.clear();
    served->wire.clear();
    for (int i = 0; i < whole.size(); ++i) {
        if (out.contains(whole.names[i])) continue;
        served->names << whole.names[i];
        served->wire.push_back(std::move(whole.wire[static_cast<std::size_t>(i)]));
    }
    if (served->size() == 0) {
        if (error) *error = makeNotice(NoticeKind::NobodyTakesPart, classPath);
        return false;
    }
    return true;
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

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
    const int wholeClass = settings.classList->size();
    server::ClassList served;
    if (!servedList(std::move(*settings.classList), settings.notTakingPart, settings.classPath,
                    &served, error))
        return false;
    const QString answersPath = QFileInfo(settings.answersPath).absoluteFilePath();
    const bool existed = QFileInfo::exists(answersPath);
    const bool hadCopy = QFileInfo::exists(server::classCopyPath(answersPath));
    const QString countPath = server::notTakingPartPath(answersPath);
    const bool hadCount = QFileInfo::exists(countPath);
    server::RestoredProgress existing(served);
    std::optional<Notice> repair;
    // A list the rows or the copy refuse may just leave out others than the session did.
    const auto hint = [&] {
        if (error && (error->kind == NoticeKind::AnswersOtherNames ||
                      error->kind == NoticeKind::ClassCopyDiffers))
            error->notTakingPart = server::readNotTakingPart(answersPath, nullptr).value_or(0);
    };
    if (!answers_.open(answersPath, error, &repair, &existing)) {
        hint();
        return false;
    }
    // Nothing of a session that never started stays behind.
    auto undo = [&] {
        if (server_) server_->stopListening();  // never served: nothing to sum up
        server_.reset();
        answers_.close();
        if (!existed) QFile::remove(answersPath);
        if (!hadCopy) QFile::remove(server::classCopyPath(answersPath));
        if (!hadCount) QFile::remove(countPath);
    };
    // The same list as the copy holds: this session goes on as it was served.
    const bool sameList = hadCopy && bytesOf(server::classCopyPath(answersPath)) == served.text();
    // The report numbers pupils by the list kept beside the answers, exactly as served.
    if (!server::keepClassCopy(answersPath, served, existing.rows() > 0, error)) {
        hint();
        undo();
        return false;
    }
    QString why;
    const std::optional<int> recorded = server::readNotTakingPart(answersPath, &why);
    // Going on with the list served, the pupils left out are those left out then, whatever
    // list it was given as (the copy itself leaves nobody out); only naming more can add.
    const int leftOut = wholeClass - served.size();
    const int count = sameList && recorded ? std::max(*recorded, leftOut) : leftOut;
    if ((sameList && !recorded) ||
        (count != recorded.value_or(-1) && !server::keepNotTakingPart(answersPath, count, &why))) {
        if (error) {
            *error = makeNotice(NoticeKind::NotTakingPartCannotKeep, countPath);
            error->text = why;
        }
        undo();
        return false;
    }
    pupils_ = served.size();
    notTakingPart_ = count;
    server_ = std::make_unique<server::Server>(std::move(served), &answers_, settings.log);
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
