// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/importdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace companys::teacher {

namespace {
constexpr int kNoColumn = -1;
// The usual layouts: "Nom;Cognoms" side by side, or a single "Nom i cognoms" column.
constexpr int kNameGuess = 0;
constexpr int kSurnamesGuess = 1;
}  // namespace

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
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("La llista que en surt, en aquest ordre:")));
    preview_ = new QListWidget;
    preview_->setObjectName(QStringLiteral("importPreview"));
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

    fillColumns();
    name_->setCurrentIndex(std::min(kNameGuess, name_->count() - 1));
    surnames_->setCurrentIndex(table_.columnCount() > kSurnamesGuess ? kSurnamesGuess + 1 : 0);
    connect(header_, &QCheckBox::toggled, this, [this] {
        fillColumns();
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
    const int surnames = std::max(0, surnames_->currentIndex());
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

QByteArray ImportDialog::classText() const {
    NameColumns columns;
    columns.headerRow = header_->isChecked();
    columns.name = name_->currentIndex();
    columns.surnames = surnames_->currentIndex() <= 0 ? kNoColumn : surnames_->currentIndex() - 1;
    return classListText(table_, columns).toUtf8();
}

void ImportDialog::update() {
    check_ = checkClassList(classText());
    preview_->clear();
    if (check_.ok()) {
        for (int i = 0; i < check_.list->size(); ++i) {
            preview_->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(check_.list->names[i]));
        }
        verdict_->setText(QStringLiteral("%1 alumnes.").arg(check_.list->size()));
        verdict_->setStyleSheet({});
    } else {
        preview_->addItems(check_.describe());
        verdict_->setText(QStringLiteral(
            "Aquesta llista no es pot fer servir: corregiu aquestes línies al full de "
            "càlcul o trieu altres columnes."));
        verdict_->setStyleSheet(QStringLiteral("color: #B00020;"));
    }
    accept_->setEnabled(check_.ok());
}

}  // namespace companys::teacher
