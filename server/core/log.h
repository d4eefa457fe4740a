// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's log: one timestamped line per event, written so that a reader who stops
// reading (stderr on a pipe nobody empties, a stopped terminal) never stops the serving.
//
// Lines wait in a bounded buffer and go out as the descriptor takes them, through the event
// loop. When the buffer is full, new lines are dropped and counted; once it has drained, one
// line says how many were lost. The answers file is the record; this is only the commentary.
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "server/core/notice.h"

class QSocketNotifier;

namespace companys::server {

class Log : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kBufferLimit = 64 * 1024;

    // Writes to the descriptor behind `to`, which stays open and usable by its owner.
    explicit Log(std::FILE* to, QObject* parent = nullptr);
    ~Log() override;

    // "HH:mm:ss " (local time) + text + a line end.
    void line(const QString& text);
    // The same, the event worded by the front's wording (English until one is given).
    void event(const LogEvent& event);
    void setWording(LogWording wording);

    // Gives the buffered lines up to `timeout` to go out (before the program ends).
    void drain(std::chrono::milliseconds timeout);

private:
    void writeOut();
    void append(std::string_view bytes);
    const char* stamp();

    LogWording wording_;
    int fd_ = -1;
    bool ownFd_ = false;     // our own non-blocking opening of the same pipe or terminal
    int restoreFlags_ = -1;  // flags to put back when O_NONBLOCK had to be set on fd_
    bool socket_ = false;    // send() with MSG_DONTWAIT instead of write()
    bool broken_ = false;    // the reader is gone for good
    bool flushScheduled_ = false;
    std::string pending_;
    std::uint64_t dropped_ = 0;  // since the last "dropped" note
    QSocketNotifier* writable_ = nullptr;
    // The local time of the current second, so a line costs no time zone lookup.
    std::time_t stampSecond_ = -1;
    char stamp_[16] = {};
};

}  // namespace companys::server
