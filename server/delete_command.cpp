// SPDX-License-Identifier: GPL-3.0-or-later
#include "delete_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/privacy/deletion.h"
#include "server/privacy/keeping.h"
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
    "(registre.txt), its copy of the class list, its comparison (comparacio/), work groups\n"
    "(grups/) and the report folder (informe/ beside the answers, or --report), then the\n"
    "folder holding them if nothing else is left in it. Lists them and asks first, unless\n"
    "--yes. Its rows in the school database go too. This cannot be undone.\n"
    "\n"
    "With --class and --year instead of --answers, deletes a class of the school database\n"
    "whole: every session's files as above, then every row of the class (its sessions, its\n"
    "pupils and their codes for exports without names, the class).\n"
    "\n"
    "Exit status: 0 when everything listed was deleted, 1 when it was not confirmed or\n"
    "something could not be deleted, 2 when refused (a server is still writing the answers,\n"
    "no such session or class, bad options).");

// Each folder of many files (the report, the comparison, the work groups) as one line.
void list(const privacy::DeletionPlan& plan) {
    const privacy::SessionFiles& f = plan.files;
    const QStringList bundled{f.comparison, f.groups, f.report};
    std::vector<int> inside(static_cast<std::size_t>(bundled.size()), 0);
    for (const privacy::DeletionItem& item : plan.items) {
        bool shown = false;
        for (int b = 0; b < bundled.size(); ++b) {
            if (item.path.startsWith(bundled[b] + QLatin1Char('/'))) {
                inside[static_cast<std::size_t>(b)] += item.folder ? 0 : 1;
                shown = true;
            } else if (item.path == bundled[b]) {
                say(stderr, QStringLiteral("  %1/ (%2 files)")
                                .arg(item.path)
                                .arg(inside[static_cast<std::size_t>(b)]));
                shown = true;
            }
        }
        if (shown) continue;
        if (item.path == f.folder) {
            say(stderr, QStringLiteral("  %1/ (if nothing else is left in it)").arg(item.path));
        } else {
            say(stderr, QStringLiteral("  %1").arg(item.path));
        }
    }
}

bool confirmed() {
    std::fputs("This cannot be undone. Type yes to delete them: ", stderr);
    std::fflush(stderr);
    char line[64] = {};
    const bool yes = std::fgets(line, sizeof line, stdin) && std::strcmp(line, "yes\n") == 0;
    if (!yes) say(stderr, QStringLiteral("\ncompanys-server delete: nothing deleted"));
    return yes;
}

void sayFailures(const privacy::DeletionResult& result) {
    for (const privacy::DeletionFailure& f : result.failures) {
        say(stderr, QStringLiteral("companys-server delete: %1: cannot delete: %2")
                        .arg(f.path, QString::fromLocal8Bit(std::strerror(f.error))));
    }
}

QString plural(int n, const char* one, const char* many) {
    return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one))
                  : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(many));
}

// A class of the school database, every session's files and then all its rows.
int deleteClass(const QString& name, const QString& year, const QString& dbPath, bool yes) {
    if (!QFileInfo::exists(dbPath) && !store::isPostgresAddress(dbPath)) {
        say(stderr,
            QStringLiteral("companys-server delete: no school database at %1; nothing deleted")
                .arg(dbPath));
        return kRefused;
    }
    auto opened = store::Store::open(dbPath, QStringLiteral("delete"));
    if (!opened) {
        say(stderr, QStringLiteral("companys-server delete: cannot use the school database %1: "
                                   "%2; nothing deleted")
                        .arg(opened.error().path, opened.error().detail));
        return 1;
    }
    store::Store& db = *opened.value();
    const auto found = db.findClass(name, year);
    if (!found || !found.value()) {
        say(stderr, found ? QStringLiteral("companys-server delete: no class %1 of %2 in %3")
                                .arg(name, year, db.path())
                          : QStringLiteral("companys-server delete: %1: %2")
                                .arg(db.path(), found.error().detail));
        return found ? kRefused : 1;
    }
    auto plan = privacy::planClassDeletion(db, found.value()->id);
    if (!plan) {
        say(stderr,
            QStringLiteral("companys-server delete: %1: %2").arg(db.path(), plan.error().detail));
        return 1;
    }
    say(stderr, QStringLiteral("companys-server delete: class %1 of %2 goes: %3 and their codes, "
                               "%4 with these %5 files:")
                    .arg(name, year, plural(plan->pupils, "pupil", "pupils"),
                         plural(static_cast<int>(plan->sessions.size()), "session", "sessions"))
                    .arg(plan->fileCount()));
    for (const privacy::DeletionPlan& p : plan->plans) list(p);
    say(stderr,
        QStringLiteral("  and every row of the class in the school database %1").arg(db.path()));
    if (!yes && !confirmed()) return 1;
    const privacy::ClassDeletion done = privacy::deleteStoredClass(db, plan.value());
    if (done.complete()) {
        for (std::size_t i = 0; i < done.files.size(); ++i) {
            if (done.files[i].folderKept) {
                say(stderr, QStringLiteral("companys-server delete: %1 is kept, it holds files "
                                           "that were not the session's")
                                .arg(plan->plans[i].files.folder));
            }
        }
        say(stderr, QStringLiteral("companys-server delete: deleted"));
        return 0;
    }
    bool inUse = false;
    for (std::size_t i = 0; i < done.files.size(); ++i) {
        if (done.files[i].outcome == privacy::DeletionOutcome::InUse) {
            inUse = true;
            say(stderr, QStringLiteral("companys-server delete: a server is still writing %1; "
                                       "that session stays (stop it first)")
                            .arg(plan->plans[i].files.answers));
        }
        sayFailures(done.files[i]);
    }
    if (done.rows) {
        say(stderr, QStringLiteral("companys-server delete: the school database refused: %1")
                        .arg(done.rows->problem == store::Problem::Denied
                                 ? QStringLiteral("this role may not delete the class")
                                 : done.rows->detail));
    }
    say(stderr,
        done.files.empty()
            ? QStringLiteral("companys-server delete: nothing deleted")
            : QStringLiteral("companys-server delete: %1 of %2 sessions deleted; the class stays "
                             "with the rest")
                  .arg(done.sessionsRemoved)
                  .arg(plan->sessions.size()));
    return inUse && done.sessionsRemoved == 0 ? kRefused : 1;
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
    const QCommandLineOption classOption(
        QStringLiteral("class"), QStringLiteral("A class of the school database to delete whole."),
        QStringLiteral("NAME"));
    const QCommandLineOption yearOption(QStringLiteral("year"),
                                        QStringLiteral("The class's school year, e.g. 2026-27."),
                                        QStringLiteral("YYYY-YY"));
    parser.addOptions(
        {help, answersOption, reportOption, classOption, yearOption, yesOption, databaseOption});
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
    const QString dbPath =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : store::Store::defaultPath();
    if (parser.isSet(classOption)) {
        if (parser.isSet(answersOption) || parser.isSet(reportOption)) {
            say(stderr, QStringLiteral("companys-server delete: --class deletes every session of "
                                       "the class; give it without --answers and --report"));
            return kRefused;
        }
        if (!parser.isSet(yearOption)) {
            say(stderr,
                QStringLiteral("companys-server delete: --class needs --year (see --help)"));
            return kRefused;
        }
        return deleteClass(parser.value(classOption), parser.value(yearOption), dbPath,
                           parser.isSet(yesOption));
    }
    if (!parser.isSet(answersOption)) {
        say(stderr, QStringLiteral(
                        "companys-server delete: --answers or --class is required (see --help)"));
        return kRefused;
    }
    const auto plan = privacy::planDeletion(
        privacy::sessionFiles(parser.value(answersOption), parser.value(reportOption)));
    // The session's rows, when the database knows it; a database is never made for this.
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
    if (!parser.isSet(yesOption) && !confirmed()) return 1;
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
    sayFailures(result);
    return 1;
}

}  // namespace companys::server
