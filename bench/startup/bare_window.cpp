// The yardstick for the client's start-up: an empty Qt Widgets window of the connection
// window's size. With --exit-when-shown it quits as soon as the window is first exposed.
#include <QApplication>
#include <QEvent>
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
    const bool exitWhenShown = argc > 1 && std::string_view(argv[1]) == "--exit-when-shown";

    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(247, 115);
    window.show();

    QuitOnExpose quitOnExpose;
    if (exitWhenShown) window.windowHandle()->installEventFilter(&quitOnExpose);
    return app.exec();
}
