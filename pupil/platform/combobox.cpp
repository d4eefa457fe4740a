// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/platform/combobox.h"

#include <QAbstractListModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QWheelEvent>

#include "common/text/cp1252.h"
#include "pupil/platform/application.h"

namespace companys::platform {

// The entries of one box. The block itself is never changed while another box holds it:
// a change to a shared block first takes a copy.
class SharedListModel : public QAbstractListModel {
public:
    using Block = std::shared_ptr<std::vector<std::string>>;

    // Starts with an empty block rather than a null pointer, because the methods below dereference
    // block_ without a test. Whoever calls Replace must likewise hand over a real block.
    explicit SharedListModel(QObject* parent)
        : QAbstractListModel(parent), block_(std::make_shared<std::vector<std::string>>()) {}

    // The list is flat: a valid parent is an entry, and entries have no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(block_->size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        // An editable QComboBox reads its entries through EditRole while the open list paints
        // through DisplayRole, so both roles must give the same text.
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        // The conversion to Unicode happens on each request. Only the rows Qt asks for cost
        // anything, and the shared block stays in Windows-1252.
        return text::fromWindows1252((*block_)[static_cast<size_t>(index.row())]);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    const std::vector<std::string>& Entries() const { return *block_; }
    // Hands out the pointer itself so that another box can hold the same block. Nothing may be
    // written through it.
    const Block& Shared() const { return block_; }

    // Swaps the whole block and tells Qt that every index is void. On such a reset QComboBox drops
    // its current item and clears its text field, which is why the list is replaced inside
    // TComboBox::ChangeList.
    void Replace(Block block) {
        beginResetModel();
        block_ = std::move(block);
        endResetModel();
    }

private:
    Block block_;
};

namespace {

// Counts the program's own writes, during which Qt's signals are not the pupil's.
class ProgramWrite {
public:
    // A depth and not a flag, because guards nest: SetText holds one while ShowCurrent opens
    // another, so the depth runs 0, 1, 2, 1, 0 and the inner end does not lift the outer guard.
    explicit ProgramWrite(int& depth) : depth_(depth) { ++depth_; }
    ~ProgramWrite() { --depth_; }
    // A copy would count down a second time for one count up.
    ProgramWrite(const ProgramWrite&) = delete;
    ProgramWrite& operator=(const ProgramWrite&) = delete;

private:
    int& depth_;
};

// What the text field shows, so that a change of Qt's current item can leave it as it was.
struct FieldState {
    // Without a selection Qt reports -1 as its start, so RestoreInto goes by the length and uses
    // the start only when the length is above 0.
    explicit FieldState(const QLineEdit& edit)
        : text(edit.text()),
          selectionStart(edit.selectionStart()),
          selectionLength(static_cast<int>(edit.selectedText().size())),
          cursor(edit.cursorPosition()) {}

    void RestoreInto(QLineEdit& edit) const {
        // Even an equal setText would move the cursor and clear the undo history, so it is left
        // out when the text has survived.
        if (edit.text() != text) edit.setText(text);
        if (selectionLength > 0) {
            // A cursor at the start means the selection was made backwards. With start 2, length 3
            // and cursor 2 the call is setSelection(5, -3), which marks the same characters and
            // leaves the cursor at 2 again.
            if (cursor == selectionStart) {
                edit.setSelection(selectionStart + selectionLength, -selectionLength);
            } else {
                edit.setSelection(selectionStart, selectionLength);
            }
        } else {
            edit.setCursorPosition(cursor);
        }
    }

    QString text;
    int selectionStart;
    int selectionLength;
    int cursor;
};

// Tells typed characters from other keys. Backspace and Delete carry a control character or no
// text, so they do not count; otherwise completion would at once put back what was deleted.
bool isTyping(const QKeyEvent& event) {
    const QString typed = event.text();
    return !typed.isEmpty() && typed.front().isPrint() &&
           !(event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

}  // namespace

int TComboBoxItems::Count() const { return static_cast<int>(box_.model_->Entries().size()); }

// Throws std::out_of_range for a bad index; a negative one becomes a huge size_t and is caught as
// well. The reference points into the block and is good only while some list holds that block.
const std::string& TComboBoxItems::operator[](int index) const {
    return box_.model_->Entries().at(static_cast<size_t>(index));
}

// Installs a fresh empty block instead of emptying the old one, which other boxes may still show.
// The selection goes, but the text in the field stays.
void TComboBoxItems::Clear() {
    box_.ChangeList([this] { box_.model_->Replace(std::make_shared<std::vector<std::string>>()); },
                    -1);
}

void TComboBoxItems::AddStrings(const TComboBoxItems& other) {
    if (&other == this || other.Count() == 0) {
        if (&other == this) {
            auto doubled = std::make_shared<std::vector<std::string>>(box_.model_->Entries());
            doubled->insert(doubled->end(), doubled->begin(), doubled->end());
            box_.ChangeList([this, &doubled] { box_.model_->Replace(std::move(doubled)); },
                            box_.selected_);
        }
        return;
    }
    // An empty list takes the other's block by pointer. Both boxes then read one vector until
    // either of them replaces its own.
    if (Count() == 0) {
        box_.ChangeList([this, &other] { box_.model_->Replace(other.box_.model_->Shared()); },
                        box_.selected_);
        return;
    }
    // The joined list is built in a new block, since both old ones may be in use elsewhere.
    // Existing entries keep their positions (after 3 entries, new ones start at 3), so selected_
    // remains right.
    auto joined = std::make_shared<std::vector<std::string>>(box_.model_->Entries());
    const auto& more = other.box_.model_->Entries();
    joined->insert(joined->end(), more.begin(), more.end());
    box_.ChangeList([this, &joined] { box_.model_->Replace(std::move(joined)); }, box_.selected_);
}

// Drops the selection even if the old entry is also in the new list; a caller that wants it back
// must set it again. The shown text is kept.
void TComboBoxItems::Assign(std::vector<std::string> entries) {
    auto block = std::make_shared<std::vector<std::string>>(std::move(entries));
    box_.ChangeList([this, &block] { box_.model_->Replace(std::move(block)); }, -1);
}

TComboBox::TComboBox(TForm* owner) : QComboBox(owner), model_(new SharedListModel(this)) {
    // Must come first: lineEdit() is null until the box is editable.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Measuring 10,000 names for a size hint would make every refill slow; the boxes
    // have their designed sizes anyway.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setModel(model_);
    setCurrentIndex(-1);

    QLineEdit* edit = lineEdit();
    // Completion is ours; and Qt's own handling of Enter and of leaving the field would
    // select an entry behind the pupil's back.
    edit->setCompleter(nullptr);
    QObject::disconnect(edit, &QLineEdit::returnPressed, this, nullptr);
    QObject::disconnect(edit, &QLineEdit::editingFinished, this, nullptr);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (programWrites_ > 0) return;
        // During a key press the edit is only noted, and keyPressEvent deals with it once Qt has
        // finished with the key. Edits that come without a key, such as a paste from the context
        // menu, go on below and do not complete.
        if (inKey_) {
            editedInKey_ = true;
            return;
        }
        PupilEdited(text, false);
    });
    // Qt emits activated for choices made by the user, with its current item already moved, so
    // PupilPicked has no need of ShowCurrent.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (programWrites_ == 0) PupilPicked(index);
    });

    setMouseTracking(true);
    edit->setMouseTracking(true);
    // Moves over the box are its own, never the window's.
    setAttribute(Qt::WA_NoMousePropagation);
    edit->setAttribute(Qt::WA_NoMousePropagation);
}

TComboBox::~TComboBox() = default;

std::string TComboBox::Text() const { return text::toWindows1252(currentText()); }

// The order matters: the selection is settled first, then ShowCurrent brings Qt's item in line
// while keeping the old text, and the new text is written last. A text that equals some other
// entry does not select that entry.
void TComboBox::SetText(std::string_view value) {
    ProgramWrite write(programWrites_);
    const QString shown = text::fromWindows1252(value);
    if (selected_ >= 0 && Items()[selected_] != value) selected_ = -1;
    ShowCurrent();
    lineEdit()->setText(shown);
}

int TComboBox::ItemIndex() const { return selected_; }

void TComboBox::SetItemIndex(int index) {
    ProgramWrite write(programWrites_);
    // A position outside the list counts as no selection.
    if (index < -1 || index >= Items().Count()) index = -1;
    selected_ = index;
    if (index >= 0) {
        setCurrentIndex(index);
        lineEdit()->setText(itemText(index));
    } else {
        ShowCurrent();
    }
}

void TComboBox::SetFontColor(TColor color) {
    // The colour pass runs on every pointer movement; an unchanged colour must not repaint.
    if (FontColor() == color) return;
    // Only the text: the arrow keeps its colour, so a box with a hidden name still shows
    // that it is a drop-down.
    QPalette palette = lineEdit()->palette();
    palette.setColor(QPalette::Text, toQColor(color));
    lineEdit()->setPalette(palette);
}

TColor TComboBox::FontColor() const {
    const QColor color = lineEdit()->palette().color(QPalette::Text);
    return RGB(color.red(), color.green(), color.blue());
}

void TComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    // The window coming back (after a box or the open list) is not the box being entered.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        return;
    }
    Notify(OnEnter);
}

void TComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // As a Windows field does, a box without the focus shows no highlighted text; a hidden
    // name would otherwise show through its highlight.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        lineEdit()->deselect();
    }
}

// Enter is taken here and not passed to Qt. For other keys Qt edits the field first, the
// textEdited handler sets editedInKey_, and PupilEdited then runs once, knowing whether a
// character was typed. Arrow keys arrive through activated and leave editedInKey_ false.
void TComboBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
        event->accept();
        PupilConfirmed();
        return;
    }
    inKey_ = true;
    editedInKey_ = false;
    const bool typing = isTyping(*event);
    QComboBox::keyPressEvent(event);
    inKey_ = false;
    if (editedInKey_) {
        editedInKey_ = false;
        PupilEdited(lineEdit()->text(), typing);
    }
}

void TComboBox::mouseMoveEvent(QMouseEvent* event) {
    QComboBox::mouseMoveEvent(event);
    event->accept();
}

void TComboBox::wheelEvent(QWheelEvent* event) {
    // Turning the wheel over a closed box would choose names without the pupil meaning to.
    event->accept();
}

void TComboBox::showPopup() {
    // Lets the view measure one row and use its height for all, instead of measuring thousands of
    // names on opening.
    if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(true);
    QComboBox::showPopup();
}

// Before the application object exists, the handler is called directly.
void TComboBox::Notify(const std::function<void()>& handler) {
    if (!handler) return;
    if (Application != nullptr) {
        Application->Dispatch(handler);
    } else {
        handler();
    }
}

// Goes through the list in order, so among several matches the earliest wins. An empty text would
// match the first entry; PupilEdited rules that out beforehand.
int TComboBox::Completion(const QString& typed) const {
    const auto& entries = model_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (text::fromWindows1252(entries[i]).startsWith(typed, Qt::CaseInsensitive)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Compares bytes, so case counts here, unlike in Completion. Trying the selected entry first
// matters with duplicates: in A, B, A with position 2 selected, A gives 2 and not 0.
int TComboBox::Entry(std::string_view value) const {
    if (selected_ >= 0 && Items()[selected_] == value) return selected_;
    const auto& entries = model_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == value) return static_cast<int>(i);
    }
    return -1;
}

void TComboBox::PupilEdited(const QString& typed, bool typing) {
    QLineEdit* edit = lineEdit();
    int found = -1;
    // Only a character typed at the end of the text completes; one typed in the middle is handled
    // like a deletion, by exact match.
    if (typing && !typed.isEmpty() && edit->cursorPosition() == typed.size()) {
        found = Completion(typed);
        if (found >= 0) {
            ProgramWrite write(programWrites_);
            const QString entry = itemText(found);
            edit->setText(entry);
            const int typedLength = static_cast<int>(typed.size());
            // With "be" typed and the entry "Bernd", the selection starts at 2 and is 3 long. The
            // highlighted "rnd" is replaced by the next character, so typing simply goes on.
            edit->setSelection(typedLength, static_cast<int>(entry.size()) - typedLength);
        }
    } else {
        found = Entry(text::toWindows1252(typed));
    }
    // ShowCurrent reads selected_ and keeps the highlight just made. OnChange comes last, so its
    // handler finds text and selection already in agreement.
    selected_ = found;
    ShowCurrent();
    Notify(OnChange);
}

void TComboBox::PupilPicked(int index) {
    selected_ = index;
    {
        // The guard ends with this block, before the handlers run. If it were still held, input to
        // this box while a handler is at work would be ignored.
        ProgramWrite write(programWrites_);
        if (index >= 0 && lineEdit()->text() != itemText(index))
            lineEdit()->setText(itemText(index));
        if (hasFocus()) {
            lineEdit()->selectAll();
        } else {
            lineEdit()->deselect();
        }
    }
    Notify(OnChange);
    Notify(OnSelect);
}

// Enter on a text that is no entry does nothing. After a completion the entry is already selected,
// so only OnSelect runs; OnChange runs as well when Enter itself changes the selection.
void TComboBox::PupilConfirmed() {
    const int entry = Entry(Text());
    if (entry < 0) return;
    const bool changed = entry != selected_;
    selected_ = entry;
    {
        ProgramWrite write(programWrites_);
        ShowCurrent();
        // Without this, the next character would replace the highlighted part instead of following
        // the name.
        lineEdit()->deselect();
        lineEdit()->end(false);
    }
    if (changed) Notify(OnChange);
    Notify(OnSelect);
}

void TComboBox::ShowCurrent() {
    if (currentIndex() == selected_) return;
    ProgramWrite write(programWrites_);
    // Moving Qt's current item overwrites the field with that item's text, or empties it for -1,
    // so the field is saved before and put back after.
    const FieldState field(*lineEdit());
    setCurrentIndex(selected_);
    field.RestoreInto(*lineEdit());
}

// Every change of the entries goes through here. The field must be saved before change runs,
// because the model reset clears it. selectedAfter must be -1 or a position in the new list.
void TComboBox::ChangeList(const std::function<void()>& change, int selectedAfter) {
    ProgramWrite write(programWrites_);
    const FieldState field(*lineEdit());
    change();
    selected_ = selectedAfter;
    setCurrentIndex(selected_);
    field.RestoreInto(*lineEdit());
}

}  // namespace companys::platform
