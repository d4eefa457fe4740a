// SPDX-License-Identifier: GPL-3.0-or-later
// companys-server: the classroom end of the questionnaire, and its report.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <csignal>
#include <cstdio>

#include "common/facts/port.h"
#include "common/process/ending_signals.h"
#include "common/process/private_files.h"
#include "delete_command.h"
#include "export_command.h"
#include "keep_command.h"
#include "report/report.h"
#include "server/commands/commands.h"
#include "server/core/console.h"
#include "server/core/english.h"
#include "server/core/server.h"
#include "server/groups/command.h"
#include "server/privacy/session_files.h"
#include "server/session/class_session.h"
#include "server/session/serve_options.h"

using namespace companys::server;

namespace {

// Picks a command from the first argument and runs it; without a known one it serves a class
// session. main() prepares the process before anything opens a file, creates the application, then
// passes the full argument list on, and the chosen function's return value is the exit status.
// report() parses its options and hands them to runReport(). serve() checks its options, starts a
// ClassSession, then ties the server, the signal watcher and the console reader together through
// Qt signals that run inside app.exec(). Refused options end in status 2 before any session
// starts.
constexpr int kRefused = 2;  // bad options or input files: nothing was started

// Line and newline go out in one fwrite as UTF-8, whatever the locale. The flush matters when the
// stream is a pipe or a file: stdout is then fully buffered, and a line would otherwise wait there
// unseen.
void say(std::FILE* to, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

// Once at start: which of the session's files other users of this computer can get at.
void sayExposed(const std::vector<companys::platform::Exposure>& exposed) {
    // Nothing exposed means no warning at all, not a line saying that all is well.
    if (exposed.empty()) return;
    QStringList listed;
    for (const auto& e : exposed) {
        // The d or - before the mode text marks a folder or a file, as ls does. All three values
        // go into a single arg() call, which fills the places in one pass, so a path that itself
        // holds "%2" is shown as it is.
        listed << QStringLiteral("%1 (%2%3)")
                      .arg(e.path, e.folder ? QStringLiteral("d") : QStringLiteral("-"),
                           companys::platform::modeText(e.mode));
    }
    say(stderr, QStringLiteral("companys-server: WARNING: other users of this computer can read or "
                               "change the session's pupils' data in: %1; \"chmod go= PATH\" on "
                               "each makes it yours only")
                    .arg(listed.join(QStringLiteral(", "))));
}

// A notice on the terminal, each of its lines after the program's name.
void sayNotice(const Notice& notice) {
    // A notice of one line gives one prefixed line; one holding a line break gives two, so that
    // each line in a log still shows which program wrote it.
    for (const QString& line : english(notice).split(QLatin1Char('\n')))
        say(stderr, QStringLiteral("companys-server: %1").arg(line));
}

// Printed by --help of the serving mode. The command list here repeats the words main() compares
// against, and the exit statuses repeat what serve() returns, so a change to either has to be made
// here as well. The figures, such as 36 boxes and 60,000 bytes, are plain text and follow no
// constant.
const QString kServeDescription = QStringLiteral(
    "Serves the class list to the pupils' questionnaire program and writes every answer it\n"
    "receives to a CSV file at once (synced to disk), so nothing is lost if the server or\n"
    "the machine stops.\n"
    "\n"
    "While it runs, type a line and press Enter to show it to every connected pupil;\n"
    "press Enter on an empty line to see, for each pupil, which seat answers as them and\n"
    "how many of the 36 boxes they have answered. Ctrl+C stops the server.\n"
    "\n"
    "The class list is a UTF-8 text file with one name per line, in the order the pupils\n"
    "are numbered. Blank lines at its end are ignored; any other blank line is an error.\n"
    "Names cannot hold \"#\" or letters outside Windows-1252 (Western European), and no\n"
    "two may read the same; the whole list must fit the 60,000 bytes of one reply.\n"
    "Pupils named with --not-taking-part stay out of the list served, and so of the\n"
    "numbers in the answers file and of the report, which says only how many.\n"
    "\n"
    "After the session:\n"
    "  companys-server report --answers FILE --out DIR [--class FILE] [--class-name NAME]\n"
    "                         [--school-year YEAR]\n"
    "writes one CSV matrix and one sociogram (SVG) per question, a GraphML file for Gephi\n"
    "or SocNetV, the list of pupils who answered nothing, and the class analysis in\n"
    "Catalan (pupils.csv, informe.xlsx, informe.html); see companys-server report --help.\n"
    "The other commands, each with its own --help:\n"
    "  import    an ended session into the school database\n"
    "  compare   two sessions of one class, pupil by pupil\n"
    "  overview  the school's classes of one school year\n"
    "  groups    work groups from a session's answers\n"
    "  export    a session with every pupil as a code (--pseudonymise)\n"
    "  keep      show or change the date until which a session is kept\n"
    "  delete    a session's or a class's files and rows\n"
    "\n"
    "Exit status: 0 after Ctrl+C or SIGTERM, 2 when an option or file is refused,\n"
    "1 when the server cannot listen or cannot write the answers file.");

// Printed by "report --help". The class sizes above which files are left out are typed into the
// text; nothing in report() applies them, so they have to be kept in step by hand with the code
// that does.
const QString kReportDescription = QStringLiteral(
    "Reads an answers file written by companys-server and writes into DIR:\n"
    "  question-01.csv .. question-12.csv  who named whom (1) in each question, pupils in\n"
    "                                      class-list order, rows naming, columns named,\n"
    "                                      with how many each pupil named and received\n"
    "                                      (classes of up to 2,000 pupils)\n"
    "  sociogram-01.svg .. -12.svg         a drawing of each question, laid out by\n"
    "                                      Graphviz, with the .dot source beside it\n"
    "                                      (classes of up to 1,000 pupils)\n"
    "  sociograms.graphml                  all twelve questions as edge attributes q1..q12\n"
    "  unanswered.txt                      pupils who answered nothing\n"
    "  pupils.csv                          per pupil: nominations received, sociometric\n"
    "                                      status (Coie & Dodge, Newcomb & Bukowski),\n"
    "                                      behaviour scales, mutual friends\n"
    "  informe.xlsx, informe.html          the class report in Catalan: summary, statuses,\n"
    "                                      pupils to look at first, profiles, sociograms\n"
    "Only the latest answer of each pupil in each box counts; answers given with no name\n"
    "picked, and typed answers that name no classmate, are left out of the matrices.\n"
    "Above the sizes given, the files are left out with a note and the rest is written.\n"
    "Rows whose pupil or choice names are not the class list's are refused: the list is not\n"
    "the session's. A CSV cell starting with = + - @ gets a leading ' so spreadsheet\n"
    "programs show it as text.\n"
    "\n"
    "Exit status: 0 when everything was written, 2 when an input is refused, 1 otherwise\n"
    "(a file could not be written, or Graphviz could not draw a sociogram).");

// Takes the whole argument list, program name first and "report" second, because
// QCommandLineParser skips the first entry as the program's name. Checks run from syntax to help
// to stray words to required options, and the first that fails decides the message. Returns the
// process's exit status.
int report(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kReportDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    // Not among the required options checked below: without it an empty string goes to
    // runReport().
    const QCommandLineOption classOption(
        QStringLiteral("class"),
        QStringLiteral("The class list the session used (default: the copy the server kept "
                       "beside the answers file, answers.class.txt for answers.csv)."),
        QStringLiteral("FILE"));
    const QCommandLineOption answersOption(QStringLiteral("answers"),
                                           QStringLiteral("The answers file of the session."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("Folder for the report; created if missing, files in it replaced."),
        QStringLiteral("DIR"));
    const QCommandLineOption classNameOption(
        QStringLiteral("class-name"),
        QStringLiteral("The class as the report names it, e.g. 5\u00e8A (default: from the "
                       "answers file's folder, <class>-<yyyy-MM-dd>, or none)."),
        QStringLiteral("NAME"));
    const QCommandLineOption schoolYearOption(
        QStringLiteral("school-year"),
        QStringLiteral("The school year as the report names it, e.g. 2026-2027 (default: "
                       "from the date of the answers file's folder, or none)."),
        QStringLiteral("YEAR"));
    parser.addOptions(
        {help, classOption, answersOption, outOption, classNameOption, schoolYearOption});
    parser.addPositionalArgument(QStringLiteral("report"),
                                 QStringLiteral("Write the report of a session."));
    // parse() and not process(): process() would print the error and end the program itself with
    // status 1, while a refused option has to give kRefused.
    if (!parser.parse(arguments)) {
        say(stderr,
            QStringLiteral("companys-server report: %1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    // Comes before the checks for required options, so that "report --help" works alone. Help that
    // was asked for goes to stdout; refusals go to stderr.
    if (parser.isSet(help)) {
        say(stdout, parser.helpText());
        return 0;
    }
    // The word "report" is itself a positional argument, so exactly one is right. "report extra"
    // gives two, and last() names "extra". The list cannot be empty here, since main() calls this
    // function only when the second argument is "report".
    if (parser.positionalArguments().size() != 1) {
        say(stderr, QStringLiteral("companys-server report: unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().last()));
        return kRefused;
    }
    // Pointers, so the loop looks at the options themselves without copying them. Only presence is
    // tested: an option given with an empty value passes this loop and reaches runReport() as an
    // empty string. The first missing option is the only one reported.
    for (const auto* required : {&answersOption, &outOption}) {
        if (!parser.isSet(*required)) {
            say(stderr, QStringLiteral("companys-server report: --%1 is required (see --help)")
                            .arg(required->names().first()));
            return kRefused;
        }
    }
    // Options that were not given arrive as empty strings, since none of them was declared with a
    // default value here. Messages go to stderr, and the result is passed on unchanged as the exit
    // status.
    return runReport(parser.value(classOption), parser.value(answersOption),
                     parser.value(outOption), stderr, {}, nullptr,
                     {parser.value(classNameOption), parser.value(schoolYearOption)});
}

// Runs one session from its options to its end. Everything the signal handlers below capture by
// reference is a local of this function, which is sound because the handlers run while app.exec()
// has not yet returned. Returns early with a status when the options or the start are refused.
int serve(QCoreApplication& app, const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kServeDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    // A plain option, handled by hand further down like --help, so that both return through main()
    // and don't end the program from inside the parser.
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the program's name and version."));
    using companys::session::serveOption;
    using companys::session::ServeOption;
    // serveOption() builds each of the serving options from its ServeOption value; only the help
    // text, and for the answers file a default, are given here. The same objects are used later to
    // read the values, so no option name is repeated in this function.
    const QCommandLineOption classOption = serveOption(
        ServeOption::Class, QStringLiteral("The class list, one pupil per line (required)."));
    const QCommandLineOption listenOption = serveOption(
        ServeOption::Listen,
        QStringLiteral("IP address to listen on. The default, 127.0.0.1, only admits programs on "
                       "this computer; "
                       "use 0.0.0.0 to admit the whole lab network (IPv4), :: for IPv4 and IPv6."));
    // The number in the help text is filled in from kDefaultPort, so the text follows that
    // constant.
    const QCommandLineOption portOption = serveOption(
        ServeOption::Port,
        QStringLiteral("TCP port to listen on (default %1, the pupils' program's). 0 picks a free "
                       "port, shown in the \"listening on\" line.")
            .arg(companys::facts::kDefaultPort));
    const QCommandLineOption answersOption = serveOption(
        ServeOption::Answers,
        QStringLiteral(
            "CSV file the answers are appended to (default: answers.csv in the current folder). "
            "An existing file is continued, never overwritten."),
        QStringLiteral("answers.csv"));
    // May be given several times, which is why it is read with values() further down; value()
    // would return only the last pupil named.
    const QCommandLineOption notTakingPartOption = serveOption(
        ServeOption::NotTakingPart,
        QStringLiteral(
            "A pupil of the class list who does not take part this session, named as the list "
            "writes them; once per pupil. They are left out of the list the pupils' program "
            "shows (nobody can name them, they cannot answer) and the report says only how "
            "many. A continued session must leave out the same pupils."));
    parser.addOptions(
        {help, version, classOption, listenOption, portOption, answersOption, notTakingPartOption});
    // As in report(), parse() leaves the exit status to this function. Nothing has been opened or
    // started yet, so returning is enough.
    if (!parser.parse(arguments)) {
        say(stderr, QStringLiteral("companys-server: %1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    if (parser.isSet(help)) {
        say(stdout, parser.helpText());
        return 0;
    }
    // Help and version come before the check for --class, so both work without a class list. When
    // both are given, help wins.
    if (parser.isSet(version)) {
        // The version is joined to the text by the compiler, so COMPANYS_VERSION has to be defined
        // as a string literal.
        say(stdout, QStringLiteral("companys-server " COMPANYS_VERSION));
        return 0;
    }
    // Serving takes no bare words. A mistyped command ends up here too: "companys-server reprot"
    // matches nothing in main(), falls through to serve() and is refused as an unexpected
    // argument.
    if (!parser.positionalArguments().isEmpty()) {
        say(stderr, QStringLiteral("companys-server: unexpected argument \"%1\" (see --help)")
                        .arg(parser.positionalArguments().first()));
        return kRefused;
    }
    if (!parser.isSet(classOption)) {
        say(stderr, QStringLiteral("companys-server: --class FILE is required (see --help)"));
        return kRefused;
    }
    // Address and port are checked before the session is set up, so a typing mistake in either
    // leaves the class list and the answers file unopened.
    const auto address = companys::session::listenAddress(parser.value(listenOption));
    if (!address) {
        say(stderr,
            QStringLiteral(
                "companys-server: --listen \"%1\" is not an IP address (e.g. 127.0.0.1 or 0.0.0.0)")
                .arg(parser.value(listenOption)));
        return kRefused;
    }
    // The test below asks whether there is a value, not whether it is zero: port 0 is valid and
    // lets the system pick a free one.
    const auto port = companys::session::portNumber(parser.value(portOption));
    if (!port) {
        say(stderr, QStringLiteral("companys-server: --port \"%1\" is not a port number (0..65535)")
                        .arg(parser.value(portOption)));
        return kRefused;
    }

    // Declared before the signal watcher and the console reader, so it is destroyed after them,
    // and the server their handlers use outlives both.
    companys::session::ClassSession session;
    companys::session::ClassSessionSettings settings;
    settings.classPath = parser.value(classOption);
    // Made absolute at once, so that it goes on naming the same file even if the current folder
    // changes later.
    settings.answersPath = QFileInfo(parser.value(answersOption)).absoluteFilePath();
    settings.address = *address;
    settings.port = *port;
    settings.log = stderr;
    settings.notTakingPart = parser.values(notTakingPartOption);
    Notice refusal;
    // The settings are moved away here and must not be read afterwards; the lines below use the
    // parsed address and ask the session or the server for the rest.
    if (!session.start(std::move(settings), &refusal)) {
        sayNotice(refusal);
        // These two kinds concern what the computer allows, not what the teacher typed, so they
        // give 1. Every other refusal gives 2, like a bad option.
        return refusal.kind == NoticeKind::CannotListen ||
                       refusal.kind == NoticeKind::TooFewDescriptors
                   ? 1
                   : kRefused;
    }
    // Caught from before the listening line (and after the descriptors were checked): a
    // Ctrl+C or SIGTERM right after that line still closes the session in order and exits 0.
    companys::platform::EndingSignalWatcher termination({SIGINT, SIGTERM});
    // Said before the listening line, and only when the start left a notice about a repair.
    if (session.repair()) sayNotice(*session.repair());
    Server& server = *session.server();
    // An IPv6 address holds colons itself, so it is put in brackets to keep the port apart:
    // [::1]:5000 and not ::1:5000.
    const QString shownAddress = address->protocol() == QAbstractSocket::IPv6Protocol
                                     ? QStringLiteral("[%1]").arg(address->toString())
                                     : address->toString();
    // Only a number is shown. With 0 the listening line says nothing of it, with 1 it adds "(1
    // more not taking part)", with 3 "(3 more not taking part)".
    const int leftOut = session.notTakingPart();
    // The port comes from the server and not from the option, because with --port 0 the real
    // number is known only once it listens. This line is where the teacher reads it.
    say(stderr, QStringLiteral("companys-server: listening on %1:%2, class of %3 pupils%4, answers "
                               "to %5 (%6 there already)")
                    .arg(shownAddress)
                    .arg(server.port())
                    .arg(session.pupils())
                    .arg(leftOut == 0   ? QString()
                         : leftOut == 1 ? QStringLiteral(" (1 more not taking part)")
                                        : QStringLiteral(" (%1 more not taking part)").arg(leftOut))
                    .arg(session.answersPath())
                    .arg(session.restoredRows()));
    say(stderr, QStringLiteral("companys-server: type a line to show it to every pupil, an empty "
                               "line to see progress"));
    // Looked at after the start, so that files made by starting the session are checked as well.
    // It only warns: the session goes on with the modes as they are.
    sayExposed(
        companys::privacy::findExposed(companys::privacy::sessionFiles(session.answersPath())));

    // Shared by the two handlers below. Once a failed write has set it to 1, a Ctrl+C that arrives
    // before the loop has ended still exits with 1 and doesn't turn the failure into a success.
    int exitCode = 0;
    // The answers can no longer be recorded, so the session is ended and not left taking answers
    // that would be lost. The notice that comes with the signal is not printed by this handler.
    QObject::connect(&server, &Server::fatal, &app, [&](const Notice&) {
        exitCode = 1;
        server.shutdown();
        app.exit(1);
    });
    // The watcher was given only SIGINT and SIGTERM, so a choice between two names covers what can
    // arrive. A third signal added there would be reported here as SIGTERM.
    QObject::connect(
        &termination, &companys::platform::EndingSignalWatcher::received, &app, [&](int number) {
            // Through the server's log: stderr may be a pipe nobody reads any more.
            server.note(
                QStringLiteral("companys-server: stopping (%1), answers file closed")
                    .arg(number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
            server.shutdown();
            app.exit(exitCode);
        });
    // Descriptor 0 is standard input. Reading it through signals lets the teacher's lines and the
    // pupils' connections share one event loop, with neither waiting for the other.
    LineReader console(0);
    // An empty line asks for progress, which goes to stdout, apart from the event lines on stderr.
    // Any other line is sent to the pupils as typed, and the number of seats it reached is not
    // reported here.
    QObject::connect(&console, &LineReader::lineRead, &server, [&](const QString& line) {
        if (line.isEmpty()) {
            say(stdout, server.status());
        } else {
            server.broadcast(line);
        }
    });
    // End of input, as from Ctrl+D or a start with /dev/null as input, must not end the lesson:
    // only the console is lost. The remark goes through the server's log, like the stopping line
    // above.
    QObject::connect(&console, &LineReader::endOfInput, &server, [&server] {
        server.note(
            QStringLiteral("companys-server: standard input closed; still serving (stop "
                           "with Ctrl+C or SIGTERM)"));
    });
    // Returns the number given to app.exit() by whichever handler ended the loop.
    return app.exec();
}

}  // namespace

// The order of the first steps counts: the descriptors and signals are settled before anything
// opens a file, and new files are made private before any command can create one, so reports and
// exports are covered as well as the session's own files.
int main(int argc, char** argv) {
    // Before anything opens a file: descriptors 0 to 2 open, SIGPIPE and SIGXFSZ (past a
    // file size limit a write fails with EFBIG, handled like a full disk) ignored.
    companys::session::ClassSession::prepareProcess();
    // The answers say who rejects whom: nothing made from here on is for other users.
    companys::platform::keepNewFilesPrivate();
    // Has to exist before arguments() is asked, and before serve() builds objects that need an
    // event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("companys-server"));
    const QStringList arguments = QCoreApplication::arguments();
    // The size is tested first, since at(1) needs a second entry. The command has to come directly
    // after the program's name: in "companys-server --port 0 report" the word is not in second
    // place, so serve() gets the line and refuses it.
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("report"))
        return report(arguments);
    // Each command receives the full list, its own name included, and returns the exit status
    // itself.
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("import"))
        return companys::commands::import(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("compare"))
        return companys::commands::compare(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("overview"))
        return companys::commands::overview(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("groups"))
        return runGroupsCommand(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("delete"))
        return deleteCommand(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("export"))
        return exportCommand(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("keep"))
        return keepCommand(arguments);
    // No arguments, options only and unknown words all end here; serve() sorts them out.
    return serve(app, arguments);
}
