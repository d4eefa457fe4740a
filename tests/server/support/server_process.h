// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the companys-server binary as the teacher would, with its console on a pipe and
// its log and standard output in files the test reads as they grow.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace companys::test {

using namespace std::chrono_literals;

// A scratch folder removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Polls cond every few milliseconds until it holds or the deadline passes.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

struct Finished {
    int exitCode = -1;  // -1 when killed by a signal or still running at the deadline
    std::string out;
    std::string err;
};

// Runs the server binary to its end (for refusals and the report command).
Finished runServer(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s);

// Limits set in the child before it runs the server (0: inherited).
struct ChildLimits {
    rlim_t fileSize = 0;     // RLIMIT_FSIZE, with SIGXFSZ ignored so writes fail with EFBIG
    rlim_t descriptors = 0;  // RLIMIT_NOFILE, soft and hard, so the server cannot raise it
};

// Resident memory now and at its peak (VmRSS, VmHWM), in MiB, and CPU time used, in seconds.
double residentMegabytes(pid_t pid);
double peakMegabytes(pid_t pid);
double cpuSeconds(pid_t pid);

class ServerProcess {
public:
    explicit ServerProcess(std::filesystem::path logDir) : dir_(std::move(logDir)) {}
    ~ServerProcess();

    void setLimits(ChildLimits limits) { limits_ = limits; }
    // Standard error on a pipe of about this capacity instead of a file; log() reads it
    // while reading is not paused.
    void setLogPipe(int capacity) { logPipeCapacity_ = capacity; }
    void pauseLogReading(bool paused) { logPaused_ = paused; }

    // Starts "companys-server --port 0 args..." and waits for its "listening on" line.
    bool start(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s);
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Later starts run with RLIMIT_FSIZE at bytes (0: none), so a write past it fails as
    // on a full disk; the log file counts too.
    void limitFileSize(std::uint64_t bytes) { limits_.fileSize = bytes; }

    void type(std::string_view text);  // onto the server's standard input
    void closeInput();
    void kill(int signalNumber);
    // Exit code, or -1 when it died of a signal or did not end in time.
    int waitExit(std::chrono::milliseconds timeout = 20s);
    bool running();

    std::string log() const;  // its standard error so far
    std::string out() const;  // its standard output so far
    bool waitForLog(std::string_view needle, std::chrono::milliseconds timeout = 20s) const;
    // Waits until needle occurs at least count times in the log.
    bool waitForLogCount(std::string_view needle, std::size_t count,
                         std::chrono::milliseconds timeout = 20s) const;
    bool waitForOut(std::string_view needle, std::chrono::milliseconds timeout = 20s) const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::uint16_t port_ = 0;
    int status_ = 0;
    bool reaped_ = false;
    int runs_ = 0;
    ChildLimits limits_;
    int logPipeCapacity_ = 0;
    int logPipe_ = -1;
    bool logPaused_ = false;
    mutable std::string piped_;
};

std::size_t countOf(std::string_view haystack, std::string_view needle);

}  // namespace companys::test
