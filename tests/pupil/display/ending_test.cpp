// SPDX-License-Identifier: GPL-3.0-or-later
// Every way the running program can end gives the screen back its size: the client runs
// as a child process on a dummy Xorg, switches to 800x600, and is ended from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "screen_probe.h"
#include "support/case_name.h"
#include "xorg_server.h"

namespace companys::test {
namespace {

// Starts the client as a child process, waits until it has switched the screen, ends it by a
// signal or by closing one of its windows, and then checks its exit status and the screen. Client
// owns the process and the file that takes its standard error; ScreenProbe sees the screen and the
// windows from outside. The order matters: 1024x768 must be in force before the client starts,
// because that is the size it has to give back.
constexpr int kDepth = 24;
constexpr auto kExitDeadline = std::chrono::seconds(15);

// The client in a child process, with its standard error kept for failure messages.
class Client {
public:
    explicit Client(const std::string& display) {
        errors_ = (std::filesystem::temp_directory_path() /
                   ("companys-display-child-" + std::to_string(getpid())))
                      .string();
        // The descriptor itself closes at exec, but the copy dup2 makes in the child does not
        // inherit that flag, so standard error stays open there.
        const int errorFd = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        char program[] = COMPANYS_DISPLAY_CHILD;
        char* argv[] = {program, nullptr};
        // Made before the fork: the child may only exec.
        std::vector<std::string> variables = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
        // The two variables set above are left out of the copy, so neither name occurs twice in
        // the child's environment.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("DISPLAY=") && !text.starts_with("QT_QPA_PLATFORM="))
                variables.emplace_back(text);
        }
        // These pointers lead into the strings of variables, which must not change from here until
        // the exec.
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Had the parent died before prctl took effect, no death signal would come; a changed
            // parent process id reveals that.
            if (getppid() != parent) _exit(127);
            if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
            execve(program, argv, envp.data());
            // Reached only if exec fails. _exit skips the exit handlers and buffered output copied
            // from the test process, and 127 fails the check for status 0.
            _exit(127);
        }
        if (errorFd >= 0) close(errorFd);
    }
    // Ends and reaps a child that is still running, as after a failed assertion. The guard
    // matters, since kill with -1 would signal every process it is allowed to.
    ~Client() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(errors_, ignored);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Only for use before WaitForExit has returned a status, as pid_ is -1 after that.
    void Signal(int signal) const { kill(pid_, signal); }
    // The wait status once it has ended, within the deadline.
    std::optional<int> WaitForExit() {
        const auto end = std::chrono::steady_clock::now() + kExitDeadline;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs. On a timeout pid_ is kept, so
        // the destructor can still kill the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child is reaped and its number may be given to another process, so it is forgotten
        // here.
        pid_ = -1;
        return status;
    }
    std::string Errors() const {
        std::ifstream in(errors_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    pid_t pid_ = -1;
    std::string errors_;
};

enum class Road { Signal, WindowManagerClosesQuestionnaire, WindowManagerClosesMainWindow };

// The signal counts only for Road::Signal; the other roads carry 0.
struct EndingCase {
    const char* name;
    Road road;
    int signal;
};
void PrintTo(const EndingCase& row, std::ostream* out) { *out << row.name; }

const EndingCase kEndings[] = {
    {"Sigterm", Road::Signal, SIGTERM},
    {"Sigint", Road::Signal, SIGINT},
    {"SighupAtLogOut", Road::Signal, SIGHUP},
    {"QuestionnaireWindowClosed", Road::WindowManagerClosesQuestionnaire, 0},
    // The hidden connection window, as the task bar's Close reaches it.
    {"MainWindowClosed", Road::WindowManagerClosesMainWindow, 0},
};

class EndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, ScreenComesBack) {
    const EndingCase& row = GetParam();
    XorgServer& server = XorgServer::Shared(ModeSet::Standard);
    ASSERT_TRUE(server.Running()) << server.Error();
    ScreenProbe probe(server.Name());
    ASSERT_TRUE(probe.SetMode(1024, 768));

    Client client(server.Name());
    // The switch shows that the questionnaire window is in use; ending the client earlier would
    // leave nothing to restore.
    const auto switched = probe.WaitForMode(800, 600, std::chrono::seconds(20));
    ASSERT_EQ(switched, (ScreenState{800, 600, 800, 600, kDepth})) << client.Errors();

    switch (row.road) {
        case Road::Signal:
            client.Signal(row.signal);
            break;
        case Road::WindowManagerClosesQuestionnaire:
        case Road::WindowManagerClosesMainWindow: {
            const char* title = row.road == Road::WindowManagerClosesQuestionnaire
                                    ? "RUVA ZAVOREV"
                                    : "Connexi\xC3\xB3";
            const XWindow window = probe.FindWindow(title);
            ASSERT_NE(window, 0u) << title;
            probe.SendDeleteWindow(window);
            break;
        }
    }

    const auto status = client.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running\n" << client.Errors();
    // Ended normally, through the event loop, not by the signal.
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Read once, without waiting: the size must already be back when the process has ended.
    EXPECT_EQ(probe.Read(), (ScreenState{1024, 768, 1024, 768, kDepth})) << client.Errors();
    // The client writes each message box to standard error as a line starting with "box ", so
    // finding none means none was shown.
    EXPECT_EQ(client.Errors().find("box "), std::string::npos) << client.Errors();
}

INSTANTIATE_TEST_SUITE_P(Roads, EndingTest, testing::ValuesIn(kEndings), CaseName());

}  // namespace
}  // namespace companys::test
