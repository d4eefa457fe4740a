// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One class session as the window runs it: the answers file and the server library, which
// does all the serving, writing and syncing; here only where things go and what the
// teacher is told when something cannot be done.
#include <QDate>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "report/report.h"
#include "server/core/classlist.h"
#include "server/core/notice.h"
#include "server/core/server.h"
#include "server/session/class_session.h"

class QThread;

namespace companys::teacher {

class ProgressFeed;
class PupilTableModel;

struct SessionSettings {
    QString className;
    server::ClassList classList;  // as checked; the report reads the copy kept beside the answers
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    QString answersFile;            // absolute; its folder is the session's
    server::LogWording logWording;  // how registre.txt words its lines (else in English)
    // Pupils of classList marked as not taking part: left out of the list served; their rows
    // stay in the table, marked so.
    QStringList notTakingPart;
};

// Documents/companys/<class>-<yyyy-MM-dd>, the class name made safe as a folder name.
QString defaultSessionFolder(const QString& className, const QDate& date);
inline const QString kAnswersFileName = QStringLiteral("respostes.csv");

// Every IPv4 address of this machine other than loopback, as pupils type them.
QStringList classroomAddresses();

// What pupils type in Host for a server listening on address.
QStringList hostsToType(const QHostAddress& address);

class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // Opens the answers file and listens. On failure nothing stays open and error says
    // what happened, for the window to word.
    bool start(SessionSettings settings, server::Notice* error);

    // Serves on its own thread: call it only through the functions below (tests may emit
    // its signals).
    server::Server* server() const { return class_ ? class_->server() : nullptr; }
    // One row per pupil; lives as long as the session.
    PupilTableModel* model() const { return model_.get(); }
    bool isListening() const { return listening_; }
    quint16 port() const;
    const SessionSettings& settings() const { return settings_; }
    QString folder() const;
    QString reportFolder() const;  // <folder>/informe
    QString classFileForReport() const;
    int restoredRows() const { return restoredRows_; }
    // What the answers file needed repairing, if anything.
    std::optional<server::Notice> repair() const {
        return class_ ? class_->repair() : std::nullopt;
    }

    // "M" + text to every seat; how many seats it went to.
    int broadcast(const QString& text);
    // No new seats; those connected go on being served.
    void stopListening();
    // Syncs, drops every seat, closes the answers file.
    void close();

    // Runs the report on its own thread; reportProgress and reportFinished come on this one.
    void makeReport();
    bool reportRunning() const { return reportRunning_; }
    // What the last report did, once reportFinished came.
    const server::ReportSummary& reportSummary() const { return reportSummary_; }

Q_SIGNALS:
    // Nothing more can be recorded; the session has stopped listening and the seats have
    // been told.
    void fatal(const companys::server::Notice& notice);
    void warning(const companys::server::Notice& notice);
    // Steps of the report done, of total.
    void reportProgress(int done, int total);
    // exitCode as runReport's; messages are what it said (reportSummary() what it did).
    void reportFinished(int exitCode, const QString& messages);

private:
    SessionSettings settings_;
    std::unique_ptr<session::ClassSession> class_;
    std::unique_ptr<PupilTableModel> model_;
    ProgressFeed* feed_ = nullptr;  // on serverThread_, with the server
    QThread* serverThread_ = nullptr;
    QThread* reportThread_ = nullptr;
    std::FILE* log_ = nullptr;
    bool listening_ = false;
    bool reportRunning_ = false;
    server::ReportSummary reportSummary_;
    int restoredRows_ = 0;
    QString classCopy_;
};

}  // namespace companys::teacher
