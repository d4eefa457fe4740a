// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_command.h"

#include <QCommandLineParser>
#include <cstdio>

#include "server/export/pseudonymise.h"
#include "server/export/stored_export.h"
#include "server/store/store.h"

namespace companys::server {

namespace {

// Runs the export command: reads the options, opens the school database, hands the request to
// exportFromStore and turns the outcome into a line of text and an exit status. The status
// separates what the user can put right, which gives 2, from a database or file that failed, which
// gives 1. Messages go to stderr through say, and stdout carries the help text alone.
constexpr int kRefused = 2;

// The line is put together first and written in one call, then flushed, so it is out before the
// program goes on or ends.
void say(const QString& line) {
    const QByteArray bytes =
        (QStringLiteral("companys-server export: ") + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Shown by --help. The exit statuses named at its end are those exportCommand returns; a change
// there has to be made here too.
const QString kDescription = QStringLiteral(
    "Writes a session's answers (respostes.csv), pupils.csv and informe.xlsx into DIR with\n"
    "each pupil as a code instead of a name, for a counsellor or a study: no name, no seat\n"
    "address and no typed text in any byte. When the class has an earlier session in the\n"
    "school database, the comparison with the latest one goes into DIR/comparacio/, pupils\n"
    "matched by their code. A pupil's code is random, kept only in the school database,\n"
    "and the same in every session of the class; the session is imported into the\n"
    "database first if it is not there yet. The key from codes to names is written only\n"
    "with --key, and never inside DIR. DIR cannot be a session's own folder.\n"
    "\n"
    "Exit status: 0 written, 2 refused (options, the answers, the key inside DIR), 1 the\n"
    "database or a file could not be used.");

// Which fields hold something depends on the problem: the key and folder problems carry a path and
// no detail, and a mismatch of codes carries a detail and no path.
QString described(const exporting::ExportError& e) {
    using exporting::ExportProblem;
    switch (e.problem) {
        case ExportProblem::ClassListRefused:
            return QStringLiteral("the class list is refused: %1").arg(e.detail);
        case ExportProblem::AnswersUnreadable:
            // Path and detail go in through one arg call, so a "%2" that happens to be in the path
            // is not taken for the place of the detail.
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
        case ExportProblem::OutIsSessionFolder:
            return QStringLiteral(
                       "%1 is a session's own folder; the export would write over its "
                       "answers: give another --out folder")
                .arg(e.path);
        // Leaves the switch for the text after it, which also gives the function a result on the
        // way out. With no default case, a compiler can warn when a new problem has no text.
        case ExportProblem::CannotWrite:
            break;
    }
    return QStringLiteral("%1: cannot write: %2").arg(e.path, e.detail);
}

}  // namespace

// The checks go from cheap to costly: options first, then the database, then the export. Nothing
// is opened or created until the options are complete.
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
    // parse reports a mistake by its result, where process would end the program itself; that way
    // the status stays this function's to return. It skips the first argument, the program's name.
    if (!parser.parse(arguments)) {
        say(QStringLiteral("%1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    // Comes before the check for required options, so that --help works alone.
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return 0;
    }
    // "export" itself is the one positional argument expected. In "export extra --out DIR" there
    // are two, and "extra" is named.
    if (parser.positionalArguments().size() != 1) {
        say(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().last()));
        return kRefused;
    }
    // --pseudonymise is asked for but not passed on: it has the user say outright what kind of
    // export this is. The first one missing, in this order, is the one reported.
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
    exporting::StoredExportRequest request;
    request.answersPath = parser.value(answers);
    request.outDir = parser.value(out);
    // Without --key the value is empty, which in the request means that no key is written.
    request.keyPath = parser.value(key);
    const auto result = exporting::exportFromStore(*db.value(), request);
    // The stage has to be looked at before the rest: for Import and Codes the exported part holds
    // only its defaults, which would read as a failed write.
    if (const auto* failed = std::get_if<exporting::StoredExportError>(&result)) {
        using Stage = exporting::StoredExportError::Stage;
        using store::Problem;
        switch (failed->stage) {
            case Stage::Import: {
                const Problem p = failed->store.problem;
                say(QStringLiteral("%1: cannot take this session into the school database: %2")
                        .arg(request.answersPath, failed->store.detail));
                // These five lie in the session's own files, so the status is 2; whatever else
                // stops the import counts as the database's trouble and gives 1.
                return p == Problem::AnswersUnreadable || p == Problem::AnswersRefused ||
                               p == Problem::AnswersTorn || p == Problem::AnswersChanged ||
                               p == Problem::ClassListRefused
                           ? kRefused
                           : 1;
            }
            case Stage::Codes:
                say(QStringLiteral("cannot keep the codes in the school database: %1")
                        .arg(failed->store.detail));
                return 1;
            case Stage::Export:
                break;
        }
        say(described(failed->exported));
        // Of the export's problems only a failed write gives 1; the others come from the input or
        // the chosen paths.
        return failed->exported.problem == exporting::ExportProblem::CannotWrite ? 1 : kRefused;
    }
    const auto& done = std::get<exporting::StoredExport>(result);
    // A notice and not a failure: the session itself was exported, so the status is still 0.
    if (!done.earlierUnreadable.isEmpty()) {
        say(QStringLiteral("the class's previous session %1 cannot be read; exported without "
                           "the comparison")
                .arg(done.earlierUnreadable));
    }
    // The last two parts are left empty when they do not apply. With both, the line ends like "25
    // pupils as codes written to out, compared with the session of 2026-10-07; the key to
    // key.csv".
    say(QStringLiteral("%1 pupils as codes written to %2%3%4")
            .arg(done.pupils)
            .arg(request.outDir)
            .arg(done.comparedDay.isEmpty()
                     ? QString()
                     : QStringLiteral(", compared with the session of %1").arg(done.comparedDay))
            .arg(request.keyPath.isEmpty()
                     ? QString()
                     : QStringLiteral("; the key to %1").arg(request.keyPath)));
    return 0;
}

}  // namespace companys::server
