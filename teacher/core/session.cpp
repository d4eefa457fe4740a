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

const QString kLogFileName = QStringLiteral("registre.txt");
const QString kReportFolderName = QStringLiteral("informe");
constexpr quint16 kFirstUnprivilegedPort = 1024;

QString shownAddress(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(address.toString())
               : address.toString();
}

// The server library reports only Qt's text; ask the same question of a bare listener to
// learn which failure it was and say it so the teacher knows what to do.
QString listenFailure(const QHostAddress& address, quint16 port, const QString& qtError) {
    QTcpServer probe;
    const QAbstractSocket::SocketError kind =
        probe.listen(address, port) ? QAbstractSocket::UnknownSocketError : probe.serverError();
    switch (kind) {
        case QAbstractSocket::AddressInUseError:
            return QStringLiteral(
                       "El port %1 ja el fa servir un altre programa d'aquest ordinador (potser "
                       "una "
                       "altra finestra del mestre o companys-server que encara és obert). "
                       "Tanqueu-lo, "
                       "o trieu un altre port i digueu-lo als alumnes.")
                .arg(port);
        case QAbstractSocket::SocketAddressNotAvailableError:
            return QStringLiteral(
                       "Aquest ordinador no té l'adreça %1, i no s'hi pot escoltar. Trieu «Només "
                       "aquest "
                       "ordinador» o «La xarxa de l'aula».")
                .arg(address.toString());
        case QAbstractSocket::SocketAccessError:
            return port < kFirstUnprivilegedPort
                       ? QStringLiteral(
                             "Els ports per sota de %1 només els pot fer servir l'administrador. "
                             "Trieu-ne "
                             "un de més alt, per exemple %2.")
                             .arg(kFirstUnprivilegedPort)
                             .arg(kDefaultPort)
                       : QStringLiteral(
                             "El sistema no deixa escoltar al port %1 (%2). Trieu un altre port.")
                             .arg(port)
                             .arg(qtError);
        default:
            return QStringLiteral("No es pot escoltar a %1, port %2: %3. Proveu un altre port.")
                .arg(shownAddress(address))
                .arg(port)
                .arg(qtError);
    }
}

}  // namespace

QString defaultSessionFolder(const QString& className, const QDate& date) {
    QString safe = className.simplified();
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
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6) {
        return classroomAddresses();
    }
    return {address.toString()};
}

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    if (reportThread_) reportThread_->wait();
    if (serverThread_) {
        // The server and its sockets go on the thread they live on, then the thread ends.
        server::Server* server = server_.release();
        QMetaObject::invokeMethod(
            server,
            [server, feed = feed_] {
                delete feed;
                delete server;
            },
            Qt::BlockingQueuedConnection);
        serverThread_->quit();
        serverThread_->wait();
        delete serverThread_;
    }
    model_.reset();
    server_.reset();
    if (log_) std::fclose(log_);
}

namespace {
// Runs f on the server's thread and waits for it: short calls, the teacher's clicks.
template <class F>
void onServerThread(server::Server* server, F f) {
    QMetaObject::invokeMethod(server, f, Qt::BlockingQueuedConnection);
}
}  // namespace

int Session::broadcast(const QString& text) {
    int count = 0;
    if (server_) onServerThread(server_.get(), [&] { count = server_->broadcast(text); });
    return count;
}

quint16 Session::port() const { return server_ ? server_->port() : 0; }

QString Session::folder() const { return QFileInfo(settings_.answersFile).absolutePath(); }

QString Session::reportFolder() const { return QDir(folder()).filePath(kReportFolderName); }

QString Session::classFileForReport() const { return classCopy_; }

bool Session::start(SessionSettings settings, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (server_) return fail(QStringLiteral("La sessió ja ha començat."));
    const QFileInfo answersInfo(settings.answersFile);
    const QString folderPath = answersInfo.absolutePath();
    if (!platform::makePrivateFolder(folderPath)) {
        return fail(
            QStringLiteral("No es pot crear la carpeta %1. Trieu-ne una altra on pugueu escriure.")
                .arg(folderPath));
    }
    const bool existed = answersInfo.exists();
    const QString answersPath = answersInfo.absoluteFilePath();
    QString openError;
    server::RestoredProgress existing(settings.classList);
    if (!answers_.open(answersPath, &openError, &note_, &existing)) {
        return fail(QStringLiteral("No es pot obrir el fitxer de respostes: %1").arg(openError));
    }
    // The report numbers pupils by the list kept beside the answers, exactly as served.
    const bool hadCopy = QFileInfo::exists(server::classCopyPath(answersPath));
    if (!server::keepClassCopy(answersPath, settings.classList, existing.rows() > 0, &openError)) {
        answers_.close();
        if (!existed) QFile::remove(answersPath);
        return fail(
            QStringLiteral("No es pot fer servir aquesta carpeta de respostes: %1").arg(openError));
    }
    const QString logPath = QDir(folderPath).filePath(kLogFileName);
    log_ = platform::openPrivateForAppend(logPath);
    auto server =
        std::make_unique<server::Server>(settings.classList, &answers_, log_ ? log_ : stderr);
    server->restoreProgress(existing);
    QString listenError;
    if (!server->listen(settings.address, settings.port, &listenError)) {
        server.reset();
        answers_.close();
        // Nothing of a session that never started stays behind.
        if (!existed) QFile::remove(answersPath);
        if (!hadCopy) QFile::remove(server::classCopyPath(answersPath));
        return fail(listenFailure(settings.address, settings.port, listenError));
    }
    connect(server.get(), &server::Server::fatal, this, &Session::fatal);
    connect(server.get(), &server::Server::warning, this, &Session::warning);
    server_ = std::move(server);
    model_ = std::make_unique<PupilTableModel>(*server_);
    feed_ = new ProgressFeed(server_.get());
    connect(feed_, &ProgressFeed::updated, model_.get(), &PupilTableModel::apply);
    serverThread_ = new QThread;
    serverThread_->setObjectName(QStringLiteral("server"));
    server_->moveToThread(serverThread_);
    feed_->moveToThread(serverThread_);
    serverThread_->start();
    restoredRows_ = static_cast<int>(existing.rows());
    classCopy_ = server::classCopyPath(answersPath);
    settings_ = std::move(settings);
    settings_.answersFile = answersInfo.absoluteFilePath();
    listening_ = true;
    return true;
}

void Session::stopListening() {
    if (server_) onServerThread(server_.get(), [this] { server_->stopListening(); });
    listening_ = false;
}

void Session::close() {
    if (server_) onServerThread(server_.get(), [this] { server_->shutdown(); });
    listening_ = false;
}

void Session::makeReport() {
    if (reportRunning_ || !server_) return;
    reportRunning_ = true;
    struct Outcome {
        int exitCode = 1;
        QString messages;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString classFile = classFileForReport();
    const QString answersFile = settings_.answersFile;
    const QString outDir = reportFolder();
    // The report reads the whole file and runs Graphviz: seconds the window must not freeze.
    reportThread_ = QThread::create([=] {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* err = open_memstream(&buffer, &size);
        outcome->exitCode = server::runReport(classFile, answersFile, outDir, err ? err : stderr);
        if (err) {
            std::fclose(err);
            outcome->messages = QString::fromUtf8(buffer, static_cast<qsizetype>(size)).trimmed();
            std::free(buffer);
        }
    });
    connect(reportThread_, &QThread::finished, this, [this, outcome] {
        reportThread_->deleteLater();
        reportThread_ = nullptr;
        reportRunning_ = false;
        Q_EMIT reportFinished(outcome->exitCode, outcome->messages);
    });
    reportThread_->start();
}

}  // namespace companys::teacher
