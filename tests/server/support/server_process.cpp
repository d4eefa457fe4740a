// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace companys::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "companys-server-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(
            5ms);  // polling interval of the condition, not a wait for an event
    }
}

std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

namespace {

pid_t spawn(const std::vector<std::string>& args, int input, const fs::path& out,
            const fs::path& err, const ChildLimits& limits = {}, int errFd = -1) {
    std::vector<char*> argv;
    std::string binary = COMPANYS_SERVER_BIN;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = errFd >= 0 ? errFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (limits.fileSize > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: the write fails instead
            const rlimit l{limits.fileSize, limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &l);
        }
        if (limits.descriptors > 0) {
            const rlimit l{limits.descriptors, limits.descriptors};
            ::setrlimit(RLIMIT_NOFILE, &l);
        }
        ::dup2(input, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Finished runServer(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    ScratchDir dir;
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(args, devnull, dir / "out", dir / "err");
    ::close(devnull);
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return {ended ? decode(status) : -1, readFile(dir / "out"), readFile(dir / "err")};
}

namespace {

std::string procField(pid_t pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return {};
}

}  // namespace

double residentMegabytes(pid_t pid) {
    const std::string kb = procField(pid, "status", "VmRSS:");
    return kb.empty() ? 0 : std::stod(kb) / 1024.0;
}

double peakMegabytes(pid_t pid) {
    const std::string kb = procField(pid, "status", "VmHWM:");
    return kb.empty() ? 0 : std::stod(kb) / 1024.0;
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold blanks): utime and stime are 14 and 15.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (logPipe_ >= 0) ::close(logPipe_);
}

bool ServerProcess::start(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    if (pid_ > 0 && !reaped_) return false;
    ++runs_;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all = {"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    int errFds[2] = {-1, -1};
    if (logPipeCapacity_ > 0) {
        if (::pipe2(errFds, O_CLOEXEC) != 0) return false;
        ::fcntl(errFds[0], F_SETPIPE_SZ, logPipeCapacity_);
        ::fcntl(errFds[0], F_SETFL, O_NONBLOCK);
        if (logPipe_ >= 0) ::close(logPipe_);
        logPipe_ = errFds[0];
        piped_.clear();
    }
    pid_ = spawn(all, pipeFds[0], dir_ / ("out" + std::to_string(runs_)),
                 dir_ / ("err" + std::to_string(runs_)), limits_, errFds[1]);
    ::close(pipeFds[0]);
    if (errFds[1] >= 0) ::close(errFds[1]);
    if (input_ >= 0) ::close(input_);
    input_ = pipeFds[1];
    reaped_ = false;
    port_ = 0;
    const std::regex listening(R"(listening on \S+:(\d+))");
    waitUntil(
        [&] {
            std::smatch m;
            const std::string err = log();
            if (std::regex_search(err, m, listening)) {
                port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
                return true;
            }
            return !running();
        },
        timeout);
    return port_ != 0;
}

void ServerProcess::type(std::string_view text) {
    [[maybe_unused]] const ssize_t n = ::write(input_, text.data(), text.size());
}

void ServerProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void ServerProcess::kill(int signalNumber) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signalNumber);
}

bool ServerProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

int ServerProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return !running(); }, timeout)) return -1;
    return decode(status_);
}

std::string ServerProcess::log() const {
    if (logPipe_ < 0) return readFile(dir_ / ("err" + std::to_string(runs_)));
    char chunk[1 << 16];
    ssize_t n = 0;
    while (!logPaused_ && (n = ::read(logPipe_, chunk, sizeof chunk)) > 0) {
        piped_.append(chunk, static_cast<std::size_t>(n));
    }
    return piped_;
}
std::string ServerProcess::out() const { return readFile(dir_ / ("out" + std::to_string(runs_))); }

bool ServerProcess::waitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
    return waitForLogCount(needle, 1, timeout);
}

bool ServerProcess::waitForLogCount(std::string_view needle, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return countOf(log(), needle) >= count; }, timeout);
}

bool ServerProcess::waitForOut(std::string_view needle, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return out().find(needle) != std::string::npos; }, timeout);
}

}  // namespace companys::test
