// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real PostgreSQL 15 for the store's tests: initdb into a scratch folder (as nobody when
// the tests run as root, since PostgreSQL refuses root), a Unix socket in that folder and
// no TCP, stopped when the tests end and, through the parent-death signal, when they die.
#include <QString>
#include <QTemporaryDir>
#include <memory>

class QProcess;

namespace companys::store::test {

class PostgresCluster {
public:
    // The one cluster of this test program, started on first use.
    static PostgresCluster& shared();
    ~PostgresCluster();

    bool running() const { return skipReason_.isEmpty(); }
    // Why there is no cluster: PostgreSQL not installed, initdb or the server failed.
    const QString& skipReason() const { return skipReason_; }
    static constexpr const char* kAdmin = "companys_admin";

    // postgresql://user@/database?host=<socket folder>
    QString address(const QString& user, const QString& database) const;
    // A new empty database owned by the admin; its name.
    QString freshDatabase();
    // Runs statements as the admin on a database; false with *error on the first failure.
    bool admin(const QString& database, const QStringList& statements, QString* error = nullptr);
    const QString& socketFolder() const { return socket_; }

private:
    PostgresCluster();
    QTemporaryDir dir_;
    QString socket_, skipReason_;
    std::unique_ptr<QProcess> server_;
    int databases_ = 0;
};

}  // namespace companys::store::test
