// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The teacher's side of the terminal: lines typed on a file descriptor (standard input),
// delivered through the event loop.
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace companys::server {

class LineReader : public QObject {
    Q_OBJECT
public:
    explicit LineReader(int fd, QObject* parent = nullptr);

Q_SIGNALS:
    void lineRead(const QString& line);  // without its line end
    void endOfInput();

private:
    void readAvailable();

    int fd_;
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

}  // namespace companys::server
