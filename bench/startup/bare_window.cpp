// The yardstick for the client's start-up: an empty Qt Widgets window of the connection
// window's size. With --exit-when-shown it quits as soon as the window is first exposed;
// with --with-text it shows one label, so that Qt loads its font database as any window
// with text must, and the cost of fontconfig can be told apart from the client's own.
#include <QApplication>
#include <QEvent>
#include <QLabel>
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
    for (int i = 1; i < argc; ++i) {
        exitWhenShown |= std::string_view(argv[i]) == "--exit-when-shown";
        withText |= std::string_view(argv[i]) == "--with-text";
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
    window.show();

    QuitOnExpose quitOnExpose;
    if (exitWhenShown) window.windowHandle()->installEventFilter(&quitOnExpose);
    return app.exec();
}
