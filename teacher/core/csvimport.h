// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A class list from a spreadsheet's CSV export. Spreadsheets in Catalan and Spanish locales
// write ";" between fields and often Windows-1252 text; others write "," and UTF-8. The
// teacher picks the column with the name, and optionally the one with the surnames, and
// gets the text of a class-list file, which then goes through the server's own checks.
#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace companys::teacher {

struct CsvTable {
    enum class Encoding { Utf8, Windows1252 };
    QChar separator = QLatin1Char(',');
    Encoding encoding = Encoding::Utf8;
    QList<QStringList> rows;  // every row of the file, fields unquoted
    int rowsTooLong = 0;      // rows longer than the CSV reader takes, left out
    bool columnsCut = false;  // some row had more than kMaxCsvColumns fields

    int columnCount() const;
};

// The import reads at most this much, as the class file: far more than any class takes.
inline constexpr qint64 kMaxCsvBytes = 1 << 20;
// And offers at most this many columns to choose from (a row of commas would fill the
// window's column lists with tens of thousands of entries); the names are in the first.
inline constexpr int kMaxCsvColumns = 256;

// Why a CSV file cannot be read; the window words it.
struct CsvFileError {
    enum class Kind { Unreadable, NotPlainFile, TooLarge };
    Kind kind = Kind::Unreadable;
    QString reason;    // Unreadable: the system's words
    qint64 bytes = 0;  // TooLarge: the file's size
};

// The bytes of a spreadsheet's export: a plain file of at most kMaxCsvBytes.
std::optional<QByteArray> readCsvFile(const QString& path, CsvFileError* error);

// Detects the encoding (UTF-8 when the bytes are valid UTF-8) and the separator (the one
// of "," and ";" found more often outside quotes in the first rows), then splits the rows.
CsvTable readCsv(const QByteArray& bytes);

struct NameColumns {
    bool headerRow = true;  // the first row holds the columns' titles
    int name = 0;           // 0-based column
    int surnames = -1;      // 0-based column joined after the name; -1 for none
};

// What the teacher chooses from: the header row's titles, or "Columna 1", "Columna 2"...
QStringList columnTitles(const CsvTable& table, bool headerRow);

// One pupil per line, "name surnames", blanks trimmed and runs of blanks made one; rows
// where both chosen cells are empty are left out (spreadsheets export empty rows).
QString classListText(const CsvTable& table, const NameColumns& columns);

QString encodingName(CsvTable::Encoding encoding);
QString separatorName(QChar separator);

}  // namespace companys::teacher
