// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Choosing the name columns of a spreadsheet's CSV export, with the resulting class list
// and the server's verdict on it shown before anything is accepted.
#include <QDialog>

#include "teacher/core/classcheck.h"
#include "teacher/core/csvimport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace companys::teacher {

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    ImportDialog(const QByteArray& csv, const QString& fileName, QWidget* parent = nullptr);

    // The class-list text for the columns chosen (valid once accepted).
    QByteArray classText() const;
    const ClassCheck& check() const { return check_; }

    QCheckBox* headerBox() const { return header_; }
    QComboBox* nameBox() const { return name_; }
    QComboBox* surnamesBox() const { return surnames_; }

private:
    void fillColumns();
    void update();

    CsvTable table_;
    ClassCheck check_;
    QCheckBox* header_;
    QComboBox* name_;
    QComboBox* surnames_;
    QListWidget* preview_;
    QLabel* verdict_;
    QPushButton* accept_;
};

}  // namespace companys::teacher
