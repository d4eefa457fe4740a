// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for the client's start-up: an empty Qt Widgets window of the connection
// window's size. With --exit-when-shown it quits as soon as the window is first exposed;
// with --with-text it shows one label, so that Qt loads its font database as any window
// with text must, and the cost of fontconfig can be told apart from the client's own;
// with --same-controls it holds what the connection window holds (two labels, two edit
// fields, a button, at their places), the yardstick the client is judged by.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <string_view>

namespace {

class QuitOnExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            QCoreApplication::quit();
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool exitWhenShown = false;
    bool withText = false;
    bool sameControls = false;
    for (int i = 1; i < argc; ++i) {
        exitWhenShown |= std::string_view(argv[i]) == "--exit-when-shown";
        withText |= std::string_view(argv[i]) == "--with-text";
        sameControls |= std::string_view(argv[i]) == "--same-controls";
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(247, 115);
    if (withText) {
        // Text set after construction, as windows built in code do; that is also what
        // wakes Qt's accessibility bridge.
        auto* label = new QLabel(&window);
        label->move(32, 8);
        label->setText(QStringLiteral("Host"));
    }
    if (sameControls) {
        auto* host = new QLabel(QStringLiteral("Host"), &window);
        host->setGeometry(32, 8, 22, 13);
        auto* hostField = new QLineEdit(&window);
        hostField->setGeometry(32, 24, 193, 21);
        auto* port = new QLabel(QStringLiteral("Port"), &window);
        port->setGeometry(32, 64, 19, 13);
        auto* portField = new QLineEdit(QStringLiteral("9923"), &window);
        portField->setGeometry(32, 80, 41, 21);
        auto* button = new QPushButton(QStringLiteral("Connectar"), &window);
        button->setGeometry(120, 72, 89, 25);
    }
    window.show();

    QuitOnExpose quitOnExpose;
    if (exitWhenShown) window.windowHandle()->installEventFilter(&quitOnExpose);
    return app.exec();
}
