// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/application.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cstdlib>
#include <utility>

#include "common/text/cp1252.h"
#include "pupil/platform/controls.h"

namespace companys::platform {

TApplication* Application = nullptr;

std::string titleFromProgramPath(std::string_view path) {
    const QFileInfo file(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    QString name = file.completeBaseName();
    if (name.isEmpty()) return {};
    name = name.left(1) + name.mid(1).toLower();
    return text::toWindows1252(name);
}

std::string boxText(std::string_view text) {
    constexpr char kEllipsis = '\x85';
    if (text.size() <= kMostBoxTextChars) return std::string(text);
    std::string shown(text.substr(0, kMostBoxTextChars));
    shown += kEllipsis;
    return shown;
}

std::string errorReportText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

// The window system's close request for a window of ours that a message box blocks: the
// toolkit drops it, so a pupil facing a queue of boxes could end the program only after
// closing every one. It closes the window as its close box would; the program's end then
// drops the boxes still waiting.
class TApplication::BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    explicit BlockedCloseFilter(TApplication& application) : application_(application) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) return;
        xcb_connection_t* connection = x11->connection();
        constexpr std::string_view kName = "WM_DELETE_WINDOW";
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(kName.size()), kName.data());
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            deleteWindow_ = reply->atom;
            std::free(reply);
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (deleteWindow_ == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->data.data32[0] != deleteWindow_) return false;
        if (QApplication::activeModalWidget() == nullptr) return false;
        for (TForm* form : application_.forms_) {
            if (form->internalWinId() != client->window || !form->isVisible()) continue;
            // Posted: the window closes from the event loop, not from inside the toolkit's
            // reading of the window system's events.
            QTimer::singleShot(0, form, [form] { form->Close(); });
            return true;
        }
        return false;
    }

private:
    TApplication& application_;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

bool TApplication::GuardedApplication::notify(QObject* receiver, QEvent* event) {
    // Last line of defence: handlers are dispatched guarded, but nothing thrown anywhere in
    // an event may unwind through Qt's code.
    try {
        TApplication* const application = Application;
        if (application == nullptr || application->deferredForms_.empty()) {
            return QApplication::notify(receiver, event);
        }
        application->BeforeEvent(receiver, event);
        const bool handled = QApplication::notify(receiver, event);
        if (Application == application) application->AfterEvent(receiver, event);
        return handled;
    } catch (const std::exception& error) {
        if (Application != nullptr) Application->ShowException(error);
    } catch (...) {
        if (Application != nullptr) Application->ShowException(std::runtime_error("Unknown error"));
    }
    return false;
}

TApplication::TApplication(int& argc, char** argv)
    : qt_(argc, argv),
      title_(titleFromProgramPath(argc > 0 ? argv[0] : "")),
      presenter_(&TApplication::ShowModalBox) {
    Application = this;
    // The program ends by Terminate or by closing the main window, never because its last
    // visible window went away (the connection window hides for good while in use).
    qt_.setQuitOnLastWindowClosed(false);
    installFontSubstitutes();
    qt_.setFont(designedFont(kDefaultFontPixels));
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        blockedClose_ = std::make_unique<BlockedCloseFilter>(*this);
        qt_.installNativeEventFilter(blockedClose_.get());
    }
}

TApplication::~TApplication() {
    if (blockedClose_ != nullptr) qt_.removeNativeEventFilter(blockedClose_.get());
    // Every window's destruction handler runs while all windows still exist; the windows
    // then go before the Qt application object they live in.
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
        TForm* const form = *it;
        if (form->OnDestroy) Dispatch([form] { form->OnDestroy(); });
    }
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete *it;
    forms_.clear();
    Application = nullptr;
}

void TApplication::Register(TForm* form) {
    if (mainForm_ == nullptr) mainForm_ = form;
    forms_.push_back(form);
}

int TApplication::Run() {
    if (mainForm_ != nullptr && !terminated_) mainForm_->Show();
    if (!terminated_) qt_.exec();
    return 0;
}

void TApplication::CreateDeferredForms() {
    std::vector<std::function<void()>> create;
    create.swap(deferredForms_);
    for (const auto& form : create) form();
}

void TApplication::BeforeEvent(QObject*, const QEvent* event) {
    // The windows still to be made exist before any handler of the program can run.
    if (event->isInputEvent() || event->type() == QEvent::Close) CreateDeferredForms();
}

void TApplication::AfterEvent(QObject* receiver, const QEvent* event) {
    if (deferredPosted_ || event->type() != QEvent::Paint || receiver != mainForm_) return;
    deferredPosted_ = true;
    // Posted, so that the painted window is flushed to the display before the build holds
    // this thread.
    QTimer::singleShot(0, &qt_, [this] { CreateDeferredForms(); });
}

void TApplication::Terminate() {
    terminated_ = true;
    // The program is ending: boxes still waiting are not shown any more.
    waitingBoxes_.clear();
    waitingBytes_ = 0;
    notShown_ = 0;
    // Posted, so the event being handled finishes first.
    QTimer::singleShot(0, &qt_, [] { QCoreApplication::quit(); });
}

void TApplication::FormActivated(TForm* form) {
    if (activeForm_ == form) return;
    activeForm_ = form;
    Dispatch([form] {
        if (form->OnActivate) form->OnActivate();
    });
}

void TApplication::MessageBox(std::string_view text, std::string_view caption) {
    Show({boxText(text), std::string(caption), BoxIcon::None});
}

void TApplication::ShowException(const std::exception& error) {
    Show({boxText(errorReportText(error.what())), title_, BoxIcon::Stop});
}

void TApplication::Show(MessageBoxInfo box) {
    // Behind boxes that already wait, so that boxes open in the order they were asked for.
    // With no box open nothing would ever show a waiting one, so a box then opens at once.
    if (openBoxes_ >= kMostOpenBoxes || (openBoxes_ > 0 && !waitingBoxes_.empty())) {
        const std::size_t bytes = box.text.size() + box.caption.size();
        if (waitingBoxes_.size() >= kMostWaitingBoxes ||
            waitingBytes_ + bytes > kMostWaitingBytes) {
            ++notShown_;
            return;
        }
        waitingBytes_ += bytes;
        waitingBoxes_.push_back(std::move(box));
        return;
    }
    ++openBoxes_;
    struct Closed {
        std::size_t& open;
        ~Closed() { --open; }
    } closed{openBoxes_};
    Present(box);
    // Each waiting box opens in the place of the one just closed, at the same depth.
    MessageBoxInfo next;
    while (!terminated_ && NextWaiting(next)) Present(next);
}

bool TApplication::NextWaiting(MessageBoxInfo& box) {
    if (!waitingBoxes_.empty()) {
        box = std::move(waitingBoxes_.front());
        waitingBoxes_.pop_front();
        waitingBytes_ -= box.text.size() + box.caption.size();
        return true;
    }
    if (notShown_ == 0) return false;
    const std::size_t count = std::exchange(notShown_, 0);
    if (!notShownBox_) return false;
    box = notShownBox_(count);
    box.text = boxText(box.text);
    return true;
}

void TApplication::Present(const MessageBoxInfo& box) {
    // Copy: a presenter may replace itself while its box is open.
    const BoxPresenter presenter = presenter_;
    presenter(box);
}

TApplication::BoxPresenter TApplication::SetBoxPresenter(BoxPresenter presenter) {
    std::swap(presenter, presenter_);
    if (!presenter_) presenter_ = &TApplication::ShowModalBox;
    return presenter;
}

namespace {

// A message box no taller than the screen: a text that would push the button off the
// screen scrolls instead.
class ScreenBoundBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // The box has its size from here on, before it reaches the screen.
        QMessageBox::showEvent(event);
        // The window manager's frame is not known before the box is on screen.
        constexpr int kFrameAllowance = 40;
        const int most = screen()->availableGeometry().height() - kFrameAllowance;
        if (height() <= most || scrolled_) return;
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (label == nullptr || grid == nullptr) return;
        const int index = grid->indexOf(label);
        if (index < 0) return;
        scrolled_ = true;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        const int labelWidth = label->width();
        const int rest = height() - label->height();
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("companys_box_scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        grid->removeWidget(label);
        scroll->setWidget(label);
        grid->addWidget(scroll, row, column, rows, columns);
        const int bar = scroll->verticalScrollBar()->sizeHint().width();
        scroll->setFixedSize(labelWidth + bar, most - rest);
        setFixedSize(width() + bar, most);
    }

private:
    bool scrolled_ = false;
};

}  // namespace

void TApplication::ShowModalBox(const MessageBoxInfo& box) {
    QWidget* parent = QApplication::activeWindow();
    ScreenBoundBox dialog(box.icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                          text::fromWindows1252(box.caption), text::fromWindows1252(box.text),
                          QMessageBox::Ok, parent);
    dialog.setTextFormat(Qt::PlainText);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void TApplication::Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
}

}  // namespace companys::platform
