// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who does not take part this session, marked on the class's list before it starts: the
// set-up's list and the home page's "Nova sessió…" mark the same way (the box, Space, or
// right click → "No participa"). Every list shown starts unmarked: an earlier session's
// marks are never carried over.
#include <QDialog>
#include <QListWidget>
#include <QStringList>
#include <vector>

class QLabel;
class QPushButton;

namespace companys::teacher {

class ParticipationList : public QListWidget {
    Q_OBJECT
public:
    explicit ParticipationList(QWidget* parent = nullptr);

    // The class in its order, numbered, nobody marked.
    void setNames(const QStringList& names);
    // Marked pupils, by name and by row (0-based), in the class's order.
    QStringList marked() const;
    std::vector<int> markedRows() const;
    // Ignored once fixed, or for a row the list lacks.
    void setMarked(int row, bool marked);
    // Serving: the list served is the one marked, until the session ends.
    void fix();

Q_SIGNALS:
    void marksChanged();

private:
    void showMarks();
    void markMenu(const QPoint& at);
};

// Before the home page makes a session: the class's pupils, nobody marked; "Comença la
// sessió" gives the rows marked, Cancel·la nothing. With everyone marked it cannot start.
class ParticipationDialog : public QDialog {
    Q_OBJECT
public:
    ParticipationDialog(const QString& className, const QStringList& names,
                        QWidget* parent = nullptr);

    ParticipationList* list() const { return list_; }
    QPushButton* startButton() const { return start_; }
    std::vector<int> markedRows() const { return list_->markedRows(); }

private:
    void showVerdict();

    ParticipationList* list_;
    QLabel* verdict_;
    QPushButton* start_;
};

}  // namespace companys::teacher
