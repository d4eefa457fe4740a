// SPDX-License-Identifier: GPL-3.0-or-later
#include "xorg_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace companys::test {
namespace {

using Clock = std::chrono::steady_clock;
// Runs a private Xorg process for tests, from generated configuration to removal of its files.
// Start writes the configuration into a temporary folder, forks the server, reads its display
// number from a pipe and then tries to connect. Process id, folder and display name belong to the
// current run and are cleared by Stop, while the error text survives it. A failure after the fork
// must collect LogTail before calling Stop, because Stop deletes the folder with the logs. Shared
// keeps one server for each set of modes until StopShared.
constexpr auto kStartDeadline = std::chrono::seconds(20);
// How long the server may take to end after SIGTERM before it is killed.
constexpr auto kStopDeadline = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Wide sync ranges let every modeline through; the narrow ones keep 1024x768@60,
// 800x480 and 640x480 but shut out all of the driver's own 800x600 modes (35-54 kHz at
// 56-85 Hz) but one at 72 Hz, which the refresh range then drops.
constexpr const char* kStandardMonitor = R"(
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
    Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
    Modeline "800x480" 29.50 800 824 896 992 480 483 493 500 -hsync +vsync
    Modeline "640x480" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync
)";
// Line rate is pixel clock over total width: 65.00 MHz / 1344 is 48.4 kHz, 29.50 / 992 is 29.7 and
// 25.18 / 800 is 31.5, all inside the ranges. The standard 800x600 line, 40.00 / 1056 or 37.9 kHz,
// falls between them.
constexpr const char* kWithout800x600Monitor = R"(
    HorizSync 29.0-32.0, 48.0-48.5
    VertRefresh 59.0-61.0
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
    Modeline "800x480" 29.50 800 824 896 992 480 483 493 500 -hsync +vsync
    Modeline "640x480" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync
)";

std::string xorgConfig(ModeSet modes) {
    // True for WithoutRandr too: that set differs by a command-line argument in Start, not by the
    // configuration.
    const bool with800 = modes != ModeSet::Without800x600;
    std::ostringstream out;
    // No input devices at all: the server needs neither a console nor udev, and clients
    // still get the XTEST core keyboard and pointer.
    out << R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AllowEmptyInput" "true"
    Option "DontVTSwitch" "true"
EndSection
Section "Monitor"
    Identifier "Monitor0")"
        << (with800 ? kStandardMonitor : kWithout800x600Monitor) << R"(EndSection
Section "Device"
    Identifier "Card0"
    Driver "dummy"
    VideoRam 16384
EndSection
Section "Screen"
    Identifier "Screen0"
    Device "Card0"
    Monitor "Monitor0"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768")"
        << (with800 ? R"( "800x600")" : "") << R"( "800x480" "640x480"
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "Layout0"
    Screen "Screen0"
EndSection
)";
    return out.str();
}

// Closes the descriptor on every way out of Start; setting fd to -1 hands that duty off.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool XorgServer::Start(ModeSet modes) {
    // A second Start replaces the running server and its folder instead of leaking them.
    Stop();
    error_.clear();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "companys-xorg-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so afterwards pattern holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a temporary folder for Xorg";
        return false;
    }
    // From here on Stop removes the folder, so it is set only once the folder exists.
    dir_ = pattern;
    const std::string config = dir_ + "/xorg.conf";
    const std::string configDir = dir_ + "/xorg.conf.d";
    const std::string log = dir_ + "/Xorg.log";
    const std::string output = dir_ + "/output";
    // Left empty and passed as -configdir, so snippets from the machine's own local directory do
    // not change the setup.
    std::filesystem::create_directory(configDir);
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the server starts.
    std::ofstream(config) << xorgConfig(modes);

    int ready[2];
    // Close-on-exec keeps both ends out of other programs this process may launch; the child lifts
    // it for the write end alone.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    FdCloser readEnd{ready[0]};
    FdCloser writeEnd{ready[1]};
    const FdCloser outputFd{open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    const std::string readyFd = std::to_string(ready[1]);

    std::vector<std::string> args = {
        "Xorg",     "-displayfd", readyFd,    "-config",   config, "-configdir",  configDir,
        "-logfile", log,          "-noreset", "-nolisten", "tcp",  "-novtswitch", "-sharevts"};
    if (modes == ModeSet::WithoutRandr) {
        args.emplace_back("-extension");
        args.emplace_back("RANDR");
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or grow from here until
    // execvp.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, no death signal would ever come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        fcntl(ready[1], F_SETFD, 0);
        if (outputFd.fd >= 0) {
            dup2(outputFd.fd, STDOUT_FILENO);
            dup2(outputFd.fd, STDERR_FILENO);
        }
        // In a process group of its own the server does not get a Ctrl+C meant for the tests.
        setpgid(0, 0);
        execvp("Xorg", argv.data());
        // Reached only when execvp fails. _exit skips the parent's copied buffers and exit
        // handlers, and 127 is recognised below.
        _exit(127);
    }
    pid_ = pid;
    // While the parent held a write end, a dead server would never show as end of file. The -1
    // prevents a second close.
    close(writeEnd.fd);
    writeEnd.fd = -1;

    // The server writes its display number once it listens.
    const auto deadline = Clock::now() + kStartDeadline;
    std::string number;
    while (number.empty() || number.back() != '\n') {
        // Recomputed on each round, so the limit covers the whole start and not each byte.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait = {readEnd.fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) == 0) {
            error_ = "Xorg did not report a display within " +
                     std::to_string(kStartDeadline.count()) + " s\n" + LogTail();
            Stop();
            return false;
        }
        char byte = 0;
        const ssize_t got = read(readEnd.fd, &byte, 1);
        // End of file before the newline means the server has gone. It is reaped here and pid_
        // reset, so that Stop does not signal an id that may belong to another process.
        if (got <= 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            const std::string how =
                WIFEXITED(status) && WEXITSTATUS(status) == 127
                    ? "could not be run (is xserver-xorg-core installed?)"
                : WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                    : "was killed by signal " + std::to_string(WTERMSIG(status));
            error_ = "Xorg " + how + " before it was ready\n" + LogTail();
            Stop();
            return false;
        }
        number += byte;
    }
    // "1\n" becomes ":1".
    number.pop_back();
    name_ = ":" + number;

    while (true) {
        if (Display* display = XOpenDisplay(name_.c_str())) {
            XCloseDisplay(display);
            return true;
        }
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(kPollStep);
    }
    error_ = "no client could connect to Xorg on " + name_ + "\n" + LogTail();
    Stop();
    return false;
}

// May be called at any time and repeatedly; with nothing started it only clears the name.
void XorgServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + kStopDeadline;
        int status = 0;
        // Zero means still running; a reaped child or an error ends the loop.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kPollStep);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // The error_code overload does not throw on file system errors, which matters because the
        // destructor calls Stop.
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
    name_.clear();
}

// Needs the folder to exist still; a file that cannot be opened contributes an empty section.
std::string XorgServer::LogTail() const {
    std::string text;
    for (const char* file : {"/output", "/Xorg.log"}) {
        std::ifstream in(dir_ + file);
        const std::string all((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        constexpr std::size_t kTail = 3000;
        text += "--- " + std::string(file + 1) + ":\n" +
                (all.size() > kTail ? all.substr(all.size() - kTail) : all);
    }
    return text;
}

namespace {
// Indexed by the value of ModeSet, so the size must cover all its enumerators.
std::unique_ptr<XorgServer> shared[3];
}

XorgServer& XorgServer::Shared(ModeSet modes) {
    auto& server = shared[static_cast<int>(modes)];
    if (!server) {
        // The object is kept even if Start fails: later calls return it without another try, and
        // callers learn the result from Running() and Error().
        server = std::make_unique<XorgServer>();
        server->Start(modes);
    }
    return *server;
}

void useForQt(const XorgServer& server, const char* platform) {
    setenv("QT_QPA_PLATFORM", platform, 1);
    setenv("DISPLAY", server.Name().c_str(), 1);
}

void XorgServer::StopShared() {
    // Destroying a server stops it; a later Shared call would start a new one.
    for (auto& server : shared) server.reset();
}

}  // namespace companys::test
