// SPDX-License-Identifier: GPL-3.0-or-later
// companys-teacher: the teacher's window for a class session.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>

#include "common/process/ending_signals.h"
#include "common/process/private_files.h"
#include "common/process/screen_check.h"
#include "server/session/class_session.h"
#include "teacher/core/options.h"
#include "teacher/ui/catalanqt.h"
#include "teacher/ui/homepage.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::teacher;

namespace {

void say(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file (the X connection above all): descriptors 0 to 2 open,
    // the descriptor limit raised, SIGPIPE and SIGXFSZ turned into errors, as for
    // companys-server.
    companys::session::ClassSession::prepareProcess();
    // The answers say who rejects whom: nothing made from here on is for other users.
    companys::platform::keepNewFilesPrivate();
    // Help, version and refusals answer on the terminal, display or not.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    // QApplication aborts with a long plugin message when there is no screen.
    if (!companys::platform::displayAvailable(QProcessEnvironment::systemEnvironment())) {
        say(stderr, noDisplayMessage() + QLatin1Char('\n'));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(COMPANYS_TEACHER_NAME));
    QApplication::setApplicationVersion(QStringLiteral(COMPANYS_VERSION));
    // Ties the window to the menu entry (the panel's icon and grouping, Wayland's app id).
    QApplication::setDesktopFileName(QLatin1String("cat.companys.teacher"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("companys-teacher")));
    installCatalanQt(app);
    TeacherWindow window;
    // A stop from outside (make run's end, a logout) closes like the window's own button,
    // answers synced, without a question nobody is there to answer.
    companys::platform::EndingSignalWatcher termination({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&termination, &companys::platform::EndingSignalWatcher::received, &window,
                     [&window](int) { window.closeWithoutAsking(); });
    // Without a class on the command line the window opens on the school's classes.
    if (commandLine.options->classFile.isEmpty()) {
        const QString root =
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                .filePath(QStringLiteral("companys"));
        // The school's database where the settings name one (database=postgresql://...).
        const QString database = QSettings().value(QStringLiteral("database")).toString();
        (new HomePage(
             std::make_unique<Home>(
                 database.isEmpty() ? companys::store::Store::defaultPath() : database, root),
             &window))
            ->attachTo(&window);
    }
    window.show();
    window.applyCommandLine(*commandLine.options);
    return app.exec();
}
