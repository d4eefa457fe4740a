// SPDX-License-Identifier: GPL-3.0-or-later
// A spreadsheet's CSV export to a class list: separators, encodings, header row, columns.
#include "teacher/core/csvimport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

#include "support/case_name.h"
#include "teacher/core/classcheck.h"
#include "teacher/ui/importdialog.h"

using namespace companys::teacher;

namespace {

// One exported file with everything the import should make of it at each stage: how it was read,
// the titles offered, and the list of names that results.
struct ImportCase {
    const char* name;
    QByteArray bytes;
    NameColumns columns;
    QChar separator;
    CsvTable::Encoding encoding;
    QStringList titles;  // what the teacher chooses from
    QString classText;   // what goes through the server's checks
};

void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class CsvImport : public testing::TestWithParam<ImportCase> {};

// Follows the bytes through the whole chain: readCsv makes the table, classListText makes one line
// per pupil, and checkClassList must accept it. The last comparison joins the accepted names
// again, so it also fails if the check changes, drops or reorders a name that the import gave.
TEST_P(CsvImport, GivesTheClassListTheServerAccepts) {
    const ImportCase& c = GetParam();
    const CsvTable table = readCsv(c.bytes);
    EXPECT_EQ(table.separator, c.separator);
    EXPECT_EQ(table.encoding, c.encoding);
    EXPECT_EQ(columnTitles(table, c.columns.headerRow), c.titles);
    const QString text = classListText(table, c.columns);
    EXPECT_EQ(text, c.classText);
    const ClassCheck check = checkClassList(text.toUtf8());
    // Stops the test here on a refusal, with the reasons printed, because the next line reads
    // check.list, which is there to be read once the list was accepted.
    ASSERT_TRUE(check.ok()) << check.describe().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(check.list->names.join(QLatin1Char('\n')) + QLatin1Char('\n'), c.classText);
}

// The columns are header row or not, then the name's column, then the surnames', with -1 for none.
// Between them the rows pin down that a separator inside quotes stays in its cell, that a doubled
// quote becomes one, that spaces round a cell go, that the row of bare semicolons gives no pupil,
// and that Pau without surnames gets no trailing space. Some literals are split because a hex
// escape in C++ swallows the hex digits that follow: \xAD and then "da" would be read as one
// number.
const ImportCase kImports[] = {
    {"CommaUtf8OneColumn",
     "Nom i cognoms,Grup\nAnna Puig,5A\nD\xC3\xAD"
     "dac Roca,5A\n",
     {true, 0, -1},
     QLatin1Char(','),
     CsvTable::Encoding::Utf8,
     {QStringLiteral("Nom i cognoms"), QStringLiteral("Grup")},
     QStringLiteral("Anna Puig\nDídac Roca\n")},
    {"SemicolonWindows1252TwoColumns",
     "Nom;Cognoms;Data\r\nJ\xFAlia;Ferrer i Sol\xE0;2014\r\n\xC0lex;Casas;2014\r\n;;\r\n",
     {true, 0, 1},
     QLatin1Char(';'),
     CsvTable::Encoding::Windows1252,
     {QStringLiteral("Nom"), QStringLiteral("Cognoms"), QStringLiteral("Data")},
     QStringLiteral("Júlia Ferrer i Solà\nÀlex Casas\n")},
    {"SemicolonUtf8BomSurnamesFirst",
     "\xEF\xBB\xBF"
     "Cognoms;Nom\n\"Puig; Vidal\";\"Anna \"\"Nana\"\"\"\n  Soler  ;  Biel \n",
     {true, 1, 0},
     QLatin1Char(';'),
     CsvTable::Encoding::Utf8,
     {QStringLiteral("Cognoms"), QStringLiteral("Nom")},
     QStringLiteral("Anna \"Nana\" Puig; Vidal\nBiel Soler\n")},
    {"CommaWindows1252QuotedCommas",
     "Nom,Cognoms\n\"\xC8lia\",\"Roca, de\"\nPau,\n",
     {true, 0, 1},
     QLatin1Char(','),
     CsvTable::Encoding::Windows1252,
     {QStringLiteral("Nom"), QStringLiteral("Cognoms")},
     QStringLiteral("Èlia Roca, de\nPau\n")},
    {"NoHeaderRow",
     "Anna;Puig\nBiel;Soler",
     {false, 0, 1},
     QLatin1Char(';'),
     CsvTable::Encoding::Utf8,
     {QStringLiteral("Columna 1"), QStringLiteral("Columna 2")},
     QStringLiteral("Anna Puig\nBiel Soler\n")},
};

INSTANTIATE_TEST_SUITE_P(Exports, CsvImport, testing::ValuesIn(kImports),
                         companys::test::CaseName{});

TEST(CsvImportBounds, RowsAndColumnsAreBounded) {
    // A row of separators past the CSV row bound, one with more columns than are offered.
    const QByteArray csv =
        "Nom,Grup\n" + QByteArray(70000, ',') + "\nAnna,5A\n" + QByteArray(1000, ',') + "\n";
    const CsvTable table = readCsv(csv);
    // Just the 70000 separators count as a row too long. The row of 1000 stays within that bound
    // and is cut to the columns offered, which columnsCut reports.
    EXPECT_EQ(table.rowsTooLong, 1);
    EXPECT_TRUE(table.columnsCut);
    EXPECT_EQ(table.columnCount(), kMaxCsvColumns);
    EXPECT_EQ(columnTitles(table, true).size(), kMaxCsvColumns);
    // Neither row of separators leaves an empty line behind in the class list, which
    // checkClassList would refuse as a blank line.
    EXPECT_EQ(classListText(table, {true, 0, -1}), QStringLiteral("Anna\n"));
}

TEST(CsvImportBounds, OnlyAPlainFileUpToTheLimitIsRead) {
    // The process number in the folder's name keeps two runs of the tests at the same time out of
    // each other's files.
    const QString dir =
        QDir::tempPath() +
        QStringLiteral("/companys-import-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    const QString small = dir + QStringLiteral("/small.csv"),
                  big = dir + QStringLiteral("/big.csv");
    {
        // The inner block ends before anything is read: the QFile destructors close both files
        // there, which flushes what is still buffered to the disk.
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Nom\nAnna\n");
        QFile g(big);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // One byte past the limit is the smallest size that must be refused, and the error has to
        // give that size back.
        g.write(QByteArray(kMaxCsvBytes + 1, ','));
    }
    CsvFileError error;
    EXPECT_EQ(readCsvFile(small, &error), QByteArray("Nom\nAnna\n"));
    EXPECT_FALSE(readCsvFile(big, &error));
    EXPECT_EQ(error.kind, CsvFileError::Kind::TooLarge);
    EXPECT_EQ(error.bytes, kMaxCsvBytes + 1);
    // A device gives bytes without end and has no useful size, so the size limit cannot stop it.
    // It has to be refused for its kind, as the folder is below.
    EXPECT_FALSE(readCsvFile(QStringLiteral("/dev/zero"), &error));
    EXPECT_EQ(error.kind, CsvFileError::Kind::NotPlainFile);
    EXPECT_FALSE(readCsvFile(dir, &error));
    EXPECT_EQ(error.kind, CsvFileError::Kind::NotPlainFile);
    EXPECT_FALSE(readCsvFile(dir + QStringLiteral("/none.csv"), &error));
    EXPECT_EQ(error.kind, CsvFileError::Kind::Unreadable);
    // Qt's words, in Catalan as the window loads them.
    EXPECT_EQ(error.reason, QStringLiteral("Aquest fitxer o directori no existeix"));
    QDir(dir).removeRecursively();
}

TEST(CsvImportChecks, RefusedNamesShowTheirLines) {
    const CsvTable table = readCsv("Nom;Cognoms\nAnna;Puig\nBiel#2;Soler\n");
    const ClassCheck check = checkClassList(classListText(table, {true, 0, 1}).toUtf8());
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.describe(),
              QStringList{QStringLiteral("Línia 2: «Biel#2 Soler» — un nom no pot contenir «#»")});
}

// The server's own checks, every refused line said in Catalan.
struct RefusalCase {
    const char* name;
    const char* file;
    const char* shown;
};

class ClassRefusals : public testing::TestWithParam<RefusalCase> {};

// Each case expects exactly one line, so a second complaint about the same list fails it too.
TEST_P(ClassRefusals, SaysEachLineInCatalan) {
    const ClassCheck check = checkClassList(QByteArray(GetParam().file));
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.describe(), QStringList{QString::fromUtf8(GetParam().shown)});
}

// The text shown keeps what the teacher typed: "Anna " is the same name as "Anna" once its
// trailing space is ignored, yet it is quoted with the space. What cannot be read on screen is
// escaped, a tab as \t and a stray byte as \xe9. A list with no names at all has no line to point
// to, so that message carries no number.
const RefusalCase kRefusals[] = {
    {"NoNames", "\n\n", "la llista no té cap nom"},
    {"BlankLineBetweenNames", "Anna\n\nBiel\n",
     "Línia 2: «» — línia en blanc: cada línia ha de tenir el nom d'un alumne"},
    {"SameNameTwice", "Anna\nBiel\nAnna \n",
     "Línia 3: «Anna » — el mateix nom que la línia 1 («Anna»); els alumnes no els podrien "
     "distingir"},
    {"LetterOutsideWindows1252", "\xC5\x81ukasz\n",
     "Línia 1: «Łukasz» — el programa dels alumnes no pot mostrar «Ł» (U+0141); escriu el nom "
     "amb lletres de l'Europa occidental (Windows-1252)"},
    {"TabInAName", "Anna\tPuig\n",
     "Línia 1: «Anna\\tPuig» — un nom no pot contenir el caràcter de control U+0009"},
    {"NotUtf8", "Anna\nJos\xE9\n",
     "Línia 2: «Jos\\xe9» — no és text UTF-8; desa el fitxer com a UTF-8"},
};
INSTANTIATE_TEST_SUITE_P(Lists, ClassRefusals, testing::ValuesIn(kRefusals),
                         companys::test::CaseName{});

// From a spreadsheet's export through the same checks: every refused line with its own
// text, whatever was refused before it.
struct ImportRefusalCase {
    const char* name;
    const char* csv;
    // The complete answer in order, one entry for each refused line; accepted lines do not appear
    // in it.
    std::vector<const char*> shown;
};

class ImportRefusals : public testing::TestWithParam<ImportRefusalCase> {};

TEST_P(ImportRefusals, SayEachLineWithItsOwnText) {
    const CsvTable table = readCsv(QByteArray(GetParam().csv));
    const ClassCheck check = checkClassList(classListText(table, {true, 0, -1}).toUtf8());
    ASSERT_FALSE(check.ok());
    QStringList expected;
    for (const char* line : GetParam().shown) expected << QString::fromUtf8(line);
    EXPECT_EQ(check.describe(), expected);
}

const ImportRefusalCase kImportRefusals[] = {
    {"SameNameAfterARefusedOne",
     "Nom\n\xC5\x81ukasz\nAnna\nAnna\n",
     {"Línia 1: «Łukasz» — el programa dels alumnes no pot mostrar «Ł» (U+0141); escriu el "
      "nom amb lletres de l'Europa occidental (Windows-1252)",
      "Línia 3: «Anna» — el mateix nom que la línia 2 («Anna»); els alumnes no els podrien "
      "distingir"}},
    {"ByteOrderMarkAloneInACell",
     "Nom\n\xEF\xBB\xBF\nAnna\n",
     {"Línia 1: «\xEF\xBB\xBF» — el programa dels alumnes no pot mostrar «\xEF\xBB\xBF» "
      "(U+FEFF); escriu el nom amb lletres de l'Europa occidental (Windows-1252)"}},
    {"ByteOrderMarkInsideAName",
     "Nom\nAnna\nBiel La\xEF\xBB\xBFRibas\n",
     {"Línia 2: «Biel La\xEF\xBB\xBFRibas» — el programa dels alumnes no pot mostrar "
      "«\xEF\xBB\xBF» (U+FEFF); escriu el nom amb lletres de l'Europa occidental "
      "(Windows-1252)"}},
};
INSTANTIATE_TEST_SUITE_P(Exports, ImportRefusals, testing::ValuesIn(kImportRefusals),
                         companys::test::CaseName{});

}  // namespace

namespace {

QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

TEST(ImportDialogTest, ShowsTheListForTheChosenColumnsBeforeUse) {
    ImportDialog dialog("Nom;Cognoms\nAnna;Puig\nBiel;Soler\n", QStringLiteral("5A.csv"));
    auto* preview = dialog.findChild<QListWidget*>(QStringLiteral("importPreview"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.nameBox()->currentText(), QStringLiteral("Nom"));
    EXPECT_EQ(dialog.surnamesBox()->currentText(), QStringLiteral("Cognoms"));
    EXPECT_EQ(items(preview),
              (QStringList{QStringLiteral("1. Anna Puig"), QStringLiteral("2. Biel Soler")}));
    EXPECT_TRUE(ok->isEnabled());

    // Index 0 of the surnames box stands for no surnames, and the preview and the resulting text
    // must both follow the change at once.
    dialog.surnamesBox()->setCurrentIndex(0);  // none
    EXPECT_EQ(items(preview), (QStringList{QStringLiteral("1. Anna"), QStringLiteral("2. Biel")}));
    EXPECT_EQ(dialog.classText(), QByteArray("Anna\nBiel\n"));

    // Without a header row the columns are picked afresh: the name goes back to the first one, and
    // the row of titles is now read as the first pupil.
    dialog.headerBox()->setChecked(false);  // the titles become a pupil, the columns are numbered
    EXPECT_EQ(dialog.nameBox()->currentText(), QStringLiteral("Columna 1"));
    EXPECT_EQ(items(preview).first(), QStringLiteral("1. Nom"));
}

TEST(ImportDialogTest, RefusedListKeepsTheButtonOff) {
    ImportDialog dialog("Nom,Cognoms\nAnna,Puig\nBiel,So#ler\n", QStringLiteral("5A.csv"));
    auto* preview = dialog.findChild<QListWidget*>(QStringLiteral("importPreview"));
    EXPECT_EQ(
        items(preview),
        // The spreadsheet's own row: the header is row 1.
        QStringList{QStringLiteral("Fila 3 del full: «Biel So#ler» — un nom no pot contenir «#»")});
    EXPECT_FALSE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

}  // namespace
