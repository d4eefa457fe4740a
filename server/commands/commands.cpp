// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/commands/commands.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "report/analysis/analysis.h"
#include "report/compare/compare.h"
#include "report/compare/overview.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/store/sessionfile.h"
#include "server/store/store.h"

namespace companys::commands {

namespace {

// Exit status for something the user must correct: a bad command line, a missing required option
// or an input that was refused. The commands below return 1 when the database or an output file
// lets them down, and 0 on success, as their help texts promise, so scripts can tell the cases
// apart.
constexpr int kRefused = 2;

// Writes one message to stderr as UTF-8, whatever the locale, and adds the newline itself, so
// callers pass text without one. stdout is left to the help text.
void say(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Turns a store error into the part of a message that follows "companys-server <command>: ". Which
// fields of the error are used depends on the problem: path nearly everywhere, detail, version,
// sha256 or setAside only in the cases that print them.
QString describe(const store::Error& e) {
    using store::Problem;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // Problem added without a text here.
    switch (e.problem) {
        case Problem::NotSqlite:
            return QStringLiteral("%1 is not an SQLite database; it was left as it is").arg(e.path);
        case Problem::NewerSchema:
            return QStringLiteral(
                       "%1 was written by a newer companys (schema %2, this program "
                       "knows up to %3); it was left as it is")
                .arg(e.path)
                .arg(e.version)
                .arg(store::schemaVersion());
        case Problem::Locked:
            return QStringLiteral("%1 is locked by another program; try again when it is done")
                .arg(e.path);
        case Problem::ReadOnly:
            return QStringLiteral("%1 cannot be written (read-only)").arg(e.path);
        case Problem::Corrupt:
            // A non-empty setAside is the name the damaged file was kept under, and selects the
            // longer text. Both strings go into one arg() call, which replaces all markers in a
            // single pass, so a "%2" inside the path is not taken for a marker.
            return e.setAside.isEmpty() ? QStringLiteral("%1 is damaged (%2)").arg(e.path, e.detail)
                                        : QStringLiteral(
                                              "%1 is damaged; it was kept as %2 and a new database "
                                              "starts at its place next time")
                                              .arg(e.path, e.setAside);
        case Problem::CannotOpen:
            return QStringLiteral("%1 cannot be opened: %2").arg(e.path, e.detail);
        case Problem::Failed:
            return QStringLiteral("%1: %2").arg(e.path, e.detail);
        case Problem::AnswersUnreadable:
            return QStringLiteral("%1: cannot read: %2").arg(e.path, e.detail);
        case Problem::AnswersRefused:
            return QStringLiteral("%1: refused: %2").arg(e.path, e.detail);
        case Problem::AnswersTorn:
            return QStringLiteral(
                       "%1: its last row is cut short (is the server still running?); "
                       "not imported")
                .arg(e.path);
        case Problem::AnswersChanged:
            return QStringLiteral(
                       "%1 changed after it was imported (imported SHA-256 %2); not "
                       "imported again")
                .arg(e.path, e.sha256);
        case Problem::ClassListRefused:
            return QStringLiteral("%1: %2").arg(e.path, e.detail);
        case Problem::NoSuchClass:
            return QStringLiteral("no such class");
        case Problem::NoSuchSession:
            return QStringLiteral("no such session");
        case Problem::Unreachable:
            return QStringLiteral("%1 cannot be reached: %2").arg(e.path, e.detail);
        case Problem::PasswordGiven:
            return QStringLiteral(
                       "%1: give no password in the address; put it in ~/.pgpass "
                       "(or the file PGPASSFILE names)")
                .arg(e.path);
        case Problem::Denied:
            return QStringLiteral("%1 refuses this role: %2").arg(e.path, e.detail);
    }
    // Reached only by a value that matches no case above; the raw detail is then all there is to
    // print.
    return e.detail;
}

// Builds and runs the parser of one command. A null result means the command is over: *exit then
// holds the status to return, 0 after --help or kRefused after a bad command line. On success
// *exit is left untouched. The parser comes back through a pointer because QCommandLineParser
// cannot be copied or moved.
std::unique_ptr<QCommandLineParser> parserFor(const QString& command, const QString& description,
                                              const QList<QCommandLineOption>& options,
                                              const QStringList& arguments, int* exit) {
    auto parser = std::make_unique<QCommandLineParser>();
    parser->setApplicationDescription(description);
    // Help is declared as an ordinary option and handled below, because parse(), unlike process(),
    // neither prints the help nor ends the program.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser->addOption(help);
    parser->addOptions(options);
    // The command word is itself declared as the positional argument, described by the first line
    // of the description only. For import that is "Imports an ended session into the school
    // database."
    parser->addPositionalArgument(command, description.section(QLatin1Char('\n'), 0, 0));
    // Runs before the help test, so an unknown option is refused even when --help stands beside
    // it.
    if (!parser->parse(arguments)) {
        say(QStringLiteral("companys-server %1: %2 (see --help)")
                .arg(command, parser->errorText()));
        *exit = kRefused;
        return nullptr;
    }
    // Tested before the callers look for their required options, so "import --help" works without
    // --answers.
    if (parser->isSet(help)) {
        std::fputs(parser->helpText().toUtf8().constData(), stdout);
        *exit = 0;
        return nullptr;
    }
    // Exactly one positional argument may remain, the command word. parse() skips the first
    // element of the list as the program name, so arguments must hold the program name, then the
    // command. With "import a b" three are left and the message names "b".
    if (parser->positionalArguments().size() != 1) {
        say(QStringLiteral("companys-server %1: unexpected argument \"%2\"")
                .arg(command, parser->positionalArguments().last()));
        *exit = kRefused;
        return nullptr;
    }
    return parser;
}

// Shared by the three commands so that the option has one name and one help text. It carries no
// default value: each command tests isSet() and falls back to Store::defaultPath() itself.
const QCommandLineOption kDatabase(
    QStringLiteral("database"),
    QStringLiteral("The school database: an SQLite file (default: companys.sqlite in the user's "
                   "data folder) or postgresql://USER@HOST[:PORT]/DBNAME, its password in "
                   "~/.pgpass."),
    QStringLiteral("FILE"));

// Loads one session for the comparison. On failure it has already printed the reason, so the
// caller only needs to return a status.
std::optional<compare::Side> readSide(const QString& answersPath) {
    auto read = store::readSessionFile(answersPath);
    if (!read) {
        say(QStringLiteral("companys-server compare: %1").arg(describe(read.error())));
        return std::nullopt;
    }
    compare::Side side;
    side.in = std::move(read->in);
    // Must follow the move above, since it copies the names from their new place. The keys start
    // as the names and are what compare() may later replace with database identities, leaving
    // in.names as read.
    side.keys = side.in.names;
    side.label = read->label.toStdString();
    return side;
}

}  // namespace

// Declared outside the unnamed namespace, so the function has external linkage and can be called
// from other source files that declare it.
std::vector<compare::OverviewClass> overviewOf(
    const std::vector<store::Store::ClassSessions>& year);

// Opens the database first and only then hands the answers file to the store, so when both are at
// fault the database is reported and the status is 1.
int import(const QStringList& arguments) {
    const QCommandLineOption answers(QStringLiteral("answers"),
                                     QStringLiteral("The answers file of an ended session."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption classList(
        QStringLiteral("class"),
        QStringLiteral("The class list the session used (default: the copy beside the answers "
                       "file)."),
        QStringLiteral("FILE"));
    int exit = 0;
    const auto parser = parserFor(
        QStringLiteral("import"),
        QStringLiteral("Imports an ended session into the school database.\n"
                       "The class is the session folder's name without its date, the school "
                       "year the first answer's. Importing the same file again changes nothing, "
                       "unless another computer was kept for a pupil since (the rows of the "
                       "pupil's other computers are kept but left out of the results); a file "
                       "changed after its import is refused.\n"
                       "Exit status: 0 imported or already there, 2 refused, 1 the database "
                       "cannot be used."),
        {answers, classList, kDatabase}, arguments, &exit);
    if (!parser) return exit;
    if (!parser->isSet(answers)) {
        say(QStringLiteral("companys-server import: --answers is required (see --help)"));
        return kRefused;
    }
    const QString path =
        parser->isSet(kDatabase) ? parser->value(kDatabase) : store::Store::defaultPath();
    auto db = store::Store::open(path, QStringLiteral("import"));
    if (!db) {
        say(QStringLiteral("companys-server import: %1").arg(describe(db.error())));
        return 1;
    }
    store::ImportRequest request;
    request.answersPath = parser->value(answers);
    // Without --class this is an empty string, as the option has no default value; it is passed on
    // as it is.
    request.classPath = parser->value(classList);
    const auto done = db.value()->importAnswers(request);
    if (!done) {
        say(QStringLiteral("companys-server import: %1").arg(describe(done.error())));
        using store::Problem;
        const Problem p = done.error().problem;
        // Sorts the failures into the two statuses of the help text. Problems of the answers file
        // or class list give 2; the rest, such as Locked or ReadOnly, give 1. A Problem added to
        // the store counts as a database failure until it is listed here.
        const bool input = p == Problem::AnswersUnreadable || p == Problem::AnswersRefused ||
                           p == Problem::AnswersTorn || p == Problem::AnswersChanged ||
                           p == Problem::ClassListRefused;
        return input ? kRefused : 1;
    }
    // The order of the tests matters: already is looked at first, then remarked, and only when
    // both are false is the file reported as newly imported. All three end with status 0. In the
    // last text the count and its noun are filled in before the paths, giving for example "1 row
    // of" or "27 rows of".
    say(done.value().already
            ? QStringLiteral("companys-server import: %1 was imported before (SHA-256 %2); nothing "
                             "changed")
                  .arg(QFileInfo(request.answersPath).absoluteFilePath(), done.value().sha256)
        : done.value().remarked
            ? QStringLiteral("companys-server import: %1 was imported before with another "
                             "computer kept for a pupil; its rows are marked again (%2 left out) "
                             "and its results counted again")
                  .arg(QFileInfo(request.answersPath).absoluteFilePath())
                  .arg(done.value().leftOut)
            : QStringLiteral("companys-server import: %1 %2 of %3 imported into %4")
                  .arg(done.value().rows)
                  .arg(done.value().rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                  .arg(QFileInfo(request.answersPath).absoluteFilePath(), db.value()->path()));
    return 0;
}

// Reads both sessions, swaps the pupils' keys from names to database identities when it can, then
// compares and writes. The database only improves the matching: no failure there stops the
// command, and the keys simply stay names.
int compare(const QStringList& arguments) {
    const QCommandLineOption before(QStringLiteral("before"),
                                    QStringLiteral("The earlier session: its folder or answers "
                                                   "file, with the class copy beside it."),
                                    QStringLiteral("A"));
    const QCommandLineOption after(QStringLiteral("after"), QStringLiteral("The later session."),
                                   QStringLiteral("B"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Folder for comparison.csv, comparacio.html and "
                                                "comparacio.xlsx; created if missing."),
                                 QStringLiteral("DIR"));
    int exit = 0;
    const auto parser = parserFor(
        QStringLiteral("compare"),
        QStringLiteral("Compares two sessions of one class.\n"
                       "Pupils are matched by their identity in the school database when both "
                       "sessions were imported into it (a renamed pupil stays the same), else "
                       "by exact name.\n"
                       "Exit status: 0 written, 2 an input refused, 1 a file not written."),
        {before, after, out, kDatabase}, arguments, &exit);
    if (!parser) return exit;
    // Stops at the first missing option in the order before, after, out, so a bare "compare"
    // complains of --before alone.
    for (const auto* required : {&before, &after, &out}) {
        if (!parser->isSet(*required)) {
            say(QStringLiteral("companys-server compare: --%1 is required (see --help)")
                    .arg(required->names().first()));
            return kRefused;
        }
    }
    // The resolved paths are kept because they serve twice: to read the sessions and, further
    // down, to look them up in the database.
    const QString beforePath = store::answersInFolder(parser->value(before));
    const QString afterPath = store::answersInFolder(parser->value(after));
    auto a = readSide(beforePath);
    auto b = readSide(afterPath);
    // Tested only after both sides were read, so one run reports the faults of both inputs.
    if (!a || !b) return kRefused;

    const QString dbPath =
        parser->isSet(kDatabase) ? parser->value(kDatabase) : store::Store::defaultPath();
    if (parser->isSet(kDatabase) || QFileInfo::exists(dbPath)) {
        auto db = store::Store::open(dbPath, QStringLiteral("compare"));
        if (!db) {
            say(QStringLiteral("companys-server compare: %1; pupils matched by name")
                    .arg(describe(db.error())));
        } else {
            const auto sa = db.value()->sessionOfAnswers(beforePath);
            const auto sb = db.value()->sessionOfAnswers(afterPath);
            // Each result must be ok() before value() is read, and the value itself may be empty
            // when no session was found. The else branch therefore also takes in a lookup that
            // failed.
            if (sa.ok() && sb.ok() && sa.value() && sb.value()) {
                const auto ra = db.value()->roster(sa.value()->id);
                const auto rb = db.value()->roster(sb.value()->id);
                // Identities are assigned by position, so each roster must be as long as its
                // side's keys and list the pupils in the same order. Both sides change together or
                // neither does: "id:42" on one side would never equal a name on the other.
                if (ra.ok() && rb.ok() && ra.value().size() == a->keys.size() &&
                    rb.value().size() == b->keys.size()) {
                    // A pupil with pupilId 42 gets the key "id:42" in both sessions, whatever name
                    // each class list gives, which is how a renamed pupil is still matched.
                    for (std::size_t i = 0; i < a->keys.size(); ++i)
                        a->keys[i] = "id:" + std::to_string(ra.value()[i].pupilId);
                    for (std::size_t i = 0; i < b->keys.size(); ++i)
                        b->keys[i] = "id:" + std::to_string(rb.value()[i].pupilId);
                }
            } else {
                say(QStringLiteral("companys-server compare: the sessions are not both in %1; "
                                   "pupils matched by name")
                        .arg(db.value()->path()));
            }
        }
    }
    const QString outDir = parser->value(out);
    // mkpath() also succeeds when the folder already exists, so earlier output folders can be used
    // again.
    if (!QDir().mkpath(outDir)) {
        say(QStringLiteral("companys-server compare: %1: cannot create the folder").arg(outDir));
        return 1;
    }
    // Inside a function called compare, the name before "::" still finds the namespace, because
    // that lookup ignores functions. Both sides are moved from here and must not be used
    // afterwards.
    const compare::Comparison c = compare::compare(std::move(*a), std::move(*b));
    std::string error;
    if (!compare::writeComparison(c, outDir.toStdString(), &error)) {
        say(QStringLiteral("companys-server compare: %1").arg(QString::fromStdString(error)));
        return 1;
    }
    int persistent = 0;
    for (const auto& r : c.rows) persistent += r.persistent;
    say(QStringLiteral("companys-server compare: %1 pupils compared, %2 persistent; written to %3")
            .arg(c.rows.size())
            .arg(persistent)
            .arg(outDir));
    return 0;
}

// Copies the store's classes and sessions into the plain types the overview page is made from,
// keeping their order. A class without sessions stays in the result with an empty list.
std::vector<compare::OverviewClass> overviewOf(
    const std::vector<store::Store::ClassSessions>& year) {
    std::vector<compare::OverviewClass> out;
    for (const auto& c : year) {
        compare::OverviewClass o{c.info.name.toStdString(), c.info.group.toStdString(), {}};
        for (const store::SessionInfo& s : c.sessions) {
            // The values are matched to the fields by position, and several are plain numbers, so
            // a reordering on either side could compile and still mix them up. left(10) keeps the
            // date of an ISO timestamp: "2026-10-05T08:15:00Z" becomes "2026-10-05", the UTC day.
            o.sessions.push_back({s.startedUtc.left(10).toStdString(), s.respondents, s.rosterSize,
                                  s.cohesion, s.mutualFriendPairs, s.attention, s.imported});
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Unlike compare, this command has no other source than the database, so failing to open or query
// it ends the run with status 1.
int overview(const QStringList& arguments) {
    const QCommandLineOption year(QStringLiteral("year"),
                                  QStringLiteral("The school year, e.g. 2026-27 (default: the "
                                                 "current one)."),
                                  QStringLiteral("YEAR"));
    const QCommandLineOption out(
        QStringLiteral("out"), QStringLiteral("Folder for resum-escola.html; created if missing."),
        QStringLiteral("DIR"));
    int exit = 0;
    const auto parser = parserFor(
        QStringLiteral("overview"),
        QStringLiteral("Writes the school overview of a school year: each class with its latest "
                       "session's respondents, cohesion, mutual friendships and pupils to look "
                       "at, and the change since its previous session.\n"
                       "Exit status: 0 written, 2 refused, 1 the database or the file could not "
                       "be used."),
        {year, out, kDatabase}, arguments, &exit);
    if (!parser) return exit;
    if (!parser->isSet(out)) {
        say(QStringLiteral("companys-server overview: --out is required (see --help)"));
        return kRefused;
    }
    const QString path =
        parser->isSet(kDatabase) ? parser->value(kDatabase) : store::Store::defaultPath();
    auto db = store::Store::open(path, QStringLiteral("overview"));
    if (!db) {
        say(QStringLiteral("companys-server overview: %1").arg(describe(db.error())));
        return 1;
    }
    // The default follows the computer's local date. A year given by the user goes to the store as
    // typed.
    const QString which =
        parser->isSet(year) ? parser->value(year) : store::schoolYearOf(QDate::currentDate());
    const auto classes = db.value()->schoolYear(which);
    if (!classes) {
        say(QStringLiteral("companys-server overview: %1").arg(describe(classes.error())));
        return 1;
    }
    const QString dir = parser->value(out);
    // The result is not tested here: if the folder could not be made, opening the file below fails
    // and reports it.
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(QStringLiteral("resum-escola.html")));
    // The page is complete in memory before the file is opened, because opening with Truncate
    // empties the overview left by an earlier run.
    const std::string page =
        compare::schoolOverviewHtml(which.toStdString(), overviewOf(classes.value()));
    // The write is only tried when the open succeeded, and fewer bytes than the page holds count
    // as a failure. Either way errorString() of the same file gives the reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(page.data(), static_cast<qint64>(page.size())) !=
            static_cast<qint64>(page.size())) {
        say(QStringLiteral("companys-server overview: %1: cannot write: %2")
                .arg(file.fileName(), file.errorString()));
        return 1;
    }
    // An empty list of classes is not an error here: the page is still written and the message
    // says 0 classes.
    say(QStringLiteral("companys-server overview: %1 classes of %2 written to %3")
            .arg(classes.value().size())
            .arg(which, file.fileName()));
    return 0;
}

}  // namespace companys::commands
