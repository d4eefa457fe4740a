// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/keeping_panel.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "teacher/ui/deletion_wording.h"

namespace companys::teacher {

// Starts hidden, as there is nothing to list until refresh() is given a database.
KeepingPanel::KeepingPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keepingPanel"));
    // Only Yes agrees; closing the box any other way counts as a no.
    confirm = [this](const QString& title, const QString& text) {
        return QMessageBox::question(this, title, text) == QMessageBox::Yes;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(QStringLiteral(
        "Sessions que ja caldria esborrar (ha passat el dia fins al qual es guardaven):"));
    title_->setObjectName(QStringLiteral("keepingTitle"));
    title_->setWordWrap(true);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("pastKeeping"));
    list_->setMaximumHeight(120);
    delete_ = new QPushButton(QStringLiteral("Esborra-les…"));
    delete_->setObjectName(QStringLiteral("deletePast"));
    result_ = new QLabel;
    result_->setObjectName(QStringLiteral("deletionResult"));
    result_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(list_);
    layout->addWidget(delete_, 0, Qt::AlignLeft);
    layout->addWidget(result_);
    connect(delete_, &QPushButton::clicked, this, [this] { deleteListed(); });
    hide();
}

// Keeps the pointer for deleteListed() without owning it, so the database must outlive its use
// here or be replaced by another call. With a null database or a failed query past_ stays empty.
void KeepingPanel::refresh(store::Store* db) {
    db_ = db;
    past_.clear();
    list_->clear();
    if (db_) {
        auto found = privacy::sessionsPastKeeping(*db_, today());
        if (found) past_ = std::move(found.value());
    }
    for (const privacy::PastKeeping& p : past_) {
        list_->addItem(QStringLiteral("%1 · es guardava fins al %2")
                           .arg(QDir(p.session.folder).dirName(),
                                p.keepUntil.toString(QStringLiteral("dd/MM/yyyy"))));
    }
    const bool any = !past_.empty();
    title_->setVisible(any);
    list_->setVisible(any);
    delete_->setVisible(any);
    // After a deletion the title, list and button may have nothing left to show, but the panel
    // stays up as long as there is an outcome to read.
    setVisible(any || !result_->text().isEmpty());
}

// The plans are made before the question and the same ones are carried out after it, so the files
// deleted are those the teacher was asked about. plans[i] belongs to past_[i]; both must keep the
// same order.
void KeepingPanel::deleteListed() {
    if (!db_ || past_.empty()) return;
    std::vector<privacy::DeletionPlan> plans;
    QStringList questions;
    for (const privacy::PastKeeping& p : past_) {
        plans.push_back(privacy::planDeletion(privacy::sessionFiles(p.session.answersPath)));
        questions << deletionQuestion(plans.back()) +
                         QStringLiteral(" També se n'esborraran les dades de la base de dades.");
    }
    if (!confirm(QStringLiteral("Esborrar sessions"), questions.join(QStringLiteral("\n\n"))))
        return;
    QStringList outcomes;
    for (std::size_t i = 0; i < past_.size(); ++i) {
        // One session that fails doesn't stop the next. Files and database rows are reported
        // apart, since done.rows holds an error when the rows could not be deleted, whatever
        // happened to the files.
        const auto done = privacy::deleteStoredSession(*db_, past_[i].session, plans[i]);
        QString line = deletionOutcome(plans[i], done.files);
        if (done.rows) {
            line += QStringLiteral(" No s'han pogut esborrar les dades de la base de dades: %1")
                        .arg(done.rows->detail);
        }
        outcomes << QStringLiteral("%1: %2").arg(QDir(past_[i].session.folder).dirName(), line);
    }
    result_->setText(outcomes.join(QLatin1Char('\n')));
    // Emitted once for the whole batch, also when some deletions failed: listeners should read the
    // state again rather than assume that everything went.
    Q_EMIT deleted();
    // Only after the loop, because refresh() clears past_. It also reads the new result text to
    // decide whether the panel stays visible.
    refresh(db_);
}

}  // namespace companys::teacher
