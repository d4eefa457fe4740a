// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/answersfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/facts/questions.h"
#include "common/process/private_files.h"
#include "common/text/utf8.h"
#include "server/core/english.h"

namespace companys::server {
namespace {

using text::kUtf8Mark;

constexpr std::size_t kReadChunk = 1 << 16;
// How much of a torn row or a foreign first line a message shows.
constexpr qsizetype kShownBytes = 120;
// The state file is written once at full length, so that telling a failed write later
// overwrites bytes already on disk and needs no new space on a full disk.
constexpr std::size_t kStateBytes = 256;
constexpr std::string_view kServingState = "serving since ";
constexpr std::string_view kFailedState = "write failed ";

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

std::string utf8(const QString& s) { return s.toStdString(); }

const std::vector<std::string>& headerFields() {
    static const std::vector<std::string> fields =
        csv::parse(kAnswersHeader).value_or(csv::Rows{{}}).front();
    return fields;
}

QString headerLine() {
    return QString::fromUtf8(kAnswersHeader.data(),
                             static_cast<qsizetype>(kAnswersHeader.size() - 1));
}

// Bytes from a file as a message shows them: on one line, control bytes escaped, cut.
QString shownCut(std::string_view bytes) {
    const bool cut = bytes.size() > static_cast<std::size_t>(kShownBytes);
    if (cut) bytes = bytes.substr(0, static_cast<std::size_t>(kShownBytes));
    return server::shownBytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))) +
           (cut ? QStringLiteral("...") : QString());
}

std::optional<int> number(const std::string& field) {
    bool ok = false;
    const int value = QString::fromStdString(field).toInt(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

// The first line of the state file, without its padding.
QString readState(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(kStateBytes)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

std::string paddedState(std::string line) {
    line.resize(kStateBytes - 1, ' ');
    line += '\n';
    return line;
}

// Where the file descriptor's file is now, as the kernel names it.
QString currentName(int fd) {
    const QString link = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return QFileInfo(link).symLinkTarget();
}

}  // namespace

std::string answerRow(const AnswerRecord& r) {
    return csv::row({utf8(r.receivedUtc), utf8(r.peer), std::to_string(r.pupil), utf8(r.pupilName),
                     std::to_string(r.box), std::to_string(questions::questionOfBox(r.box)),
                     std::to_string(r.choice), utf8(r.choiceName)});
}

// ---- reading

namespace {

// Digits at text[at..at+count) as a number; -1 when any is no digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> answerTime(std::string_view utc) {
    // yyyy-MM-ddThh:mm:ss, then a fraction, then the zone.
    if (utc.size() < 19 || utc[4] != '-' || utc[7] != '-' || (utc[10] != 'T' && utc[10] != ' ') ||
        utc[13] != ':' || utc[16] != ':')
        return std::nullopt;
    const int year = digits(utc, 0, 4), month = digits(utc, 5, 2), day = digits(utc, 8, 2);
    const int hour = digits(utc, 11, 2), minute = digits(utc, 14, 2), second = digits(utc, 17, 2);
    const QDate date(year, month, day);
    if (year < 0 || month < 0 || day < 0 || !date.isValid() || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    if (at < utc.size() && utc[at] == '.') {
        const std::size_t from = ++at;
        while (at < utc.size() && at - from < 9 && utc[at] >= '0' && utc[at] <= '9') ++at;
        if (at == from) return std::nullopt;
        for (std::size_t i = from; i < from + 3; ++i)
            millis = millis * 10 + (i < at ? utc[i] - '0' : 0);
    }
    int offsetMinutes = 0;
    const std::string_view zone = utc.substr(at);
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int h = digits(zone, 1, 2), m = digits(zone, 4, 2);
        if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (h * 60 + m);
    } else if (!zone.empty()) {
        return std::nullopt;
    }
    const QDateTime when(date, QTime(hour, minute, second, millis), Qt::UTC);
    return when.toMSecsSinceEpoch() - std::int64_t{offsetMinutes} * 60000;
}

std::optional<RowFault> answerRowFault(const std::vector<std::string>& row) {
    if (row.size() < kColumns) return RowFault::Columns;
    const auto pupil = number(row[kPupil]);
    const auto box = number(row[kBox]);
    const auto choice = number(row[kChoice]);
    if (!pupil || !box || !choice || !questions::isBox(*box)) return RowFault::Numbers;
    if (!answerTime(row[kReceived])) return RowFault::Time;
    return std::nullopt;
}

AnswersReader::AnswersReader(AnswerRows* rows, LastRow last)
    : sink_(rows), last_(last), reader_([this](csv::Row& row) { return take(row); }) {}

void AnswersReader::feed(std::string_view bytes) {
    if (foreign_) return;
    constexpr std::size_t kKept = static_cast<std::size_t>(kShownBytes) * 2;
    if (start_.size() < kKept) start_.append(bytes.substr(0, kKept - start_.size()));
    if (started_) {
        reader_.feed(bytes);
        // No header is that long: judged on its first bytes, not after the whole line.
        if (!headerSeen_ && !foreign_ && reader_.pendingTooLong()) refuseHeader();
        return;
    }
    // The byte-order mark is decided on the first three bytes, wherever pieces end.
    head_.append(bytes);
    if (head_.size() < kUtf8Mark.size()) return;
    startRows();
}

void AnswersReader::startRows() {
    started_ = true;
    std::string_view first = head_;
    if (first.starts_with(kUtf8Mark)) {
        markBytes_ = kUtf8Mark.size();
        first.remove_prefix(kUtf8Mark.size());
    }
    reader_.feed(first);
    head_ = std::string();
    if (!headerSeen_ && !foreign_ && reader_.pendingTooLong()) refuseHeader();
}

void AnswersReader::refuseHeader() {
    foreign_ = true;
    // Read with LF for CR, would it start with the header?
    if (reader_.loneCrSeen()) {
        std::string content = start_;
        if (std::string_view(content).starts_with(kUtf8Mark)) content.erase(0, kUtf8Mark.size());
        std::replace(content.begin(), content.end(), '\r', '\n');
        crOnly_ = std::string_view(content).starts_with(kAnswersHeader);
    }
}

bool AnswersReader::take(csv::Row& row) {
    if (!headerSeen_) {
        if (row.tooLong || row.fields != headerFields()) {
            refuseHeader();
            return false;
        }
        headerSeen_ = true;
        return true;
    }
    ++rows_;
    const std::uint64_t number = rows_ + 1;
    if (!sink_) return true;
    if (row.tooLong) {
        sink_->skipped(number, row.ended ? RowFault::TooLong : RowFault::Torn, 0);
    } else if (const auto fault = answerRowFault(row.fields)) {
        sink_->skipped(number, row.ended ? *fault : RowFault::Torn, row.fields.size());
    } else {
        sink_->add(row.fields, number);
    }
    return true;
}

bool AnswersReader::headerTorn() const {
    if (headerSeen_ || foreign_ || reader_.wholeRowsEnd() > 0) return false;
    std::string_view content = start_;
    if (content.starts_with(kUtf8Mark)) content.remove_prefix(kUtf8Mark.size());
    return content.size() < kAnswersHeader.size() && kAnswersHeader.starts_with(content);
}

bool AnswersReader::finish(QString* error) {
    if (!started_ && !foreign_) startRows();
    if (!foreign_ && last_ == LastRow::Read && reader_.pending() && !reader_.pendingSpansLines()) {
        // The last row without its line end: counted when whole; a quote it never closes
        // makes it torn.
        if (!reader_.finish() && headerSeen_) {
            ++rows_;
            if (sink_) sink_->skipped(rows_ + 1, RowFault::Torn, 0);
        }
    }
    if (!foreign_ && !headerSeen_ && !headerTorn()) foreign_ = true;
    if (foreign_) {
        std::string_view first = start_;
        if (first.starts_with(kUtf8Mark)) first.remove_prefix(kUtf8Mark.size());
        first = first.substr(0, first.find_first_of("\r\n"));
        problem_ = crOnly_ ? Problem::CrOnlyLineEnds : Problem::Foreign;
        if (error && crOnly_) {
            *error = QStringLiteral(
                "this answers file's line ends are CR only (as old Mac programs saved text), "
                "so its rows cannot be told apart; save it with LF or CRLF line ends");
        } else if (error) {
            *error = QStringLiteral(
                         "this is not an answers file: one starts with the line \"%1\", this "
                         "one with \"%2\"; name another file")
                         .arg(headerLine(), shownCut(first));
        }
        return false;
    }
    if (reader_.pendingSpansLines()) {
        problem_ = Problem::UnendedQuote;
        if (error) {
            *error = QStringLiteral(
                         "the answers file has a quoted field that never ends, from "
                         "row %1 on")
                         .arg(rows_ + 2);
        }
        return false;
    }
    return true;
}

// ---- checks against the class list

void NameMismatches::check(const std::vector<std::string>& row, std::uint64_t rowNumber) {
    if (row.size() < kColumns) return;
    const auto pupil = number(row[kPupil]);
    const auto choice = number(row[kChoice]);
    if (!pupil || !choice) return;
    QString why;
    auto compare = [&](int n, const std::string& there, const char* what) {
        if (!why.isEmpty()) return;
        if (n > class_->size()) {
            why = QStringLiteral("%1 %2, but the class list has %3 pupils")
                      .arg(QLatin1String(what))
                      .arg(n)
                      .arg(class_->size());
        } else if (const QString name = class_->name(n); there != utf8(name)) {
            why = QStringLiteral("%1 %2 is \"%3\" there but \"%4\" in the class list")
                      .arg(QLatin1String(what))
                      .arg(n)
                      .arg(shownText(QString::fromStdString(there)), shownText(name));
        }
    };
    compare(*pupil, row[kPupilName], "pupil");
    compare(*choice, row[kChoiceName], "choice");
    if (why.isEmpty()) return;
    if (++count_ <= static_cast<std::uint64_t>(kShown))
        shown_ << QStringLiteral("row %1: %2").arg(rowNumber).arg(why);
}

QString NameMismatches::describe(const QString& classSource) const {
    if (count_ == 0) return {};
    return QStringLiteral(
               "%1 rows name pupils otherwise than the class list %2 does, so it is not the list "
               "these answers were given with; the first: %3")
        .arg(count_)
        .arg(classSource, shown_.join(QStringLiteral("; ")));
}

RestoredProgress::RestoredProgress(const ClassList& classList)
    : pupils_(static_cast<std::size_t>(classList.size()) + 1), mismatches_(&classList) {}

void RestoredProgress::skipped(std::uint64_t, RowFault, std::size_t) { ++rows_; }

void RestoredProgress::add(const std::vector<std::string>& row, std::uint64_t rowNumber) {
    ++rows_;
    if (row.size() < kColumns) return;
    mismatches_.check(row, rowNumber);
    const auto pupil = number(row[kPupil]);
    const auto box = number(row[kBox]);
    if (!pupil || !box || *pupil < 1 || static_cast<std::size_t>(*pupil) >= pupils_.size() ||
        !questions::isBox(*box))
        return;
    Pupil& p = pupils_[static_cast<std::size_t>(*pupil)];
    p.boxes.set(static_cast<std::size_t>(*box - 1));
    // Compared as times: rows saved again by a spreadsheet may carry another zone.
    if (const auto when = answerTime(row[kReceived]); when && *when > p.lastReceived)
        p.lastReceived = *when;
}

bool RestoredProgress::acceptable(QString* error) const {
    if (mismatches_.count() == 0) return true;
    if (error) {
        *error = mismatches_.describe(QStringLiteral("given with --class")) +
                 QStringLiteral(
                     ". Start the server with that session's class list, or name another "
                     "answers file with --answers");
    }
    return false;
}

std::bitset<questions::kBoxCount> RestoredProgress::boxes(int pupil) const {
    if (pupil < 1 || static_cast<std::size_t>(pupil) >= pupils_.size()) return {};
    return pupils_[static_cast<std::size_t>(pupil)].boxes;
}

QDateTime RestoredProgress::lastAnswer(int pupil) const {
    if (pupil < 1 || static_cast<std::size_t>(pupil) >= pupils_.size()) return {};
    const std::int64_t when = pupils_[static_cast<std::size_t>(pupil)].lastReceived;
    if (when == kNever) return {};
    return QDateTime::fromMSecsSinceEpoch(when, Qt::UTC).toLocalTime();
}

// ---- the files beside

QString besideAnswers(const QString& answersPath, const QString& suffix) {
    const bool csv = answersPath.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    return (csv ? answersPath.chopped(4) : answersPath) + suffix;
}

QString classCopyPath(const QString& answersPath) {
    return besideAnswers(answersPath, QStringLiteral(".class.txt"));
}

QString continuedPath(const QString& answersPath, int n) {
    return besideAnswers(answersPath, QStringLiteral("-continued") +
                                          (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) +
                                          QStringLiteral(".csv"));
}

QString statePath(const QString& answersPath) {
    return besideAnswers(answersPath, QStringLiteral(".state.txt"));
}

bool keepClassCopy(const QString& answersPath, const ClassList& classList, bool answersHaveRows,
                   Notice* error) {
    const QString path = classCopyPath(answersPath);
    const QByteArray text = classList.text();
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray there = existing.readAll();
        if (there == text) return true;
        if (answersHaveRows) {
            // Say where they part, so the teacher sees which list is which.
            const QList<QByteArray> a = there.split('\n'), b = text.split('\n');
            qsizetype line = 0;
            while (line < a.size() && line < b.size() && a[line] == b[line]) ++line;
            if (error) {
                *error = makeNotice(NoticeKind::ClassCopyDiffers, path);
                error->line = static_cast<std::uint64_t>(line + 1);
                error->text = shownText(QString::fromUtf8(a.value(line)));
                error->other = shownText(QString::fromUtf8(b.value(line)));
            }
            return false;
        }
    }
    QString why;
    if (!platform::writePrivateFile(path, text, &why)) {
        if (error) {
            *error = makeNotice(NoticeKind::ClassCopyCannotWrite, path);
            error->text = why;
        }
        return false;
    }
    return true;
}

// ---- the file

namespace {

Notice fileNotice(NoticeKind kind, const QString& path, int osError = 0) {
    Notice n = makeNotice(kind, path);
    n.osError = osError;
    return n;
}

FileType fileType(mode_t mode) {
    return S_ISDIR(mode)                    ? FileType::Folder
           : S_ISFIFO(mode)                 ? FileType::Pipe
           : S_ISCHR(mode) || S_ISBLK(mode) ? FileType::Device
           : S_ISSOCK(mode)                 ? FileType::Socket
                                            : FileType::Other;
}

// Copies the whole of from (through its descriptor, whatever its path is now) to the end
// of to; the number of line ends copied in *lines.
bool copyAll(int from, int to, off_t size, std::uint64_t* lines) {
    std::string chunk(kReadChunk, '\0');
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(
            from, chunk.data(),
            static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(chunk.size()))),
            at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
        if (!writeAll(to, piece)) return false;
        *lines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
        at += n;
    }
    return true;
}

}  // namespace

AnswersFile::~AnswersFile() { close(); }

bool AnswersFile::open(const QString& path, Notice* error, std::optional<Notice>* note,
                       AnswerRows* existing) {
    close();
    auto fail = [&](NoticeKind kind, int osError = 0) {
        if (error) *error = fileNotice(kind, path, osError);
        close();
        return false;
    };
    auto failNotPlain = [&](mode_t mode) {
        if (error) {
            *error = fileNotice(NoticeKind::AnswersNotPlainFile, path);
            error->fileType = fileType(mode);
        }
        close();
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // A pipe or a device would block or fill without end; refused before it is opened.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return failNotPlain(st.st_mode);
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd_ < 0) return fail(NoticeKind::AnswersCannotOpen, errno);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return failNotPlain(st.st_mode);
    // Two servers appending to one file would interleave rows of different classes.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? fail(NoticeKind::AnswersLocked)
                                    : fail(NoticeKind::AnswersCannotLock, errno);
    }

    // Read a piece at a time: a restart keeps only what existing gathers.
    AnswersReader reader(existing);
    std::uint64_t total = 0;
    std::string first;  // the first bytes, to show a foreign file's first line
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(NoticeKind::AnswersCannotRead, errno);
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
        constexpr std::size_t kKept = static_cast<std::size_t>(kShownBytes) * 2;
        if (first.size() < kKept) first.append(piece.substr(0, kKept - first.size()));
        reader.feed(piece);
        if (reader.foreign()) break;
    }
    QString why;
    if (!reader.finish(&why)) {
        if (reader.problem() == AnswersReader::Problem::CrOnlyLineEnds) {
            if (error) *error = fileNotice(NoticeKind::AnswersCrOnlyLineEnds, path);
            close();
            return false;
        }
        if (reader.problem() != AnswersReader::Problem::Foreign) {
            if (error) {
                *error = fileNotice(NoticeKind::AnswersUnendedQuote, path);
                error->line = reader.unendedQuoteRow();
            }
            close();
            return false;
        }
        std::string_view line = first;
        if (line.starts_with(kUtf8Mark)) line.remove_prefix(kUtf8Mark.size());
        line = line.substr(0, line.find_first_of("\r\n"));
        if (error) {
            *error = fileNotice(NoticeKind::AnswersForeign, path);
            error->text = shownCut(line);
        }
        close();
        return false;
    }
    if (existing && !existing->acceptable(&why)) {
        if (error) {
            *error = fileNotice(NoticeKind::AnswersOtherNames, path);
            if (const auto* restored = dynamic_cast<const RestoredProgress*>(existing)) {
                error->count = restored->mismatches().count();
                error->details = restored->mismatches().shown();
            }
        }
        close();
        return false;
    }

    const QString lastState = readState(statePath(path));
    const bool writeFailed = lastState.startsWith(QLatin1String(kFailedState));
    const QString lastFailure =
        writeFailed ? lastState.mid(static_cast<qsizetype>(kFailedState.size())) : QString();
    const std::uint64_t keep = reader.headerSeen() ? reader.wholeRowsEnd() : 0;
    if (keep != total) {
        std::string torn(std::min<std::uint64_t>(total - keep, kShownBytes + 1), '\0');
        const ssize_t got = ::pread(fd_, torn.data(), torn.size(), static_cast<off_t>(keep));
        torn.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0)
            return fail(NoticeKind::AnswersCannotRepair, errno);
        if (note) {
            Notice n = fileNotice(
                keep > 0 ? NoticeKind::TornRowCut : NoticeKind::TornHeaderRewritten, path);
            n.lastFailure = lastFailure;
            n.count = total - keep;
            if (keep > 0) n.text = shownCut(torn);
            *note = n;
        }
    } else if (note && writeFailed) {
        Notice n = fileNotice(NoticeKind::LastSessionFailed, path);
        n.lastFailure = lastFailure;
        *note = n;
    } else if (note && lastState.startsWith(QLatin1String(kServingState))) {
        // Still "serving": the session before never closed, though no row was torn.
        *note = fileNotice(NoticeKind::LastSessionCrashed, path);
    }
    if (::lseek(fd_, 0, SEEK_END) < 0 || ::fcntl(fd_, F_SETFL, O_APPEND) != 0)
        return fail(NoticeKind::AnswersCannotAppend, errno);
    if (keep == 0) {
        if (!writeAll(fd_, kAnswersHeader)) return fail(NoticeKind::AnswersCannotWrite, errno);
    }
    if (::fsync(fd_) != 0) return fail(NoticeKind::AnswersCannotSync, errno);
    written_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    path_ = path;

    // Best effort: without it a restart only cannot tell a failed write from a crash.
    statePath_ = statePath(path);
    const QByteArray state = QFile::encodeName(statePath_);
    stateFd_ = ::open(state.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string serving = paddedState(
        std::string(kServingState) + utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)) +
        ", process " + std::to_string(::getpid()));
    if (stateFd_ >= 0 && (!writeAll(stateFd_, serving) || ::fdatasync(stateFd_) != 0)) {
        ::close(stateFd_);
        stateFd_ = -1;
        ::unlink(state.constData());
    }
    return true;
}

void AnswersFile::markFailed(const Notice& error) {
    if (failed_) return;
    failed_ = true;
    if (stateFd_ < 0) return;
    // The state file is a record for the next session, in the log's words.
    const std::string line = paddedState(
        std::string(kFailedState) + utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)) +
        ": " + utf8(english(error)));
    if (::pwrite(stateFd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
        ::fdatasync(stateFd_);
}

bool AnswersFile::append(std::string_view row, Notice* error) {
    if (!writeAll(fd_, row)) {
        const Notice why = fileNotice(NoticeKind::WriteFailed, path_, errno);
        markFailed(why);
        if (error) *error = why;
        return false;
    }
    written_ += static_cast<off_t>(row.size());
    dirty_ = true;
    return true;
}

bool AnswersFile::sync(Notice* error) {
    if (!dirty_) return true;
    if (::fdatasync(fd_) != 0) {
        const Notice why = fileNotice(NoticeKind::SyncFailed, path_, errno);
        markFailed(why);
        if (error) *error = why;
        return false;
    }
    dirty_ = false;
    return true;
}

bool AnswersFile::keepAtPath(std::optional<Notice>* warning, Notice* error) {
    if (fd_ < 0) return true;
    struct stat own {
    }, there{};
    // The path first, then the descriptor: a file deleted between the two looks deleted,
    // never renamed (which would start the new file empty and lose its rows).
    const QByteArray name = QFile::encodeName(path_);
    const bool present = ::stat(name.constData(), &there) == 0;
    if (::fstat(fd_, &own) != 0) return true;  // cannot tell; the next check may
    const bool deleted = own.st_nlink == 0;
    const bool inPlace =
        !deleted && present && there.st_ino == own.st_ino && there.st_dev == own.st_dev;
    if (inPlace && own.st_size == written_) return true;
    Notice what = fileNotice(NoticeKind::AnswersMoved, path_);
    what.moved = deleted                  ? Moved::Deleted
                 : !inPlace               ? Moved::Renamed
                 : own.st_size < written_ ? Moved::Truncated
                                          : Moved::Changed;
    if (what.moved == Moved::Renamed) what.renamedTo = currentName(fd_);
    if (inPlace) {
        what.line = static_cast<std::uint64_t>(own.st_size);
        what.count = static_cast<std::uint64_t>(written_);
    }
    what.anotherThere = present && !inPlace;

    // Another file at the path is left alone: the new one goes beside it.
    QString target = path_;
    int fd = -1;
    for (int n = 1; fd < 0 && n < 100; ++n) {
        if (present || n > 1) {
            target = continuedPath(path_, n);
        }
        fd = ::open(QFile::encodeName(target).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    what.other = target;
    // A deleted file is still whole through the descriptor: all of it is copied over, so
    // no answer is lost. A renamed one still holds its rows; one changed in place is left
    // to whoever changed it, and the new file starts with the header.
    std::uint64_t lines = 0;
    bool made = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (made && deleted) {
        made = copyAll(fd_, fd, own.st_size, &lines);
    } else if (made) {
        made = writeAll(fd, kAnswersHeader);
    }
    made = made && ::fsync(fd) == 0;
    if (!made) {
        const int why = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(target).constData());
        }
        what.osError = why;
        if (what.moved == Moved::Deleted) {
            what.kind = NoticeKind::AnswersLost;
            markFailed(what);
            if (error) *error = what;
            return false;
        }
        // The file still holds every row (or whoever changed it has): writing goes on there.
        what.kind = NoticeKind::AnswersMovedKeptThere;
        if (what.renamedTo.isEmpty()) what.renamedTo = path_;
        if (warning) *warning = what;
        written_ = own.st_size;
        return true;
    }
    platform::syncFolderOf(target);
    if (dirty_) ::fdatasync(fd_);
    ::close(fd_);
    fd_ = fd;
    dirty_ = false;
    what.count = deleted ? (lines > 0 ? lines - 1 : 0) : what.count;
    if (warning) *warning = what;
    path_ = target;
    struct stat now {};
    written_ = ::fstat(fd_, &now) == 0 ? now.st_size : 0;
    return true;
}

void AnswersFile::close() {
    if (fd_ >= 0) {
        if (dirty_) ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    dirty_ = false;
    if (stateFd_ >= 0) {
        ::close(stateFd_);
        stateFd_ = -1;
        // Kept after a failed write, for the restart to tell.
        if (!failed_) ::unlink(QFile::encodeName(statePath_).constData());
    }
    failed_ = false;
}

}  // namespace companys::server
