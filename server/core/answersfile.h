// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The answers file: one CSV row per answer received, appended as it arrives.
//
// Each row goes to the kernel in a single write(2) as soon as the answer budget lets it
// (budget.h), so killing the server loses none of those; sync() (fdatasync) is called once
// per pass of the event loop so a power cut loses at most that pass. What SIGKILL can lose
// are the answers the budget holds back in memory: those above a seat's 20 a second (or
// its address's 200, or one per box per 10 s for a pupil past 300 rows), the latest per
// box, at most one second's worth per seat at an honest pace; every other way of stopping
// writes them first. A held row keeps the time it arrived, not the time it was written. A row torn
// by a crash of the machine or by a failed write is cut off when the file is opened again, so the
// file only ever holds whole rows.
//
// Beside it live two small files named after it ("answers.csv" -> "answers.class.txt",
// "answers.state.txt"): the class list exactly as the session served it, which the report
// numbers pupils by, and while the file is open a line saying the session is serving or
// that a write failed, so a restart can tell a torn row's cause.
#include <sys/types.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv/csv.h"
#include "common/facts/questions.h"
#include "server/core/classlist.h"
#include "server/core/notice.h"

namespace companys::server {

inline constexpr std::string_view kAnswersHeader =
    "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\n";

struct AnswerRecord {
    QString receivedUtc;  // ISO 8601, e.g. 2024-05-06T09:15:02.120Z
    QString peer;         // address:port of the seat
    int pupil = 0;
    QString pupilName;
    int box = 0;
    int choice = 0;
    QString choiceName;
};

std::string answerRow(const AnswerRecord& r);

// Columns of a row of the answers file.
enum AnswerColumn {
    kReceived,
    kPeer,
    kPupil,
    kPupilName,
    kBox,
    kQuestion,
    kChoice,
    kChoiceName,
    kColumns
};

// Why a row of an answers file is not taken.
enum class RowFault {
    TooLong,  // longer than csv::kMaxRowBytes
    Columns,  // fewer than kColumns fields
    Numbers,  // pupil, box or choice is no number, or the box is none of 1..36
    Time,     // received_utc is no ISO 8601 time
    Torn,     // the last row, without its line end and not whole
};

// What is wrong with the fields of a row, if anything.
std::optional<RowFault> answerRowFault(const std::vector<std::string>& row);

// received_utc as milliseconds since 1970 UTC: "2026-05-06T09:15:02.120Z" as the server
// writes it, a space for the T, no fraction or up to nine digits, "Z", an offset such as
// "+02:00" or none (UTC). nullopt for anything else, invalid UTF-8 included.
std::optional<std::int64_t> answerTime(std::string_view utc);

// Rows of an answers file, each given as soon as it is read. rowNumber counts the header
// as row 1, as a spreadsheet does. Only rows without a fault reach add.
class AnswerRows {
public:
    virtual ~AnswerRows() = default;
    virtual void add(const std::vector<std::string>& row, std::uint64_t rowNumber) = 0;
    // A row left out; columns: how many fields it has (0 when too long).
    virtual void skipped(std::uint64_t rowNumber, RowFault fault, std::size_t columns) {
        (void)rowNumber;
        (void)fault;
        (void)columns;
    }
    // After the last row: whether the file can be used with these rows; why not in *error.
    virtual bool acceptable(QString* error) const {
        (void)error;
        return true;
    }
};

// Reads the rows of an answers file a piece at a time, whatever spreadsheet program saved
// it last (a byte-order mark, CRLF line ends, quotes around every field), without ever
// holding the whole file or more than csv::kMaxRowBytes of a row: the header is judged
// from at most that much.
class AnswersReader {
public:
    // What finish does with a last row that has no line end: the server cuts it as torn
    // (its rows are always written whole, with their line end); a report counts it when
    // it is whole and reports it (skipped, Torn) when not.
    enum class LastRow { LeftTorn, Read };
    explicit AnswersReader(AnswerRows* rows, LastRow last = LastRow::LeftTorn);
    void feed(std::string_view bytes);
    // After the last piece: false when the file is no answers file or a quoted field never
    // ends, why in error (what was expected, what is there).
    bool finish(QString* error);

    // Why finish refused the file, for a front to word; the row a never-ended quote starts in.
    enum class Problem { None, Foreign, CrOnlyLineEnds, UnendedQuote };
    Problem problem() const { return problem_; }
    std::uint64_t unendedQuoteRow() const { return rows_ + 2; }

    bool foreign() const { return foreign_; }
    // Foreign because its line ends are CR alone: the header is there, the rows run on.
    bool crOnlyLineEnds() const { return crOnly_; }
    bool headerSeen() const { return headerSeen_; }
    std::uint64_t rows() const { return rows_; }
    // Where the whole rows end: what is after is a torn last row.
    std::uint64_t wholeRowsEnd() const { return reader_.wholeRowsEnd() + markBytes_; }
    // Whether the bytes so far could still become the header.
    bool headerTorn() const;

private:
    bool take(csv::Row& row);
    void startRows();
    void refuseHeader();

    AnswerRows* sink_;
    LastRow last_;
    csv::Reader reader_;
    std::string start_;  // the first bytes, for messages
    std::string head_;   // bytes held until the byte-order mark can be told
    std::uint64_t markBytes_ = 0;
    std::uint64_t rows_ = 0;
    bool started_ = false;
    bool headerSeen_ = false;
    bool foreign_ = false;
    bool crOnly_ = false;
    Problem problem_ = Problem::None;
};

// Rows whose names are not those of the class list they are read with: the report would
// put every choice under the wrong pupil. The first few are described, all counted.
class NameMismatches {
public:
    static constexpr int kShown = 5;
    explicit NameMismatches(const ClassList* classList) : class_(classList) {}
    // Rows too short or with numbers that are no numbers are left to the caller.
    void check(const std::vector<std::string>& row, std::uint64_t rowNumber);
    std::uint64_t count() const { return count_; }
    const QStringList& shown() const { return shown_; }
    // One paragraph for the teacher; empty when every name matched.
    QString describe(const QString& classSource) const;

private:
    const ClassList* class_;
    QStringList shown_;
    std::uint64_t count_ = 0;
};

// What a restart keeps of the rows already in the file: per pupil the boxes answered and
// when the latest answer came, never the rows themselves. Rows naming other pupils than
// the class list's refuse the file. The class list need outlive only the reading.
class RestoredProgress : public AnswerRows {
public:
    explicit RestoredProgress(const ClassList& classList);
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override;
    void skipped(std::uint64_t rowNumber, RowFault fault, std::size_t columns) override;
    bool acceptable(QString* error) const override;

    std::uint64_t rows() const { return rows_; }
    const NameMismatches& mismatches() const { return mismatches_; }
    // 1-based pupil number.
    std::bitset<questions::kBoxCount> boxes(int pupil) const;
    QDateTime lastAnswer(int pupil) const;  // local time; invalid when none

private:
    struct Pupil {
        std::bitset<questions::kBoxCount> boxes;
        std::int64_t lastReceived = kNever;  // ms since 1970 UTC
    };
    static constexpr std::int64_t kNever = INT64_MIN;
    std::vector<Pupil> pupils_;  // index 0 unused
    NameMismatches mismatches_;
    std::uint64_t rows_ = 0;
};

// The files beside an answers file: its path without ".csv" and a suffix of their own
// ("answers.csv", ".kept.csv" -> "answers.kept.csv").
QString besideAnswers(const QString& answersPath, const QString& suffix);
QString classCopyPath(const QString& answersPath);
// Where the answers go on when the file was moved away while serving: the n-th such file
// (1 to 99), "answers-continued.csv", then "answers-continued-2.csv".
QString continuedPath(const QString& answersPath, int n);
QString statePath(const QString& answersPath);

// After the answers file is open: writes the class copy (synced) unless the one there
// holds the same list. A copy with another list is refused while the answers file has
// rows, since those rows number pupils by it.
bool keepClassCopy(const QString& answersPath, const ClassList& classList, bool answersHaveRows,
                   Notice* error);

class AnswersFile {
public:
    AnswersFile() = default;
    AnswersFile(const AnswersFile&) = delete;
    AnswersFile& operator=(const AnswersFile&) = delete;
    ~AnswersFile();

    // Opens or creates the file for appending, writing the header into a new or empty file
    // and cutting a torn last row. The rows already there go to existing, if given, as they
    // are read; a file existing refuses is left as it was. note tells what was repaired.
    // Anything but a regular file is refused.
    bool open(const QString& path, Notice* error, std::optional<Notice>* note,
              AnswerRows* existing);

    bool append(std::string_view row, Notice* error);
    bool sync(Notice* error);

    // Whether the path still names the file being written, whole. When it was deleted,
    // renamed, replaced or cut short in place, a new file is made at the path (or beside
    // it, when another file stands there) holding everything written so far (copied
    // through the descriptor still open on the old one), and writing goes on there;
    // warning then says what happened. false when no new file can be made.
    bool keepAtPath(std::optional<Notice>* warning, Notice* error);

    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Where the rows go now.
    const QString& path() const { return path_; }

private:
    void markFailed(const Notice& error);

    int fd_ = -1;
    int stateFd_ = -1;
    QString path_;
    QString statePath_;
    off_t written_ = 0;  // bytes the file holds by this process's writes: its size
    bool dirty_ = false;
    bool failed_ = false;
};

}  // namespace companys::server
