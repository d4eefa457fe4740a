// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work groups in the teacher's window: the groups the solver made from the session's
// answers, one list per group; the teacher drags a pupil to another group and reads at
// once what the change breaks, then saves grups.html and groups.csv as they stand.
#include <QString>
#include <QWidget>
#include <vector>

#include "report/groups/groups.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QGridLayout;

namespace companys::teacher {

class GroupsView : public QWidget {
    Q_OBJECT
public:
    // answersFile: the session's; classFile: empty for the copy kept beside it; folder:
    // where the two files are saved.
    GroupsView(QString answersFile, QString classFile, QString folder, QWidget* parent = nullptr);
    ~GroupsView() override;

    // Reads the answers and solves on a thread of its own; groupsShown when done.
    void makeGroups();
    bool solving() const { return solving_; }

    // Shows a grouping as made (the solver's) and assesses it.
    void showGrouping(groups::Class c, groups::Request request, groups::Grouping grouping);
    // The same as a drop: pupil (1-based) into group (0-based).
    void movePupil(int pupil, int group);
    // Writes grups.html and groups.csv of the groups as they stand; false when it could not.
    bool save(QString* error);

    // What the window shows, for the tests.
    QString outcomeText() const;
    QString problemsText() const;
    QListWidget* groupList(int group) const;
    int groupCount() const { return static_cast<int>(lists_.size()); }
    std::vector<int> groupOf() const;

Q_SIGNALS:
    void groupsShown();

private:
    void reassess();
    void rebuildLists();

    QString answersFile_, classFile_, folder_;
    QSpinBox* size_;
    QLineEdit* apart_;
    QLineEdit* together_;
    QPushButton* make_;
    QPushButton* save_;
    QLabel* outcome_;
    QLabel* problems_;
    QGridLayout* grid_;
    std::vector<QListWidget*> lists_;
    bool solving_ = false;
    bool hasGrouping_ = false;
    bool rebuilding_ = false;
    groups::Class class_;
    groups::Request request_;
    groups::Grouping grouping_;   // as the solver made it, its outcome
    groups::Assessment current_;  // of the groups as they stand
    bool edited_ = false;
};

}  // namespace companys::teacher
