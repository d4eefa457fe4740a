// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Les meves classes": the classes of the school year with their sessions, and from there
// a new class, a new session, continuing one, opening one, comparing two and the school
// overview. Sits in front of the window's set-up; sessions run in the window as before.
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "teacher/core/home.h"

class QComboBox;
class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace companys::teacher {

class KeepingPanel;
class TeacherWindow;

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(std::unique_ptr<Home> home, QWidget* parent = nullptr);
    ~HomePage() override;

    // Goes in front of the window's set-up and starts its sessions there; a session that
    // ends there is imported.
    void attachTo(TeacherWindow* window);

    Home* home() const { return home_.get(); }
    void refresh();
    // Selects a class, or one of its sessions (0-based, as listed).
    void select(int classIndex, int sessionIndex = -1);

    bool newClass();
    bool editList();
    // Asks who does not take part this time, then starts the session without them.
    bool newSession();
    // A session folder from the disk (a colleague's USB stick), imported with its class copy.
    bool openFolder();
    bool continueSession();
    bool openSession();
    bool compareSessions();
    bool schoolOverview();
    bool importFound();
    // The selected session's keeping date, changed after the teacher picked it.
    bool changeKeepUntil();
    // The selected ended session without names, into a new folder where the teacher says.
    bool exportWithoutNames();
    // The selected class whole, its sessions' files and every row, after the question.
    bool deleteClass();
    // After the window's session ended: its answers into the database.
    void sessionEnded(const QString& answersPath);
    // How often an import that could not reach the database is tried again.
    void setRetryInterval(int milliseconds);

    // The new class's name and list: a dialog unless a test answers instead.
    struct NewClass {
        QString name;
        QByteArray list;
    };
    std::function<std::optional<NewClass>()> askNewClass;
    // The class's list edited (renamed, added, removed, reordered): a dialog unless a test
    // answers instead. Entries keep their pupil's identity; 0 is a new pupil.
    std::function<std::optional<std::vector<store::ListEntry>>(
        const std::vector<store::PupilInfo>&)>
        askClassList;
    // Which earlier session to compare with (texts as listed, latest last): a choice dialog
    // unless a test answers instead; nullopt to give up.
    std::function<std::optional<int>(const QStringList&)> askEarlier;
    // Who of the class (as listed, in its order) does not take part in the new session, as
    // rows (0-based): the marking dialog, nobody marked, unless a test answers instead;
    // nullopt to give up.
    std::function<std::optional<std::vector<int>>(const QString& className,
                                                  const QStringList& names)>
        askNotTakingPart;
    // A session folder: a folder dialog unless a test answers instead.
    std::function<QString()> askFolder;
    std::function<void(const QUrl&)> openUrl;
    // A yes/no question (title, text): a message box unless a test answers instead.
    std::function<bool(const QString&, const QString&)> confirm;
    // The day to keep a session until: a dialog with a date editor unless a test answers
    // instead; an invalid date is the default one again, nullopt to give up.
    struct KeepQuestion {
        QString session;  // as listed
        QDate current, fallback, sessionDay;
    };
    std::function<std::optional<QDate>(const KeepQuestion&)> askKeepUntil;
    // Where the export without names goes (a new folder is made inside) and, only if the
    // teacher wants it, the key file: dialogs unless a test answers instead.
    struct ExportChoice {
        QString folder;
        QString keyPath;  // empty: no key
    };
    std::function<std::optional<ExportChoice>(const QString& keyName)> askExport;

Q_SIGNALS:
    void startRequested(const Options& options);
    void setupRequested();

private:
    const HomeClass* selectedClass() const;
    const HomeSession* selectedSession() const;
    void say(const QString& text, bool error = false);
    void updateButtons();

    void retryImports();
    bool sessionRunning();
    // The session's table as it ended, beside its report.
    void showTable(const store::SessionInfo& info);

    std::unique_ptr<Home> home_;
    QStringList pending_;  // ended sessions waiting for the database
    QTimer* retry_;
    QDialog* table_ = nullptr;
    std::vector<HomeClass> classes_;
    std::vector<FoundSession> found_;
    TeacherWindow* window_ = nullptr;
    QComboBox* years_;
    QTreeWidget* tree_;
    QLabel* status_;
    QListWidget* foundList_;
    QLabel* foundTitle_;
    QPushButton* newClass_;
    QPushButton* editList_;
    QPushButton* newSession_;
    QPushButton* continue_;
    QPushButton* open_;
    QPushButton* compare_;
    QPushButton* overview_;
    QPushButton* import_;
    QPushButton* keepUntil_;
    QPushButton* exportWithoutNames_;
    QPushButton* deleteClass_;
    KeepingPanel* keeping_;
};

}  // namespace companys::teacher
