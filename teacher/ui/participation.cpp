// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/participation.h"

#include <QBrush>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "server/core/notice.h"
#include "teacher/ui/wording.h"

namespace companys::teacher {

namespace {

// Beside the name of a pupil marked as not taking part.
const QString kNotTakingPartMark = QStringLiteral(" — no participa");
const QString kErrorText = QStringLiteral("color: #B00020;");

}  // namespace

// Clicks, the menu and setMarked() all end in itemChanged, so this one handler serves them all.
// The texts are brought up to date before marksChanged goes out.
ParticipationList::ParticipationList(QWidget* parent) : QListWidget(parent) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QListWidget::itemChanged, this, [this] {
        showMarks();
        Q_EMIT marksChanged();
    });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { markMenu(at); });
}

void ParticipationList::setNames(const QStringList& names) {
    {
        // The inner scope ends the block before marksChanged is emitted: it is this object's own
        // signal and would be swallowed too. Listeners hear once for the whole class instead of
        // once for each item.
        const QSignalBlocker quiet(this);
        clear();
        for (const QString& name : names) {
            auto* item = new QListWidgetItem(this);
            // The bare name is kept apart from the text, which carries the number and perhaps the
            // mark. marked() and showMarks() read it from here.
            item->setData(Qt::UserRole, name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // Needed even though nobody is marked: Qt draws no box for an item that has no check
            // state.
            item->setCheckState(Qt::Unchecked);
        }
        showMarks();
    }
    Q_EMIT marksChanged();
}

QStringList ParticipationList::marked() const {
    QStringList out;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->checkState() == Qt::Checked) out << item(i)->data(Qt::UserRole).toString();
    }
    return out;
}

// Rows tell apart two pupils with the same name, which the names from marked() cannot.
std::vector<int> ParticipationList::markedRows() const {
    std::vector<int> out;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->checkState() == Qt::Checked) out.push_back(i);
    }
    return out;
}

// item() gives null for a row outside the list. A real change goes through itemChanged, so the
// text and marksChanged follow just as after a click.
void ParticipationList::setMarked(int row, bool marked) {
    QListWidgetItem* it = item(row);
    if (!it || !(it->flags() & Qt::ItemIsUserCheckable)) return;
    it->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
}

// Takes away the flag that lets a box be changed, which setMarked() and markMenu() also test. The
// check states stay, so marked() and markedRows() answer as before. setNames() makes new items,
// which can be marked again.
void ParticipationList::fix() {
    const QSignalBlocker quiet(this);
    for (int i = 0; i < count(); ++i)
        item(i)->setFlags(item(i)->flags() & ~Qt::ItemIsUserCheckable);
}

// Rebuilds each row from its position, bare name and check state, so a marked third pupil reads
// "3. name — no participa". Signals are blocked because setText() and setData() would raise
// itemChanged, whose handler calls this method again.
void ParticipationList::showMarks() {
    const QSignalBlocker quiet(this);
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        const bool marked = it->checkState() == Qt::Checked;
        const QString text =
            QStringLiteral("%1. %2").arg(i + 1).arg(it->data(Qt::UserRole).toString()) +
            (marked ? kNotTakingPartMark : QString());
        if (it->text() != text) it->setText(text);
        // An empty QVariant removes the grey, so the row takes the list's own text colour again.
        it->setData(Qt::ForegroundRole, marked ? QVariant(QBrush(Qt::gray)) : QVariant());
    }
}

void ParticipationList::markMenu(const QPoint& at) {
    QListWidgetItem* it = itemAt(at);
    // A menu opened from the keyboard, or a click below the last row, may point at no item; the
    // current one is used then.
    if (!it) it = currentItem();
    if (!it || !(it->flags() & Qt::ItemIsUserCheckable)) return;
    QMenu menu(this);
    QAction* mark = menu.addAction(QStringLiteral("&No participa"));
    mark->setCheckable(true);
    mark->setChecked(it->checkState() == Qt::Checked);
    // Connected after setChecked(), so showing the present state in the menu does not count as a
    // change.
    connect(mark, &QAction::toggled, this,
            [it](bool marked) { it->setCheckState(marked ? Qt::Checked : Qt::Unchecked); });
    // The position comes in the viewport's coordinates, as itemAt() also expects, so it is the
    // viewport that maps it to the screen.
    menu.exec(viewport()->mapToGlobal(at));
}

ParticipationDialog::ParticipationDialog(const QString& className, const QStringList& names,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("participationDialog"));
    setWindowTitle(QStringLiteral("Nova sessió de %1").arg(className));
    auto* layout = new QVBoxLayout(this);
    auto* ask = new QLabel(
        QStringLiteral("Marca qui no hi participa avui (no apareixerà a la llista dels alumnes):"));
    ask->setWordWrap(true);
    layout->addWidget(ask);
    list_ = new ParticipationList;
    list_->setObjectName(QStringLiteral("participation"));
    ask->setBuddy(list_);
    layout->addWidget(list_, 1);
    verdict_ = new QLabel;
    verdict_->setObjectName(QStringLiteral("participationVerdict"));
    verdict_->setWordWrap(true);
    layout->addWidget(verdict_);
    auto* buttons = new QDialogButtonBox;
    start_ = buttons->addButton(QStringLiteral("&Comença la sessió"), QDialogButtonBox::AcceptRole);
    start_->setObjectName(QStringLiteral("participationStart"));
    buttons->addButton(QStringLiteral("Cancel·la"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected before setNames(), whose marksChanged writes the first verdict and sets the start
    // button.
    connect(list_, &ParticipationList::marksChanged, this, [this] { showVerdict(); });
    list_->setNames(names);
    // Space marks the pupil under the cursor as soon as the dialog shows.
    if (list_->count() > 0) list_->setCurrentRow(0);
    list_->setFocus();
    resize(420, 520);
}

// With 3 pupils, 2 marked leaves the session free to start and 3 marked disables the button. An
// empty list has 0 of 0 marked, but the count test keeps that from being taken for a class where
// nobody is left.
void ParticipationDialog::showVerdict() {
    const int marked = static_cast<int>(list_->markedRows().size());
    const bool nobodyLeft = list_->count() > 0 && marked == list_->count();
    verdict_->setText(nobodyLeft ? catalan(server::makeNotice(server::NoticeKind::NobodyTakesPart))
                                 : participationCatalan(list_->count(), marked));
    verdict_->setStyleSheet(nobodyLeft ? kErrorText : QString());
    start_->setEnabled(!nobodyLeft);
}

}  // namespace companys::teacher
