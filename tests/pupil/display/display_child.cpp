// SPDX-License-Identifier: GPL-3.0-or-later
// The client as the pupil runs it, for the tests of the ways it ends: it fills in the
// connection window with a listener of its own on 127.0.0.1 and presses "Connectar", so
// the questionnaire window opens and switches the screen; then it runs until it is ended.
// Boxes go to standard error instead of the screen. The windows are made as the program
// makes them, and the connection comes from Enter in the host field, as a pupil's would.
#include <QCoreApplication>
#include <QHostAddress>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "pupil/forms/start.h"
#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"
#include "pupil/platform/application.h"

int main(int argc, char** argv) {
    using namespace companys;
    platform::TApplication application(argc, argv);
    application.SetBoxPresenter([](const platform::MessageBoxInfo& box) {
        std::fprintf(stderr, "box %s: %s\n", box.caption.c_str(), box.text.c_str());
    });
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) return 2;
    createForms(application);
    QTimer::singleShot(0, &listener, [&listener] {
        Form2->Edit1->SetText("127.0.0.1");
        Form2->Edit2->SetText(std::to_string(listener.serverPort()));
        QCoreApplication::postEvent(
            Form2->Edit1,
            new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    });
    return application.Run();
}
