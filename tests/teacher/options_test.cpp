// SPDX-License-Identifier: GPL-3.0-or-later
// The command line and the check for a screen, in-process and on the real binary.
#include "teacher/core/options.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "support/case_name.h"
#include "support/server_process.h"

using namespace companys::teacher;

namespace {

// One row of the command-line table. starts says whether parseCommandLine must hand back options.
// out is matched as a prefix, so the long help text needs only its first line here, and an empty
// out matches whatever was printed. err is compared whole, so an empty err means that nothing may
// be said there.
struct LineCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    bool starts;
    QString out;  // prefix
    QString err;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failing parameter, so it has
// to stay in the namespace of LineCase. Without it the row would be dumped as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTable : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, AnswersAsTheServerWould) {
    const LineCase& c = GetParam();
    // The parser expects the program's own name first, as in argv, so the table rows leave it out
    // and it is put in front here.
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("companys-teacher")} + c.arguments);
    EXPECT_EQ(line.options.has_value(), c.starts);
    EXPECT_EQ(line.exitCode, c.exitCode);
    EXPECT_TRUE(line.out.startsWith(c.out)) << line.out.toStdString();
    EXPECT_EQ(line.err, c.err);
}

// The refused rows each break one rule: 99999 is above 65535, «aula» is a host name and not an IP
// address, and «--clas» must be refused rather than taken as short for --class. Each refusal
// repeats the offending text or names the option, and ends by pointing to --help.
const LineCase kLines[] = {
    {"Nothing", {}, 0, true, {}, {}},
    {"Help",
     {QStringLiteral("--help")},
     0,
     false,
     QStringLiteral("Ús: companys-teacher [opcions]\n"),
     {}},
    {"Version",
     {QStringLiteral("--version")},
     0,
     false,
     QStringLiteral("companys-teacher " COMPANYS_VERSION "\n"),
     {}},
    {"BadPort",
     {QStringLiteral("--port"), QStringLiteral("99999")},
     kRefused,
     false,
     {},
     QStringLiteral(
         "companys-teacher: --port «99999» no és un número de port (0..65535) (mira --help)\n")},
    {"BadAddress",
     {QStringLiteral("--listen"), QStringLiteral("aula")},
     kRefused,
     false,
     {},
     QStringLiteral("companys-teacher: --listen «aula» no és una adreça IP (p. ex. 127.0.0.1 o "
                    "0.0.0.0) (mira --help)\n")},
    {"Stray",
     {QStringLiteral("class.txt")},
     kRefused,
     false,
     {},
     QStringLiteral("companys-teacher: argument inesperat «class.txt» (mira --help)\n")},
    {"UnknownOption",
     {QStringLiteral("--clas")},
     kRefused,
     false,
     {},
     QStringLiteral("companys-teacher: opció desconeguda «--clas» (mira --help)\n")},
    {"NotTakingPartWithoutClass",
     {QStringLiteral("--not-taking-part"), QStringLiteral("Anna")},
     kRefused,
     false,
     {},
     QStringLiteral("companys-teacher: --not-taking-part només amb --class (mira --help)\n")},
    {"MissingValue",
     {QStringLiteral("--port")},
     kRefused,
     false,
     {},
     QStringLiteral("companys-teacher: falta el valor després de «--port» (mira --help)\n")},
};

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTable, testing::ValuesIn(kLines),
                         companys::test::CaseName{});

TEST(CommandLine, OptionsKeepTheServersMeanings) {
    const CommandLine line = parseCommandLine(
        {QStringLiteral("t"), QStringLiteral("--class"), QStringLiteral("c.txt"),
         QStringLiteral("--listen"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"),
         QStringLiteral("9000"), QStringLiteral("--answers"), QStringLiteral("a.csv"),
         QStringLiteral("--not-taking-part"), QStringLiteral("Carla Roca"),
         QStringLiteral("--not-taking-part"), QStringLiteral("Biel")});
    // A fatal check, because the lines below dereference the optional.
    ASSERT_TRUE(line.options);
    EXPECT_EQ(line.options->classFile, QStringLiteral("c.txt"));
    EXPECT_EQ(line.options->address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(line.options->port, 9000);
    EXPECT_EQ(line.options->answersFile, QStringLiteral("a.csv"));
    // A repeated --not-taking-part adds to the list in the order given, and a name with a space
    // stays one entry.
    EXPECT_EQ(line.options->notTakingPart,
              (QStringList{QStringLiteral("Carla Roca"), QStringLiteral("Biel")}));
    const CommandLine defaults = parseCommandLine({QStringLiteral("t")});
    EXPECT_EQ(defaults.options->address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(defaults.options->port, kDefaultPort);
}

// What a finished run of the binary left behind. An exitCode of -1 is set by runTeacher itself
// when the process did not start or did not finish in time.
struct Ran {
    int exitCode;
    QString out;
    QString err;
};

// Runs the real binary to its end and collects both streams, decoded as UTF-8. It blocks for up to
// 30 seconds, so it suits only runs that stop by themselves. A run that opened a window would be
// killed at the deadline and reported as -1.
Ran runTeacher(const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(COMPANYS_TEACHER_BIN), arguments);
    const bool done = process.waitForFinished(30000);
    if (!done) process.kill();
    return {done ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Built from an empty environment rather than the system's, so that no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM of the machine running the tests leaks in and gives the binary a screen. The
// UTF-8 locale goes with the decoding in runTeacher.
QProcessEnvironment bareEnvironment() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

TEST(TeacherBinary, WithoutAScreenSaysSoInOneLine) {
    const Ran run = runTeacher({}, bareEnvironment());
    EXPECT_EQ(run.exitCode, 1);
    // The whole stream is compared, so a further line, such as Qt's own complaint about its
    // platform plugin, would fail this.
    EXPECT_EQ(run.err, noDisplayMessage() + QLatin1Char('\n'));
    EXPECT_EQ(run.out, QString());
}

TEST(TeacherBinary, HelpAndVersionNeedNoScreen) {
    const Ran version = runTeacher({QStringLiteral("--version")}, bareEnvironment());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("companys-teacher " COMPANYS_VERSION "\n"));
    const Ran help = runTeacher({QStringLiteral("--help")}, bareEnvironment());
    EXPECT_EQ(help.exitCode, 0);
    // Every word of it Catalan, Qt's headings included.
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Ús: companys-teacher [opcions]\n")))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("\nOpcions:\n"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--class <FITXER>"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--listen <ADREÇA>"))) << help.out.toStdString();
    // These are the words an untranslated help text would show for the headings and for the
    // placeholders checked above.
    for (const char* english : {"Usage", "Options:", "<FILE>", "<ADDRESS>"})
        EXPECT_FALSE(help.out.contains(QString::fromLatin1(english))) << english;
    // Options are judged without a screen too: -1 lies outside 0..65535, and the answer is the
    // exit code of a refusal.
    const Ran refused =
        runTeacher({QStringLiteral("--port"), QStringLiteral("-1")}, bareEnvironment());
    EXPECT_EQ(refused.exitCode, kRefused);
}

// A launcher that closes standard error: the window must not take the next file it opens
// (the X connection, an eventfd) for descriptor 2 and write its lines into it.
TEST(TeacherBinary, StartedWithStandardErrorClosedServesAndStops) {
    companys::test::ScratchDir dir;
    companys::test::writeFile(dir / "class.txt", "Anna\nBiel\n");
    const std::string bin = COMPANYS_TEACHER_BIN;
    const std::string classFile = (dir / "class.txt").string();
    const std::string answers = (dir / "respostes.csv").string();
    std::vector<std::string> args = {bin, "--class",   classFile, "--port",
                                     "0", "--answers", answers};
    // posix_spawn wants arrays of char* ending in a null pointer. The pointers lead into the
    // strings of args, so args must be complete before this loop and must not change until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The offscreen platform gives the window something to draw on without a display, and HOME
    // points into the scratch directory so that settings stay out of the real home.
    std::vector<std::string> envs = {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.path().string(),
                                     "PATH=" + qEnvironmentVariable("PATH").toStdString(),
                                     "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The close happens in the child alone; the test's own standard error stays open for its
    // messages.
    posix_spawn_file_actions_addclose(&actions, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The copy of the class list beside the answers is the sign that the session has begun, so
    // descriptor 2 is looked at after start-up and not in the middle of it.
    EXPECT_TRUE(companys::test::waitUntil(
        [&] { return std::filesystem::exists(dir / "respostes.class.txt"); },
        std::chrono::seconds(20)));
    char link[PATH_MAX] = {};
    const std::string fd2 = "/proc/" + std::to_string(pid) + "/fd/2";
    // readlink adds no terminating zero and returns -1 on failure. The string below is therefore
    // built from n, and a failure gives an empty string that does not match.
    const ssize_t n = ::readlink(fd2.c_str(), link, sizeof link - 1);
    EXPECT_EQ(std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null");
    ::kill(pid, SIGTERM);
    // With -1 the low seven bits are all set, so WIFEXITED is false until waitpid has really
    // stored a status. The loop polls 200 times at 50 ms, about 10 seconds in all.
    int status = -1;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!WIFEXITED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the window did not stop on SIGTERM";
    }
    // Leaving by its own exit with code 0 is required: a process ended by the signal itself would
    // not satisfy WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
