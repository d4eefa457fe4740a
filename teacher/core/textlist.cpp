// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/textlist.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include "common/text/cp1252.h"
#include "teacher/core/csvheader.h"

namespace companys::teacher {

namespace {
constexpr double kMostLines = 0.8;  // a separator on this share of the lines makes a table
}

ListLook lookAtList(const QByteArray& utf8) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(utf8).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    ListLook look;
    if (lines.isEmpty()) return look;
    const bool numbers = std::all_of(lines.begin(), lines.end(), [](const QString& line) {
        return std::all_of(line.begin(), line.end(), [](QChar c) {
            return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char(' ');
        });
    });
    if (numbers) {
        look.shape = ListLook::Shape::NumbersOnly;
        return look;
    }
    // "Puig, Anna" is a name written surname first: a comma makes a table only under a
    // header that names its columns. A semicolon or a tab is never in a name.
    for (const QChar separator : {QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char(',')}) {
        const auto with = std::count_if(lines.begin(), lines.end(), [separator](const QString& l) {
            return l.contains(separator);
        });
        if (static_cast<double>(with) < kMostLines * static_cast<double>(lines.size())) continue;
        if (separator == QLatin1Char(',') && headerColumns(lines.first().split(separator)).name < 0)
            continue;
        look.shape = ListLook::Shape::Csv;
        look.separator = separator;
        return look;
    }
    return look;
}

QByteArray listAsUtf8(const QByteArray& bytes, bool* decoded) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    if (decoded) *decoded = utf8.hasError();
    if (!utf8.hasError()) return bytes;
    return text::fromWindows1252(std::string_view(bytes.constData(), bytes.size())).toUtf8();
}

}  // namespace companys::teacher
