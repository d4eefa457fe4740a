// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object the windows are written against: it owns the windows, makes the
// first one created the main window, runs the message loop, shows the program's modal
// boxes and reports every exception that escapes an event handler.
//
// Every event the platform layer delivers to program code (window, control and socket
// events) runs through Dispatch(), so an exception never crosses Qt's event loop: it ends
// the handler, is shown in the default error report, and the program goes on.
//
// Each box runs a nested event loop, so a box can open while others are open (a message
// from the server over an earlier one). At most kMostOpenBoxes are open at once: a further
// box waits, in order, and opens as an open one is closed. At most kMostWaitingBoxes wait,
// holding kMostWaitingBytes of text in all; boxes beyond that are only counted, and once
// the waiting ones are shown, one last box says how many were not. So a flood of messages
// can neither exhaust the stack nor the memory, nor hold the pupil at Enter for long. A box
// shows at most kMostBoxTextChars of its text, so that it lays out and closes at once
// whatever the server sent. The close box of a window of ours works while boxes block it:
// the program then ends as it would without them, and the waiting boxes are dropped.
#include <QApplication>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace companys::platform {

class TForm;

enum class BoxIcon { None, Stop };

// What a modal box showed; Windows-1252 texts, as the program wrote them.
struct MessageBoxInfo {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::None;
    bool operator==(const MessageBoxInfo&) const = default;
};

inline constexpr std::size_t kMostOpenBoxes = 8;
inline constexpr std::size_t kMostBoxTextChars = 4000;
inline constexpr std::size_t kMostWaitingBoxes = 64;
inline constexpr std::size_t kMostWaitingBytes = 1024 * 1024;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Creates a window; the first one created becomes the main window.
    template <class Form>
    void CreateForm(Form*& reference) {
        reference = new Form();
        Register(reference);
    }
    // Creates a window right after the main window's first paint, so that the main window
    // is on screen sooner; and in any case before any input or close request reaches one
    // of the program's windows, so no handler can tell the difference.
    template <class Form>
    void CreateFormAfterFirstPaint(Form*& reference) {
        deferredForms_.push_back([this, &reference] {
            reference = new Form();
            Register(reference);
        });
    }

    // Shows the main window and dispatches events until Terminate(); returns the exit code.
    int Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return mainForm_; }
    // The program file's name without folder and extension, the first letter as the file
    // has it and the rest lower case: "companys" gives "companys", "COMPANYS.EXE" "Companys".
    const std::string& Title() const { return title_; }

    // Application-modal box with one OK button and no icon; returns when it is closed, or
    // at once when it has to wait for one of the open boxes to close.
    void MessageBox(std::string_view text, std::string_view caption);

    // The default error report: stop icon, OK, the title as caption, and a full stop
    // after the text when its last byte sorts after '.'.
    void ShowException(const std::exception& error);

    // Runs an event handler; whatever it throws ends up in the default error report.
    void Dispatch(const std::function<void()>& handler);

    // How boxes reach the screen. The default runs a real modal QMessageBox; tests may
    // put a recorder in its place. Returns the previous presenter.
    using BoxPresenter = std::function<void(const MessageBoxInfo&)>;
    BoxPresenter SetBoxPresenter(BoxPresenter presenter);
    static void ShowModalBox(const MessageBoxInfo& box);

    // The box that says how many boxes were not shown; without one they are only dropped.
    using NotShownBox = std::function<MessageBoxInfo(std::size_t count)>;
    void SetNotShownBox(NotShownBox box) { notShownBox_ = std::move(box); }

private:
    class GuardedApplication : public QApplication {
    public:
        using QApplication::QApplication;
        bool notify(QObject* receiver, QEvent* event) override;
    };

    class BlockedCloseFilter;

    void Register(TForm* form);
    void FormActivated(TForm* form);
    void Show(MessageBoxInfo box);
    bool NextWaiting(MessageBoxInfo& box);
    void Present(const MessageBoxInfo& box);
    void CreateDeferredForms();
    void BeforeEvent(QObject* receiver, const QEvent* event);
    void AfterEvent(QObject* receiver, const QEvent* event);
    friend class TForm;

    GuardedApplication qt_;
    std::string title_;
    TForm* mainForm_ = nullptr;
    // The window of ours that last became active (our message boxes do not count).
    TForm* activeForm_ = nullptr;
    std::vector<TForm*> forms_;
    BoxPresenter presenter_;
    bool terminated_ = false;
    std::size_t openBoxes_ = 0;
    std::deque<MessageBoxInfo> waitingBoxes_;
    std::size_t waitingBytes_ = 0;
    std::size_t notShown_ = 0;
    NotShownBox notShownBox_;
    std::vector<std::function<void()>> deferredForms_;
    bool deferredPosted_ = false;
    std::unique_ptr<BlockedCloseFilter> blockedClose_;
};

// The text a box shows: the first kMostBoxTextChars, then "\x85" (the ellipsis) when cut.
std::string boxText(std::string_view text);

// Formats an error text for the default error report.
std::string errorReportText(std::string_view message);

// Made from the program file's name as the application title is.
std::string titleFromProgramPath(std::string_view path);

extern TApplication* Application;

}  // namespace companys::platform
