#include "shell/display_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "platform/application.h"
#include "platform/display/display_settings.h"
#include "questionnaire/unit1.h"

namespace companys {

std::int32_t SavedScreenWidth = 0;
std::int32_t SavedScreenHeight = 0;

namespace {

namespace display = platform::display;

// The size the questionnaire window is laid out for. The width alone decides.
constexpr std::int32_t kTargetWidth = 800;
constexpr std::int32_t kTargetHeight = 600;

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// From the switch until the recorded size has been asked for again, on whichever way
// out comes first; so the restore happens once.
bool restorePending = false;

void RestoreRecordedSize() {
    if (!restorePending) return;
    restorePending = false;
    SetDisplayMode(SavedScreenWidth, SavedScreenHeight);
}

// A signal only writes a byte here; the restore runs on the user-interface thread.
int signalPipe[2] = {-1, -1};

void OnEndingSignal(int) {
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void SetSignalHandlers(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

void DrainSignalPipe() {
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

// Lives as long as the application object; while it does, the ending signals are ours.
class EndingWatch : public QObject {
public:
    using QObject::QObject;
    ~EndingWatch() override { SetSignalHandlers(SIG_DFL); }
    EndingWatch(const EndingWatch&) = delete;
    EndingWatch& operator=(const EndingWatch&) = delete;
};
QPointer<EndingWatch> endingWatch;

void WatchEndingRoads() {
    QCoreApplication* const app = QCoreApplication::instance();
    if (endingWatch || app == nullptr) return;
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    DrainSignalPipe();

    endingWatch = new EndingWatch(app);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, endingWatch);
    QObject::connect(notifier, &QSocketNotifier::activated, endingWatch, [] {
        DrainSignalPipe();
        RestoreRecordedSize();
        if (platform::Application != nullptr) {
            platform::Application->Terminate();
        } else {
            QCoreApplication::quit();
        }
    });
    // Closing the main window, or the window manager closing any of ours, ends the event
    // loop without FormClose.
    QObject::connect(app, &QCoreApplication::aboutToQuit, endingWatch, &RestoreRecordedSize);
    SetSignalHandlers(&OnEndingSignal);
}

}  // namespace

void SetDisplayMode(std::int32_t width, std::int32_t height) {
    display::DeviceMode mode;
    // Mode number 0: the first mode of the list, not the one in force; only the two
    // fields named below are applied, so its depth and refresh rate never matter.
    display::EnumDisplaySettings(0, mode);
    mode.fields = display::kPelsWidth | display::kPelsHeight;
    mode.pelsWidth = static_cast<std::uint32_t>(width);
    mode.pelsHeight = static_cast<std::uint32_t>(height);
    display::ChangeDisplaySettings(mode);
}

void TForm1::FormActivate(QObject*) {
    const display::ScreenSize screen = display::PrimaryScreenSize();
    SavedScreenWidth = screen.width;
    SavedScreenHeight = screen.height;
    if (SavedScreenWidth != kTargetWidth) {
        SetDisplayMode(kTargetWidth, kTargetHeight);
        restorePending = true;
        WatchEndingRoads();
    }
}

void TForm1::FormClose(QObject*, platform::TCloseAction&) {
    if (SavedScreenWidth != kTargetWidth) RestoreRecordedSize();
    platform::Application->Terminate();
}

}  // namespace companys
