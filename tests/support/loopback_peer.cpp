// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/loopback_peer.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace companys::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        if (!done()) QThread::yieldCurrentThread();
    }
    return true;
}

LoopbackPeer::LoopbackPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        client_ = server_.nextPendingConnection();
        QObject::connect(client_, &QTcpSocket::readyRead, client_, [this] {
            const QByteArray bytes = client_->readAll();
            received_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        });
    });
}

bool LoopbackPeer::WaitForClient(int timeoutMs) {
    return waitUntil([this] { return client_ != nullptr; }, timeoutMs);
}

bool LoopbackPeer::WaitForBytes(size_t count, int timeoutMs) {
    return waitUntil([this, count] { return received_.size() >= count; }, timeoutMs);
}

void LoopbackPeer::Send(std::string_view bytes) {
    client_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    waitUntil([this] { return client_->bytesToWrite() == 0; });
}

void LoopbackPeer::Close() {
    client_->disconnectFromHost();
    waitUntil([this] { return client_->state() == QAbstractSocket::UnconnectedState; });
}

void LoopbackPeer::HalfClose() {
    ::shutdown(static_cast<int>(client_->socketDescriptor()), SHUT_WR);
}

bool LoopbackPeer::WaitForClientToLeave(int timeoutMs) {
    // The client's FIN reaches Qt as the remote host closing, which ends this socket.
    return waitUntil([this] { return client_->state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

void LoopbackPeer::Reset() {
    // Closing with a zero linger time makes the kernel answer with RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(static_cast<int>(client_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abort,
                 sizeof abort);
    client_->abort();
}

}  // namespace companys::test
