// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file opened as a text list that is no list of names: a spreadsheet's CSV (the import
// reads it by its columns) or a column of numbers. And a list saved as Windows-1252, as
// older Windows editors do, read as the import reads it.
#include <QByteArray>
#include <QChar>

namespace companys::teacher {

struct ListLook {
    enum class Shape { Names, Csv, NumbersOnly };
    Shape shape = Shape::Names;
    QChar separator;  // Csv: the one between fields
};

ListLook lookAtList(const QByteArray& utf8);

// The bytes as UTF-8: unchanged when they are UTF-8 already, decoded from Windows-1252
// otherwise (*decoded says so).
QByteArray listAsUtf8(const QByteArray& bytes, bool* decoded);

}  // namespace companys::teacher
