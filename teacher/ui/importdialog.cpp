// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/importdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "teacher/core/csvheader.h"

namespace companys::teacher {

namespace {
// Passed to classListText as the surnames column when the box stands at its first entry, which
// means there is no such column.
constexpr int kNoColumn = -1;
// The usual layouts: "Nom;Cognoms" side by side, or a single "Nom i cognoms" column.
constexpr int kNameGuess = 0;
constexpr int kSurnamesGuess = 1;
}  // namespace

// The CSV is parsed once, in the initializer list, and every later step reads table_. The boxes
// are filled and the guesses set before any box is connected to update(), so the first check runs
// once, at the end, on settled choices.
ImportDialog::ImportDialog(const QByteArray& csv, const QString& fileName, QWidget* parent)
    : QDialog(parent), table_(readCsv(csv)) {
    setWindowTitle(QStringLiteral("Importa la llista: %1").arg(fileName));
    auto* layout = new QVBoxLayout(this);
    auto* detected =
        new QLabel(QStringLiteral("Separador: %1 · Codificació: %2 · %3 files")
                       .arg(separatorName(table_.separator), encodingName(table_.encoding))
                       .arg(table_.rows.size()));
    layout->addWidget(detected);
    auto* form = new QFormLayout;
    header_ = new QCheckBox(QStringLiteral("La primera fila són els títols de les columnes"));
    header_->setChecked(true);
    name_ = new QComboBox;
    name_->setObjectName(QStringLiteral("nameColumn"));
    surnames_ = new QComboBox;
    surnames_->setObjectName(QStringLiteral("surnamesColumn"));
    form->addRow(header_);
    form->addRow(QStringLiteral("Columna del nom:"), name_);
    form->addRow(QStringLiteral("Columna dels cognoms:"), surnames_);
    group_ = new QComboBox;
    group_->setObjectName(QStringLiteral("groupFilter"));
    groupLabel_ = new QLabel(QStringLiteral("Només el grup:"));
    form->addRow(groupLabel_, group_);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("La llista que en surt, en aquest ordre:")));
    preview_ = new QListWidget;
    preview_->setObjectName(QStringLiteral("importPreview"));
    preview_->setWordWrap(true);
    layout->addWidget(preview_, 1);
    verdict_ = new QLabel;
    verdict_->setWordWrap(true);
    layout->addWidget(verdict_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    accept_ = buttons->button(QDialogButtonBox::Ok);
    accept_->setText(QStringLiteral("Fes servir aquesta llista"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel·la"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Must come before the guesses: setCurrentIndex needs the entries to be there. header_ is
    // already checked, so the first titles are read from the top row.
    fillColumns();
    // The header's words first; by position only when it names nothing.
    const HeaderColumns named = headerColumns(columnTitles(table_, true));
    if (named.name >= 0) {
        name_->setCurrentIndex(named.name);
        // Entry 0 of the surnames box means no column, so column c sits at entry c + 1: column 1
        // is entry 2, and a column of -1 lands on entry 0.
        surnames_->setCurrentIndex(named.surnames + 1);
    } else {
        name_->setCurrentIndex(std::min(kNameGuess, name_->count() - 1));
        // With two columns or more this picks entry 2, which is column 1. With a single column it
        // picks entry 0, the name already carrying the surnames.
        surnames_->setCurrentIndex(table_.columnCount() > kSurnamesGuess ? kSurnamesGuess + 1 : 0);
    }
    // Found once, from the top row read as titles, and not looked for again when the header box
    // changes. That is why each use of it also checks header_. fillGroups() reads it, so it is set
    // first.
    groupColumn_ = named.group;
    fillGroups();
    connect(group_, &QComboBox::currentIndexChanged, this, [this] { update(); });
    // The two fill methods block the boxes' signals, so update() has to be called here, once,
    // after both are done.
    connect(header_, &QCheckBox::toggled, this, [this] {
        fillColumns();
        fillGroups();
        update();
    });
    connect(name_, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(surnames_, &QComboBox::currentIndexChanged, this, [this] { update(); });
    update();
    resize(520, 560);
}

void ImportDialog::fillColumns() {
    // Titles change with the header row; the chosen positions stay.
    const int name = std::max(0, name_->currentIndex());
    // The index is -1 while a box is still empty, as on the first call; it is raised to 0 so that
    // the first entry is chosen.
    const int surnames = std::max(0, surnames_->currentIndex());
    // clear() and addItems() move the current index. Unblocked, once the boxes are connected, each
    // move would run update() on boxes that are only half filled.
    const QSignalBlocker blockName(name_);
    const QSignalBlocker blockSurnames(surnames_);
    const QStringList titles = columnTitles(table_, header_->isChecked());
    name_->clear();
    name_->addItems(titles);
    surnames_->clear();
    surnames_->addItem(QStringLiteral("(cap: el nom ja porta els cognoms)"));
    surnames_->addItems(titles);
    name_->setCurrentIndex(std::min(name, name_->count() - 1));
    surnames_->setCurrentIndex(std::min(surnames, surnames_->count() - 1));
}

// Element n - 1 is the table row, counted from 1, behind line n of the list. It holds only while
// the rows skipped here are the ones classText() leaves out, so a change to the filter or the
// columns there has to be made here too.
std::vector<int> ImportDialog::sourceRows() const {
    // The rows classListText makes a line of, in the same order.
    const bool header = header_->isChecked();
    // The same condition as in classText(). Entry 0 stands for all groups, and an emptied box has
    // index -1, so both leave the rows unfiltered.
    const bool filtered = groupColumn_ >= 0 && header && group_->currentIndex() > 0;
    const int name = name_->currentIndex();
    const int surnames = surnames_->currentIndex() - 1;
    // Rows can be shorter than the title row, and the surnames column is -1 when there is none;
    // both read as an empty cell instead of going out of range.
    const auto cellOf = [](const QStringList& row, int c) {
        return c >= 0 && c < row.size() ? row[c].trimmed() : QString();
    };
    std::vector<int> rows;
    for (qsizetype r = header ? 1 : 0; r < table_.rows.size(); ++r) {
        const QStringList& row = table_.rows[r];
        if (filtered && cellOf(row, groupColumn_) != group_->currentText()) continue;
        if (cellOf(row, name).isEmpty() && cellOf(row, surnames).isEmpty()) continue;
        rows.push_back(static_cast<int>(r) + 1);
    }
    return rows;
}

// Groups can be offered only with a header row that names their column. Otherwise the box is left
// empty and hidden, and its index of -1 turns the filter off. Each refill goes back to all groups,
// so a group chosen before the header box changed is forgotten.
void ImportDialog::fillGroups() {
    const QSignalBlocker block(group_);
    group_->clear();
    const bool shown = groupColumn_ >= 0 && header_->isChecked();
    groupLabel_->setVisible(shown);
    group_->setVisible(shown);
    if (!shown) return;
    const QStringList values = columnValues(table_, true, groupColumn_);
    group_->addItem(QStringLiteral("(tots els grups)"));
    group_->addItems(values);
}

// Built anew from the boxes at each call: first the rows of the chosen group, then the chosen
// columns. update() checks this same text, so what the caller reads after accepting is what the
// verdict was given on.
QByteArray ImportDialog::classText() const {
    const CsvTable table =
        groupColumn_ >= 0 && header_->isChecked() && group_->currentIndex() > 0
            ? keepRows(table_, header_->isChecked(), groupColumn_, group_->currentText())
            : table_;
    NameColumns columns;
    columns.headerRow = header_->isChecked();
    columns.name = name_->currentIndex();
    // Undoes the shift of the surnames box: entry 2 is column 1, while entry 0 or no selection
    // gives kNoColumn.
    columns.surnames = surnames_->currentIndex() <= 0 ? kNoColumn : surnames_->currentIndex() - 1;
    return classListText(table, columns).toUtf8();
}

// Keeps check_, the preview, the verdict and the accept button in step, so it must run after any
// change to the boxes. It hides QWidget::update(), which isn't virtual: inside this class a plain
// update() is this one and not a repaint.
void ImportDialog::update() {
    preview_->clear();
    if (surnames_->currentIndex() - 1 == name_->currentIndex()) {
        // "Àlex Àlex": one column cannot be both.
        check_ = {};
        verdict_->setText(QStringLiteral(
            "Has triat la mateixa columna per al nom i per als cognoms: tria'n una altra "
            "per als cognoms, o cap."));
        verdict_->setStyleSheet(QStringLiteral("color: #B00020;"));
        accept_->setEnabled(false);
        return;
    }
    check_ = checkClassList(classText());
    if (check_.ok()) {
        for (int i = 0; i < check_.list->size(); ++i) {
            preview_->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(check_.list->names[i]));
        }
        verdict_->setText(QStringLiteral("%1 alumnes.").arg(check_.list->size()));
        verdict_->setStyleSheet({});
    } else {
        // The teacher mends the spreadsheet: its row numbers, not the list's lines.
        const std::vector<int> rows = sourceRows();
        // Tied to the wording of describe(): if its messages start differently, nothing matches
        // and they are shown with the list's own line numbers.
        static const QRegularExpression line(QStringLiteral("^Línia (\\d+):"));
        for (QString text : check_.describe()) {
            const auto m = line.match(text);
            const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
            // With rows {2, 4}, "Línia 2:" becomes "Fila 4 del full:". A message without a line
            // number has n = 0 and, like a number beyond the rows, stays as it is.
            if (n >= 1 && n <= static_cast<int>(rows.size()))
                text.replace(0, m.capturedLength(),
                             QStringLiteral("Fila %1 del full:").arg(rows[n - 1]));
            preview_->addItem(text);
        }
        verdict_->setText(QStringLiteral(
            "Aquesta llista no es pot fer servir: corregeix aquestes línies al full de "
            "càlcul o tria altres columnes."));
        verdict_->setStyleSheet(QStringLiteral("color: #B00020;"));
    }
    accept_->setEnabled(check_.ok());
}

}  // namespace companys::teacher
