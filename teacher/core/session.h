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

#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/server.h"

class QThread;

namespace companys::teacher {

class ProgressFeed;
class PupilTableModel;

struct SessionSettings {
    QString className;
    server::ClassList classList;
    QByteArray classText;  // the list as checked, kept in the session folder
    // The class file the teacher chose, if any; the report reads the copy of the list kept
    // beside the answers exactly as it was served.
    QString classFile;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    QString answersFile;  // absolute; its folder is the session's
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
    // what happened and what to do, in the teacher's words.
    bool start(SessionSettings settings, QString* error);

    // Serves on its own thread: call it only through the functions below (tests may emit
    // its signals).
    server::Server* server() const { return server_.get(); }
    // One row per pupil; lives as long as the session.
    PupilTableModel* model() const { return model_.get(); }
    bool isListening() const { return listening_; }
    quint16 port() const;
    const SessionSettings& settings() const { return settings_; }
    QString folder() const;
    QString reportFolder() const;  // <folder>/informe
    QString classFileForReport() const;
    int restoredRows() const { return restoredRows_; }
    QString note() const { return note_; }  // what the answers file needed repairing, if anything

    // "M" + text to every seat; how many seats it went to.
    int broadcast(const QString& text);
    // No new seats; those connected go on being served.
    void stopListening();
    // Syncs, drops every seat, closes the answers file.
    void close();

    // Runs the report on its own thread; reportFinished comes on this one.
    void makeReport();
    bool reportRunning() const { return reportRunning_; }

Q_SIGNALS:
    void fatal(const QString& message);
    void warning(const QString& message);
    // exitCode as runReport's; messages are what it said.
    void reportFinished(int exitCode, const QString& messages);

private:
    SessionSettings settings_;
    server::AnswersFile answers_;
    std::unique_ptr<server::Server> server_;
    std::unique_ptr<PupilTableModel> model_;
    ProgressFeed* feed_ = nullptr;  // on serverThread_, with the server
    QThread* serverThread_ = nullptr;
    QThread* reportThread_ = nullptr;
    std::FILE* log_ = nullptr;
    bool listening_ = false;
    bool reportRunning_ = false;
    int restoredRows_ = 0;
    QString note_;
    QString classCopy_;
};

}  // namespace companys::teacher
