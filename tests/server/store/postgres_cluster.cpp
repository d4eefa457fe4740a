// SPDX-License-Identifier: GPL-3.0-or-later
#include "postgres_cluster.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace companys::store::test {

namespace {

// Starts a private PostgreSQL server once per test program and hands out databases on it. The
// constructor checks the installation, prepares the folder, runs initdb and waits for the server;
// the first step that fails stores a reason and returns, so tests can ask running() and skip
// instead of failing. admin() then opens a short connection over the socket for each batch of
// statements, and freshDatabase() builds on it. The destructor stops the server before the folder
// is removed.
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");
constexpr int kNobody = 65534;

// The command as nobody when this is root; the server also dies with this process.
QStringList asServerUser(const QStringList& command, bool dieWithParent) {
    if (geteuid() != 0) return command;
    // The options stand before the command, since setpriv takes the first word that is not an
    // option as the program. It then replaces itself with that program, so signals sent to the
    // process reach PostgreSQL.
    QStringList out{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
                    QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups")};
    if (dieWithParent) out << QStringLiteral("--pdeathsig=TERM");
    return out + command;
}

}  // namespace

PostgresCluster& PostgresCluster::shared() {
    // Built at the first call and destroyed at normal program exit, which is when the server is
    // stopped.
    static PostgresCluster cluster;
    return cluster;
}

PostgresCluster::PostgresCluster() {
    if (!QFileInfo::exists(kBin + QStringLiteral("/postgres"))) {
        skipReason_ = QStringLiteral("PostgreSQL 15 is not installed (%1)").arg(kBin);
        return;
    }
    if (geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        skipReason_ = QStringLiteral("running as root without setpriv to run PostgreSQL as nobody");
        return;
    }
    socket_ = dir_.path();
    const QString data = QDir(socket_).filePath(QStringLiteral("data"));
    // Must come before initdb, which runs as nobody and creates the data folder in here.
    if (geteuid() == 0 && chown(QFile::encodeName(socket_).constData(), kNobody, kNobody) != 0) {
        skipReason_ = QStringLiteral("cannot hand %1 to nobody").arg(socket_);
        return;
    }
    QProcess initdb;
    // Trust authentication means no passwords, which is why address() carries none. Skipping syncs
    // is fine for data that is thrown away.
    QStringList command = asServerUser(
        {kBin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
         QLatin1String(kAdmin), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
         QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
        false);
    initdb.setWorkingDirectory(socket_);
    // The second argument is bound by reference, so takeFirst has already removed the program from
    // the list when start reads it.
    initdb.start(command.takeFirst(), command);
    if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0) {
        skipReason_ = QStringLiteral("initdb failed: %1")
                          .arg(QString::fromLocal8Bit(initdb.readAllStandardError()));
        return;
    }
    server_ = std::make_unique<QProcess>();
    server_->setWorkingDirectory(socket_);
    // The server logs to standard error; merging the channels lets readAll below see it.
    server_->setProcessChannelMode(QProcess::MergedChannels);
    command = asServerUser(
        {kBin + QStringLiteral("/postgres"), QStringLiteral("-D"), data, QStringLiteral("-k"),
         socket_, QStringLiteral("-c"), QStringLiteral("listen_addresses="), QStringLiteral("-c"),
         QStringLiteral("fsync=off")},
        true);
    server_->start(command.takeFirst(), command);
    // Ready when it says so; the log line comes once the socket accepts.
    QElapsedTimer clock;
    clock.start();
    // Output is gathered across reads, so a ready message split between two of them is still
    // found.
    QByteArray log;
    while (!log.contains("ready to accept connections")) {
        if (clock.elapsed() > 60000 || server_->state() == QProcess::NotRunning) {
            skipReason_ =
                QStringLiteral("the server did not start: %1").arg(QString::fromLocal8Bit(log));
            return;
        }
        // Waits at most a second at a time, so a dead server or the 60 second limit is noticed
        // soon.
        server_->waitForReadyRead(1000);
        log += server_->readAll();
    }
}

PostgresCluster::~PostgresCluster() {
    // server_ is null when an earlier step failed.
    if (!server_ || server_->state() == QProcess::NotRunning) return;
    // SIGTERM: a smart shutdown once the connections are gone; then the fast way.
    server_->terminate();
    if (!server_->waitForFinished(10000)) {
        server_->kill();
        server_->waitForFinished(5000);
    }
}

QString PostgresCluster::address(const QString& user, const QString& database) const {
    // The host between @ and / is empty and the folder goes in the host parameter, which makes
    // libpq use the Unix socket.
    return QStringLiteral("postgresql://%1@/%2?host=%3").arg(user, database, socket_);
}

bool PostgresCluster::admin(const QString& database, const QStringList& statements,
                            QString* error) {
    const QString name = QStringLiteral("cluster-admin");
    bool ok = true;
    {
        // The connection and its queries live in this inner block, because removeDatabase must not
        // run while a QSqlDatabase or QSqlQuery still uses the name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(socket_);
        db.setUserName(QLatin1String(kAdmin));
        db.setDatabaseName(database);
        ok = db.open();
        if (!ok && error) *error = db.lastError().text();
        for (const QString& sql : statements) {
            // A failed open or statement ends the run here, keeping the first error. Statements
            // before it stay in effect, as no transaction wraps them.
            if (!ok) break;
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok && error) *error = sql + QStringLiteral(": ") + q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString PostgresCluster::freshDatabase() {
    // With process id 4711 the first name is t4711_1. The counter rises even if creation fails, so
    // no name is tried twice.
    const QString name = QStringLiteral("t%1_%2").arg(getpid()).arg(++databases_);
    // Connects to the postgres database that initdb made, since a connection needs one that
    // exists. Failure gives an empty name.
    if (!admin(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(name)}))
        return {};
    return name;
}

}  // namespace companys::store::test
