// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One class session as both fronts start it (companys-server on the terminal, the
// teacher's window): the class list checked, the answers file opened or continued with
// its class copy beside it, the process ready to serve a whole lab, and the server
// listening. When it cannot listen, the files it made are taken away again. What it has
// to say comes back as notices; each front words them.
//
// Pupils who do not take part are left out of the list served, in the class's order; how
// many is kept beside the answers file (not_taking_part.h). A continued session serves the
// list its class copy holds, so its count is the one recorded when that list was first
// served: given the copy back as the class list, with nobody named, it stays what it was.
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/notice.h"
#include "server/core/server.h"

namespace companys::session {

struct ClassSessionSettings {
    // The list to serve, as the front already checked it; when absent, classPath is read
    // and checked here.
    std::optional<server::ClassList> classList;
    QString classPath;
    QString answersPath;  // made absolute
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    std::FILE* log = stderr;  // the server's log; stays open, the caller's
    // Pupils of the class who do not take part this session, by name as the class list
    // writes them: left out of the list served, and so of the class copy the answers'
    // pupil numbers and the report go by. Only how many is kept.
    QStringList notTakingPart;
};

class ClassSession {
public:
    ClassSession() = default;
    ClassSession(const ClassSession&) = delete;
    ClassSession& operator=(const ClassSession&) = delete;
    ~ClassSession();

    // What every program that serves does first: descriptors 0 to 2 open, as many
    // descriptors as the system allows, and writes that fail (a seat gone, a file size
    // limit) failing with an error instead of a signal. start() calls it too.
    static void prepareProcess();

    // false with *error when nothing was started (and nothing it made stays behind).
    bool start(ClassSessionSettings settings, server::Notice* error);

    server::Server* server() const { return server_.get(); }
    // Ends serving and closes the answers file; the server object goes away (call on the
    // server's thread when it was moved to one).
    void dropServer() { server_.reset(); }

    const QString& answersPath() const { return answersPath_; }
    QString classCopyPath() const { return server::classCopyPath(answersPath_); }
    int pupils() const { return pupils_; }  // served
    // Pupils of the class left out of the list served, as the session keeps the count.
    int notTakingPart() const { return notTakingPart_; }
    std::uint64_t restoredRows() const { return restoredRows_; }
    // What the answers file needed repairing on opening, if anything.
    const std::optional<server::Notice>& repair() const { return repair_; }

private:
    server::AnswersFile answers_;
    std::unique_ptr<server::Server> server_;
    QString answersPath_;
    int pupils_ = 0;
    int notTakingPart_ = 0;
    std::uint64_t restoredRows_ = 0;
    std::optional<server::Notice> repair_;
};

}  // namespace companys::session
