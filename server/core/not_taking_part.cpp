// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/not_taking_part.h"

#include <QFile>

#include "common/process/private_files.h"
#include "server/core/answersfile.h"

namespace companys::server {

namespace {

// Far more than any class; a file holding more is not one this program wrote.
constexpr qint64 kMostBytes = 32;

}  // namespace

QString notTakingPartPath(const QString& answersPath) {
    return besideAnswers(answersPath, QStringLiteral(".noparticipen"));
}

std::optional<int> readNotTakingPart(const QString& answersPath, QString* error) {
    QFile file(notTakingPartPath(answersPath));
    if (!file.exists()) return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    // Asking for one byte over the limit tells a file that is too long from one that just fits: 33
    // bytes back means refusal, and ok then stays false without any parsing.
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
        // A file that is already absent counts as success, so keeping 0 twice does no harm.
        if (!QFile::exists(path) || QFile::remove(path)) return true;
        if (error) *error = QStringLiteral("cannot remove it");
        return false;
    }
    // A count of 3 is stored as "3" and a line end, which trimmed() takes off again in
    // readNotTakingPart().
    return platform::writePrivateFile(path, QByteArray::number(count) + '\n', error);
}

}  // namespace companys::server
