// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/csvheader.h"

namespace companys::teacher {

// Two titles are the same column title when their keys are equal. Decomposing splits an accented
// letter into its base letter and a combining mark, so dropping the marks removes the accents.
QString titleKey(const QString& title) {
    const QString decomposed = title.trimmed().toLower().normalized(QString::NormalizationForm_D);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        // "l·l", "nom_alumne": the middle dot and separators count as a blank.
        key += (c == QChar(0x00B7) || c == QLatin1Char('_') || c == QLatin1Char('.'))
                   ? QLatin1Char(' ')
                   : c;
    }
    // Simplifying comes last because the replaced separators can leave blanks at the ends or side
    // by side: "Nom." becomes "nom " and then "nom".
    return key.simplified();
}

// The words below are compared with titleKey() results, so they must be written in that form:
// lower case, no accents, single blanks. A word added with an accent would not match.
HeaderColumns headerColumns(const QStringList& titles) {
    static const QStringList kName = {QStringLiteral("nom"), QStringLiteral("nombre"),
                                      QStringLiteral("name"), QStringLiteral("first name")};
    static const QStringList kWhole = {
        QStringLiteral("alumne"),         QStringLiteral("alumna"),
        QStringLiteral("alumnes"),        QStringLiteral("nom i cognoms"),
        QStringLiteral("nom complet"),    QStringLiteral("cognoms i nom"),
        QStringLiteral("cognoms, nom"),   QStringLiteral("nom alumne"),
        QStringLiteral("nom de l'alumne")};
    static const QStringList kSurnames = {QStringLiteral("cognom"),    QStringLiteral("cognoms"),
                                          QStringLiteral("llinatge"),  QStringLiteral("llinatges"),
                                          QStringLiteral("apellidos"), QStringLiteral("apellido"),
                                          QStringLiteral("surname")};
    static const QStringList kGroup = {QStringLiteral("grup"), QStringLiteral("classe"),
                                       QStringLiteral("curs"), QStringLiteral("grupo"),
                                       QStringLiteral("group")};
    HeaderColumns found;
    int whole = -1;
    for (int i = 0; i < titles.size(); ++i) {
        const QString key = titleKey(titles[i]);
        // The first matching column wins: in "Nom;Cognoms;Nom" the name stays at 0.
        if (found.name < 0 && kName.contains(key)) found.name = i;
        if (whole < 0 && kWhole.contains(key)) whole = i;
        if (found.surnames < 0 && kSurnames.contains(key)) found.surnames = i;
        if (found.group < 0 && kGroup.contains(key)) found.group = i;
    }
    // A whole-name column counts only where there is no name and surnames pair.
    if (found.name < 0 && whole >= 0) {
        // For "Alumne;Cognoms;Grup" this gives name 0, surnames -1 and group 2. Clearing surnames
        // keeps them from being joined again to a name that may already include them.
        found.name = whole;
        found.surnames = -1;
    }
    return found;
}

QStringList columnValues(const CsvTable& table, bool headerRow, int column) {
    QStringList values;
    for (qsizetype r = headerRow ? 1 : 0; r < table.rows.size(); ++r) {
        const QStringList& row = table.rows[r];
        // Rows may differ in length, so a short row is passed over; column -1 yields an empty
        // list.
        if (column < 0 || column >= row.size()) continue;
        const QString value = row[column].trimmed();
        if (!value.isEmpty() && !values.contains(value)) values << value;
    }
    return values;
}

// Starts from a full copy so the separator, encoding and the too-long and cut marks survive. The
// comparison trims cells as columnValues() does, so a value offered there finds its rows here.
CsvTable keepRows(const CsvTable& table, bool headerRow, int column, const QString& value) {
    CsvTable kept = table;
    kept.rows.clear();
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        const QStringList& row = table.rows[r];
        if ((headerRow && r == 0) ||
            (column >= 0 && column < row.size() && row[column].trimmed() == value))
            kept.rows << row;
    }
    return kept;
}

}  // namespace companys::teacher
