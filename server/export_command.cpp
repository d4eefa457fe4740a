// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_command.h"

#include <QCommandLineParser>
#include <cstdio>

#include "server/export/pseudonymise.h"
#include "server/store/store.h"

namespace companys::server {

namespace {

constexpr int kRefused = 2;

void say(const QString& line) {
    const QByteArray bytes =
        (QStringLiteral("companys-server export: ") + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

const QString kDescription = QStringLiteral(
    "Writes a session's answers (respostes.csv), pupils.csv and informe.xlsx into DIR with\n"
    "each pupil as a code instead of a name, for a counsellor or a study: no name, no seat\n"
    "address and no typed text in any byte. A pupil's code is random, kept only in the\n"
    "school database, and the same in every session of the class; the session is imported\n"
    "into the database first if it is not there yet. The key from codes to names is\n"
    "written only with --key, and never inside DIR.\n"
    "\n"
    "Exit status: 0 written, 2 refused (options, the answers, the key inside DIR), 1 the\n"
    "database or a file could not be used.");

QString described(const exporting::ExportError& e) {
    using exporting::ExportProblem;
    switch (e.problem) {
        case ExportProblem::ClassListRefused:
            return QStringLiteral("the class list is refused: %1").arg(e.detail);
        case ExportProblem::AnswersUnreadable:
            return QStringLiteral("%1: cannot read: %2").arg(e.path, e.detail);
        case ExportProblem::AnswersRefused:
            return QStringLiteral("%1: not this class list's answers file: %2")
                .arg(e.path, e.detail);
        case ExportProblem::CodesDoNotMatch:
            return QStringLiteral("the school database's codes do not match the class list (%1)")
                .arg(e.detail);
        case ExportProblem::KeyInsideExport:
            return QStringLiteral(
                       "the key %1 would travel with the export; write it outside "
                       "the --out folder")
                .arg(e.path);
        case ExportProblem::CannotWrite:
            break;
    }
    return QStringLiteral("%1: cannot write: %2").arg(e.path, e.detail);
}

}  // namespace

int exportCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption pseudonymise(
        QStringLiteral("pseudonymise"),
        QStringLiteral("Codes instead of names (required: there is no export with names)."));
    const QCommandLineOption answers(QStringLiteral("answers"),
                                     QStringLiteral("The answers file of an ended session."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Folder for the export; created if missing."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption key(
        QStringLiteral("key"),
        QStringLiteral("Also write the key from codes to names to FILE (outside DIR)."),
        QStringLiteral("FILE"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("The school database (default: companys.sqlite in the user's data "
                       "folder)."),
        QStringLiteral("DB"));
    parser.addOptions({help, pseudonymise, answers, out, key, database});
    parser.addPositionalArgument(QStringLiteral("export"),
                                 QStringLiteral("Export a session without names."));
    if (!parser.parse(arguments)) {
        say(QStringLiteral("%1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        say(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().last()));
        return kRefused;
    }
    for (const auto* required : {&pseudonymise, &answers, &out}) {
        if (!parser.isSet(*required)) {
            say(QStringLiteral("--%1 is required (see --help)").arg(required->names().first()));
            return kRefused;
        }
    }
    const QString path =
        parser.isSet(database) ? parser.value(database) : store::Store::defaultPath();
    auto db = store::Store::open(path, QStringLiteral("export"));
    if (!db) {
        say(QStringLiteral("cannot use the school database %1: %2")
                .arg(db.error().path, db.error().detail));
        return 1;
    }
    store::ImportRequest request;
    request.answersPath = parser.value(answers);
    const auto imported = db.value()->importAnswers(request);
    if (!imported) {
        using store::Problem;
        const Problem p = imported.error().problem;
        say(QStringLiteral("%1: cannot take this session into the school database: %2")
                .arg(request.answersPath, imported.error().detail));
        return p == Problem::AnswersUnreadable || p == Problem::AnswersRefused ||
                       p == Problem::AnswersTorn || p == Problem::AnswersChanged ||
                       p == Problem::ClassListRefused
                   ? kRefused
                   : 1;
    }
    const auto codes = db.value()->pseudonyms(imported.value().sessionId);
    if (!codes) {
        say(QStringLiteral("cannot keep the codes in the school database: %1")
                .arg(codes.error().detail));
        return 1;
    }
    exporting::PseudonymisedRequest what;
    what.answersPath = request.answersPath;
    what.outDir = parser.value(out);
    what.codes = codes.value();
    what.keyPath = parser.value(key);
    if (const auto problem = exporting::exportPseudonymised(what)) {
        say(described(*problem));
        return problem->problem == exporting::ExportProblem::CannotWrite ? 1 : kRefused;
    }
    say(QStringLiteral("%1 pupils as codes written to %2%3")
            .arg(what.codes.size())
            .arg(what.outDir)
            .arg(what.keyPath.isEmpty() ? QString()
                                        : QStringLiteral("; the key to %1").arg(what.keyPath)));
    return 0;
}

}  // namespace companys::server
