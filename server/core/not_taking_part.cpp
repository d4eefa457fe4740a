// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/not_taking_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace companys::server {

namespace {

// Far more than any class; a file holding more is not one this program wrote.
constexpr qint64 kMostBytes = 32;

void syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

QString notTakingPartPath(const QString& answersPath) {
    const QString base = answersPath.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)
                             ? answersPath.chopped(4)
                             : answersPath;
    return base + QStringLiteral(".noparticipen");
}

std::optional<int> readNotTakingPart(const QString& answersPath, QString* error) {
    QFile file(notTakingPartPath(answersPath));
    if (!file.exists()) return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMostBytes + 1);
    bool ok = false;
    const int count = bytes.size() <= kMostBytes ? bytes.trimmed().toInt(&ok) : 0;
    if (!ok || count < 0) {
        if (error) *error = QStringLiteral("it holds no count of pupils");
        return std::nullopt;
    }
    return count;
}

bool keepNotTakingPart(const QString& answersPath, int count, QString* error) {
    const QString path = notTakingPartPath(answersPath);
    if (count <= 0) {
        if (!QFile::exists(path) || QFile::remove(path)) return true;
        if (error) *error = QStringLiteral("cannot remove it");
        return false;
    }
    const QByteArray text = QByteArray::number(count) + '\n';
    QSaveFile file(path);
    // The teacher's only, whatever the umask or the mode of a file it replaces.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text) != text.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    syncFolderOf(path);
    return true;
}

}  // namespace companys::server
