// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/poller.h"

#include <unistd.h>

#include <QSocketNotifier>

namespace companys::server {

namespace {
// Ready sockets handled per pass; more are left for the next, which comes at once.
constexpr int kEventsPerPass = 512;
}  // namespace

// Pairs a table of handlers with the kernel's epoll set and, when the epoll descriptor turns
// readable, hands each fetched event to the handler of its fd. add, watch and remove change table
// and set together. Every registration takes a fresh generation, which travels with its events, so
// ready can tell an event fetched for an earlier owner of the same fd.
Poller::Poller(QObject* parent) : QObject(parent), events_(kEventsPerPass) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ >= 0) {
        notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &Poller::ready);
    }
}

Poller::~Poller() {
    // Deleted by hand: left to the QObject parent, the notifier would outlive the descriptor it
    // watches.
    delete notifier_;
    if (epoll_ >= 0) ::close(epoll_);
}

void Poller::add(int fd, std::uint32_t events, Handler handler) {
    Entry& e = entries_[fd];
    e.events = events;
    e.generation = ++generation_;
    e.handler = std::move(handler);
    epoll_event ev{};
    ev.events = events;
    // Generation 3 on fd 7 packs as 0x300000007. The shift drops the generation's upper half,
    // hence the mask in ready().
    ev.data.u64 = (e.generation << 32) | static_cast<std::uint32_t>(fd);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

void Poller::watch(int fd, std::uint32_t events) {
    const auto it = entries_.find(fd);
    if (it == entries_.end() || it->second.events == events) return;
    it->second.events = events;
    epoll_event ev{};
    ev.events = events;
    // EPOLL_CTL_MOD replaces the data too: without the same generation, ready() would drop the
    // events as stale.
    ev.data.u64 = (it->second.generation << 32) | static_cast<std::uint32_t>(fd);
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

std::uint32_t Poller::watching(int fd) const {
    const auto it = entries_.find(fd);
    return it == entries_.end() ? 0 : it->second.events;
}

void Poller::remove(int fd) {
    if (entries_.erase(fd) == 0) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void Poller::ready() {
    // Timeout 0, so the event loop is not blocked when nothing is ready.
    const int n = ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), 0);
    for (int i = 0; i < n; ++i) {
        const int fd = static_cast<int>(events_[static_cast<std::size_t>(i)].data.u64 & 0xFFFFFFFF);
        const std::uint64_t generation = events_[static_cast<std::size_t>(i)].data.u64 >> 32;
        const auto it = entries_.find(fd);
        // Removed, or its number reused by another seat, during this pass.
        if (it == entries_.end() || (it->second.generation & 0xFFFFFFFF) != generation) continue;
        std::uint32_t got = events_[static_cast<std::size_t>(i)].events;
        // epoll reports these two unasked. With EPOLLIN watched, a bare EPOLLHUP becomes EPOLLIN
        // here, and the handler meets the error when it reads.
        if (got & (EPOLLERR | EPOLLHUP)) got |= it->second.events;
        got &= it->second.events;
        if (got == 0) continue;
        // A copy: the handler may remove its own entry.
        const Handler handler = it->second.handler;
        handler(got);
    }
}

}  // namespace companys::server
