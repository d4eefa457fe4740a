// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/facts/questions.h"
#include "common/process/private_files.h"
#include "common/text/cp1252.h"
#include "common/text/utf8.h"
#include "report/analysis/analysis.h"
#include "report/documents/document.h"
#include "report/documents/sociogram.h"
#include "report/kept.h"
#include "server/core/answersfile.h"
#include "server/core/not_taking_part.h"

namespace companys::server {

// Turns a class's answers file into the report folder. runReport settles which class list the rows
// number by, then tallyFile streams the file through a Tallier, which keeps the latest choice per
// pupil and box and works them into a Tally. The question CSVs, the GraphML and the list of silent
// pupils are written from that Tally; after them its latest choices are moved into
// analysis::Nominations for writeDocuments, so whatever reads t.latest must run before. Messages
// go to err, and a ReportSummary, when given, carries the outcome to the caller.
QString questionText(int question) {
    return text::fromWindows1252(questions::questionText(question));
}

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

QString osErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Refuses text, an empty field, a negative number and one too large for int. Zero passes, because
// it has a meaning in both columns that can hold it: pupil 0 is a seat with no name picked, choice
// 0 is typed text.
std::optional<int> number(const std::string& field) {
    bool ok = false;
    const int value = QString::fromStdString(field).toInt(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

}  // namespace

// Questions and pupils count from 1, the vectors from 0. Neither number is checked here, so the
// caller must stay within the class and the questions.
int Tally::received(int question, int pupil) const {
    return receivedBy[static_cast<std::size_t>(question - 1)][static_cast<std::size_t>(pupil - 1)];
}

// Unused slots of Named hold 0 and are passed over. The peer test is the one finish() applies
// before it adds to receivedBy, so for one question the named counts of all pupils add up to the
// received counts.
int Tally::named(int question, int pupil) const {
    const Named& whom = namedBy(question, pupil);
    return static_cast<int>(std::count_if(whom.begin(), whom.end(), [&](int j) {
        return j > 0 && analysis::isPeerNomination(pupil, j);
    }));
}

namespace {

// Keeps, row by row, only each pupil's latest choice per box.
class Tallier : public AnswerRows {
public:
    // Holds classList by reference and gives its address to mismatches_, so the list must outlive
    // the tallier. The Tally gets its own copy and can outlive both.
    Tallier(const ClassList& classList, KeptComputers kept)
        : class_(classList),
          kept_(std::move(kept)),
          computers_(static_cast<std::size_t>(classList.size())),
          latest_(static_cast<std::size_t>(classList.size())),
          latestTime_(static_cast<std::size_t>(classList.size())),
          mismatches_(&class_) {
        // -1 is a box never answered, which must stay apart from 0, an answer of typed text. The
        // times start at the lowest value there is, so the first answer in a box wins whatever its
        // time.
        for (auto& boxes : latest_) boxes.fill(-1);
        for (auto& boxes : latestTime_) boxes.fill(std::numeric_limits<std::int64_t>::min());
        t_.classList = classList;
    }

    // A skipped row leaves one warning and touches no count. add() warns the same way for the rows
    // it drops for their shape, so the number of warnings is the number of such rows, which the
    // summary gives as rowsSkipped.
    void skipped(std::uint64_t rowNumber, RowFault fault, std::size_t columns) override {
        QString why;
        switch (fault) {
            case RowFault::Columns:
                why = QStringLiteral("has %1 columns instead of %2, left out")
                          .arg(columns)
                          .arg(int(kColumns));
                break;
            case RowFault::Numbers:
                why = QStringLiteral("numbers that are no pupil, box and choice, left out");
                break;
            case RowFault::Time:
                why = QStringLiteral("received_utc is no ISO 8601 time, left out");
                break;
            case RowFault::TooLong:
                why = QStringLiteral("longer than %1 bytes, left out").arg(csv::kMaxRowBytes);
                break;
            case RowFault::Torn:
                why = QStringLiteral("the last row is torn (cut before its line end), left out");
                break;
        }
        t_.warnings << QStringLiteral("row %1: %2").arg(rowNumber).arg(why);
    }

    // The order of the tests decides what a row counts as: malformed, then naming pupils otherwise
    // than the class list, then nameless, then from a computer not kept. Only a row that passes
    // them all reaches the latest choices, rowsUsed and the first and last times.
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override {
        auto warn = [&](const QString& why) {
            t_.warnings << QStringLiteral("row %1: %2").arg(rowNumber).arg(why);
        };
        // Comes first because the lines below index the row by column. A row with more columns
        // than kColumns is accepted.
        if (row.size() < kColumns) {
            warn(QStringLiteral("has %1 columns instead of %2, left out")
                     .arg(row.size())
                     .arg(int(kColumns)));
            return;
        }
        const auto pupil = number(row[kPupil]);
        const auto box = number(row[kBox]);
        const auto choice = number(row[kChoice]);
        if (!pupil || !box || !choice || !questions::isBox(*box)) {
            warn(QStringLiteral("numbers that are no pupil, box and choice, left out"));
            return;
        }
        // A mismatch shows as a rise in the count. Such a row goes no further, and runReport
        // refuses the whole report when even one was found.
        const auto before = mismatches_.count();
        mismatches_.check(row, rowNumber);
        if (mismatches_.count() != before) return;
        if (*pupil == 0) {
            ++t_.namelessRows;
            return;
        }
        // Tested before the choice is stored, so a row from a computer not kept can neither
        // replace an answer of the kept one nor widen the time span shown.
        if (!seenComputer(*pupil, QString::fromStdString(row[kPeer]))) return;
        // The latest by its time, whatever order a spreadsheet sorted the rows in; the file's
        // order between rows of the same time.
        const std::string& when = row[kReceived];
        // A time that does not parse counts as 0, the start of 1970, so a dated answer from after
        // that in the same box replaces it.
        const std::int64_t ms = answerTime(when).value_or(0);
        const auto pi = static_cast<std::size_t>(*pupil - 1),
                   bi = static_cast<std::size_t>(*box - 1);
        // Say one box gets choice 4 at time 1000, 7 at 3000, then 9 at 2000: 4 is stored, 7
        // replaces it, and 9 is passed over since 2000 < 3000. A further row at 3000 would win, as
        // the test lets equal times through.
        if (ms >= latestTime_[pi][bi]) {
            latest_[pi][bi] = *choice;
            latestTime_[pi][bi] = ms;
        }
        // Counts rows, not boxes: an answer that a later one replaced is still counted.
        ++t_.rowsUsed;
        // The documents show these as UTC, whatever zone the row was written in.
        const auto utc = [ms] {
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                .toString(Qt::ISODateWithMs)
                .toStdString();
        };
        // The empty text marks that no row has come yet; firstMs_ and lastMs_ start at 0, which
        // could be a real time, and mean nothing until then. The date is formatted only when a
        // bound moves, not for each row.
        if (t_.firstAnswer.empty() || ms < firstMs_) {
            t_.firstAnswer = utc();
            firstMs_ = ms;
        }
        if (t_.lastAnswer.empty() || ms > lastMs_) {
            t_.lastAnswer = utc();
            lastMs_ = ms;
        }
    }

    // To be called once, after the last row: it moves both latest_ and the tally out, so the
    // tallier cannot be used afterwards.
    Tally finish() {
        const auto n = static_cast<std::size_t>(class_.size());
        t_.chose.assign(n, {});
        for (auto& counts : t_.receivedBy) counts.assign(n, 0);
        t_.boxesAnswered.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            for (int q = 1; q <= questions::kQuestionCount; ++q) {
                const auto qi = static_cast<std::size_t>(q - 1);
                Named& whom = t_.chose[i][qi];
                int count = 0;
                for (int b = questions::firstBoxOf(q);
                     b < questions::firstBoxOf(q) + questions::kBoxesPerQuestion; ++b) {
                    const int c = latest_[i][static_cast<std::size_t>(b - 1)];
                    if (c < 0) continue;
                    // Counted before the tests below, so typed text and a classmate named twice
                    // both count as answered boxes, though neither adds a choice.
                    ++t_.boxesAnswered[i];
                    if (c == 0) continue;  // typed text: no classmate to count
                    // The same pupil in two boxes of a question is one choice.
                    if (std::find(whom.begin(), whom.begin() + count, c) != whom.begin() + count)
                        continue;
                    // whom keeps a choice even if isPeerNomination refuses it; only the received
                    // count leaves it out. Code that reads chose directly therefore sees such
                    // choices, while named() does not.
                    whom[static_cast<std::size_t>(count++)] = c;
                    if (analysis::isPeerNomination(static_cast<int>(i) + 1, c))
                        ++t_.receivedBy[qi][static_cast<std::size_t>(c - 1)];
                }
                // Sorts only the filled slots; sorting the whole array would bring its zeros to
                // the front. Boxes holding 9 and 4 end as 4, 9, and boxes both holding 9 end as a
                // single 9, with the slots after count still 0.
                std::sort(whom.begin(), whom.begin() + count);
            }
        }
        for (std::size_t i = 0; i < computers_.size(); ++i) {
            const Computers& c = computers_[i];
            const int pupil = static_cast<int>(i) + 1;
            const auto kept = kept_.find(pupil);
            // A pupil is listed for answers from two addresses, or for a choice on record even if
            // only one computer answered. runReport narrows this list again before it reaches the
            // documents.
            if (c.addresses.size() < 2 && kept == kept_.end()) continue;
            TwoComputers two;
            two.pupil = pupil;
            two.name = class_.name(pupil);
            const bool byPort = kept != kept_.end() && addressOfPeer(kept->second) != kept->second;
            two.computers = byPort ? c.peers : c.addresses;
            if (kept != kept_.end()) two.kept = kept->second;
            two.rowsLeftOut = c.leftOut;
            t_.twoComputers.push_back(std::move(two));
        }
        t_.mismatchedRows = mismatches_.count();
        t_.mismatches = mismatches_.shown();
        // Moved last, because the loop over the boxes above reads latest_.
        t_.latest = std::move(latest_);
        return std::move(t_);
    }

private:
    // One per pupil, at index pupil - 1. Two lists are needed because two seats behind one address
    // make a single entry in addresses and differ only in peers.
    struct Computers {
        QStringList addresses;  // distinct, first row first
        QStringList peers;      // the same by port, only for pupils with a computer kept
        int leftOut = 0;
    };

    // Notes which computer a pupil's row came from; false when the teacher kept another.
    bool seenComputer(int pupil, const QString& peer) {
        if (pupil > class_.size()) return true;
        Computers& c = computers_[static_cast<std::size_t>(pupil - 1)];
        const QString address = addressOfPeer(peer);
        // A peer that is no address (a row written by hand) tells no computer apart.
        if (!c.addresses.contains(address) && !QHostAddress(address).isNull())
            c.addresses << address;
        const auto kept = kept_.find(pupil);
        if (kept == kept_.end()) return true;
        // Noted before the row is judged, so the report can also name the computers whose rows it
        // left out.
        if (!c.peers.contains(peer)) c.peers << peer;
        if (!leftOut(kept_, pupil, peer)) return true;
        // Counts each row left out, also several for the same box.
        ++c.leftOut;
        return false;
    }

    const ClassList& class_;
    Tally t_;
    KeptComputers kept_;
    std::vector<Computers> computers_;
    // latest_[i][b]: the choice of pupil i+1's last answer in box b+1, -1 when none.
    std::vector<std::array<int, questions::kBoxCount>> latest_;
    std::vector<std::array<std::int64_t, questions::kBoxCount>> latestTime_;  // its answer's
    std::int64_t firstMs_ = 0, lastMs_ = 0;
    NameMismatches mismatches_;
};

}  // namespace

namespace {

// With given null the choice is read from the file beside the answers; otherwise that file is not
// opened and *given rules. On failure the result is nullopt and the reason goes to *error, which
// may be null.
std::optional<Tally> tally(const ClassList& classList, const QString& answersPath,
                           const KeptComputers* given, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<Tally> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Opened without blocking, so that a pipe with no writer is refused, not waited on; then
    // only a plain file is read (a pipe or /dev/zero would never end).
    const QByteArray name = QFile::encodeName(answersPath);
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, and O_NOCTTY keeps a
    // terminal given as the path from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(QStringLiteral("cannot read the answers file: %1").arg(osErrorText(errno)));
    // Closes the descriptor on every way out below. Declared only after the open succeeded, so it
    // has a real descriptor to close.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the file tested is the one read even if the path
    // is given to another file meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("the answers file must be a plain file, not %1")
                        .arg(S_ISDIR(st.st_mode)    ? QStringLiteral("a folder")
                             : S_ISFIFO(st.st_mode) ? QStringLiteral("a pipe (FIFO)")
                                                    : QStringLiteral("a device or a socket")));
    const auto kept =
        given ? std::optional<KeptComputers>(*given) : readKept(keptPath(answersPath));
    if (!kept)
        return fail(QStringLiteral("cannot read %1, which says whose computer to keep")
                        .arg(keptPath(answersPath)));
    Tallier tallier(classList, *kept);
    AnswersReader reader(&tallier, AnswersReader::LastRow::Read);
    // Chunks of 64 KiB keep memory use here apart from the length of the file. A chunk can end in
    // the middle of a row, so the reader has to be fed them in order.
    std::string chunk(std::size_t{1} << 16, '\0');
    while (!reader.foreign()) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal that arrives before any data makes read fail with EINTR; nothing was consumed,
        // so the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return fail(QStringLiteral("cannot read the answers file: %1").arg(osErrorText(errno)));
        if (n == 0) break;
        reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    // Must come before tallier.finish(): a row handed over after that would land in a tally
    // already moved away. The reader writes its own reason into error.
    if (!reader.finish(error)) return std::nullopt;
    // An empty file is refused, while one holding just the header is not: it gives a tally in
    // which every count is zero.
    if (!reader.headerSeen())
        return fail(QStringLiteral("the answers file holds no rows, not even its header"));
    return tallier.finish();
}

}  // namespace

std::optional<Tally> tallyFile(const ClassList& classList, const QString& answersPath,
                               QString* error) {
    return tally(classList, answersPath, nullptr, error);
}

// An empty map here is still a choice: no row is left out, whatever the file beside the answers
// says.
std::optional<Tally> tallyFile(const ClassList& classList, const QString& answersPath,
                               const KeptComputers& kept, QString* error) {
    return tally(classList, answersPath, &kept, error);
}

// One line of names, one per pupil, and a last one of totals. Each has three columns more than
// there are pupils: number and pupil before the matrix, the count of classmates named after it.
// The text begins with the UTF-8 mark, by which spreadsheets recognise the encoding.
std::string questionCsv(const Tally& t, int question) {
    std::string out(text::kUtf8Mark);
    std::vector<std::string> header = {"number", "pupil"};
    for (const QString& name : t.classList.names) header.push_back(utf8(name));
    header.push_back("named");
    out += csv::spreadsheetRow(header);
    // A row of zeros with the named pupils' cells set: "0," per pupil, so cell j is at 2(j-1).
    std::string zeros;
    for (int j = 1; j <= t.size(); ++j) zeros += "0,";
    for (int i = 1; i <= t.size(); ++i) {
        std::string row = csv::spreadsheetRow({std::to_string(i), utf8(t.classList.name(i))});
        // The row comes with its line end; turning that last byte into a comma lets the matrix
        // cells follow on the same line.
        row.back() = ',';
        std::string cells = zeros;
        for (int j : t.namedBy(question, i)) {
            // With four pupils the cells start as "0,0,0,0,". A pupil who named 1 and 4 sets bytes
            // 0 and 6, giving "1,0,0,1,", and the count 2 follows. Empty slots hold 0 and must be
            // passed over, since they would give index -2.
            if (j > 0) cells[static_cast<std::size_t>(2 * (j - 1))] = '1';
        }
        // The last column comes from named(), not from adding up the cells: a choice that
        // isPeerNomination refuses shows as 1 but is not counted.
        out += row + cells + std::to_string(t.named(question, i)) + '\n';
    }
    // The empty first and last fields keep the totals under their own pupils' columns.
    std::vector<std::string> received = {"", "received"};
    for (int j = 1; j <= t.size(); ++j) received.push_back(std::to_string(t.received(question, j)));
    received.push_back("");
    out += csv::spreadsheetRow(received);
    return out;
}

// Writes as it goes, holding no more than one pupil's targets. The result is looked at once, at
// the end, because QXmlStreamWriter keeps an error once it has happened. A buffered device still
// has to be flushed by the caller before the file is known to be whole.
bool writeGraphml(const Tally& t, QIODevice* device) {
    QXmlStreamWriter w(device);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("graphml"));
    w.writeDefaultNamespace(QStringLiteral("http://graphml.graphdrawing.org/xmlns"));
    // Declares an attribute that nodes or edges carry. The ids given here are the ones data()
    // refers to below, so the two must change together.
    auto key = [&](const QString& id, const QString& forWhat, const QString& name,
                   const QString& type) {
        w.writeStartElement(QStringLiteral("key"));
        w.writeAttribute(QStringLiteral("id"), id);
        w.writeAttribute(QStringLiteral("for"), forWhat);
        w.writeAttribute(QStringLiteral("attr.name"), name);
        w.writeAttribute(QStringLiteral("attr.type"), type);
        w.writeEndElement();
    };
    key(QStringLiteral("label"), QStringLiteral("node"), QStringLiteral("label"),
        QStringLiteral("string"));
    key(QStringLiteral("number"), QStringLiteral("node"), QStringLiteral("number"),
        QStringLiteral("int"));
    key(QStringLiteral("boxes"), QStringLiteral("node"), QStringLiteral("boxes answered"),
        QStringLiteral("int"));
    for (int q = 1; q <= questions::kQuestionCount; ++q) {
        key(QStringLiteral("q%1").arg(q), QStringLiteral("edge"),
            QStringLiteral("q%1 %2").arg(q).arg(questionText(q)), QStringLiteral("int"));
    }
    w.writeStartElement(QStringLiteral("graph"));
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("class"));
    w.writeAttribute(QStringLiteral("edgedefault"), QStringLiteral("directed"));
    auto data = [&](const QString& keyId, const QString& value) {
        w.writeStartElement(QStringLiteral("data"));
        w.writeAttribute(QStringLiteral("key"), keyId);
        w.writeCharacters(value);
        w.writeEndElement();
    };
    for (int i = 1; i <= t.size(); ++i) {
        w.writeStartElement(QStringLiteral("node"));
        // Ids are made from the number, so two pupils of the same name stay two nodes, and the
        // edges can refer to them as p1, p2 and so on.
        w.writeAttribute(QStringLiteral("id"), QStringLiteral("p%1").arg(i));
        data(QStringLiteral("label"), t.classList.name(i));
        data(QStringLiteral("number"), QString::number(i));
        data(QStringLiteral("boxes"),
             QString::number(t.boxesAnswered[static_cast<std::size_t>(i - 1)]));
        w.writeEndElement();
    }
    // One edge per ordered pair that is named in any question, the questions as attributes.
    for (int i = 1; i <= t.size(); ++i) {
        std::vector<int> targets;
        for (int q = 1; q <= questions::kQuestionCount; ++q) {
            for (int j : t.namedBy(q, i)) {
                if (j > 0) targets.push_back(j);
            }
        }
        // unique drops only neighbours that are equal, hence the sort. A pupil naming 5 in
        // question 1 and 2 and 5 in question 2 collects 5, 2, 5, sorted to 2, 5, 5 and cut to 2,
        // 5: two edges, the one to 5 marked in both questions.
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        for (int j : targets) {
            w.writeStartElement(QStringLiteral("edge"));
            w.writeAttribute(QStringLiteral("id"), QStringLiteral("e%1-%2").arg(i).arg(j));
            w.writeAttribute(QStringLiteral("source"), QStringLiteral("p%1").arg(i));
            w.writeAttribute(QStringLiteral("target"), QStringLiteral("p%1").arg(j));
            for (int q = 1; q <= questions::kQuestionCount; ++q) {
                const Named& whom = t.namedBy(q, i);
                // Looks through all slots, empty ones included; those hold 0, and j is above 0, so
                // they cannot match.
                const bool named = std::find(whom.begin(), whom.end(), j) != whom.end();
                // Every edge carries a value for every question, 0 where the pupil was not named,
                // so no attribute is absent.
                data(QStringLiteral("q%1").arg(q),
                     named ? QStringLiteral("1") : QStringLiteral("0"));
            }
            w.writeEndElement();
        }
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return !w.hasError();
}

// Builds the whole document in memory, where runReport streams the same one to its file.
std::string graphml(const Tally& t) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeGraphml(t, &buffer);
    return buffer.data().toStdString();
}

// One line per pupil who named nobody by analysis::namedSomeone, which is asked rather than
// boxesAnswered. runReport counts the line ends to know how many were silent, so a heading or a
// second line per pupil would spoil that number. Empty when everyone named someone.
std::string unansweredText(const Tally& t) {
    std::string out;
    for (int i = 1; i <= t.size(); ++i) {
        if (!analysis::namedSomeone(t.latest[static_cast<std::size_t>(i - 1)], t.size())) {
            out += std::to_string(i) + " " + utf8(t.classList.name(i)) + "\n";
        }
    }
    return out;
}

namespace {

void say(std::FILE* err, const QString& line) {
    // UTF-8 whatever the locale, with the line end added here, so callers pass bare lines.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), err);
}

// The flush is part of the test because QFile buffers: a full disk may show only there. The old
// file is truncated on opening, so a failure can leave a part of the new one.
bool writeFile(const QString& path, std::string_view bytes, std::FILE* err) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.flush()) {
        say(err, QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// A file written again keeps the mode it had: one from before the report was private, or
// copied in, would stay readable by others. Only the report's own names: --out may be a
// folder that holds other things.
void keepReportPrivate(const QDir& dir) {
    // Has to list each file name the report writes: one missing here would keep the mode it had.
    // The two digits match the padded numbers, as in question-03.csv, and the anchors keep longer
    // names such as my-pupils.csv out.
    static const QRegularExpression own(
        QStringLiteral("^(question-\\d\\d\\.csv|sociogram-\\d\\d\\.(svg|dot)|sociograms\\.graphml|"
                       "unanswered\\.txt|pupils\\.csv|informe\\.(xlsx|html))$"));
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (own.match(name).hasMatch()) paths << dir.filePath(name);
    }
    platform::makePrivate(platform::findExposed(paths));
}

// How many pupils of the class the session left out of the list served. A count that
// cannot be read is said and left out of the documents, which are written all the same.
int notTakingPart(const QString& answersPath, std::FILE* err) {
    QString why;
    if (const auto count = readNotTakingPart(answersPath, &why)) return *count;
    say(err, QStringLiteral("%1: cannot read how many pupils did not take part (%2); the report "
                            "leaves the count out")
                 .arg(notTakingPartPath(answersPath), why));
    // So 0 stands both for nobody and for a count that could not be read; only the message tells
    // them apart.
    return 0;
}

QString seconds(std::chrono::milliseconds ms) {
    // Up to four significant digits and no trailing zeros: 1500 ms gives "1.5", 30000 ms gives
    // "30".
    return QString::number(static_cast<double>(ms.count()) / 1000, 'g', 4);
}

// One sociogram Graphviz did not draw: which question and what became of Graphviz.
QString notDrawn(const QDir& dir, const analysis::DrawingFailure& f) {
    using Kind = analysis::DrawingFailure::Kind;
    const QString program = QStringLiteral("Graphviz's %1").arg(QString::fromStdString(f.program));
    QString what;
    // f.status is an exit status for Exited and a signal number for Crashed, and f.timeout is used
    // for TimedOut alone.
    switch (f.kind) {
        case Kind::NotFound:
            what = QStringLiteral("%1 is not on PATH (Debian package graphviz)").arg(program);
            break;
        case Kind::NotStarted:
            what = QStringLiteral("%1 could not be started").arg(program);
            break;
        case Kind::TimedOut:
            what = QStringLiteral(
                       "%1 did not finish within the %2 s timeout and was stopped "
                       "(COMPANYS_GRAPHVIZ_TIMEOUT)")
                       .arg(program, seconds(f.timeout));
            break;
        case Kind::Exited:
            what = QStringLiteral("%1 exited with status %2").arg(program).arg(f.status);
            break;
        case Kind::Crashed:
            what = QStringLiteral("%1 crashed (signal %2)").arg(program).arg(f.status);
            break;
        case Kind::NoOutput:
            what = QStringLiteral("%1 wrote no SVG").arg(program);
            break;
    }
    if (!f.message.empty()) what += QStringLiteral(": ") + QString::fromStdString(f.message);
    // The question's text and Graphviz's own words go in last and in a single arg call, so a
    // percent sign and digit inside them are not taken for a placeholder.
    return QStringLiteral("%1: question %2 (%3) not drawn: %4")
        .arg(dir.filePath(
            QStringLiteral("sociogram-%1.svg").arg(f.question, 2, 10, QLatin1Char('0'))))
        .arg(f.question)
        .arg(questionText(f.question), what);
}

}  // namespace

// Guesses the class and school year from a folder named after the class and the day. The first
// group is greedy, so hyphens in the name stay in it: "3-B-2024-10-07" gives the class "3-B" and
// the date 2024-10-07. A name of another form, or a date that does not exist, leaves both fields
// empty.
ReportOptions optionsFromFolder(const QString& answersPath) {
    static const QRegularExpression kFolder(QStringLiteral("^(.+)-(\\d{4})-(\\d{2})-(\\d{2})$"));
    // Made absolute first, so that a bare file name still yields the name of the folder it is in.
    const QRegularExpressionMatch m = kFolder.match(QFileInfo(answersPath).absoluteDir().dirName());
    ReportOptions o;
    if (!m.hasMatch()) return o;
    const QDate date(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (!date.isValid()) return o;
    // "classe" is what the teacher's window names a folder when the class has no name.
    if (m.captured(1) != QStringLiteral("classe")) o.className = m.captured(1);
    // The school year turns in September: 2024-10-07 gives "2024-2025", and so does 2025-03-11,
    // whose month is below 9.
    const int first = date.month() >= 9 ? date.year() : date.year() - 1;
    o.schoolYear = QStringLiteral("%1-%2").arg(first).arg(first + 1);
    return o;
}

namespace {

// Only records the refusal; the caller prints the message and returns. What count means depends on
// the reason: errors in the class list, lines that differ, rows that name others, or 0 where there
// is nothing to count.
void refuse(ReportSummary* summary, ReportRefusal why, const QString& path, int count) {
    if (!summary) return;
    summary->refusal = why;
    summary->refusalPath = path;
    summary->refusalCount = count;
}

}  // namespace

// Returns 2 when the input is refused, which happens before outDir is created or touched; 1 when
// the folder or some part of the report failed; 0 when all was written. After the folder is made,
// one failure does not stop the other files. summary may be null.
int runReport(const QString& classPath, const QString& answersPath, const QString& outDir,
              std::FILE* err, const ReportProgress& progress, ReportSummary* summary,
              const ReportOptions& options) {
    // Without --class, the list the server kept as it served it: the one the rows number by.
    const QString classSource = classPath.isEmpty() ? classCopyPath(answersPath) : classPath;
    if (classPath.isEmpty() && !QFileInfo::exists(classSource)) {
        say(err, QStringLiteral("%1: there is no copy of the class list beside the answers file "
                                "(%2); give the session's class list with --class")
                     .arg(answersPath, classSource));
        refuse(summary, ReportRefusal::NoClassCopy, classSource, 0);
        return 2;
    }
    std::vector<ClassListError> classErrors;
    const auto classList = loadClassList(classSource, &classErrors);
    if (!classList) {
        for (const ClassListError& e : classErrors) say(err, e.describe(classSource));
        // The window names the copy itself as the class list; its absence is the copy's.
        const bool copyMissing =
            classSource == classCopyPath(answersPath) && !QFileInfo::exists(classSource);
        refuse(summary, copyMissing ? ReportRefusal::NoClassCopy : ReportRefusal::ClassListRefused,
               classSource, static_cast<int>(classErrors.size()));
        return 2;
    }
    const bool copyThere = QFileInfo::exists(classCopyPath(answersPath));
    // Without --class the list in hand is the copy itself, so there is nothing to compare. A copy
    // that does not load does not stop the report here; the name check on each row still follows.
    if (!classPath.isEmpty() && copyThere) {
        // The rows number pupils by the copy: a list that differs at all (a pupil added at
        // the end matches every row) would count under other pupils or invent one.
        const auto copy = loadClassList(classCopyPath(answersPath), &classErrors);
        if (copy && copy->names != classList->names) {
            const QString copyPath = classCopyPath(answersPath);
            const qsizetype lines = std::max(copy->names.size(), classList->names.size());
            QStringList shown;
            int differing = 0;
            constexpr int kShownLines = 5;
            for (qsizetype i = 0; i < lines; ++i) {
                const QString there = copy->names.value(i), here = classList->names.value(i);
                if (i < copy->names.size() && i < classList->names.size() && there == here)
                    continue;
                // Goes on counting after the fifth, because the message and the summary give the
                // full number.
                if (++differing > kShownLines) continue;
                const auto side = [](const QStringList& names, qsizetype at) {
                    return at < names.size()
                               ? QLatin1Char('"') + shownText(names[at]) + QLatin1Char('"')
                               : QStringLiteral("no line");
                };
                shown << QStringLiteral("  line %1: %2 in %3, %4 in the copy")
                             .arg(i + 1)
                             .arg(side(classList->names, i), classSource, side(copy->names, i));
            }
            say(err, QStringLiteral("%1: the class list %2 differs from the copy the server kept "
                                    "as it served these answers (%3), on %4 lines:")
                         .arg(answersPath, classSource, copyPath)
                         .arg(differing));
            for (const QString& line : shown) say(err, line);
            if (differing > kShownLines)
                say(err, QStringLiteral("  and %1 more lines").arg(differing - kShownLines));
            say(err, QStringLiteral("Leave --class out to use the copy."));
            refuse(summary, ReportRefusal::ClassDiffersFromCopy, classSource, differing);
            return 2;
        }
    }
    QString readError;
    auto counted = tallyFile(*classList, answersPath, &readError);
    if (!counted) {
        say(err, QStringLiteral("%1: %2").arg(answersPath, readError));
        refuse(summary, ReportRefusal::AnswersRefused, answersPath, 0);
        return 2;
    }
    Tally& t = *counted;
    // One such row is enough to refuse: if the list is another one, the rows that happen to match
    // may also belong to other pupils.
    if (t.mismatchedRows > 0) {
        say(err, QStringLiteral("%1: %2 rows name pupils otherwise than the class list %3 does, "
                                "so it is not the list these answers were given with:")
                     .arg(answersPath)
                     .arg(t.mismatchedRows)
                     .arg(classSource));
        for (const QString& line : t.mismatches) say(err, QStringLiteral("  %1").arg(line));
        // t.mismatches holds only the rows chosen for showing, so the rest is told as a number.
        if (t.mismatchedRows > static_cast<std::uint64_t>(t.mismatches.size())) {
            say(err, QStringLiteral("  and %1 more rows like these")
                         .arg(t.mismatchedRows - static_cast<std::uint64_t>(t.mismatches.size())));
        }
        // Leaving --class out is advised only where it would help: when it was given and there is
        // a copy to fall back on.
        say(err, classPath.isEmpty() || !copyThere
                     ? QStringLiteral("Give the session's class list with --class.")
                     : QStringLiteral("Give the session's class list with --class, or leave "
                                      "--class out to use the copy the server kept (%1).")
                           .arg(classCopyPath(answersPath)));
        refuse(summary, ReportRefusal::RowsNameOthers, answersPath,
               static_cast<int>(t.mismatchedRows));
        return 2;
    }
    // Skipped rows are told but do not stop the report. Of 13 warnings the first ten are printed,
    // then "3 more rows like these".
    constexpr int kShownWarnings = 10;
    for (int i = 0; i < std::min<int>(kShownWarnings, static_cast<int>(t.warnings.size())); ++i) {
        say(err, QStringLiteral("%1: %2").arg(answersPath, t.warnings[i]));
    }
    if (t.warnings.size() > kShownWarnings) {
        say(err, QStringLiteral("%1: %2 more rows like these")
                     .arg(answersPath)
                     .arg(t.warnings.size() - kShownWarnings));
    }

    for (const TwoComputers& two : t.twoComputers) {
        say(err,
            QStringLiteral("%1 (pupil %2) answered from %3 computers (%4): %5")
                .arg(two.name)
                .arg(two.pupil)
                .arg(two.computers.size())
                .arg(two.computers.join(QStringLiteral(", ")),
                     two.kept.isEmpty() ? QStringLiteral("every row counted, the latest per box")
                                        : QStringLiteral("kept %1, %2 rows of the others left out")
                                              .arg(two.kept)
                                              .arg(two.rowsLeftOut)));
    }
    // The first change made on disk. A failure here returns 1, not 2, since the input itself was
    // accepted.
    if (!platform::makePrivateFolder(outDir)) {
        say(err, QStringLiteral("%1: cannot create the report folder").arg(outDir));
        refuse(summary, ReportRefusal::FolderNotMade, outDir, 0);
        return 1;
    }
    const QDir dir(outDir);
    // Gathers failures with &=, which unlike && still runs the call on its right, so each file is
    // tried even after another has failed.
    bool ok = true;
    if (t.size() <= kMaxMatrixPupils) {
        for (int q = 1; q <= questions::kQuestionCount; ++q) {
            ok &= writeFile(
                dir.filePath(QStringLiteral("question-%1.csv").arg(q, 2, 10, QLatin1Char('0'))),
                questionCsv(t, q), err);
        }
    } else {
        say(err, QStringLiteral("question CSVs left out: %1 pupils, more than the %2 whose "
                                "matrices a spreadsheet can show; informe.xlsx and "
                                "sociograms.graphml hold every choice")
                     .arg(t.size())
                     .arg(kMaxMatrixPupils));
    }
    {
        // Streamed: with thousands of pupils the file runs to a hundred megabytes.
        QFile file(dir.filePath(QStringLiteral("sociograms.graphml")));
        // The three steps run in order and stop at the first that fails; the flush brings out an
        // error still waiting in the buffer.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeGraphml(t, &file) ||
            !file.flush()) {
            say(err,
                QStringLiteral("%1: cannot write: %2").arg(file.fileName(), file.errorString()));
            ok = false;
        }
    }
    // Has to be taken before t.latest is moved out below. The text is kept, as its lines are
    // counted for the summary and the closing message.
    const std::string unanswered = unansweredText(t);
    ok &= writeFile(dir.filePath(QStringLiteral("unanswered.txt")), unanswered, err);
    // The analysis, its documents and the sociograms read each pupil's latest choices,
    // handed over rather than copied: the tally's files are written.
    analysis::Nominations nominations;
    for (const QString& name : t.classList.names) nominations.names.push_back(utf8(name));
    // From here on t.latest must not be read; what follows asks t only for its size, its counts
    // and texts, and twoComputers.
    nominations.latest = std::move(t.latest);
    nominations.firstAnswer = t.firstAnswer;
    nominations.lastAnswer = t.lastAnswer;
    const ReportOptions fromFolder = optionsFromFolder(answersPath);
    // Each field is settled by itself: a class name given by the caller can go with a school year
    // taken from the folder.
    nominations.className =
        utf8(options.className.isEmpty() ? fromFolder.className : options.className);
    nominations.schoolYear =
        utf8(options.schoolYear.isEmpty() ? fromFolder.schoolYear : options.schoolYear);
    // A computer kept for a pupil whose other computer sent nothing changed nothing: only
    // answers that did come from two computers are named.
    for (const TwoComputers& two : t.twoComputers) {
        // One computer and nothing left out is passed over. One computer with five rows left out
        // is not: the kept one sent nothing, and the documents must say whose answers are missing.
        // The summary below still gets the whole list.
        if (two.computers.size() < 2 && two.rowsLeftOut == 0) continue;
        analysis::TwoComputerPupil shown;
        shown.pupil = two.pupil;
        for (const QString& computer : two.computers) shown.computers.push_back(utf8(computer));
        shown.kept = utf8(two.kept);
        shown.rowsLeftOut = two.rowsLeftOut;
        nominations.twoComputers.push_back(std::move(shown));
    }
    // Read before writeDocuments, which takes the count from nominations.
    nominations.notTakingPart = notTakingPart(answersPath, err);
    std::string documentError;
    std::vector<std::string> notes;
    std::vector<analysis::DrawingFailure> failedDrawings;
    if (!analysis::writeDocuments(nominations, outDir.toStdString(), &documentError, progress,
                                  &notes, &failedDrawings)) {
        say(err, QString::fromStdString(documentError));
        ok = false;
    }
    // A sociogram not drawn makes the run return 1 though the rest is written, while the notes
    // printed below do not change the result.
    ok &= failedDrawings.empty();
    for (const std::string& note : notes) say(err, QString::fromStdString(note));
    for (const analysis::DrawingFailure& f : failedDrawings) say(err, notDrawn(dir, f));
    const auto silent = std::count(unanswered.begin(), unanswered.end(), '\n');
    if (summary) {
        // Set whenever the run gets this far, even if some file failed; the return value tells
        // whether all went well.
        summary->written = true;
        summary->pupils = t.size();
        summary->answers = t.rowsUsed;
        summary->silent = static_cast<int>(silent);
        summary->notTakingPart = nominations.notTakingPart;
        summary->namelessRows = t.namelessRows;
        summary->rowsSkipped = static_cast<int>(t.warnings.size());
        summary->matricesLeftOut = t.size() > kMaxMatrixPupils;
        summary->drawingsLeftOut = t.size() > analysis::kMaxDrawnPupils;
        summary->notes = static_cast<int>(notes.size());
        summary->failedDrawings = static_cast<int>(failedDrawings.size());
        summary->outDir = outDir;
        summary->twoComputers = t.twoComputers;
    }
    const int leftOut = nominations.notTakingPart;
    // The last two places are either empty or begin with "; ", so the sentence reads on without a
    // gap when nobody was left out and no answer was nameless.
    say(err,
        QStringLiteral("report of %1 pupils from %2 answers written to %3; %4 answered nothing%5%6")
            .arg(t.size())
            .arg(t.rowsUsed)
            .arg(outDir)
            .arg(silent == 1 ? QStringLiteral("1 pupil") : QStringLiteral("%1 pupils").arg(silent))
            .arg(leftOut == 0 ? QString()
                 : leftOut == 1
                     ? QStringLiteral("; 1 pupil of the class did not take part")
                     : QStringLiteral("; %1 pupils of the class did not take part").arg(leftOut))
            .arg(t.namelessRows == 0 ? QString()
                 : t.namelessRows == 1
                     ? QStringLiteral("; 1 answer from a seat with no name picked was left out")
                     : QStringLiteral("; %1 answers from seats with no name picked were left out")
                           .arg(t.namelessRows)));
    // Comes last so that it covers the files just written, those of writeDocuments among them, as
    // well as ones an earlier run left in the folder.
    keepReportPrivate(dir);
    return ok ? 0 : 1;
}

}  // namespace companys::server
