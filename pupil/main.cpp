// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGuiApplication>
#include <QIcon>
#include <QProcessEnvironment>
#include <cstdio>

#include "common/process/descriptors.h"
#include "common/process/screen_check.h"
#include "pupil/command_line.h"
#include "pupil/forms/start.h"
#include "pupil/platform/application.h"

// Starts the program in stages: standard descriptors, command line, screen check, then windows and
// event loop. The early exits come before the Qt application object is made.
int main(int argc, char** argv) {
    companys::platform::openStandardDescriptors();
    using namespace companys;
    if (const auto answer = shell::answerCommandLine(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // Qt aborts the process when it finds no display, so this test must precede TApplication.
    if (!platform::displayAvailable(QProcessEnvironment::systemEnvironment())) {
        std::fputs(shell::noDisplayText().c_str(), stderr);
        return 1;
    }
    platform::TApplication application(argc, argv);
    // Ties the windows to the menu entry (the panel's icon and grouping, Wayland's app id).
    QGuiApplication::setDesktopFileName(QLatin1String("cat.companys.companys"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("companys")));
    // The windows register with the application object, so it has to exist first.
    createForms(application);
    return application.Run();
}
