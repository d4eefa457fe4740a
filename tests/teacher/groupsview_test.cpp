// SPDX-License-Identifier: GPL-3.0-or-later
// The work groups' view on the offscreen platform, over a real answers file: the groups the
// solver made, a pupil dropped into another group and what that breaks, as the teacher reads it.
#include "teacher/ui/groupsview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <memory>

#include "server/core/answersfile.h"
#include "support/server_process.h"
#include "teacher/core/options.h"
#include "teacher/ui/teacherwindow.h"

using namespace companys::teacher;
using companys::test::readFile;
using companys::test::ScratchDir;
using companys::test::writeFile;

namespace {

// Pupils are numbered from 1 in the answers and from 0 in this vector, so pupil 5 is kNames[4],
// Èlia.
const std::vector<std::string> kNames = {"Anna",        "Biel",   "Carla", "Dani",
                                         "\xC3\x88lia", "Ferran", "Gina",  "Hug"};

// Two circles of four choosing each other on question 1; Anna and Èlia reject each other.
std::string answers() {
    std::string out(companys::server::kAnswersHeader);
    // Writes one line of the answers file: time, address, who answers with their name, the box,
    // the question, and who is chosen with their name. The numbers are those of the class list,
    // which SetUp writes in the same order.
    auto row = [&](int from, int box, int question, int to) {
        out += "2026-05-06T09:00:00.000Z,127.0.0.1:40000," + std::to_string(from) + "," +
               kNames[static_cast<std::size_t>(from - 1)] + "," + std::to_string(box) + "," +
               std::to_string(question) + "," + std::to_string(to) + "," +
               kNames[static_cast<std::size_t>(to - 1)] + "\n";
    };
    for (int i = 1; i <= 8; ++i) {
        // Pupils 1 to 4 form the first circle and 5 to 8 the second. The box goes up just when j
        // is not the pupil, so Biel fills boxes 1, 2 and 3 with pupils 1, 3 and 4.
        const int first = i <= 4 ? 1 : 5;
        int box = 1;
        for (int j = first; j < first + 4; ++j)
            if (j != i) row(i, box++, 1, j);
    }
    row(1, 4, 2, 5);
    row(5, 4, 2, 1);
    return out;
}

class GroupsViewTest : public testing::Test {
protected:
    // The class list has to lie beside the answers under the same base name, answers.class.txt for
    // answers.csv, before the view is made. Each test starts once the solver's groups are shown.
    void SetUp() override {
        std::string list;
        for (const auto& n : kNames) list += n + "\n";
        writeFile(dir.path() / "answers.class.txt", list);
        writeFile(dir.path() / "answers.csv", answers());
        view = std::make_unique<GroupsView>(
            QString::fromStdString((dir.path() / "answers.csv").string()), QString(),
            QString::fromStdString((dir.path() / "grups").string()));
        view->show();
        // The spy is set up before makeGroups, so that the signal cannot come before there is
        // something to catch it.
        QSignalSpy shown(view.get(), &GroupsView::groupsShown);
        view->makeGroups();
        ASSERT_TRUE(shown.wait(20000));
    }

    // Takes the pupil's number, from 1, and gives the group's index, from 0. The texts on the
    // screen count groups from 1, hence the + 1 where tests compare with them.
    int groupHolding(int pupil) const {
        const auto of = view->groupOf();
        return of[static_cast<std::size_t>(pupil - 1)];
    }

    // What a drag and drop does: the target list takes the dragged item's data, then the
    // source list drops its row (QAbstractItemView after a move).
    void drop(int pupil, int group) {
        QListWidget* from = view->groupList(groupHolding(pupil));
        QListWidget* to = view->groupList(group);
        for (int row = 0; row < from->count(); ++row) {
            // The item carries the pupil's number under Qt::UserRole, so the row is found without
            // relying on the text shown or on the order within the group.
            if (from->item(row)->data(Qt::UserRole).toInt() != pupil) continue;
            std::unique_ptr<QMimeData> data(
                from->model()->mimeData({from->model()->index(row, 0)}));
            // Row -1 names no particular row in the target list.
            ASSERT_TRUE(to->model()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, {}));
            // Between the drop and this line the pupil is in both lists, just as in a real move.
            // The loop has to end here, because removing a row shifts those after it.
            from->model()->removeRow(row);
            break;
        }
        // Delivers the events the move has posted before the test reads any text.
        QApplication::processEvents();
    }

    // Declared before the view and so destroyed after it: the view is gone by the time its files
    // are.
    ScratchDir dir;
    std::unique_ptr<GroupsView> view;
};

TEST_F(GroupsViewTest, ShowsTheSolversGroupsAndThatEverythingHolds) {
    EXPECT_EQ(view->groupCount(), 2);
    EXPECT_TRUE(view->outcomeText().startsWith(QStringLiteral("Agrupament òptim")))
        << view->outcomeText().toStdString();
    EXPECT_EQ(view->problemsText(), QStringLiteral("Es compleixen totes les restriccions."));
    EXPECT_NE(groupHolding(1), groupHolding(5));
    EXPECT_EQ(view->groupList(0)->count() + view->groupList(1)->count(), 8);
}

TEST_F(GroupsViewTest, DroppingAPupilNextToTheirMutualRejectionSaysSoAtOnce) {
    // Both groups are noted before the move, since groupHolding(1) gives the target afterwards.
    // With groups of 4 and 4, the move leaves 3 and 5, and Anna beside Èlia, so three constraints
    // break at once.
    const int target = groupHolding(5);
    const int source = groupHolding(1);
    drop(1, target);
    EXPECT_EQ(groupHolding(1), target);
    const QString problems = view->problemsText();
    EXPECT_TRUE(problems.startsWith(QStringLiteral("Restriccions que no es compleixen:\n")))
        << problems.toStdString();
    EXPECT_TRUE(problems.contains(
        QStringLiteral("• El grup %1 té 3 alumnes (han de ser 4).").arg(source + 1)))
        << problems.toStdString();
    EXPECT_TRUE(problems.contains(
        QStringLiteral("• El grup %1 té 5 alumnes (han de ser 4).").arg(target + 1)))
        << problems.toStdString();
    EXPECT_TRUE(problems.contains(
        QStringLiteral("• Anna i Èlia es rebutgen mútuament i són al mateix grup.\n")))
        << problems.toStdString();
    // Said once, as the constraint it is, and not again as Anna's rejector.
    EXPECT_FALSE(problems.contains(QStringLiteral("que l'ha rebutjat/da")))
        << problems.toStdString();
    EXPECT_TRUE(view->outcomeText().contains(QStringLiteral("Has mogut alumnes")));

    // Putting her back restores the solver's groups, and the list of problems has to empty itself
    // without solving again.
    drop(1, source);
    EXPECT_EQ(view->problemsText(), QStringLiteral("Es compleixen totes les restriccions."));
}

TEST_F(GroupsViewTest, SavesTheGroupsAsTheyStand) {
    // Biel and Ferran change places, so both groups keep four pupils and the saved files differ
    // from the solver's in those two alone.
    view->movePupil(2, groupHolding(5));
    view->movePupil(6, groupHolding(1));
    QString error;
    ASSERT_TRUE(view->save(&error)) << error.toStdString();
    const std::string html = readFile(dir.path() / "grups" / "grups.html");
    EXPECT_NE(html.find("<title>Grups de treball (amb canvis del professor/a)</title>"),
              std::string::npos);
    const std::string csv = readFile(dir.path() / "grups" / "groups.csv");
    const std::string biel = "," + std::to_string(2) + ",Biel,";
    const auto at = csv.find(biel);
    ASSERT_NE(at, std::string::npos) << csv;
    // The group's number stands just before the pupil's in the row. One character is enough to
    // read it, as there are two groups.
    EXPECT_EQ(csv.substr(at - 1, 1), std::to_string(groupHolding(5) + 1));
}

TEST(TeacherWindowGroups, FesGrupsDeTreballAfterTheSessionOpensTheGroupsOfItsAnswers) {
    ScratchDir dir;
    std::string list;
    for (const auto& n : kNames) list += n + "\n";
    writeFile(dir.path() / "class.txt", list);
    // The answers and their class list are on the disk before the session opens, so there is
    // something to group though no seat ever connects.
    writeFile(dir.path() / "respostes.class.txt", list);
    writeFile(dir.path() / "respostes.csv", answers());
    TeacherWindow window;
    // Takes the place of the question on ending the session, which would otherwise wait for
    // somebody to click.
    window.confirm = [](const QString&, const QString&) { return true; };
    window.openUrl = [](const QUrl&) { return true; };
    window.show();
    Options options;
    options.classFile = QString::fromStdString((dir.path() / "class.txt").string());
    options.port = 0;
    options.answersFile = QString::fromStdString((dir.path() / "respostes.csv").string());
    window.applyCommandLine(options);
    ASSERT_NE(window.session(), nullptr);
    auto* button = window.findChild<QPushButton*>(QStringLiteral("groupsButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Fes &grups de treball"));
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(window.endSession());
    ASSERT_TRUE(button->isEnabled());
    button->click();
    auto* view = window.findChild<GroupsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isWindow());
    // A small class may be solved before this line is reached. The signal would then be past and
    // waiting for it would run into the timeout, so the test waits just while the view is still at
    // work.
    if (view->solving()) {
        QSignalSpy shown(view, &GroupsView::groupsShown);
        ASSERT_TRUE(shown.wait(20000));
    }
    EXPECT_EQ(view->groupCount(), 2);
    EXPECT_TRUE(view->outcomeText().startsWith(QStringLiteral("Agrupament òptim")))
        << view->outcomeText().toStdString();
}

}  // namespace
