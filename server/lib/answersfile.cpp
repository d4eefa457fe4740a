/*
 * Adds answers to a locked CSV file and mends its end before the first new row. open takes the
 * lock, reads everything, checks the header, cuts what follows the last newline and hands back the
 * rows; append needs a successful open before it. append and sync share the descriptor and a flag
 * that says whether rows wait to be forced to disk. close, which the destructor also runs, forces
 * out what is waiting and gives up the lock.
 */
#include "server/answersfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "facts/questions.h"

namespace companys::server {
namespace {

// Reads errno, so it has to run before another system call can change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The kernel may take fewer bytes than offered: if 60 of 100 go, the loop offers the other 40. A
// signal that interrupts the call is no failure, and the write is tried again.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool readAll(int fd, std::string* out) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out->append(chunk, static_cast<std::size_t>(n));
    }
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// The question is worked out from the box, so the two columns cannot disagree. The order of the
// fields has to stay that of kAnswersHeader and AnswerColumn.
std::string answerRow(const AnswerRecord& r) {
    return csv::row({utf8(r.receivedUtc), utf8(r.peer), std::to_string(r.pupil), utf8(r.pupilName),
                     std::to_string(r.box), std::to_string(questions::questionOfBox(r.box)),
                     std::to_string(r.choice), utf8(r.choiceName)});
}

AnswersFile::~AnswersFile() { close(); }

bool AnswersFile::open(const QString& path, QString* error, QString* note,
                       csv::Rows* existingRows) {
    // The callers build the message before this runs, so close() cannot spoil the errno it tells.
    // Closing also drops the lock after a failed open.
    auto fail = [&](const QString& what) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, what);
        close();
        return false;
    };
    const QByteArray name = path.toLocal8Bit();
    // Opened for reading too, as the old rows are read first, and without truncating. O_CLOEXEC
    // keeps a program started by the server from inheriting the descriptor and holding the lock
    // with it.
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(QStringLiteral("cannot open the answers file: %1").arg(systemError()));
    // Two servers appending to one file would interleave rows of different classes.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK
                        ? QStringLiteral("another server is writing this answers file")
                        : QStringLiteral("cannot lock the answers file: %1").arg(systemError()));
    }
    std::string content;
    if (!readAll(fd_, &content))
        return fail(QStringLiteral("cannot read the answers file: %1").arg(systemError()));

    std::size_t keep = content.size();
    const std::string_view header = kAnswersHeader;
    if (std::string_view(content).substr(0, header.size()) != header) {
        // A file holding only the start of the header, such as "received_utc,pe", is ours and gets
        // a new one. Anything else is somebody's other file and is left untouched.
        if (!header.starts_with(content)) {
            return fail(
                QStringLiteral("this is not an answers file (its first line is not \"%1\"); "
                               "name another file with --answers")
                    .arg(QString::fromUtf8(header.data(),
                                           static_cast<qsizetype>(header.size() - 1))));
        }
        keep = 0;  // empty, or a header torn while being written
    } else if (content.back() != '\n') {
        // The header ends in a newline, so one is always found and the cut never reaches into the
        // header.
        keep = content.rfind('\n') + 1;
    }
    if (keep != content.size()) {
        if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0) {
            return fail(QStringLiteral("cannot repair the answers file: %1").arg(systemError()));
        }
        if (note && keep > 0) {
            *note =
                QStringLiteral("%1: cut off a torn last row of %2 bytes left by a crash: \"%3\"")
                    .arg(path)
                    .arg(content.size() - keep)
                    .arg(QString::fromUtf8(content.data() + keep,
                                           static_cast<qsizetype>(content.size() - keep)));
        }
        // Here the file held part of a header; a new file has nothing to cut and gives no note.
        if (note && keep == 0)
            *note = QStringLiteral("%1: rewrote a header torn by a crash").arg(path);
        content.resize(keep);
    }
    // O_APPEND is set only now that reading and cutting are done; from here each write goes to the
    // end of the file.
    if (::lseek(fd_, 0, SEEK_END) < 0 || ::fcntl(fd_, F_SETFL, O_APPEND) != 0) {
        return fail(QStringLiteral("cannot append to the answers file: %1").arg(systemError()));
    }
    if (content.empty()) {
        if (!writeAll(fd_, header))
            return fail(QStringLiteral("cannot write the answers file: %1").arg(systemError()));
        content = header;
    }
    if (::fsync(fd_) != 0)
        return fail(QStringLiteral("cannot sync the answers file: %1").arg(systemError()));

    if (existingRows) {
        auto rows = csv::parse(std::string_view(content).substr(header.size()));
        if (!rows) return fail(QStringLiteral("the answers file has an unterminated quoted field"));
        *existingRows = std::move(*rows);
    }
    return true;
}

// The row has to bring its own newline, or the next open would take it for a torn one and cut it.
bool AnswersFile::append(std::string_view row, QString* error) {
    if (!writeAll(fd_, row)) {
        if (error) *error = QStringLiteral("cannot write the answers file: %1").arg(systemError());
        return false;
    }
    dirty_ = true;
    return true;
}

// After a failure the flag stays set, so the next call tries again.
bool AnswersFile::sync(QString* error) {
    if (!dirty_) return true;
    if (::fdatasync(fd_) != 0) {
        if (error) *error = QStringLiteral("cannot sync the answers file: %1").arg(systemError());
        return false;
    }
    dirty_ = false;
    return true;
}

// May be called twice. A failed sync is not reported here, so a caller who needs to know calls
// sync first.
void AnswersFile::close() {
    if (fd_ < 0) return;
    if (dirty_) ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
    dirty_ = false;
}

}  // namespace companys::server
