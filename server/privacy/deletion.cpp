// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/privacy/deletion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <cerrno>

namespace companys::privacy {

namespace {

QByteArray bytesOf(const QString& path) { return QFile::encodeName(path); }

bool present(const QString& path, struct stat* st) {
    return ::lstat(bytesOf(path).constData(), st) == 0;
}

// A folder's entries deepest first, then the folder: each removed before what holds it.
void listFolder(const QString& folder, std::vector<DeletionItem>* items) {
    std::vector<DeletionItem> inside;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        struct stat st {};
        if (!present(entry, &st)) continue;
        inside.push_back({entry, S_ISDIR(st.st_mode) != 0});
    }
    // A path sorts after every path inside it, so reversed the inner ones come first.
    std::sort(inside.begin(), inside.end(),
              [](const DeletionItem& a, const DeletionItem& b) { return a.path > b.path; });
    items->insert(items->end(), inside.begin(), inside.end());
    items->push_back({folder, true});
}

}  // namespace

int DeletionPlan::fileCount() const {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [](const DeletionItem& i) { return !i.folder; }));
}

DeletionPlan planDeletion(const SessionFiles& files) {
    DeletionPlan plan;
    plan.files = files;
    for (const QString& path : files.paths()) {
        struct stat st {};
        if (!present(path, &st)) continue;
        if (S_ISDIR(st.st_mode))
            listFolder(path, &plan.items);
        else
            plan.items.push_back({path, false});
    }
    struct stat st {};
    if (present(files.folder, &st) && S_ISDIR(st.st_mode))
        plan.items.push_back({files.folder, true});
    return plan;
}

DeletionResult deleteSession(const DeletionPlan& plan) {
    DeletionResult result;
    // The answers file's lock is the one a serving server holds: while it is held the
    // session is not over, and nothing of it may go.
    int lock = ::open(bytesOf(plan.files.answers).constData(),
                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        result.outcome = DeletionOutcome::InUse;
        return result;
    }
    for (const DeletionItem& item : plan.items) {
        const QByteArray name = bytesOf(item.path);
        const bool sessionFolder = item.folder && item.path == plan.files.folder;
        const int rc = item.folder ? ::rmdir(name.constData()) : ::unlink(name.constData());
        if (rc == 0) {
            ++result.removed;
        } else if (errno == ENOENT) {
            // Gone already: what the teacher asked for holds.
        } else if (sessionFolder && (errno == ENOTEMPTY || errno == EEXIST)) {
            result.folderKept = true;
        } else {
            result.failures.push_back({item.path, errno});
        }
    }
    if (lock >= 0) ::close(lock);
    if (!result.failures.empty()) result.outcome = DeletionOutcome::Incomplete;
    return result;
}

}  // namespace companys::privacy
