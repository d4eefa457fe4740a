// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/csvimport.h"

#include <QStringDecoder>
#include <algorithm>

#include "common/text/cp1252.h"

namespace companys::teacher {

namespace {

constexpr int kSniffedRows = 10;  // enough to see the separator past a title or two

QString decode(const QByteArray& bytes, CsvTable::Encoding* encoding) {
    QByteArrayView data(bytes);
    if (data.startsWith("\xEF\xBB\xBF")) {
        *encoding = CsvTable::Encoding::Utf8;
        return QString::fromUtf8(data.sliced(3));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(data);
    if (!utf8.hasError()) {
        *encoding = CsvTable::Encoding::Utf8;
        return text;
    }
    *encoding = CsvTable::Encoding::Windows1252;
    return text::fromWindows1252(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QChar sniffSeparator(const QString& text) {
    int commas = 0;
    int semicolons = 0;
    int rows = 0;
    bool quoted = false;
    for (QChar c : text) {
        if (c == u'"') quoted = !quoted;
        if (quoted) continue;
        if (c == u',') ++commas;
        if (c == u';') ++semicolons;
        if (c == u'\n' && ++rows == kSniffedRows) break;
    }
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

QList<QStringList> split(const QString& text, QChar separator) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;  // the row has begun
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == separator) {
            row << field;
            field.clear();
            any = true;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any) {
        row << field;
        rows << row;
    }
    return rows;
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
    const QString text = decode(bytes, &table.encoding);
    table.separator = sniffSeparator(text);
    table.rows = split(text, table.separator);
    return table;
}

QStringList columnTitles(const CsvTable& table, bool headerRow) {
    QStringList titles;
    for (int c = 0; c < table.columnCount(); ++c) {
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
