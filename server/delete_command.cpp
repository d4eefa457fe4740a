// SPDX-License-Identifier: GPL-3.0-or-later
#include "delete_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/privacy/deletion.h"
#include "server/store/store.h"

namespace companys::server {

namespace {

constexpr int kRefused = 2;

void say(std::FILE* to, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

const QString kDescription = QStringLiteral(
    "Deletes a session's files: the answers file, its class copy (.class.txt), its state\n"
    "file (.state.txt), answers continued elsewhere (-continued.csv), the window's log\n"
    "(registre.txt) and the report folder (informe/ beside the answers, or --report), then\n"
    "the folder holding them if nothing else is left in it. Lists them and asks first,\n"
    "unless --yes. Its rows in the school database go too. This cannot be undone.\n"
    "\n"
    "Exit status: 0 when everything listed was deleted, 1 when it was not confirmed or\n"
    "something could not be deleted, 2 when refused (a server is still writing the answers,\n"
    "no such session, bad options).");

// The report folder as one line: its files are many and all the report's.
void list(const privacy::DeletionPlan& plan) {
    const QString inside = plan.files.report + QLatin1Char('/');
    int reportFiles = 0;
    for (const privacy::DeletionItem& item : plan.items) {
        if (item.path.startsWith(inside)) {
            reportFiles += item.folder ? 0 : 1;
        } else if (item.path == plan.files.report) {
            say(stderr, QStringLiteral("  %1/ (%2 files)").arg(item.path).arg(reportFiles));
        } else if (item.path == plan.files.folder) {
            say(stderr, QStringLiteral("  %1/ (if nothing else is left in it)").arg(item.path));
        } else {
            say(stderr, QStringLiteral("  %1").arg(item.path));
        }
    }
}

}  // namespace

int deleteCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption answersOption(QStringLiteral("answers"),
                                           QStringLiteral("The answers file of the session."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        QStringLiteral("The session's report folder (default: informe/ beside the answers)."),
        QStringLiteral("DIR"));
    const QCommandLineOption yesOption(QStringLiteral("yes"),
                                       QStringLiteral("Delete without asking."));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("The school database (default: companys.sqlite in the user's data "
                       "folder, when there is one)."),
        QStringLiteral("FILE"));
    parser.addOptions({help, answersOption, reportOption, yesOption, databaseOption});
    parser.addPositionalArgument(QStringLiteral("delete"),
                                 QStringLiteral("Delete a session's files."));
    if (!parser.parse(arguments)) {
        say(stderr,
            QStringLiteral("companys-server delete: %1 (see --help)").arg(parser.errorText()));
        return kRefused;
    }
    if (parser.isSet(help)) {
        say(stdout, parser.helpText());
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        say(stderr, QStringLiteral("companys-server delete: unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().last()));
        return kRefused;
    }
    if (!parser.isSet(answersOption)) {
        say(stderr, QStringLiteral("companys-server delete: --answers is required (see --help)"));
        return kRefused;
    }
    const auto plan = privacy::planDeletion(
        privacy::sessionFiles(parser.value(answersOption), parser.value(reportOption)));
    // The session's rows, when the database knows it; a database is never made for this.
    const QString dbPath =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : store::Store::defaultPath();
    std::unique_ptr<store::Store> db;
    std::optional<store::SessionInfo> stored;
    if (parser.isSet(databaseOption) || QFileInfo::exists(dbPath)) {
        auto opened = store::Store::open(dbPath, QStringLiteral("delete"));
        if (!opened) {
            say(stderr, QStringLiteral("companys-server delete: cannot use the school database "
                                       "%1: %2; nothing deleted")
                            .arg(opened.error().path, opened.error().detail));
            return 1;
        }
        db = std::move(opened.value());
        auto found = db->sessionOfAnswers(plan.files.answers);
        if (found) stored = found.value();
    }
    if (plan.fileCount() == 0 && !stored) {
        say(stderr, QStringLiteral("companys-server delete: %1: no files of a session there")
                        .arg(plan.files.answers));
        return kRefused;
    }
    say(stderr, QStringLiteral("companys-server delete: these %1 files go:").arg(plan.fileCount()));
    list(plan);
    if (stored) {
        say(stderr,
            QStringLiteral("  and the session's rows in the school database %1").arg(db->path()));
    }
    if (!parser.isSet(yesOption)) {
        std::fputs("This cannot be undone. Type yes to delete them: ", stderr);
        std::fflush(stderr);
        char line[64] = {};
        const bool yes = std::fgets(line, sizeof line, stdin) && std::strcmp(line, "yes\n") == 0;
        if (!yes) {
            say(stderr, QStringLiteral("\ncompanys-server delete: nothing deleted"));
            return 1;
        }
    }
    const privacy::DeletionResult result = privacy::deleteSession(plan);
    switch (result.outcome) {
        case privacy::DeletionOutcome::InUse:
            say(stderr, QStringLiteral("companys-server delete: a server is still writing %1; "
                                       "nothing deleted (stop it first)")
                            .arg(plan.files.answers));
            return kRefused;
        case privacy::DeletionOutcome::Deleted:
            if (stored) {
                const auto forgotten = db->forgetSession(stored->id);
                if (!forgotten) {
                    say(stderr, QStringLiteral("companys-server delete: the files are deleted, "
                                               "but not the rows in the school database: %1")
                                    .arg(forgotten.error().detail));
                    return 1;
                }
            }
            say(stderr,
                result.folderKept
                    ? QStringLiteral("companys-server delete: deleted; %1 is kept, it holds "
                                     "files that were not the session's")
                          .arg(plan.files.folder)
                    : QStringLiteral("companys-server delete: deleted"));
            return 0;
        case privacy::DeletionOutcome::Incomplete:
            break;
    }
    for (const privacy::DeletionFailure& f : result.failures) {
        say(stderr, QStringLiteral("companys-server delete: %1: cannot delete: %2")
                        .arg(f.path, QString::fromLocal8Bit(std::strerror(f.error))));
    }
    return 1;
}

}  // namespace companys::server
