// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/options.h"

#include <QCommandLineParser>

#include "server/session/serve_options.h"

namespace companys::teacher {

namespace {

// Turns the program's arguments into a CommandLine: either the Options to start the window with,
// or a text and an exit code for the terminal. The parse goes through stages and returns at the
// first that settles the outcome: syntax, help, version, stray arguments, then the values
// themselves. The options come from session::serveOption and two of their values go through
// session::listenAddress and session::portNumber; the Catalan wording is put on here. Nothing is
// printed here and the process is not ended: that is left to whoever reads the result.
const QString kProgram = QStringLiteral(COMPANYS_TEACHER_NAME);

const QString kDescription = QStringLiteral(
    "La finestra del docent per a una sessió del qüestionari: mostra què han d'escriure els\n"
    "alumnes a Host i Port, el progrés de cada alumne, envia missatges a la classe i fa\n"
    "l'informe en acabar. Sense opcions, la llista i la resta es trien a la finestra.\n"
    "\n"
    "Les opcions són les de companys-server i volen dir el mateix; amb --class la sessió\n"
    "comença a escoltar de seguida.");

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine result;
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra aquesta ajuda."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Mostra el nom i la versió."));
    using session::serveOption;
    using session::ServeOption;
    const QCommandLineOption classOption =
        serveOption(ServeOption::Class,
                    QStringLiteral("La llista de la classe (text UTF-8, un alumne per línia); la "
                                   "sessió comença de seguida."));
    const QCommandLineOption listenOption = serveOption(
        ServeOption::Listen,
        QStringLiteral("Adreça IP on escoltar. Per defecte 127.0.0.1 (només aquest ordinador); "
                       "0.0.0.0 admet tota la xarxa de l'aula (IPv4), :: també IPv6."));
    const QCommandLineOption portOption =
        serveOption(ServeOption::Port,
                    QStringLiteral("Port TCP (per defecte %1, el del programa dels alumnes).")
                        .arg(kDefaultPort));
    const QCommandLineOption answersOption = serveOption(
        ServeOption::Answers,
        QStringLiteral("Fitxer CSV on s'afegeixen les respostes (per defecte, a la carpeta de "
                       "la sessió, dins de Documents/companys). Un fitxer que ja existeix es "
                       "continua, mai no se sobreescriu."));
    const QCommandLineOption notTakingPartOption = serveOption(
        ServeOption::NotTakingPart,
        QStringLiteral("Un alumne de la classe que no participa en aquesta sessió: no apareix a "
                       "la llista dels alumnes. Es pot repetir; només amb --class."));
    // The value names in Catalan too; the options themselves are the server's.
    const auto named = [](QCommandLineOption option, const char* value) {
        // The option comes in by value, so only the copy given to the parser gets the Catalan
        // name. Looking values up later with the original still works, because the parser finds an
        // option by its names.
        option.setValueName(QString::fromUtf8(value));
        return option;
    };
    parser.addOptions({help, version, named(classOption, "FITXER"), named(listenOption, "ADREÇA"),
                       named(portOption, "PORT"), named(answersOption, "FITXER"),
                       named(notTakingPartOption, "NOM")});

    auto refuse = [&](const QString& why) {
        // Fills result and hands it back, so each use has to be a return: a call alone would let
        // the parse go on.
        result.exitCode = kRefused;
        // Both texts go in with one arg() call, so a %1 typed by the user and quoted in why is
        // left as it is.
        result.err = QStringLiteral("%1: %2 (mira --help)\n").arg(kProgram, why);
        return result;
    };
    // parse() only reports failure, where process() would print Qt's own text and end the program.
    // As syntax comes first, an unknown option is refused even beside --help.
    if (!parser.parse(arguments)) {
        // The parser words its refusals in English; there is no translator this early.
        if (!parser.unknownOptionNames().isEmpty()) {
            // Names come without dashes, which are put back by length: «x» is shown as -x and
            // «foo» as --foo. Only the first unknown one is told.
            const QString name = parser.unknownOptionNames().first();
            return refuse(
                QStringLiteral("opció desconeguda «%1%2»")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        // The only other refusal: an option that takes a value, last and without one.
        const QString last = arguments.size() > 1 ? arguments.last() : QString();
        if (last.startsWith(QLatin1Char('-')))
            return refuse(QStringLiteral("falta el valor després de «%1»").arg(last));
        return refuse(parser.errorText());
    }
    // Asked before the values are checked, so --help with a bad --port still shows the help, and
    // exitCode stays 0.
    if (parser.isSet(help)) {
        // The usage line names the program as installed, however it was started.
        QString text = parser.helpText();
        // Qt's text starts with its own usage line; the cut keeps the newline that ends it, so the
        // Catalan line set in front needs none.
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        text = text.mid(lineEnd);
        text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOpcions:\n"));
        result.out = QStringLiteral("Ús: %1 [opcions]").arg(kProgram) + text;
        return result;
    }
    if (parser.isSet(version)) {
        result.out = QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(COMPANYS_VERSION));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse(
            QStringLiteral("argument inesperat «%1»").arg(parser.positionalArguments().first()));
    }
    Options options;
    const auto address = session::listenAddress(parser.value(listenOption));
    if (!address) {
        return refuse(
            QStringLiteral("--listen «%1» no és una adreça IP (p. ex. 127.0.0.1 o 0.0.0.0)")
                .arg(parser.value(listenOption)));
    }
    const auto port = session::portNumber(parser.value(portOption));
    if (!port) {
        return refuse(QStringLiteral("--port «%1» no és un número de port (0..65535)")
                          .arg(parser.value(portOption)));
    }
    options.address = *address;
    options.port = *port;
    options.classFile = parser.value(classOption);
    options.answersFile = parser.value(answersOption);
    // values() keeps every name given, in order, where value() above keeps just the last of a
    // repeated option.
    options.notTakingPart = parser.values(notTakingPartOption);
    // Without a class the window opens on the school's classes, where the marks are asked.
    if (!options.notTakingPart.isEmpty() && options.classFile.isEmpty())
        return refuse(QStringLiteral("--not-taking-part només amb --class"));
    // Set only here, after the last refusal: a CommandLine that holds options has passed all the
    // checks above.
    result.options = options;
    return result;
}

QString noDisplayMessage() {
    // Only makes the text, without looking for a display itself; unlike the refusals it has no
    // newline at the end.
    return QStringLiteral(
               "%1: no hi ha cap pantalla (DISPLAY i WAYLAND_DISPLAY buits); obre'l des de "
               "l'escriptori, o fes servir companys-server al terminal")
        .arg(kProgram);
}

}  // namespace companys::teacher
