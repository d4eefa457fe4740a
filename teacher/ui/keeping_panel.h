// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// On the home page: the sessions past the date until which they are kept, and the button
// that deletes them after a confirmation naming what will go.
#include <QDate>
#include <QWidget>
#include <functional>
#include <vector>

#include "server/privacy/keeping.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace companys::teacher {

class KeepingPanel : public QWidget {
    Q_OBJECT
public:
    explicit KeepingPanel(QWidget* parent = nullptr);

    // Shows itself when the database has sessions past keeping; db may be null.
    void refresh(store::Store* db);
    // What the button does: asks, then deletes each session, files and rows.
    void deleteListed();

    // A yes/no question (title, text): a message box unless a test answers instead.
    std::function<bool(const QString&, const QString&)> confirm;
    std::function<QDate()> today = [] { return QDate::currentDate(); };

Q_SIGNALS:
    void deleted();

private:
    store::Store* db_ = nullptr;
    std::vector<privacy::PastKeeping> past_;
    QLabel* title_;
    QListWidget* list_;
    QPushButton* delete_;
    QLabel* result_;
};

}  // namespace companys::teacher
