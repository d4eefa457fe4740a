// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include "common/process/private_files.h"
#include "report/report.h"
#include "teacher/core/options.h"
#include "teacher/core/pupiltable.h"

namespace companys::teacher {

namespace {

// Runs one class session across three threads: the one that owns the Session, the server's, and
// one for a report. start() builds the class session, the table model and the progress feed on the
// owner's thread, and only then moves server and feed to theirs. After that, broadcast(),
// stopListening() and close() block until the server's thread has done the work, while its signals
// come back through the owner's event loop. makeReport() works from the files on disk and hands
// its result back when its thread finishes.
const QString kLogFileName = QStringLiteral("registre.txt");
const QString kReportFolderName = QStringLiteral("informe");

}  // namespace

QString defaultSessionFolder(const QString& className, const QDate& date) {
    QString safe = className.simplified();
    // Simplified first, so a name of spaces alone becomes "classe"; " 3r  A/B " on 7 May 2024
    // gives companys/3r A-B-2024-05-07.
    safe.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("-"));
    if (safe.isEmpty()) safe = QStringLiteral("classe");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).filePath(
        QStringLiteral("companys/%1-%2").arg(safe, date.toString(QStringLiteral("yyyy-MM-dd"))));
}

QStringList classroomAddresses() {
    QStringList out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) out << a.toString();
    }
    return out;
}

QStringList hostsToType(const QHostAddress& address) {
    if (address.isLoopback()) return {QStringLiteral("127.0.0.1")};
    // A wildcard address is nothing a pupil can type, so this machine's own addresses stand in;
    // the list is empty when it has no IPv4 address besides loopback.
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6) {
        return classroomAddresses();
    }
    return {address.toString()};
}

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    // The report's thread posts its progress to this object, so it must end before anything here
    // is torn down.
    if (reportThread_) reportThread_->wait();
    if (serverThread_) {
        // The server and its sockets go on the thread they live on, then the thread ends.
        QMetaObject::invokeMethod(
            server(),
            [this, feed = feed_] {
                // The feed holds a plain pointer to the server, so it goes first.
                delete feed;
                class_->dropServer();
            },
            Qt::BlockingQueuedConnection);
        serverThread_->quit();
        serverThread_->wait();
        // A QThread must not be deleted while running, hence quit() and wait() before.
        delete serverThread_;
    }
    model_.reset();
    class_.reset();
    if (log_) std::fclose(log_);
}

namespace {
// Runs f on the server's thread and waits for it: short calls, the teacher's clicks.
template <class F>
void onServerThread(server::Server* server, F f) {
    // Never call this from the server's own thread: it would wait for itself. Because the caller
    // waits, f may capture locals by reference, as broadcast() does with count.
    QMetaObject::invokeMethod(server, f, Qt::BlockingQueuedConnection);
}
}  // namespace

int Session::broadcast(const QString& text) {
    int count = 0;
    if (server::Server* s = server()) onServerThread(s, [&] { count = s->broadcast(text); });
    return count;
}

quint16 Session::port() const { return server() ? server()->port() : 0; }

QString Session::folder() const { return QFileInfo(settings_.answersFile).absolutePath(); }

QString Session::reportFolder() const { return QDir(folder()).filePath(kReportFolderName); }

QString Session::classFileForReport() const { return classCopy_; }

bool Session::start(SessionSettings settings, server::Notice* error) {
    // class_ stays set after close(), so a Session that has started once cannot start again; after
    // a failed start it can.
    if (class_) return false;
    const QFileInfo answersInfo(settings.answersFile);
    const QString folderPath = answersInfo.absolutePath();
    if (!platform::makePrivateFolder(folderPath)) {
        if (error) *error = server::makeNotice(server::NoticeKind::FolderNotCreated, folderPath);
        return false;
    }
    const QString logPath = QDir(folderPath).filePath(kLogFileName);
    // Failing to open the log does not stop the session: its lines go to stderr instead.
    log_ = platform::openPrivateForAppend(logPath);
    auto classSession = std::make_unique<session::ClassSession>();
    session::ClassSessionSettings plan;
    plan.classList = settings.classList;
    plan.answersPath = answersInfo.absoluteFilePath();
    plan.address = settings.address;
    plan.port = settings.port;
    plan.log = log_ ? log_ : stderr;
    plan.notTakingPart = settings.notTakingPart;
    if (!classSession->start(std::move(plan), error)) {
        if (log_) std::fclose(log_);
        // Cleared so that the destructor does not close it a second time.
        log_ = nullptr;
        return false;
    }
    class_ = std::move(classSession);
    server::Server* served = class_->server();
    // Before the server moves to its thread: nothing has been logged yet.
    served->setLogWording(settings.logWording);
    // With this as context the handler runs on the owner's thread, which the blocking call inside
    // it depends on.
    connect(served, &server::Server::fatal, this, [this](const server::Notice& notice) {
        // As companys-server: no new seats once nothing more can be recorded; the server
        // has told every seat and dropped them.
        if (server::Server* s = server()) onServerThread(s, [s] { s->shutdown(); });
        listening_ = false;
        Q_EMIT fatal(notice);
    });
    connect(served, &server::Server::warning, this, &Session::warning);
    // The model gets the whole class, the server only those taking part: with 2 of 25 left out, 25
    // rows and 23 pupils served.
    model_ = std::make_unique<PupilTableModel>(*served, settings.classList.names,
                                               class_->notTakingPart());
    feed_ = new ProgressFeed(served);
    connect(feed_, &ProgressFeed::updated, model_.get(), &PupilTableModel::apply);
    serverThread_ = new QThread;
    serverThread_->setObjectName(QStringLiteral("server"));
    served->moveToThread(serverThread_);
    // The feed reads the server directly, so both must live on the same thread, and both move
    // before it starts.
    feed_->moveToThread(serverThread_);
    serverThread_->start();
    restoredRows_ = static_cast<int>(class_->restoredRows());
    classCopy_ = class_->classCopyPath();
    // Moved from only now, since the model above still read the class list.
    settings_ = std::move(settings);
    settings_.answersFile = class_->answersPath();
    listening_ = true;
    return true;
}

void Session::stopListening() {
    if (server::Server* s = server()) onServerThread(s, [s] { s->stopListening(); });
    listening_ = false;
}

void Session::close() {
    if (server::Server* s = server()) onServerThread(s, [s] { s->shutdown(); });
    listening_ = false;
}

void Session::makeReport() {
    if (reportRunning_ || !server()) return;
    reportRunning_ = true;
    struct Outcome {
        int exitCode = 1;
        QString messages;
        server::ReportSummary summary;
    };
    // Shared by the worker and the finished handler; it needs no lock, as the handler reads it
    // only once the worker is done.
    auto outcome = std::make_shared<Outcome>();
    const QString classFile = classFileForReport();
    const QString answersFile = settings_.answersFile;
    const QString outDir = reportFolder();
    // The report reads the whole file and runs Graphviz: seconds the window must not freeze.
    reportThread_ = QThread::create([=, this] {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* err = open_memstream(&buffer, &size);
        const auto progress = [this](int done, int total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { Q_EMIT reportProgress(done, total); },
                Qt::QueuedConnection);
        };
        outcome->exitCode = server::runReport(classFile, answersFile, outDir, err ? err : stderr,
                                              progress, &outcome->summary);
        if (err) {
            // The buffer and its size are only final once the stream is closed, and the buffer is
            // then ours to free.
            std::fclose(err);
            outcome->messages = QString::fromUtf8(buffer, static_cast<qsizetype>(size)).trimmed();
            std::free(buffer);
        }
    });
    connect(reportThread_, &QThread::finished, this, [this, outcome] {
        reportThread_->deleteLater();
        // Reset before the signal goes out, so that a slot on reportFinished may call makeReport()
        // again.
        reportThread_ = nullptr;
        reportRunning_ = false;
        reportSummary_ = outcome->summary;
        Q_EMIT reportFinished(outcome->exitCode, outcome->messages);
    });
    reportThread_->start();
}

}  // namespace companys::teacher
