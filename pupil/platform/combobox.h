// SPDX-License-Identifier: GPL-3.0-or-later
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
// (text, list, selection) runs either. OnEnter runs when the box takes the focus, not when
// its window merely becomes active again (after a message box or the open list).
//
// Typing completes: when the text typed so far begins an entry, ignoring case, the first
// such entry is selected and shown in its own spelling with the completed part
// highlighted; text that begins no entry stays as typed with nothing selected. Deleting
// and pasting do not complete; they select the entry the text then is exactly, if any.
// The mouse wheel over a closed box does nothing, so names are never chosen by accident.
#include <QComboBox>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pupil/platform/controls.h"

namespace companys::platform {

class TComboBox;
class SharedListModel;

class TComboBoxItems {
public:
    int Count() const;
    const std::string& operator[](int index) const;
    void Clear();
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
    // Keeps the selection only when the text is the selected entry's.
    void SetText(std::string_view text);
    // Position of the selected entry, -1 when none is selected.
    int ItemIndex() const;
    // Shows the entry's text; -1 selects nothing and leaves the text as it is.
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
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    void showPopup() override;

private:
    friend class TComboBoxItems;
    void Notify(const std::function<void()>& handler);
    // The first entry that begins with typed, ignoring case; -1 for none.
    int Completion(const QString& typed) const;
    // The entry that is exactly value (the selected one first); -1 for none.
    int Entry(std::string_view value) const;
    void PupilEdited(const QString& text, bool typing);
    void PupilPicked(int index);
    void PupilConfirmed();
    // Makes Qt's current item the selected entry without touching the shown text.
    void ShowCurrent();
    void ChangeList(const std::function<void()>& change, int selectedAfter);

    SharedListModel* model_;
    TComboBoxItems items_{*this};
    int selected_ = -1;
    int programWrites_ = 0;
    bool inKey_ = false;
    bool editedInKey_ = false;
};

}  // namespace companys::platform
