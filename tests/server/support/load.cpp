// SPDX-License-Identifier: GPL-3.0-or-later
#include "load.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/protocol/protocol.h"

namespace companys::test {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Clamped at 0 because poll takes a negative timeout as "wait forever". Past the deadline poll
// only checks once, and its return of 0 becomes the timeout error in run.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Progress of one seat, kept between polls because TCP may split both the reply and an outgoing
// message. unsent holds the part of the current message the kernel has not yet taken.
struct SeatState {
    std::string received;
    std::string unsent;
    int nextAnswer = 0;
    bool hasList = false;
};

}  // namespace

// Depends on nothing but its arguments, so the same answer can be worked out again for comparison.
// With classSize 5, seat 7 and k 0 give own 3, box 1 and choice (7 + 1) % 6 = 2. own runs from 1
// to classSize, choice from 0 to classSize; classSize must not be 0.
protocol::Answer loadAnswer(const LoadPlan& plan, int seat, int k) {
    const int box = k % questions::kBoxCount + 1;
    return {seat % plan.classSize + 1, box, (seat + box) % (plan.classSize + 1)};
}

Load::~Load() { closeAll(); }

// Clearing the list makes a second call harmless: a closed number may already belong to another
// descriptor.
void Load::closeAll() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

// Drives all seats from one thread with poll, under a single deadline. On false, error says why.
// Either way the sockets stay open until closeAll or the destructor.
bool Load::run(const LoadPlan& plan) {
    rlimit limit{};
    // Each seat takes a descriptor, so the soft limit is raised to the hard one. If that fails or
    // is not enough, socket() below reports it.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto deadline = Clock::now() + plan.timeout;
    const auto n = static_cast<std::size_t>(plan.seats);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(plan.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Connect every seat.
    auto start = Clock::now();
    std::vector<pollfd> polls(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Non-blocking, so that all the connects are under way at once.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = "socket: " + std::string(strerror(errno));
            return false;
        }
        // Recorded before connecting, so closeAll also covers a seat whose connect fails.
        fds_.push_back(fd);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
            errno != EINPROGRESS) {
            error = "connect: " + std::string(strerror(errno));
            return false;
        }
        polls[i] = {fd, POLLOUT, 0};
    }
    std::size_t connected = 0;
    std::vector<char> isConnected(n, 0);
    while (connected < n) {
        if (::poll(polls.data(), polls.size(), msLeft(deadline)) <= 0) {
            error =
                "timed out connecting: " + std::to_string(connected) + " of " + std::to_string(n);
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (isConnected[i] || !polls[i].revents) continue;
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(polls[i].fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            // A failed connect wakes poll too; only SO_ERROR tells it from a success.
            if (soError != 0) {
                error = "connect: " + std::string(strerror(soError));
                return false;
            }
            isConnected[i] = 1;
            // A connected socket is nearly always writable and would make poll return at once
            // while others are still pending.
            polls[i].events = 0;
            ++connected;
        }
    }
    connectSeconds = secondsSince(start);
    for (int fd : fds_) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        peers.push_back("127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    }

    // Ask for the list, then answer once it has come.
    std::vector<SeatState> seats(n);
    start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        seats[i].unsent = protocol::kNameListRequest;
        polls[i].events = POLLIN | POLLOUT;
    }
    std::size_t listed = 0;
    std::size_t done = 0;
    auto sendStart = Clock::now();
    bool sending = false;
    while (done < n) {
        if (::poll(polls.data(), polls.size(), msLeft(deadline)) <= 0) {
            error = "timed out: " + std::to_string(listed) + " lists received, " +
                    std::to_string(done) + " seats done";
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            SeatState& s = seats[i];
            const short ev = polls[i].revents;
            if (!ev) continue;
            if (ev & (POLLERR | POLLHUP)) {
                error = "seat " + std::to_string(i) + " lost its connection";
                return false;
            }
            if (ev & POLLIN) {
                char buf[4096];
                const ssize_t got = ::recv(polls[i].fd, buf, sizeof buf, 0);
                if (got == 0) {
                    error = "server closed seat " + std::to_string(i);
                    return false;
                }
                if (got > 0) s.received.append(buf, static_cast<std::size_t>(got));
                // A partial list waits for more bytes. Once long enough it must match exactly, so
                // surplus bytes fail as well.
                if (!s.hasList && s.received.size() >= plan.expectedList.size()) {
                    if (s.received != plan.expectedList) {
                        error =
                            "seat " + std::to_string(i) + " got a wrong class list: " + s.received;
                        return false;
                    }
                    s.hasList = true;
                    if (++listed == n) listSeconds = secondsSince(start);
                    // Timed from the first list to reach any seat, so sendSeconds can overlap
                    // listSeconds.
                    if (!sending) {
                        sending = true;
                        sendStart = Clock::now();
                    }
                    polls[i].events = POLLOUT;
                }
            }
            if (ev & POLLOUT) {
                for (;;) {
                    if (s.unsent.empty()) {
                        // Nothing more may go out yet: either the list is still awaited or the
                        // last answer has been sent.
                        if (!s.hasList || s.nextAnswer == plan.answersPerSeat) break;
                        const protocol::Answer a =
                            loadAnswer(plan, static_cast<int>(i), s.nextAnswer++);
                        s.unsent = protocol::answerMessage(a.own, a.box, a.choice);
                    }
                    const ssize_t sent =
                        ::send(polls[i].fd, s.unsent.data(), s.unsent.size(), MSG_NOSIGNAL);
                    if (sent < 0) {
                        // unsent is untouched and POLLOUT still set, so the next poll retries.
                        if (errno == EAGAIN || errno == EINTR) break;
                        error = "send: " + std::string(strerror(errno));
                        return false;
                    }
                    s.unsent.erase(0, static_cast<std::size_t>(sent));
                    if (!s.unsent.empty()) break;
                }
                if (s.unsent.empty()) {
                    if (!s.hasList) {
                        // Request sent; waiting on POLLOUT now would spin until the list arrives.
                        polls[i].events = POLLIN;
                    } else if (s.nextAnswer == plan.answersPerSeat) {
                        // With no events requested the seat is not counted twice. Done means the
                        // kernel took the bytes, not that the server has handled them.
                        polls[i].events = 0;
                        ++done;
                    }
                }
            }
        }
    }
    sendSeconds = secondsSince(sendStart);
    return true;
}

}  // namespace companys::test
