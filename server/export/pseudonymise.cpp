// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/export/pseudonymise.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <map>

#include "common/csv/csv.h"
#include "common/process/private_files.h"
#include "report/analysis/analysis.h"
#include "report/documents/document.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/not_taking_part.h"

namespace companys::exporting {

namespace {

const QString kAnswers = QStringLiteral("respostes.csv");
const QString kPupils = QStringLiteral("pupils.csv");
const QString kWorkbook = QStringLiteral("informe.xlsx");
constexpr std::string_view kHeader =
    "received_utc,pupil,pupil_code,box,question,choice,choice_code\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

ExportError failed(ExportProblem problem, const QString& path, const QString& detail = {}) {
    return {problem, path, detail};
}

bool writePrivate(const QString& path, const std::string& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// The answers again, row by row, with codes for pupils and choices and nothing else that
// could name anyone: no seat address, no typed text.
std::optional<ExportError> pseudonymisedAnswers(const QString& answersPath,
                                                const std::vector<std::string>& codes,
                                                std::string* out) {
    QFile file(answersPath);
    if (!file.open(QIODevice::ReadOnly))
        return failed(ExportProblem::AnswersUnreadable, answersPath, file.errorString());
    std::map<std::string, std::size_t> column;
    bool header = true;
    bool wrong = false;
    auto code = [&](const std::string& number) -> std::string {
        bool ok = false;
        const int n = QString::fromStdString(number).toInt(&ok);
        if (!ok || n < 1 || n > static_cast<int>(codes.size())) return {};
        return codes[static_cast<std::size_t>(n - 1)];
    };
    out->append(kHeader);
    server::csv::Reader reader([&](server::csv::Row& read) {
        // A row too long for an answer, or the last one cut short, is left out as the
        // report leaves it.
        if (read.tooLong || !read.ended) return !header;
        std::vector<std::string>& row = read.fields;
        if (header) {
            header = false;
            if (!row.empty() && row[0].rfind(kByteOrderMark, 0) == 0)
                row[0].erase(0, kByteOrderMark.size());
            for (std::size_t i = 0; i < row.size(); ++i) column[row[i]] = i;
            for (const char* needed : {"received_utc", "pupil", "box", "question", "choice"}) {
                if (!column.count(needed)) wrong = true;
            }
            return !wrong;
        }
        auto at = [&](const char* name) -> std::string {
            const std::size_t i = column[name];
            return i < row.size() ? row[i] : std::string();
        };
        const std::string choice = at("choice");
        out->append(server::csv::row({at("received_utc"), at("pupil"), code(at("pupil")), at("box"),
                                      at("question"), choice, code(choice)}));
        return true;
    });
    constexpr qint64 kPiece = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty() && file.error() != QFileDevice::NoError) break;
        if (!reader.feed(
                std::string_view(piece.constData(), static_cast<std::size_t>(piece.size()))))
            break;
    }
    if (file.error() != QFileDevice::NoError)
        return failed(ExportProblem::AnswersUnreadable, answersPath, file.errorString());
    reader.finish();
    if (wrong || header) return failed(ExportProblem::AnswersRefused, answersPath);
    return std::nullopt;
}

}  // namespace

QStringList pseudonymisedFiles() { return {kAnswers, kPupils, kWorkbook}; }

std::optional<ExportError> exportPseudonymised(const PseudonymisedRequest& request) {
    const QString classPath = request.classPath.isEmpty()
                                  ? server::classCopyPath(request.answersPath)
                                  : request.classPath;
    std::vector<server::ClassListError> classErrors;
    const auto classList = server::loadClassList(classPath, &classErrors);
    if (!classList) {
        return failed(ExportProblem::ClassListRefused, classPath,
                      classErrors.empty() ? QString() : classErrors.front().describe(classPath));
    }
    if (request.codes.size() != classList->size()) {
        return failed(ExportProblem::CodesDoNotMatch, {},
                      QStringLiteral("%1 codes for %2 pupils")
                          .arg(request.codes.size())
                          .arg(classList->size()));
    }
    QSet<QString> seen;
    for (const QString& c : request.codes) {
        if (c.isEmpty() || seen.contains(c)) return failed(ExportProblem::CodesDoNotMatch, {}, c);
        seen.insert(c);
    }
    const QString outDir = QDir::cleanPath(QFileInfo(request.outDir).absoluteFilePath());
    if (!request.keyPath.isEmpty()) {
        const QString key = QDir::cleanPath(QFileInfo(request.keyPath).absoluteFilePath());
        if (key.startsWith(outDir + QLatin1Char('/')))
            return failed(ExportProblem::KeyInsideExport, request.keyPath);
    }
    QString error;
    auto tally = server::tallyFile(*classList, request.answersPath, &error);
    if (!tally) return failed(ExportProblem::AnswersRefused, request.answersPath, error);
    if (tally->mismatchedRows > 0) {
        return failed(ExportProblem::AnswersRefused, request.answersPath,
                      tally->mismatches.value(0));
    }
    std::vector<std::string> codes;
    for (const QString& c : request.codes) codes.push_back(c.toStdString());
    std::string answers;
    if (auto problem = pseudonymisedAnswers(request.answersPath, codes, &answers)) return problem;

    if (!platform::makePrivateFolder(outDir))
        return failed(ExportProblem::CannotWrite, outDir, QString::fromLocal8Bit(strerror(errno)));
    const QDir dir(outDir);
    if (!writePrivate(dir.filePath(kAnswers), answers, &error))
        return failed(ExportProblem::CannotWrite, dir.filePath(kAnswers), error);

    analysis::Nominations in;
    in.names = codes;
    in.latest = std::move(tally->latest);
    in.firstAnswer = tally->firstAnswer;
    in.lastAnswer = tally->lastAnswer;
    // How many of the class did not take part travels; who, never (they have no code).
    in.notTakingPart = server::readNotTakingPart(request.answersPath, &error).value_or(0);
    const analysis::Analysis a = analysis::analyse(in);
    if (!writePrivate(dir.filePath(kPupils), analysis::pupilsCsv(a, in), &error))
        return failed(ExportProblem::CannotWrite, dir.filePath(kPupils), error);
    std::string writerError;
    const QString workbook = dir.filePath(kWorkbook);
    if (!analysis::writeXlsx(a, in, QFile::encodeName(workbook).toStdString(), &writerError))
        return failed(ExportProblem::CannotWrite, workbook, QString::fromStdString(writerError));
    QFile::setPermissions(workbook, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    if (!request.keyPath.isEmpty()) {
        std::string key = server::csv::row({"code", "name"});
        for (int i = 0; i < classList->size(); ++i) {
            key += server::csv::row(
                {codes[static_cast<std::size_t>(i)], classList->names.at(i).toStdString()});
        }
        if (!writePrivate(request.keyPath, key, &error))
            return failed(ExportProblem::CannotWrite, request.keyPath, error);
    }
    return std::nullopt;
}

}  // namespace companys::exporting
