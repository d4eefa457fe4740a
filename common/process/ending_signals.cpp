// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/process/ending_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace companys::platform {
namespace {

// Made once and kept: a signal may still arrive while a watcher is being replaced.
int wakePipe[2] = {-1, -1};

void onSignal(int number) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(int number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

}  // namespace

EndingSignalWatcher::EndingSignalWatcher(std::initializer_list<int> numbers, QObject* parent)
    : QObject(parent), numbers_(numbers) {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Bytes left by a signal that no watcher took are not this watcher's.
    unsigned char stale[16];
    while (::read(wakePipe[0], stale, sizeof stale) > 0) {
    }
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(wakePipe[0], &byte, 1) == 1) Q_EMIT received(byte);
    });
    for (const int number : numbers_) setHandler(number, &onSignal);
}

EndingSignalWatcher::~EndingSignalWatcher() {
    for (const int number : numbers_) setHandler(number, SIG_DFL);
}

}  // namespace companys::platform
