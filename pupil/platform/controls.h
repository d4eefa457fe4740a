// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows and controls as the program's windows use them: designed at 96 dots per inch in
// pixels, texts in Windows-1252, events as plain handlers that the platform layer runs
// through TApplication::Dispatch. Texts from outside (the server's names and messages)
// are always shown as plain text, never as markup.
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace companys::platform {

// 0x00BBGGRR, as the designs write colours.
using TColor = std::uint32_t;
constexpr TColor RGB(int r, int g, int b) {
    return static_cast<TColor>(r & 0xFF) | static_cast<TColor>(g & 0xFF) << 8 |
           static_cast<TColor>(b & 0xFF) << 16;
}
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
QColor toQColor(TColor color);

// The designed face. The set-up installs a close free face that stands in for it.
inline constexpr std::string_view kDesignedFace = "MS Sans Serif";
void installFontSubstitutes();
// A font of the designed face whose characters are `pixels` high (8 points at 96 dpi: 11).
QFont designedFont(int pixels);
inline constexpr int kDefaultFontPixels = 11;

// What closing does to the window; ours are always hidden.
enum class TCloseAction { caHide };

class TCanvas {
public:
    struct TBrush {
        TColor Color = clWhite;
    };
    TBrush Brush;
    // Fills [left, right) x [top, bottom) with the brush colour.
    void FillRect(int left, int top, int right, int bottom);

private:
    friend class TForm;
    QPainter* painter_ = nullptr;
};

class TForm : public QWidget {
public:
    enum class Border { ToolWindow, SizeableToolWindow };
    TForm(std::string_view caption, Border border);
    ~TForm() override;

    void SetCaption(std::string_view caption);
    // A tool window keeps the client size it is given; a sizeable one starts with it.
    void SetClientSize(int width, int height);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // Position of the window's frame on the screen.
    void SetLeft(int left);
    void SetTop(int top);
    void Show();
    void Hide() { hide(); }
    void BringToFront();
    // Asks the window to close, as the close box would.
    void Close() { close(); }
    TCanvas* Canvas() { return &canvas_; }

    // A control of this window by its name; nullptr when there is none of that kind.
    template <class Control>
    Control* FindComponent(std::string_view name) const {
        return findChild<Control*>(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
            Qt::FindDirectChildrenOnly);
    }

    std::function<void()> OnActivate;
    std::function<void(TCloseAction&)> OnClose;
    std::function<void()> OnPaint;
    // Runs as the program ends, before any of its windows is destroyed.
    std::function<void()> OnDestroy;
    std::function<void(int x, int y)> OnMouseMove;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TCanvas canvas_;
    Border border_;
};

// Gives a control its designed name, bounds and the window's default font.
void placeControl(QWidget* control, TForm* owner, std::string_view name, int left, int top,
                  int width, int height);

class TLabel : public QLabel {
public:
    explicit TLabel(TForm* owner);
    void SetCaption(std::string_view caption);
    std::string Caption() const;
    // Sized to its text, as the label's automatic sizing does.
    void SetAutoSize(bool autoSize);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Fit();
    bool autoSize_ = true;
};

class TEdit : public QLineEdit {
public:
    explicit TEdit(TForm* owner);
    std::string Text() const;
    void SetText(std::string_view text);
    // Runs for each character typed, before the field takes it; Enter comes as '\r'.
    std::function<void(char& key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

class TButton : public QPushButton {
public:
    explicit TButton(TForm* owner);
    void SetCaption(std::string_view caption);
    std::function<void()> OnClick;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

}  // namespace companys::platform
