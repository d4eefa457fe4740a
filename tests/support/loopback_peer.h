// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scriptable questionnaire server for tests: listens on 127.0.0.1 on a free port,
// accepts one client, records every byte it receives and sends what the test tells it.
#include <QTcpServer>
#include <QTcpSocket>
#include <string>
#include <string_view>

namespace companys::test {

class LoopbackPeer {
public:
    LoopbackPeer();
    quint16 Port() const { return server_.serverPort(); }

    // Waits (bounded) for the client to connect / for `count` bytes in all to arrive.
    bool WaitForClient(int timeoutMs = 5000);
    bool WaitForBytes(size_t count, int timeoutMs = 5000);
    const std::string& Received() const { return received_; }
    void ClearReceived() { received_.clear(); }

    // Writes one reply and waits until it has left this side.
    void Send(std::string_view bytes);
    // Ends the connection with FIN, as a server that closes normally.
    void Close();
    // Ends the connection with RST, as a server that crashes or aborts.
    void Reset();
    // Sends FIN but keeps reading, so the test can see whether the client ends its side.
    void HalfClose();
    // Waits (bounded) until the client has ended its side of the connection.
    bool WaitForClientToLeave(int timeoutMs = 5000);
    // The client's port, as this side sees it.
    quint16 ClientPort() const { return client_ != nullptr ? client_->peerPort() : 0; }

private:
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    std::string received_;
};

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace companys::test
