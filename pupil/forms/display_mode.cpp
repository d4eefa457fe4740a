// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/forms/display_mode.h"

#include <QCoreApplication>
#include <QPointer>
#include <csignal>
#include <initializer_list>

#include "common/process/ending_signals.h"
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"
#include "pupil/platform/display/display_settings.h"

namespace companys {

std::int32_t SavedScreenWidth = 0;
std::int32_t SavedScreenHeight = 0;

namespace {

namespace display = platform::display;

// The size the questionnaire window is laid out for. The width alone decides.
constexpr std::int32_t kTargetWidth = 800;
constexpr std::int32_t kTargetHeight = 600;

constexpr std::initializer_list<int> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

// From the switch until the recorded size has been asked for again, on whichever way
// out comes first; so the restore happens once.
bool restorePending = false;

void restoreRecordedSize() {
    if (!restorePending) return;
    restorePending = false;
    SetDisplayMode(SavedScreenWidth, SavedScreenHeight);
}

// Lives as long as the application object; while it does, the ending signals are ours.
QPointer<platform::EndingSignalWatcher> endingWatch;

void watchEndingRoads() {
    QCoreApplication* const app = QCoreApplication::instance();
    if (endingWatch || app == nullptr) return;
    endingWatch = new platform::EndingSignalWatcher(kEndingSignals, app);
    QObject::connect(endingWatch, &platform::EndingSignalWatcher::received, endingWatch, [] {
        restoreRecordedSize();
        if (platform::Application != nullptr) {
            platform::Application->Terminate();
        } else {
            QCoreApplication::quit();
        }
    });
    // Closing the main window, or the window manager closing any of ours, ends the event
    // loop without FormClose.
    QObject::connect(app, &QCoreApplication::aboutToQuit, endingWatch, &restoreRecordedSize);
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
    const display::ScreenSize screen = display::primaryScreenSize();
    SavedScreenWidth = screen.width;
    SavedScreenHeight = screen.height;
    if (SavedScreenWidth != kTargetWidth) {
        SetDisplayMode(kTargetWidth, kTargetHeight);
        restorePending = true;
        watchEndingRoads();
    }
}

void TForm1::FormClose(QObject*, platform::TCloseAction&) {
    if (SavedScreenWidth != kTargetWidth) restoreRecordedSize();
    platform::Application->Terminate();
}

}  // namespace companys
