// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Readiness of many sockets through one epoll descriptor and one notifier: a pass of the
// event loop costs what the seats that have something to do cost, however many sit idle
// (Qt's own dispatcher polls every notifier on every pass). Level-triggered, as a
// QSocketNotifier is: a handler that leaves bytes unread is called again next pass.
#include <sys/epoll.h>

#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace companys::server {

class Poller : public QObject {
    Q_OBJECT
public:
    // events: EPOLLIN, EPOLLOUT or both; the handler gets what is ready (errors and hang-ups
    // as readiness for what was asked).
    using Handler = std::function<void(std::uint32_t events)>;

    explicit Poller(QObject* parent = nullptr);
    ~Poller() override;

    void add(int fd, std::uint32_t events, Handler handler);
    // Which readiness the fd's handler wants now (0: none, it stays registered).
    void watch(int fd, std::uint32_t events);
    std::uint32_t watching(int fd) const;
    // Before the fd is closed.
    void remove(int fd);

private:
    void ready();

    struct Entry {
        std::uint32_t events = 0;
        std::uint64_t generation = 0;
        Handler handler;
    };
    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::unordered_map<int, Entry> entries_;
    std::uint64_t generation_ = 0;
    std::vector<epoll_event> events_;
};

}  // namespace companys::server
