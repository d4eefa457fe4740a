// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/export/pseudonymise.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <map>

#include "common/csv/csv.h"
#include "common/process/private_files.h"
#include "report/analysis/analysis.h"
#include "report/compare/compare.h"
#include "report/documents/document.h"
#include "report/kept.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/not_taking_part.h"

namespace companys::exporting {

namespace {

// Turns a session's class list and answers file into a folder of results in which codes stand for
// pupils. codedSession puts the codes where names would be in the nominations, so the analysis,
// the workbook and the comparison work on codes without further care, while pseudonymisedAnswers
// rewrites the raw rows on its own. exportPseudonymised reads and checks its whole input before it
// makes the folder, so refused input leaves nothing written; a failed write can leave the files
// before it. The real names travel apart in Coded and go into the key file alone, which is written
// last.
const QString kAnswers = QStringLiteral("respostes.csv");
const QString kPupils = QStringLiteral("pupils.csv");
const QString kWorkbook = QStringLiteral("informe.xlsx");
const QString kComparison = QStringLiteral("comparacio");
// The comparison's writer is handed the folder, not this list. A name changed here must match what
// it writes there, or pseudonymisedFiles announces a file that is missing and the permissions are
// not narrowed on the real one.
const QStringList kComparisonFiles = {QStringLiteral("comparison.csv"),
                                      QStringLiteral("comparacio.html"),
                                      QStringLiteral("comparacio.xlsx")};
// Seven columns, in the same order as the seven values pseudonymisedAnswers puts in a row; change
// both together.
constexpr std::string_view kHeader =
    "received_utc,pupil,pupil_code,box,question,choice,choice_code\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

ExportError failed(ExportProblem problem, const QString& path, const QString& detail = {}) {
    return {problem, path, detail};
}

bool writePrivate(const QString& path, const std::string& bytes, QString* error) {
    return platform::writePrivateFile(
        path, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), error);
}

// The answers again, row by row, with codes for pupils and choices and nothing else that
// could name anyone: no seat address, no typed text.
std::optional<ExportError> pseudonymisedAnswers(const QString& answersPath,
                                                const std::vector<std::string>& codes,
                                                std::string* out) {
    // The rows of a pupil's other computer stay out, as they stay out of the report.
    const QString keptFile = server::keptPath(answersPath);
    // Cleared so that the value after readKept tells two failures apart: not 0 is the system's
    // reason, still 0 means the file was read but its content was refused.
    errno = 0;
    const auto kept = server::readKept(keptFile);
    if (!kept)
        return failed(ExportProblem::AnswersUnreadable, keptFile,
                      errno != 0 ? QString::fromLocal8Bit(strerror(errno))
                                 : QStringLiteral("not a table of kept computers"));
    QFile file(answersPath);
    if (!file.open(QIODevice::ReadOnly))
        return failed(ExportProblem::AnswersUnreadable, answersPath, file.errorString());
    // Filled from the header row, so the input's columns may stand in any order and extra ones do
    // no harm: they are not copied.
    std::map<std::string, std::size_t> column;
    bool header = true;
    bool wrong = false;
    // Pupil numbers count from 1 and codes from 0. With 25 codes, "3" gives codes[2], while "0",
    // "26", an empty field or text gives an empty code, not an error.
    auto code = [&](const std::string& number) -> std::string {
        bool ok = false;
        const int n = QString::fromStdString(number).toInt(&ok);
        if (!ok || n < 1 || n > static_cast<int>(codes.size())) return {};
        return codes[static_cast<std::size_t>(n - 1)];
    };
    out->append(kHeader);
    // Called per row; the result says whether to go on reading. What it learns stays in column,
    // header and wrong, which are looked at after the last piece.
    server::csv::Reader reader([&](server::csv::Row& read) {
        // A row too long for an answer, or the last one cut short, is left out as the
        // report leaves it.
        if (read.tooLong || !read.ended) return !header;
        std::vector<std::string>& row = read.fields;
        if (header) {
            header = false;
            // Left in place, the mark would be part of the first column's name, "received_utc"
            // would not be found and the file would be refused.
            if (!row.empty() && row[0].rfind(kByteOrderMark, 0) == 0)
                row[0].erase(0, kByteOrderMark.size());
            for (std::size_t i = 0; i < row.size(); ++i) column[row[i]] = i;
            for (const char* needed : {"received_utc", "pupil", "box", "question", "choice"}) {
                if (!column.count(needed)) wrong = true;
            }
            return !wrong;
        }
        auto at = [&](const char* name) -> std::string {
            // Looking up an unknown name in the map would add it with index 0 and quietly give the
            // first column. Ask only for the five needed columns, or for one checked with count
            // first, as "peer" is. A row shorter than the header gives an empty field.
            const std::size_t i = column[name];
            return i < row.size() ? row[i] : std::string();
        };
        const std::string choice = at("choice");
        // Works only when some computer was kept and the file has a "peer" column; otherwise no
        // row is dropped here.
        if (!kept->empty() && column.count("peer") &&
            server::leftOut(*kept, QString::fromStdString(at("pupil")).toInt(),
                            QString::fromStdString(at("peer"))))
            return true;
        // pupil and choice keep their numbers as in the file, with the code of each added beside
        // it. The order is that of kHeader.
        out->append(server::csv::row({at("received_utc"), at("pupil"), code(at("pupil")), at("box"),
                                      at("question"), choice, code(choice)}));
        return true;
    });
    // Pieces of 1,048,576 bytes, so a long file is not held whole as input; a row may be split
    // between two pieces, which the reader has to join.
    constexpr qint64 kPiece = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kPiece);
        // A failed read need not bring the file to its end, so without this the loop could go
        // round for ever. The error is reported just after the loop.
        if (piece.isEmpty() && file.error() != QFileDevice::NoError) break;
        if (!reader.feed(
                std::string_view(piece.constData(), static_cast<std::size_t>(piece.size()))))
            break;
    }
    if (file.error() != QFileDevice::NoError)
        return failed(ExportProblem::AnswersUnreadable, answersPath, file.errorString());
    reader.finish();
    // header is still true when no usable header row came, as with an empty file; wrong is true
    // when a needed column is missing. Rows already put in out are of no use then, and the caller
    // drops them.
    if (wrong || header) return failed(ExportProblem::AnswersRefused, answersPath);
    return std::nullopt;
}

// A session's class list and latest answers, its pupils as codes.
struct Coded {
    // Its names are the codes, so whatever is made from it shows codes.
    analysis::Nominations in;
    QStringList names;  // the class list's, for the key only
};

// Loads one session, this one or the earlier, and pairs pupils with codes by position: the first
// code belongs to the first pupil of the class list. On a refusal out must not be used.
std::optional<ExportError> codedSession(const QString& answersPath, const QString& givenClass,
                                        const QStringList& codes, Coded* out) {
    const QString classPath =
        givenClass.isEmpty() ? server::classCopyPath(answersPath) : givenClass;
    std::vector<server::ClassListError> classErrors;
    const auto classList = server::loadClassList(classPath, &classErrors);
    if (!classList) {
        return failed(ExportProblem::ClassListRefused, classPath,
                      classErrors.empty() ? QString() : classErrors.front().describe(classPath));
    }
    // Pairing is by position, so one code too many or too few could give pupils another's code. 24
    // codes for a list of 25 are refused.
    if (codes.size() != classList->size()) {
        return failed(
            ExportProblem::CodesDoNotMatch, {},
            QStringLiteral("%1 codes for %2 pupils").arg(codes.size()).arg(classList->size()));
    }
    // The codes are also the keys that match pupils between two sessions, and the first column of
    // the key file: a repeated one would stand for two pupils, an empty one for nobody.
    QSet<QString> seen;
    for (const QString& c : codes) {
        if (c.isEmpty() || seen.contains(c)) return failed(ExportProblem::CodesDoNotMatch, {}, c);
        seen.insert(c);
    }
    QString error;
    auto tally = server::tallyFile(*classList, answersPath, &error);
    if (!tally) return failed(ExportProblem::AnswersRefused, answersPath, error);
    // A single row that does not fit the class list refuses the whole file, since its numbers may
    // then belong to another list. The first mismatch goes along as the reason.
    if (tally->mismatchedRows > 0)
        return failed(ExportProblem::AnswersRefused, answersPath, tally->mismatches.value(0));
    for (const QString& c : codes) out->in.names.push_back(c.toStdString());
    out->in.latest = std::move(tally->latest);
    out->in.firstAnswer = tally->firstAnswer;
    out->in.lastAnswer = tally->lastAnswer;
    // How many of the class did not take part travels; who, never (they have no code).
    out->in.notTakingPart = server::readNotTakingPart(answersPath, &error).value_or(0);
    out->names = classList->names;
    return std::nullopt;
}

// The comparison's documents name a session by its first answer's day only: a folder's
// name may hold more than a date.
compare::Side sideOf(analysis::Nominations in, const char* fallback) {
    // The keys are copied and the label is read before in is moved away; keep this order. A first
    // answer at "2026-10-07T09:15:00Z" gives the label "2026-10-07"; one shorter than 10
    // characters, as when nobody answered, gives the fallback.
    compare::Side side;
    side.keys = in.names;  // a code is the pupil's in every session of the class
    side.label = in.firstAnswer.size() >= 10 ? in.firstAnswer.substr(0, 10) : fallback;
    side.in = std::move(in);
    return side;
}

// For files that other writers make from a path: they are narrowed to the owner's reading and
// writing once they exist. writePrivate serves those whose bytes are at hand.
bool privateFile(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace

// Three names, or six with the comparison, whose files carry their folder, as in
// "comparacio/comparison.csv". The key is not among them, because it lies elsewhere.
QStringList pseudonymisedFiles(bool withComparison) {
    QStringList out{kAnswers, kPupils, kWorkbook};
    if (withComparison) {
        for (const QString& f : kComparisonFiles) out << kComparison + QLatin1Char('/') + f;
    }
    return out;
}

std::optional<ExportError> exportPseudonymised(const PseudonymisedRequest& request) {
    Coded session;
    if (auto problem =
            codedSession(request.answersPath, request.classPath, request.codes, &session))
        return problem;
    // Made absolute and cleaned so that two spellings of a folder compare equal: "a/../out" and
    // "out" become the same text.
    const QString outDir = QDir::cleanPath(QFileInfo(request.outDir).absoluteFilePath());
    if (!request.keyPath.isEmpty()) {
        const QString key = QDir::cleanPath(QFileInfo(request.keyPath).absoluteFilePath());
        // The slash keeps a neighbour from counting as inside: for "/tmp/out", the key
        // "/tmp/out/key.csv" is refused and "/tmp/out-key.csv" is not.
        if (key.startsWith(outDir + QLatin1Char('/')))
            return failed(ExportProblem::KeyInsideExport, request.keyPath);
    }
    // respostes.csv written into the session's own folder would replace its answers.
    QStringList sessionFolders{QFileInfo(request.answersPath).absolutePath()};
    if (request.earlier) sessionFolders << QFileInfo(request.earlier->answersPath).absolutePath();
    for (const QString& folder : sessionFolders) {
        if (QDir::cleanPath(folder) == outDir)
            return failed(ExportProblem::OutIsSessionFolder, request.outDir);
    }
    Coded earlier;
    if (request.earlier) {
        if (auto problem =
                codedSession(request.earlier->answersPath, {}, request.earlier->codes, &earlier))
            return problem;
    }
    // Built whole in memory before the folder is made, so that answers refused halfway leave no
    // partial respostes.csv.
    std::string answers;
    if (auto problem = pseudonymisedAnswers(request.answersPath, session.in.names, &answers))
        return problem;

    if (!platform::makePrivateFolder(outDir))
        return failed(ExportProblem::CannotWrite, outDir, QString::fromLocal8Bit(strerror(errno)));
    const QDir dir(outDir);
    QString error;
    if (!writePrivate(dir.filePath(kAnswers), answers, &error))
        return failed(ExportProblem::CannotWrite, dir.filePath(kAnswers), error);

    const analysis::Analysis a = analysis::analyse(session.in);
    if (!writePrivate(dir.filePath(kPupils), analysis::pupilsCsv(a, session.in), &error))
        return failed(ExportProblem::CannotWrite, dir.filePath(kPupils), error);
    std::string writerError;
    const QString workbook = dir.filePath(kWorkbook);
    if (!analysis::writeXlsx(a, session.in, QFile::encodeName(workbook).toStdString(),
                             &writerError))
        return failed(ExportProblem::CannotWrite, workbook, QString::fromStdString(writerError));
    privateFile(workbook);

    if (request.earlier) {
        const QString folder = dir.filePath(kComparison);
        if (!platform::makePrivateFolder(folder))
            return failed(ExportProblem::CannotWrite, folder,
                          QString::fromLocal8Bit(strerror(errno)));
        // The earlier session is moved, being of no more use, but this one is copied: the key
        // below still reads its codes.
        const compare::Comparison c =
            compare::compare(sideOf(std::move(earlier.in), "abans"), sideOf(session.in, "ara"));
        if (!compare::writeComparison(c, QFile::encodeName(folder).toStdString(), &writerError))
            return failed(ExportProblem::CannotWrite, folder, QString::fromStdString(writerError));
        for (const QString& f : kComparisonFiles) privateFile(QDir(folder).filePath(f));
    }

    // Last, so that a key is not left behind by an export that failed before it. codedSession has
    // made sure there are as many codes as names, so one index serves both lists.
    if (!request.keyPath.isEmpty()) {
        std::string key = server::csv::row({"code", "name"});
        for (int i = 0; i < session.names.size(); ++i) {
            key += server::csv::row(
                {session.in.names[static_cast<std::size_t>(i)], session.names.at(i).toStdString()});
        }
        if (!writePrivate(request.keyPath, key, &error))
            return failed(ExportProblem::CannotWrite, request.keyPath, error);
    }
    return std::nullopt;
}

}  // namespace companys::exporting
