// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A loopback proxy between the pupils' program and a server, for tests and benchmarks:
// what the server sends reaches the program in segments of a chosen size with a gap
// between them, as a LAN delivers a long reply (1,448-byte segments some 120 µs apart);
// what the program sends goes to the server unchanged. It serves one connection, in a
// thread of its own, so it keeps delivering while the program's thread is held.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace companys::test {

class SegmentingProxy {
public:
    using Clock = std::chrono::steady_clock;

    SegmentingProxy(std::uint16_t serverPort, std::size_t segmentBytes,
                    std::chrono::microseconds gap)
        : serverPort_(serverPort), segmentBytes_(segmentBytes), gap_(gap) {
        const LoopbackListener listener = listenOnLoopback();
        listener_ = listener.fd;
        port_ = listener.port;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (listener_ >= 0 && stop_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~SegmentingProxy() {
        if (stop_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        for (const int fd : {program_, server_, listener_, stop_})
            if (fd >= 0) ::close(fd);
    }
    SegmentingProxy(const SegmentingProxy&) = delete;
    SegmentingProxy& operator=(const SegmentingProxy&) = delete;

    // The port the program connects to; 0 when the proxy could not listen.
    std::uint16_t Port() const { return port_; }
    // How many of the server's bytes have reached the program, and when the last segment
    // of them was handed to the kernel.
    std::uint64_t Delivered() const { return delivered_; }
    Clock::time_point LastSegmentAt() const {
        return Clock::time_point(Clock::duration(lastSegment_.load()));
    }

private:
    static constexpr int kDeadlineMs = 60000;

    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        return ::poll(fds, 2, kDeadlineMs) > 0 && (fds[1].revents & POLLIN) == 0 &&
               (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    void Run() {
        if (!WaitReadable(listener_)) return;
        program_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(serverPort_);
        if (program_ < 0 || server_ < 0 ||
            ::connect(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        // Every segment leaves in a packet of its own.
        const int on = 1;
        ::setsockopt(program_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<char> chunk(64 * 1024);
        bool programOpen = true, serverOpen = true;
        while (programOpen || serverOpen) {
            pollfd fds[3] = {{program_, static_cast<short>(programOpen ? POLLIN : 0), 0},
                             {server_, static_cast<short>(serverOpen ? POLLIN : 0), 0},
                             {stop_, POLLIN, 0}};
            if (::poll(fds, 3, kDeadlineMs) <= 0 || (fds[2].revents & POLLIN) != 0) return;
            if (fds[0].revents != 0) {
                const ssize_t n = ::recv(program_, chunk.data(), chunk.size(), 0);
                if (n <= 0) {
                    programOpen = false;
                    ::shutdown(server_, SHUT_WR);
                } else if (!SendAll(server_, chunk.data(), static_cast<std::size_t>(n))) {
                    return;
                }
            }
            if (fds[1].revents != 0) {
                const ssize_t n = ::recv(server_, chunk.data(), chunk.size(), 0);
                if (n <= 0) {
                    serverOpen = false;
                    ::shutdown(program_, SHUT_WR);
                } else if (!Deliver(chunk.data(), static_cast<std::size_t>(n))) {
                    return;
                }
            }
        }
    }

    bool Deliver(const char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += segmentBytes_) {
            if (at > 0 || delivered_ > 0) Pause();
            const std::size_t length = std::min(segmentBytes_, size - at);
            if (!SendAll(program_, bytes + at, length)) return false;
            delivered_ += length;
            lastSegment_ = Clock::now().time_since_epoch().count();
        }
        return true;
    }

    // Waits out the gap since the last segment; spins, as a sleep this short overshoots.
    void Pause() const {
        const auto until = LastSegmentAt() + gap_;
        while (Clock::now() < until) std::this_thread::yield();
    }

    static bool SendAll(int fd, const char* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::uint16_t serverPort_;
    std::size_t segmentBytes_;
    std::chrono::microseconds gap_;
    int listener_ = -1;
    int stop_ = -1;
    int program_ = -1;
    int server_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> delivered_ = 0;
    std::atomic<Clock::rep> lastSegment_ = 0;
    std::thread thread_;
};

}  // namespace companys::test
