// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/application.h"

#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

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
}

TApplication::~TApplication() {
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
    while (!waitingBoxes_.empty() && !terminated_) {
        const MessageBoxInfo next = std::move(waitingBoxes_.front());
        waitingBoxes_.pop_front();
        Present(next);
    }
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

void TApplication::ShowModalBox(const MessageBoxInfo& box) {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox dialog(box.icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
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
