// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/csvimport.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

#include "common/csv/csv.h"
#include "common/text/cp1252.h"
#include "common/text/utf8.h"

namespace companys::teacher {

namespace {

constexpr int kSniffedRows = 10;  // enough to see the separator past a title or two

bool isUtf8(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);  // decodes only when made a string
    return !utf8.hasError();
}

// A field's text; a U+FEFF that starts it is a character, not a mark.
QString decodeField(const std::string& field, CsvTable::Encoding encoding) {
    if (encoding == CsvTable::Encoding::Windows1252) return text::fromWindows1252(field);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())));
}

// The separator and quote are ASCII, the same byte in UTF-8 and Windows-1252.
char sniffSeparator(QByteArrayView bytes) {
    int commas = 0;
    int semicolons = 0;
    int rows = 0;
    bool quoted = false;
    for (char c : bytes) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == ',') ++commas;
        if (c == ';') ++semicolons;
        if (c == '\n' && ++rows == kSniffedRows) break;
    }
    return semicolons > commas ? ';' : ',';
}

QString cell(const QStringList& row, int column) {
    if (column < 0 || column >= row.size()) return {};
    return row[column].simplified();
}

}  // namespace

int CsvTable::columnCount() const {
    int n = 0;
    for (const QStringList& row : rows) n = std::max(n, static_cast<int>(row.size()));
    return n;
}

CsvTable readCsv(const QByteArray& bytes) {
    CsvTable table;
    QByteArrayView data(bytes);
    if (data.startsWith(text::kUtf8Mark)) data = data.sliced(text::kUtf8Mark.size());
    table.encoding = bytes.startsWith(text::kUtf8Mark) || isUtf8(data)
                         ? CsvTable::Encoding::Utf8
                         : CsvTable::Encoding::Windows1252;
    const char separator = sniffSeparator(data);
    table.separator = QLatin1Char(separator);
    // Old spreadsheet exports end rows in a CR alone.
    server::csv::Reader reader(
        [&](server::csv::Row& row) {
            if (row.tooLong) {
                ++table.rowsTooLong;
                return true;
            }
            if (row.fields.size() > static_cast<std::size_t>(kMaxCsvColumns)) {
                row.fields.resize(static_cast<std::size_t>(kMaxCsvColumns));
                table.columnsCut = true;
            }
            QStringList fields;
            fields.reserve(static_cast<qsizetype>(row.fields.size()));
            for (const std::string& f : row.fields) fields << decodeField(f, table.encoding);
            table.rows << fields;
            return true;
        },
        {separator, true});
    reader.feed(std::string_view(data.data(), static_cast<std::size_t>(data.size())));
    // A quote never closed leaves out the row it opens: it holds the rest of the file.
    reader.finish();
    return table;
}

std::optional<QByteArray> readCsvFile(const QString& path, CsvFileError* error) {
    auto fail = [&](CsvFileError::Kind kind, QString details = {}) -> std::optional<QByteArray> {
        if (error) *error = {kind, std::move(details), 0};
        return std::nullopt;
    };
    // A pipe or a device would be read without end; refused before it is opened.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) return fail(CsvFileError::Kind::NotPlainFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(CsvFileError::Kind::Unreadable, file.errorString());
    if (file.isSequential()) return fail(CsvFileError::Kind::NotPlainFile);
    if (file.size() > kMaxCsvBytes) {
        if (error) *error = {CsvFileError::Kind::TooLarge, {}, file.size()};
        return std::nullopt;
    }
    QByteArray bytes = file.read(kMaxCsvBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(CsvFileError::Kind::Unreadable, file.errorString());
    if (bytes.size() > kMaxCsvBytes) {  // it grew since
        if (error) *error = {CsvFileError::Kind::TooLarge, {}, bytes.size()};
        return std::nullopt;
    }
    return bytes;
}

QStringList columnTitles(const CsvTable& table, bool headerRow) {
    QStringList titles;
    const int columns = table.columnCount();  // a pass over every row: once, not per column
    for (int c = 0; c < columns; ++c) {
        QString title =
            headerRow && !table.rows.isEmpty() ? cell(table.rows.first(), c) : QString();
        if (title.isEmpty()) title = QStringLiteral("Columna %1").arg(c + 1);
        titles << title;
    }
    return titles;
}

QString classListText(const CsvTable& table, const NameColumns& columns) {
    QString out;
    for (qsizetype r = columns.headerRow ? 1 : 0; r < table.rows.size(); ++r) {
        const QStringList& row = table.rows[r];
        QStringList parts;
        for (int column : {columns.name, columns.surnames}) {
            const QString part = cell(row, column);
            if (!part.isEmpty()) parts << part;
        }
        if (parts.isEmpty()) continue;
        out += parts.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    // A class file's first U+FEFF is its byte-order mark and is dropped: a first name that
    // starts with one keeps it behind a mark of its own, and is refused for it.
    if (out.startsWith(QChar(0xFEFF))) out.prepend(QChar(0xFEFF));
    return out;
}

QString encodingName(CsvTable::Encoding encoding) {
    return encoding == CsvTable::Encoding::Utf8
               ? QStringLiteral("UTF-8")
               : QStringLiteral("Windows-1252 (Europa occidental)");
}

QString separatorName(QChar separator) {
    return separator == u';' ? QStringLiteral("punt i coma (;)") : QStringLiteral("coma (,)");
}

}  // namespace companys::teacher
