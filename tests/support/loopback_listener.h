// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain listening socket on 127.0.0.1 at a port the system picks, for the hand-written
// servers of tests and benchmarks that must not go through Qt's event loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace companys::test {

struct LoopbackListener {
    int fd = -1;             // -1 when the socket could not be made
    std::uint16_t port = 0;  // 0 likewise
};

// receiveBuffer > 0 sets SO_RCVBUF first, so accepted connections inherit it.
inline LoopbackListener listenOnLoopback(int receiveBuffer = 0) {
    LoopbackListener listener;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return listener;
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return listener;
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace companys::test
