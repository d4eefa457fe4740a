// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Choosing the name columns of a spreadsheet's CSV export, with the resulting class list
// and the server's verdict on it shown before anything is accepted.
#include <QDialog>
#include <vector>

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
    QComboBox* groupBox() const { return group_; }

private:
    void fillColumns();
    void fillGroups();
    // The spreadsheet row (1-based) each line of the list comes from.
    std::vector<int> sourceRows() const;
    void update();

    CsvTable table_;
    ClassCheck check_;
    QCheckBox* header_;
    QComboBox* name_;
    QComboBox* surnames_;
    QComboBox* group_;
    QLabel* groupLabel_;
    int groupColumn_ = -1;  // the header's group column; -1 for none
    QListWidget* preview_;
    QLabel* verdict_;
    QPushButton* accept_;
};

}  // namespace companys::teacher
