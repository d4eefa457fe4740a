// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Xorg server on the dummy video driver, the one X server here that can change
// its mode (Xvfb cannot). It takes a free display number itself (-displayfd), needs no
// console or input devices, and dies with the test process.
#include <sys/types.h>

#include <string>

namespace companys::test {

// Sizes the dummy output offers besides the driver's own defaults.
enum class ModeSet {
    // 1024x768 (preferred), 800x600, 800x480, 640x480.
    Standard,
    // The same without any 800x600 mode, the driver's defaults included.
    Without800x600,
    // The standard set on a server started without the RandR extension.
    WithoutRandr,
};

class XorgServer {
public:
    XorgServer() = default;
    ~XorgServer() { Stop(); }
    XorgServer(const XorgServer&) = delete;
    XorgServer& operator=(const XorgServer&) = delete;

    // Starts the server and waits, bounded, until a client can connect. On failure returns
    // false and leaves the reason (with the server's log) in Error().
    bool Start(ModeSet modes);
    void Stop();

    bool Running() const { return pid_ > 0; }
    // ":N"
    const std::string& Name() const { return name_; }
    const std::string& Error() const { return error_; }

    // The server for a set of modes, started on first use and stopped at exit.
    static XorgServer& Shared(ModeSet modes);
    static void StopShared();

private:
    std::string LogTail() const;

    pid_t pid_ = -1;
    std::string name_;
    std::string dir_;
    std::string error_;
};

// Points the next Qt application object of this process at the server, on the given
// platform plugin ("xcb", or "offscreen" to show the switch staying out of the way).
void useForQt(const XorgServer& server, const char* platform = "xcb");

}  // namespace companys::test
