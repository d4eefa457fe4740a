// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "server/core/english.h"

namespace companys::server {

namespace {
constexpr std::size_t kWriteChunk = 16 * 1024;
}  // namespace

Log::Log(std::FILE* to, QObject* parent)
    : QObject(parent), wording_([](const LogEvent& e) { return english(e); }) {
    std::fflush(to);  // what its owner wrote before goes first
    const int fd = ::fileno(to);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        broken_ = true;
        return;
    }
    fd_ = fd;
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // O_NONBLOCK on the inherited descriptor would reach every process sharing it (the
        // shell's terminal among them); a second opening of the same pipe or terminal is ours.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            fd_ = own;
            ownFd_ = true;
        } else {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && !(flags & O_NONBLOCK) &&
                ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
                restoreFlags_ = flags;
            }
        }
    }
    // A regular file takes every write at once; nothing to wait for there.
    if (!S_ISREG(st.st_mode)) {
        writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        writable_->setEnabled(false);
        connect(writable_, &QSocketNotifier::activated, this, &Log::writeOut);
    }
}

Log::~Log() {
    drain(std::chrono::milliseconds(500));
    if (ownFd_) ::close(fd_);
    if (restoreFlags_ >= 0) ::fcntl(fd_, F_SETFL, restoreFlags_);
}

const char* Log::stamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != stampSecond_) {
        // localtime_r keeps the zone it loaded first; localtime() and Qt re-check the zone
        // file on every call, which is a file system look-up per line.
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        std::snprintf(stamp_, sizeof stamp_, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                      local.tm_sec);
        stampSecond_ = now.tv_sec;
    }
    return stamp_;
}

void Log::line(const QString& text) {
    std::string bytes = stamp();
    bytes += text.toStdString();
    bytes += '\n';
    append(bytes);
}

void Log::event(const LogEvent& event) { line(wording_(event)); }

void Log::setWording(LogWording wording) {
    if (wording) wording_ = std::move(wording);
}

void Log::append(std::string_view bytes) {
    if (broken_ || pending_.size() + bytes.size() > kBufferLimit) {
        ++dropped_;
        return;
    }
    pending_.append(bytes);
    // One write per pass of the event loop, not one per line, unless a good chunk waits.
    if (pending_.size() >= kWriteChunk) {
        writeOut();
    } else if (!flushScheduled_) {
        flushScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            flushScheduled_ = false;
            writeOut();
        });
    }
}

void Log::writeOut() {
    while (!pending_.empty() && !broken_) {
        const ssize_t n =
            socket_ ? ::send(fd_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                    : ::write(fd_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (writable_) writable_->setEnabled(true);
            return;
        }
        // The reader left or the file cannot grow: what is waiting is lost too.
        std::uint64_t lost = 0;
        for (char c : pending_) lost += c == '\n';
        dropped_ += lost;
        pending_.clear();
        broken_ = true;
    }
    if (writable_) writable_->setEnabled(false);
    if (dropped_ > 0 && !broken_) {
        const std::uint64_t lost = dropped_;
        dropped_ = 0;
        LogEvent e = makeLogEvent(LogKind::LinesDropped);
        e.count = lost;
        append(std::string(stamp()) + wording_(e).toStdString() + '\n');
    }
}

void Log::drain(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pending_.empty() && !broken_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        writeOut();
    }
}

}  // namespace companys::server
