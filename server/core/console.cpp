// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace companys::server {

LineReader::LineReader(int fd, QObject* parent)
    : QObject(parent), fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &LineReader::readAvailable);
}

void LineReader::readAvailable() {
    char chunk[4096];
    // One read per signal: the notifier fires again while input is left, and a second read could
    // block the event loop.
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // Input closed (or unreadable): stop watching it, the server goes on.
        notifier_->setEnabled(false);
        // A last line without LF is still delivered, before endOfInput.
        if (!pending_.isEmpty()) Q_EMIT lineRead(QString::fromUtf8(pending_));
        pending_.clear();
        Q_EMIT endOfInput();
        return;
    }
    // Kept as bytes until a line is whole, so a UTF-8 letter split between two reads is decoded in
    // one piece.
    pending_.append(chunk, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);
        Q_EMIT lineRead(QString::fromUtf8(line));
    }
}

}  // namespace companys::server
