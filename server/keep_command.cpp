// SPDX-License-Identifier: GPL-3.0-or-later
#include "keep_command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

#include "server/privacy/keeping.h"
#include "server/privacy/retention.h"
#include "server/store/store.h"

namespace companys::server {

namespace {

constexpr int kRefused = 2;

// Every line gets the command's name in front, which is why the help text is not sent through
// here.
void say(std::FILE* to, const QString& line) {
    const QByteArray bytes =
        (QStringLiteral("companys-server keep: ") + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

const QString kDescription = QStringLiteral(
    "Shows or changes the date until which a session of the school database is kept. By\n"
    "default a session is kept until 31 August at the end of the school year after its own\n"
    "(a session of October 2026 until 31 August 2028), for this year's guidance and the\n"
    "next one's comparisons; after it the teacher's window offers to delete it.\n"
    "A date before the session is refused. A date after the default is kept, and said:\n"
    "keep the pupils' data no longer than their guidance needs.\n"
    "\n"
    "Exit status: 0 shown or changed, 2 refused (options, the date, a session the database\n"
    "does not hold), 1 the database could not be used.");

// The same form that --until reads, so a date shown by one run can be given to the next.
QString iso(const QDate& d) { return d.toString(Qt::ISODate); }

}  // namespace

// Works in three ways: without --until and --default it shows the date and changes nothing, with
// --until it sets a date, and with --default it goes back to the computed one. Options are checked
// in full before the database is opened.
int keepCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption answersOption(QStringLiteral("answers"),
                                           QStringLiteral("The answers file of the session."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption untilOption(QStringLiteral("until"),
                                         QStringLiteral("Keep the session until this day."),
                                         QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption defaultOption(QStringLiteral("default"),
                                           QStringLiteral("Back to the default date."));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("The school database (default: companys.sqlite in the user's data "
                       "folder) or postgresql://USER@HOST[:PORT]/DBNAME."),
        QStringLiteral("FILE"));
    parser.addOptions({help, answersOption, untilOption, defaultOption, databaseOption});
    parser.addPositionalArgument(QStringLiteral("keep"),
                                 QStringLiteral("Show or change a session's keeping date."));
    if (!parser.parse(arguments)) {
        say(stderr, QStringLiteral("%1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        say(stderr,
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().last()));
        return kRefused;
    }
    if (!parser.isSet(answersOption)) {
        say(stderr, QStringLiteral("--answers is required (see --help)"));
        return kRefused;
    }
    // Both options end in the same call to setKeepUntil, which takes one date, so together they
    // would have no meaning.
    if (parser.isSet(untilOption) && parser.isSet(defaultOption)) {
        say(stderr, QStringLiteral("give --until or --default, not both"));
        return kRefused;
    }
    // Without --until this is an invalid date, which is an error only when the option was given;
    // the --default case relies on it further down. A day that is not in the calendar, such as
    // 2027-02-30, is invalid too.
    const QDate until = QDate::fromString(parser.value(untilOption), Qt::ISODate);
    if (parser.isSet(untilOption) && !until.isValid()) {
        say(stderr, QStringLiteral("--until \"%1\" is not a day (YYYY-MM-DD)")
                        .arg(parser.value(untilOption)));
        return kRefused;
    }
    const QString dbPath =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : store::Store::defaultPath();
    // A mistyped file name is refused here with status 2 and never reaches Store::open, whose
    // failures give 1. A PostgreSQL address is no file, so it skips the test.
    if (!store::isPostgresAddress(dbPath) && !QFileInfo::exists(dbPath)) {
        say(stderr, QStringLiteral("no school database at %1").arg(dbPath));
        return kRefused;
    }
    auto opened = store::Store::open(dbPath, QStringLiteral("keep"));
    if (!opened) {
        say(stderr, QStringLiteral("cannot use the school database %1: %2")
                        .arg(opened.error().path, opened.error().detail));
        return 1;
    }
    // db is borrowed from opened, which has to stay alive until the function ends.
    store::Store& db = *opened.value();
    // The session is looked up by this path, so it is made absolute and does not depend on how the
    // user typed it. Symbolic links are not resolved.
    const QString answers = QFileInfo(parser.value(answersOption)).absoluteFilePath();
    // The answer has two levels. An error means the database could not be asked and gives 1; a
    // good answer holding no session means the file is not known there and gives 2.
    const auto found = db.sessionOfAnswers(answers);
    if (!found) {
        say(stderr, QStringLiteral("%1: %2").arg(db.path(), found.error().detail));
        return 1;
    }
    if (!found.value()) {
        say(stderr, QStringLiteral("%1 is not a session of the school database %2; import it "
                                   "first (companys-server import)")
                        .arg(answers, db.path()));
        return kRefused;
    }
    const store::SessionInfo& session = *found.value();
    // Computed even when the session has a date of its own, because the messages below compare the
    // two.
    const QDate fallback = privacy::defaultKeepUntil(privacy::sessionDay(session));
    // The session's own keepUntil is valid only when a date was set for it; privacy::keepUntil
    // gives the date in force either way. This answer goes to stdout, since it is what was asked
    // for, while the results of a change go to stderr.
    if (!parser.isSet(untilOption) && !parser.isSet(defaultOption)) {
        const QDate kept = privacy::keepUntil(session);
        say(stdout,
            session.keepUntil.isValid()
                ? QStringLiteral("%1 is kept until %2 (the default would be %3)")
                      .arg(answers, iso(kept), iso(fallback))
                : QStringLiteral("%1 is kept until %2 (the default)").arg(answers, iso(kept)));
        return 0;
    }
    // With --default, until is the invalid date from above, and passing it is what asks for the
    // default again.
    const auto set = privacy::setKeepUntil(db, session, until);
    if (!set) {
        say(stderr, QStringLiteral("%1: %2").arg(db.path(), set.error().detail));
        // The session was found a moment ago but may have been deleted since by another program on
        // the same database. That counts as refused, just like a session that was not found at
        // all.
        return set.error().problem == store::Problem::NoSuchSession ? kRefused : 1;
    }
    switch (set.value()) {
        case privacy::KeepDate::BeforeSession:
            say(stderr, QStringLiteral("%1 is before the session itself (%2); nothing changed")
                            .arg(iso(until), iso(privacy::sessionDay(session))));
            return kRefused;
        // The message takes fallback and not until, which holds no date after --default.
        case privacy::KeepDate::Default:
            say(stderr,
                QStringLiteral("%1 is kept until %2, the default").arg(answers, iso(fallback)));
            return 0;
        case privacy::KeepDate::Earlier:
            say(stderr, QStringLiteral("%1 is kept until %2").arg(answers, iso(until)));
            return 0;
        // A later date has been stored like the others. It leaves the switch only to get the
        // longer message with the reminder, and ends with 0.
        case privacy::KeepDate::Later:
            break;
    }
    say(stderr, QStringLiteral("%1 is kept until %2, later than the default %3: keep the pupils' "
                               "data no longer than their guidance needs")
                    .arg(answers, iso(until), iso(fallback)));
    return 0;
}

}  // namespace companys::server
