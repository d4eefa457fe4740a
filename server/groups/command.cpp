// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/groups/command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <string>

#include "report/groups/answers.h"
#include "report/groups/document.h"
#include "report/groups/groups.h"

namespace companys::server {
namespace {

// Input that is refused ends with this status, while a failure of the solver, the folder or a file
// ends with 1, so a calling script can tell the two apart.
constexpr int kRefused = 2;

// The bytes are UTF-8 whatever the locale, so names with accents come out the same everywhere. The
// flush keeps lines on stdout and stderr in the order they were said, also when both go to one
// pipe or log.
void say(std::FILE* to, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

// Only prints: the caller picks the exit status. Failed writes and constraints that were not kept
// are told through it too, so a line from here does not by itself mean status 2.
void refuse(const QString& what) {
    say(stderr, QStringLiteral("companys-server groups: %1").arg(what));
}

// The exit statuses at the end are what runGroupsCommand returns; a change to one needs the other.
const QString kDescription = QStringLiteral(
    "Splits the pupils of a session into work groups of K (K-1 to K+1 where the class does\n"
    "not divide) from their own answers, and writes into DIR:\n"
    "  grups.html  a printable page, one card per group, with why each pupil is there\n"
    "  groups.csv  group,pupil,name,reasons\n"
    "Never in one group: two pupils who rejected each other (question 2), nor a pair given\n"
    "with --keep-apart; always together: a pair given with --keep-together. Then, by weight:\n"
    "everyone with a classmate they chose (questions 1 and 12; a mutual choice most), each\n"
    "pupil the report would look at first with a prosocial classmate who chose them, nobody\n"
    "with a classmate who rejected them, pupils named for aggression by two or more spread\n"
    "out, and absent pupils placed last by how the others named them.\n"
    "GLPK solves it within the time limit; the page says whether the grouping is optimal or\n"
    "the best found. Where the constraints cannot all be kept, the grouping that breaks the\n"
    "fewest is written, with which and why.\n"
    "A and B are pupils' numbers in the class list or their names as written there.\n"
    "\n"
    "Exit status: 0 when both files were written, 2 when an option or input is refused,\n"
    "1 when a file could not be written or the solver failed.");

// A pupil as the teacher gives it: the class-list number, or the name exactly.
int pupilOf(const QString& text, const groups::Class& c) {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    // Text that reads as a number is taken as one before any name is tried. The upper bound is not
    // checked here: 99 in a class of 25 is passed on, and UnknownPupil is the solver's answer for
    // it.
    if (ok) return number;
    // Names are compared untrimmed, though a number may have spaces round it: "3, 7" works, while
    // "Anna, Pau" looks for a pupil called " Pau". Of two pupils with the same name the first is
    // found, so the second has to be given by number. names counts from 0 and pupils from 1, hence
    // i + 1.
    for (int i = 0; i < c.n; ++i)
        if (QString::fromStdString(c.names[static_cast<std::size_t>(i)]) == text) return i + 1;
    return -1;
}

// Adds one pair to out for each time the option was given and stops at the first bad value. The
// pairs before it are then already in out, so after false the caller must drop the request.
bool pairsOf(const QStringList& values, const groups::Class& c, const char* option,
             std::vector<groups::Pair>* out) {
    for (const QString& value : values) {
        const QStringList parts = value.split(QLatin1Char(','));
        // Each comma splits, so a name that holds one gives three parts and is refused; that pupil
        // has to be given by number.
        if (parts.size() != 2) {
            refuse(QStringLiteral("--%1 \"%2\" is not two pupils A,B")
                       .arg(QLatin1String(option), value));
            return false;
        }
        const int a = pupilOf(parts[0], c), b = pupilOf(parts[1], c);
        for (int i : {0, 1}) {
            // Below zero is how pupilOf says it found nobody, so a typed "-3" ends here as well. A
            // goes before B, and the message quotes the part as it was typed.
            if ((i == 0 ? a : b) < 0) {
                refuse(QStringLiteral("--%1: \"%2\" is no pupil's number or name in the class list")
                           .arg(QLatin1String(option), parts[i]));
                return false;
            }
        }
        out->push_back({a, b});
    }
    return true;
}

// There is no default case, so a compiler that checks enums can point out a kind added later
// without a message. The empty string after the switch serves only a value outside the enum.
QString failureMessage(const groups::Failure& f) {
    using groups::FailureKind;
    switch (f.kind) {
        case FailureKind::TooFewPupils:
            return QStringLiteral("the class has %1 pupils; groups need two at least")
                .arg(f.classSize);
        case FailureKind::SizeOutOfRange:
            return QStringLiteral("--size %1 is not %2..%3")
                .arg(f.size)
                .arg(groups::kMinSize)
                .arg(groups::kMaxSize);
        case FailureKind::UnknownPupil:
            return QStringLiteral("pupil %1 is not in the class list (1..%2)")
                .arg(f.pupil)
                .arg(f.classSize);
        case FailureKind::SamePupil:
            return QStringLiteral("a pair names pupil %1 twice").arg(f.pupil);
        // Groups may be one smaller or one larger than K. With K 5 they hold 4 to 6, and 7 pupils
        // are too many for one group and too few for two.
        case FailureKind::NoSizes:
            return QStringLiteral("%1 pupils cannot be split into groups of %2 to %3")
                .arg(f.classSize)
                .arg(f.size - 1)
                .arg(f.size + 1);
        case FailureKind::SolverFailed:
            return QStringLiteral("GLPK could not solve the model (return code %1)").arg(f.code);
    }
    return {};
}

QString readMessage(const groups::ReadFailure& f) {
    using groups::ReadFailureKind;
    switch (f.kind) {
        case ReadFailureKind::NoClassCopy:
            return QStringLiteral(
                       "there is no copy of the class list beside the answers file (%1); "
                       "give the session's class list with --class")
                .arg(f.path);
        case ReadFailureKind::ClassListRefused:
            return f.detail;
        case ReadFailureKind::AnswersRefused:
            return QStringLiteral("%1: %2").arg(f.path, f.detail);
        case ReadFailureKind::NotThisClass:
            // The row count goes in first and takes %1. The path and the detail then go in
            // together, so a "%3" inside the path is not mistaken for a placeholder.
            return QStringLiteral(
                       "%1 rows name pupils otherwise than the class list %2 does (%3); "
                       "give the session's class list with --class")
                .arg(f.rows)
                .arg(f.path, f.detail);
    }
    return {};
}

// Replaces a file that is already there. QFile buffers what it is given, so a full disk may show
// only at flush(); without that call the error would surface when the file is destroyed, where
// nobody could report it.
bool write(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.flush()) {
        refuse(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

// Options are checked first, then the answers are read, then the pairs are looked up, since names
// mean nothing before the class is known. The output folder is made only once there is a grouping,
// so a refused run leaves nothing on disk.
int runGroupsCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption answers(QStringLiteral("answers"),
                                     QStringLiteral("The answers file of the session."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption classOption(
        QStringLiteral("class"),
        QStringLiteral(
            "The class list the session used (default: the copy the server kept beside the "
            "answers file)."),
        QStringLiteral("FILE"));
    // The range and the default in the help are typed by hand, while the default in force comes
    // from groups::kDefaultSize. Whoever changes the constants in groups has to change this text.
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Pupils per group, 2..8 (default 4)."),
                                  QStringLiteral("K"), QString::number(groups::kDefaultSize));
    const QCommandLineOption apart(
        QStringLiteral("keep-apart"),
        QStringLiteral("Two pupils never in one group; may be repeated."), QStringLiteral("A,B"));
    const QCommandLineOption together(
        QStringLiteral("keep-together"),
        QStringLiteral("Two pupils always in one group; may be repeated."), QStringLiteral("A,B"));
    const QCommandLineOption limit(QStringLiteral("time-limit"),
                                   QStringLiteral("Seconds the solver may take (default 5)."),
                                   QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Folder for grups.html and groups.csv; created if missing."),
        QStringLiteral("DIR"));
    parser.addOptions({help, answers, classOption, size, apart, together, limit, out});
    parser.addPositionalArgument(QStringLiteral("groups"), QStringLiteral("Make work groups."));
    // parse() and not process(), which would print the error and end the program with a status of
    // its own.
    if (!parser.parse(arguments)) {
        refuse(QStringLiteral("%1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    // Asked before the checks below, so that --help works without --answers and --out.
    if (parser.isSet(help)) {
        say(stdout, parser.helpText());
        return 0;
    }
    // The word "groups" is itself a positional argument, so exactly one is expected. In "groups
    // --size 3 4" the 4 is left over and gets reported.
    if (parser.positionalArguments().size() != 1) {
        refuse(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().last()));
        return kRefused;
    }
    for (const auto* required : {&answers, &out}) {
        if (!parser.isSet(*required)) {
            refuse(QStringLiteral("--%1 is required (see --help)").arg(required->names().first()));
            return kRefused;
        }
    }
    groups::Request request;
    bool ok = false;
    // Only the form is checked here. The range is left to groups::solve, which answers
    // SizeOutOfRange, so --size 40 gets its message from failureMessage.
    request.size = parser.value(size).toInt(&ok);
    if (!ok) {
        refuse(QStringLiteral("--size \"%1\" is not a number").arg(parser.value(size)));
        return kRefused;
    }
    // Fractions are accepted: 0.5 gives the solver half a second.
    request.timeLimit = parser.value(limit).toDouble(&ok);
    if (!ok || request.timeLimit <= 0) {
        refuse(QStringLiteral("--time-limit \"%1\" is not a positive number of seconds")
                   .arg(parser.value(limit)));
        return kRefused;
    }
    // Without --class the second argument is empty, and the class list has to come from the copy
    // beside the answers file; NoClassCopy is the answer when there is none.
    auto read = groups::readAnswers(parser.value(answers), parser.value(classOption));
    if (const auto* failure = std::get_if<groups::ReadFailure>(&read)) {
        refuse(readMessage(*failure));
        return kRefused;
    }
    // The failure was dealt with above, so get cannot throw. nominations refers into read, which
    // has to live until the title is made.
    const auto& nominations = std::get<analysis::Nominations>(read);
    const groups::Class c = groups::prepare(nominations);
    // The || stops at the first option with a bad pair, so one run tells one mistake.
    if (!pairsOf(parser.values(apart), c, "keep-apart", &request.keepApart) ||
        !pairsOf(parser.values(together), c, "keep-together", &request.keepTogether))
        return kRefused;

    const groups::Result result = groups::solve(c, request);
    if (const auto* failure = std::get_if<groups::Failure>(&result)) {
        refuse(failureMessage(*failure));
        // Of the solver's answers only SolverFailed is not the user's doing; the others come from
        // the size, the class or the pairs and count as refused input.
        return failure->kind == groups::FailureKind::SolverFailed ? 1 : kRefused;
    }
    const auto& grouping = std::get<groups::Grouping>(result);
    const QString dir = parser.value(out);
    // mkpath also succeeds when the folder exists, so a second run into the same DIR replaces both
    // files.
    if (!QDir().mkpath(dir)) {
        refuse(QStringLiteral("%1: cannot create the folder").arg(dir));
        return 1;
    }
    std::string title = "Grups de treball";
    // The first ten characters of an ISO 8601 time are its day: 2024-05-06T09:15:02.120Z gives
    // 2024-05-06. With anything shorter the title goes without a date.
    if (nominations.lastAnswer.size() >= 10)
        title += " (respostes del " + nominations.lastAnswer.substr(0, 10) + ")";
    bool written = write(QDir(dir).filePath(QStringLiteral("grups.html")),
                         groups::groupsHtml(c, grouping, title));
    // The call stands before written, so the CSV is attempted even when the page failed. The other
    // way round && would skip it.
    written =
        write(QDir(dir).filePath(QStringLiteral("groups.csv")), groups::groupsCsv(c, grouping)) &&
        written;
    // A broken constraint is a warning: the files are written all the same and the status does not
    // change.
    for (const groups::Break& b : grouping.assessment.breaks)
        refuse(QStringLiteral("not kept: %1").arg(QString::fromStdString(groups::breakText(c, b))));
    say(stderr,
        QStringLiteral("companys-server groups: %1 groups of %2 pupils written to %3: %4 in %5 s, "
                       "%6 constraints broken, %7 terms not met")
            .arg(grouping.groups.size())
            .arg(c.n)
            .arg(dir)
            .arg(grouping.outcome == groups::Outcome::Optimal ? QStringLiteral("optimal")
                                                              : QStringLiteral("best found"))
            .arg(grouping.solverSeconds, 0, 'f', 1)
            .arg(grouping.assessment.breaks.size())
            .arg(grouping.assessment.unmet.size()));
    // Depends on the two files alone. A grouping that is only the best found, or that breaks
    // constraints, still ends with 0.
    return written ? 0 : 1;
}

}  // namespace companys::server
