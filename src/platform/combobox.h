#pragma once
// Editable drop-down list with type-ahead, as the program's selectors and answer boxes use
// it. Its entries are Windows-1252 strings kept in one shared, read-only block: copying a
// list into another box (AddStrings into an empty list) shares the block instead of
// copying 10,000 names 36 times.
//
// Notifications follow the pupil, never the program: OnChange runs after every change the
// pupil makes to the text or the selection (a pick from the list, an arrow key, typing,
// deleting, pasting); OnSelect runs only when the pupil picks an entry (from the open list,
// by an arrow key, or by Enter on a text that is an entry). Nothing the program writes
// (text, list, selection) runs either.
#include <QComboBox>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"

namespace companys::platform {

class TComboBox;
class SharedListModel;

class TComboBoxItems {
public:
    int Count() const;
    const std::string& operator[](int index) const;
    void Clear();
    void Add(std::string entry);
    void Delete(int index);
    // Appends all of other's entries; shares other's storage when this list is empty.
    void AddStrings(const TComboBoxItems& other);
    // Replaces the list with these entries in one step.
    void Assign(std::vector<std::string> entries);

private:
    friend class TComboBox;
    explicit TComboBoxItems(TComboBox& box) : box_(box) {}
    TComboBox& box_;
};

class TComboBox : public QComboBox {
public:
    explicit TComboBox(TForm* owner);
    ~TComboBox() override;

    std::string Text() const;
    void SetText(std::string_view text);
    // Position of the selected entry, -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    TComboBoxItems& Items() { return items_; }
    const TComboBoxItems& Items() const { return items_; }
    void SetDropDownCount(int rows) { setMaxVisibleItems(rows); }
    void SetFontColor(TColor color);
    TColor FontColor() const;

    std::function<void()> OnChange;
    std::function<void()> OnSelect;
    std::function<void()> OnEnter;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    friend class TComboBoxItems;
    void Notify(const std::function<void()>& handler);
    void PupilEdited(const QString& text);
    void PupilPicked(int index);

    SharedListModel* model_;
    TComboBoxItems items_{*this};
    int selected_ = -1;
    int programWrites_ = 0;
};

}  // namespace companys::platform
