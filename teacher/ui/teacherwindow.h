// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The teacher's window: choose the class and who may connect, then follow the session,
// talk to the class, end it and make the report. Serving is the server library's.
#include <QMainWindow>
#include <QUrl>
#include <functional>
#include <memory>

#include "report/kept.h"
#include "teacher/core/classcheck.h"
#include "teacher/core/options.h"
#include "teacher/core/pupiltable.h"
#include "teacher/core/session.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QSpinBox;
class QStackedWidget;
class QTableView;

namespace companys::teacher {

class ParticipationList;
class PrivacyNotice;

class TeacherWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TeacherWindow(QWidget* parent = nullptr);
    ~TeacherWindow() override;

    // Fills the set-up from the command line and, given a class file it accepts, starts
    // listening at once.
    void applyCommandLine(const Options& options);

    // The class list from a text file, or from a CSV export through the column choice.
    bool loadClassFile(const QString& path);
    void useClassText(const QByteArray& text, const QString& className);
    void importCsv(const QString& path);
    // Starts with what the set-up shows; false (and the reason shown) when it cannot.
    bool startSession();
    // The pupils of the set-up's list marked as not taking part, by name; marking row (0-based)
    // so, or not, until the session starts. Each list opened starts unmarked.
    QStringList notTakingPart() const;
    void setNotTakingPart(int row, bool marked);

    // Only this computer's answers count for pupil in the report; the choice is written
    // beside the answers file. False (and the reason shown) when it cannot be written.
    bool keepComputer(int pupil, const QString& computer);

    void sendMessage();
    // Asks first; true when the session was ended.
    bool endSession();
    void makeReport();

    Session* session() const { return session_.get(); }

    // A yes/no question (title, text): a message box unless a test answers instead.
    std::function<bool(const QString&, const QString&)> confirm;
    // Opens a file or folder with the desktop's program; false when there is none.
    std::function<bool(const QUrl&)> openUrl;
    // Closing without asking, for SIGTERM.
    void closeWithoutAsking();
    // A page of its own shown in front (the home page), and which page shows.
    enum class Page { Front, Setup, Session };
    void addFrontPage(QWidget* page);
    void showPage(Page page);

Q_SIGNALS:
    // Another computer kept for a pupil, written beside these answers: what was taken from
    // them (the school database, a report) counts otherwise now.
    void computerKept(const QString& answersPath);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildSetupPage();
    QWidget* buildSessionPage();
    void openGroups();
    void showClassCheck(const ClassCheck& check, const QString& source);
    void showListRefused(const QString& source, const QString& why);
    void updateDefaultFolder();
    void showMarks();
    void showListening();
    void onFatal(const server::Notice& notice);
    void onWarning(const server::Notice& notice);
    void onReportFinished(int exitCode, const QString& messages);
    void showTwoComputers();
    void updateAddressSize();
    void showMessageNote();

    std::unique_ptr<Session> session_;
    ClassCheck class_;
    QString classFile_;        // the text file the list came from; empty when imported
    QString answersOverride_;  // --answers
    QHostAddress customAddress_;
    bool folderEdited_ = false;
    bool skipCloseQuestion_ = false;

    QStackedWidget* pages_;
    // set-up
    QLabel* classSource_;
    ParticipationList* classPreview_;
    QListWidget* classErrors_;
    QLabel* classVerdict_;
    QLineEdit* className_;
    QLineEdit* folder_;
    QPushButton* chooseFolder_;
    QRadioButton* thisComputer_;
    QRadioButton* classroom_;
    QSpinBox* port_;
    QLabel* startError_;
    QPushButton* start_;
    // session
    QLabel* banner_;
    QLabel* warning_;
    PrivacyNotice* privacy_;
    QWidget* twoComputers_;  // pupils answering from more than one computer, at the top
    std::vector<PupilTableModel::Duplicate> shownDuplicates_;
    server::KeptComputers kept_;
    server::KeptComputers shownKept_;
    QLabel* alarm_;  // seats answering as a second pupil, in red
    QStringList alarms_;
    QLabel* hosts_;
    QLabel* compactHosts_;     // the address on one line, once pupils are connected
    QPushButton* bigAddress_;  // the big address again, on request
    QLabel* answersInfo_;
    QLabel* summary_;
    QTableView* table_;
    QSortFilterProxyModel* sorted_;  // the table as the teacher sorts it
    QLineEdit* message_;
    QPushButton* send_;
    QLabel* messageNote_;  // what will not reach the pupils as typed
    QLabel* sent_;
    QListWidget* sentMessages_;  // every message sent this session, latest first
    QPushButton* end_;
    QPushButton* report_;
    QPushButton* groups_;  // work groups, after the session
    QProgressBar* reportProgress_;
    QLabel* reportStatus_;
    QPushButton* copyReportPath_;  // shown when nothing could open the report
    QString unopenedReport_;
};

}  // namespace companys::teacher
