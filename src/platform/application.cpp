#include "platform/application.h"

#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "platform/controls.h"
#include "text/cp1252.h"

namespace companys::platform {

TApplication* Application = nullptr;

std::string titleFromProgramPath(std::string_view path) {
    const QFileInfo file(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    QString name = file.completeBaseName();
    if (name.isEmpty()) return {};
    name = name.left(1) + name.mid(1).toLower();
    return text::toWindows1252(name);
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
        return QApplication::notify(receiver, event);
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
    // Windows go before the Qt application object they live in.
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

void TApplication::Terminate() {
    terminated_ = true;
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
    Show({std::string(text), std::string(caption), BoxIcon::None});
}

void TApplication::ShowException(const std::exception& error) {
    Show({errorReportText(error.what()), title_, BoxIcon::Stop});
}

void TApplication::Show(const MessageBoxInfo& box) {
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
