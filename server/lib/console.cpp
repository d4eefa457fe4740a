/*
 * Turns two outside inputs, text on a file descriptor and the signals SIGINT and SIGTERM, into Qt
 * signals on the event loop, so neither blocks the program. LineReader gathers raw bytes in
 * pending_ and emits a line once its newline is in. TerminationWatcher works through a pipe: the
 * signal handler writes the signal number into it, and a notifier reads it back in ordinary code.
 */
#include "console.h"

#include <QSocketNotifier>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace companys::server {

LineReader::LineReader(int fd, QObject* parent)
    : QObject(parent), fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &LineReader::readAvailable);
}

void LineReader::readAvailable() {
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // Input closed (or unreadable): stop watching it, the server goes on.
        notifier_->setEnabled(false);
        if (!pending_.isEmpty()) Q_EMIT lineRead(QString::fromUtf8(pending_));
        pending_.clear();
        Q_EMIT endOfInput();
        return;
    }
    pending_.append(chunk, n);
    qsizetype end;
    // Only whole lines are decoded, so a UTF-8 character split between two reads arrives intact.
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);
        Q_EMIT lineRead(QString::fromUtf8(line));
    }
}

namespace {

int wakeFds[2] = {-1, -1};

void onSignal(int number) {
    // write may change errno, which the interrupted code might be about to test.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    // Without a pipe the handlers are not installed and both signals keep the action they had.
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(wakeFds[0], &byte, 1) == 1) Q_EMIT terminationRequested(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

TerminationWatcher::~TerminationWatcher() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace companys::server
