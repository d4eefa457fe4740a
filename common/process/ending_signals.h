// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP...), delivered as a Qt
// signal on the event loop instead of inside the signal handler, where almost nothing may
// be called. A handler only writes the number into a self-pipe; the loop reads it.
//
// While a watcher lives, the signals it was given are its; when it is destroyed they get
// their default action back. One watcher per process.
#include <QObject>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace companys::platform {

class EndingSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit EndingSignalWatcher(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~EndingSignalWatcher() override;
    EndingSignalWatcher(const EndingSignalWatcher&) = delete;
    EndingSignalWatcher& operator=(const EndingSignalWatcher&) = delete;

Q_SIGNALS:
    void received(int signalNumber);

private:
    std::vector<int> numbers_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace companys::platform
