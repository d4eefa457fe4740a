// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pupil's seat as the tests play it: a plain blocking-with-deadline TCP client on
// loopback, no event loop, so a test reads exactly what one recv() returns.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace companys::test {

class Peer {
public:
    Peer() = default;
    explicit Peer(std::uint16_t port) { connectTo(port); }
    Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Peer& operator=(Peer&& other) noexcept;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { close(); }

    bool connectTo(std::uint16_t port);
    // From another loopback address (host order, e.g. 0x7F000002 for 127.0.0.2): a second
    // computer of the lab, as far as the server can tell.
    bool connectFrom(std::uint32_t source, std::uint16_t port);
    bool send(std::string_view bytes);
    // What one recv() returns once data arrives; empty on timeout or when the server closed.
    std::string readOnce(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until n bytes arrived (or timeout / close).
    std::string readExactly(std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection within the timeout (data before it is discarded).
    bool waitClosed(std::chrono::milliseconds timeout);
    // "127.0.0.1:port" as the server writes it in its log and answers file.
    std::string localName() const;
    void close();
    // Closes with a reset instead of the orderly end, leaving no TIME_WAIT behind.
    void reset();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace companys::test
