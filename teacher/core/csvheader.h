// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which columns of a spreadsheet's export hold what, from the words of its header row:
// "Cognoms;Nom;Grup" is read by name, not by position. Case, accents and blanks around the
// title do not matter.
#include <QString>
#include <QStringList>

#include "teacher/core/csvimport.h"

namespace companys::teacher {

struct HeaderColumns {
    int name = -1;      // "nom"; or a whole name ("alumne", "nom i cognoms") with no surnames
    int surnames = -1;  // "cognom", "cognoms", "llinatges"
    int group = -1;     // "grup", "classe", "curs"
};

// -1 for what no title names.
HeaderColumns headerColumns(const QStringList& titles);

// "Àlex " -> "alex".
QString titleKey(const QString& title);

// The distinct values of a column below the header, in the order they first appear, blanks
// trimmed; empty cells left out.
QStringList columnValues(const CsvTable& table, bool headerRow, int column);

// The table with only the rows whose column holds value (the header row kept).
CsvTable keepRows(const CsvTable& table, bool headerRow, int column, const QString& value);

}  // namespace companys::teacher
