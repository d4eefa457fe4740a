// SPDX-License-Identifier: GPL-3.0-or-later
// The import's columns picked from the words of the header row.
#include "teacher/core/csvheader.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "teacher/ui/importdialog.h"

using namespace companys::teacher;

namespace {

// One header row and the columns it should yield. The test compares positions and not words, so a
// title that is recognised in the wrong place fails as clearly as one that is overlooked.
struct HeaderCase {
    const char* name;
    std::vector<const char*> titles;  // UTF-8
    // Positions count from zero in titles, and -1 stands for a column no title names. For Cognoms,
    // Nom, Grup the name is at 1, the surnames at 0 and the group at 2.
    int nameColumn, surnames, group;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in a failure,
// where it would otherwise dump the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

const HeaderCase kHeaders[] = {
    {"SurnamesFirst", {"Cognoms", "Nom", "Grup"}, 1, 0, 2},
    {"CaseAndAccentsIgnored", {" NOM ", "Cógnom", "CLASSE"}, 0, 1, 2},
    {"WholeName", {"Núm", "Alumne", "Curs"}, 1, -1, 2},
    {"NameAndSurnamesBeatAWholeName", {"Alumne", "Nom", "Cognoms"}, 1, 2, -1},
    {"NothingNamed", {"A", "B"}, -1, -1, -1},
    {"NomICognomsIsWhole", {"Nom i cognoms", "Grup"}, 0, -1, 1},
};

class HeaderColumnsTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderColumnsTable, ByTheirWords) {
    const HeaderCase& c = GetParam();
    QStringList titles;
    for (const char* t : c.titles) titles << QString::fromUtf8(t);
    const HeaderColumns found = headerColumns(titles);
    EXPECT_EQ(found.name, c.nameColumn);
    EXPECT_EQ(found.surnames, c.surnames);
    EXPECT_EQ(found.group, c.group);
}

// The name becomes part of the test's own name, so a new row needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Titles, HeaderColumnsTable, testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Group 5A comes on two rows with 5B between them, so the dialog has to offer it once and the
// filter has to skip a row in the middle.
const QByteArray kYear =
    "Cognoms;Nom;Grup\n"
    "Batlle Ortí;Àlex;5A\n"
    "Puig;Anna;5B\n"
    "Soler;Biel;5A\n";

TEST(ImportByHeader, SurnamesFirstGivesNameThenSurnamesAndAGroupFilter) {
    ImportDialog dialog(kYear, QStringLiteral("curs.csv"));
    auto* preview = dialog.findChild<QListWidget*>(QStringLiteral("importPreview"));
    EXPECT_EQ(dialog.nameBox()->currentText(), QStringLiteral("Nom"));
    EXPECT_EQ(dialog.surnamesBox()->currentText(), QStringLiteral("Cognoms"));
    EXPECT_EQ(items(preview),
              (QStringList{QStringLiteral("1. Àlex Batlle Ortí"), QStringLiteral("2. Anna Puig"),
                           QStringLiteral("3. Biel Soler")}));
    QComboBox* group = dialog.groupBox();
    ASSERT_EQ(group->count(), 3);
    EXPECT_EQ(group->itemText(0), QStringLiteral("(tots els grups)"));
    EXPECT_EQ(group->itemText(1), QStringLiteral("5A"));
    EXPECT_EQ(group->itemText(2), QStringLiteral("5B"));
    // Index 1 is 5A. Anna Puig of 5B drops out and the numbering closes up, so Biel goes from 3 to
    // 2.
    group->setCurrentIndex(1);
    EXPECT_EQ(items(preview), (QStringList{QStringLiteral("1. Àlex Batlle Ortí"),
                                           QStringLiteral("2. Biel Soler")}));
    EXPECT_EQ(dialog.classText(), QByteArray("Àlex Batlle Ortí\nBiel Soler\n"));
}

TEST(ImportByHeader, TheSameColumnTwiceIsRefused) {
    ImportDialog dialog(kYear, QStringLiteral("curs.csv"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // The surnames box has an entry for no surnames ahead of the columns, so a column stands one
    // index later there than in the name box.
    dialog.surnamesBox()->setCurrentIndex(dialog.nameBox()->currentIndex() + 1);
    EXPECT_FALSE(ok->isEnabled());
    bool said = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        said |= label->text().startsWith(QStringLiteral("Has triat la mateixa columna"));
    EXPECT_TRUE(said);
    dialog.surnamesBox()->setCurrentIndex(0);
    EXPECT_TRUE(ok->isEnabled());
}

}  // namespace
