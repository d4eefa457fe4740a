// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/controls.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

#include "common/text/cp1252.h"
#include "pupil/platform/application.h"

namespace companys::platform {
namespace {

// Builds the form, label, edit and button classes on Qt widgets and stands between Qt's events and
// the program's handlers. Handlers run through Application->Dispatch, and without an Application
// none of them runs. Captions and texts come in as Windows-1252 through screenText and go back
// through toWindows1252. A form owns one canvas, which can draw only while paintEvent has lent it
// a painter. The controls accept mouse moves themselves, so a form's OnMouseMove hears of moves
// over its bare area.
QString screenText(std::string_view text) { return text::fromWindows1252(text); }

}  // namespace

// Red sits in the lowest byte: 0x000080FF gives red 255, green 128, blue 0. The top byte is
// ignored.
QColor toQColor(TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>(color >> 8 & 0xFF),
                  static_cast<int>(color >> 16 & 0xFF));
}

void installFontSubstitutes() {
    // Liberation Sans has the proportions of the sans-serif faces the windows were drawn
    // with; DejaVu Sans is the fallback every Debian desktop has.
    QFont::insertSubstitutions(screenText(kDesignedFace),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

QFont designedFont(int pixels) {
    QFont font(screenText(kDesignedFace));
    // A size in pixels, not points, keeps the text the same height whatever resolution the screen
    // reports.
    font.setPixelSize(pixels);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void TCanvas::FillRect(int left, int top, int right, int bottom) {
    if (painter_ == nullptr || right <= left || bottom <= top) return;
    // A QRect made from two points includes both corners, hence the - 1: left 0 and right 10 fill
    // the pixels 0 to 9.
    painter_->fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                       toQColor(Brush.Color));
}

TForm::TForm(std::string_view caption, Border border) : QWidget(nullptr), border_(border) {
    // A normal top-level window (it keeps a task-bar entry) with only a close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Closing only hides the form, so the object stays valid and can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    SetCaption(caption);
    setFont(designedFont(kDefaultFontPixels));
    // Without tracking, Qt reports moves only while a mouse button is held.
    setMouseTracking(true);
}

void TForm::SetClientSize(int width, int height) {
    if (border_ == Border::ToolWindow) {
        setFixedSize(width, height);
    } else {
        resize(width, height);
    }
}

TForm::~TForm() = default;

void TForm::SetCaption(std::string_view caption) { setWindowTitle(screenText(caption)); }

void TForm::SetLeft(int left) { move(left, pos().y()); }
void TForm::SetTop(int top) { move(pos().x(), top); }

void TForm::Show() {
    show();
    BringToFront();
}

void TForm::BringToFront() {
    raise();
    activateWindow();
}

// The application is told first, and Qt still gets the event in every case.
bool TForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && Application != nullptr) {
        Application->FormActivated(this);
    }
    return QWidget::event(event);
}

void TForm::paintEvent(QPaintEvent*) {
    if (!OnPaint || Application == nullptr) return;
    QPainter painter(this);
    // The painter lives only for this call. Clearing the pointer afterwards turns a FillRect
    // outside painting into a no-op instead of a use of a dead painter.
    canvas_.painter_ = &painter;
    Application->Dispatch(OnPaint);
    canvas_.painter_ = nullptr;
}

void TForm::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove && Application != nullptr) {
        const QPoint at = event->position().toPoint();
        Application->Dispatch([this, at] { OnMouseMove(at.x(), at.y()); });
    }
}

// The close is accepted whatever the handler does. Terminate comes after OnClose, so the main
// window's handler has run by then.
void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose && Application != nullptr) {
        Application->Dispatch([this, &action] { OnClose(action); });
    }
    event->accept();
    // Closing the main window ends the program.
    if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

void placeControl(QWidget* control, TForm* owner, std::string_view name, int left, int top,
                  int width, int height) {
    // FindComponent looks controls up by this name, with the same Latin-1 conversion.
    control->setObjectName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    control->setGeometry(left, top, width, height);
    control->setFont(owner->font());
    // Moves over a control are the control's own and never the window's.
    control->setMouseTracking(true);
    // A child added to a window that is already visible stays hidden until it is shown.
    control->show();
}

TLabel::TLabel(TForm* owner) : QLabel(owner) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(std::string_view caption) {
    setText(screenText(caption));
    Fit();
}

std::string TLabel::Caption() const { return text::toWindows1252(text()); }

void TLabel::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    Fit();
}

// The width follows the text both ways, but the height only grows: a label 20 high whose text
// needs 13 stays at 20. While automatic sizing is on, a width set by placeControl lasts until the
// next caption.
void TLabel::Fit() {
    if (!autoSize_) return;
    const QSize hint = sizeHint();
    resize(hint.width(), height() > 0 ? std::max(height(), hint.height()) : hint.height());
}

void TLabel::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

TEdit::TEdit(TForm* owner) : QLineEdit(owner) {}

std::string TEdit::Text() const { return text::toWindows1252(text()); }

void TEdit::SetText(std::string_view value) { setText(screenText(value)); }

void TEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    // Arrows and function keys carry no text, so the handler does not run for them.
    if (OnKeyPress && Application != nullptr && typed.size() == 1) {
        char key = text::toWindows1252(typed).front();
        Application->Dispatch([this, &key] { OnKeyPress(key); });
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::mouseMoveEvent(QMouseEvent* event) {
    QLineEdit::mouseMoveEvent(event);
    event->accept();
}

TButton::TButton(TForm* owner) : QPushButton(owner) {
    setAutoDefault(false);
    setDefault(false);
    // OnClick is read at each click, so it may be set or replaced after construction.
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick && Application != nullptr) Application->Dispatch(OnClick);
    });
}

void TButton::SetCaption(std::string_view caption) { setText(screenText(caption)); }

void TButton::mouseMoveEvent(QMouseEvent* event) {
    QPushButton::mouseMoveEvent(event);
    event->accept();
}

}  // namespace companys::platform
