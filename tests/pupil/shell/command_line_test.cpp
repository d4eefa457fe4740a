// SPDX-License-Identifier: GPL-3.0-or-later
// The pupils' program on the terminal: two answers without a window, everything else
// ignored, and one plain line when there is no screen.
#include "pupil/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

using companys::shell::answerCommandLine;

// Checks the command line at two levels. The table calls answerCommandLine directly and looks at
// whether an answer comes back and how it starts; the last test runs the built binary through a
// shell and compares exit status and output in full.
struct ArgumentsCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    const char* startsWith;              // nullptr: nothing to answer, the windows open
};

class CommandLine : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, AnswersOnlyHelpAndVersion) {
    const ArgumentsCase& c = GetParam();
    // Holds the program's name first, as main receives it, but no closing null pointer, so the
    // count passed along is the only bound.
    std::vector<const char*> argv = {"companys"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto answer = answerCommandLine(static_cast<int>(argv.size()), argv.data());
    if (c.startsWith == nullptr) {
        EXPECT_FALSE(answer.has_value());
        return;
    }
    ASSERT_TRUE(answer.has_value());
    // Searching backwards from position 0 can match only at the start, so 0 means that the answer
    // has this prefix.
    EXPECT_EQ(answer->rfind(c.startsWith, 0), 0u) << *answer;
}

// Help text is expected in UTF-8, two bytes for each accented letter. An unknown option does not
// stop the search, so --help is still found after it.
const ArgumentsCase kArguments[] = {
    {"None", {}, nullptr},
    {"UnknownOptionIgnored", {"--host=10.0.0.1"}, nullptr},
    {"PlainWordIgnored", {"aula3"}, nullptr},
    {"ShortHelpIsNotAnOption", {"-h"}, nullptr},
    {"Version", {"--version"}, "companys " COMPANYS_VERSION "\n"},
    {"Help", {"--help"}, "\xC3\x9as: companys\n"},
    {"HelpAfterSomethingUnknown", {"--bogus", "--help"}, "\xC3\x9as: companys\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(kArguments),
                         companys::test::CaseName());

TEST(CommandLineHelp, SaysInCatalanThatThereAreNoOptionsAndHowToUseIt) {
    const char* argv[] = {"companys", "--help"};
    const std::string help = *answerCommandLine(2, argv);
    EXPECT_NE(help.find("No t\xC3\xA9 cap opci\xC3\xB3"), std::string::npos) << help;
    EXPECT_NE(help.find("host i el port"), std::string::npos) << help;
    EXPECT_NE(help.find("Connectar"), std::string::npos) << help;
}

// A status of -1 stands for a run that did not start or did not exit normally.
struct ProgramRun {
    int status = -1;
    std::string out;
};

// The real program, with no screen at all.
ProgramRun runWithoutScreen(const std::string& arguments) {
    // Unsetting QT_QPA_PLATFORM matters as well, since an inherited value could select a platform
    // that needs no screen. The shell splits the arguments at blanks, and error output is merged
    // into out.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                std::string(COMPANYS_CLIENT_BIN) + " " + arguments + " 2>&1";
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    // Reads to the end before pclose, so the child can finish writing; chunk has no terminator,
    // hence the explicit length.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        run.out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CompanysBinary, AnswersWithoutAScreenAndSaysSoInOneLineOtherwise) {
    const ProgramRun version = runWithoutScreen("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "companys " COMPANYS_VERSION "\n");

    const ProgramRun none = runWithoutScreen("--aula 3");
    EXPECT_EQ(none.status, 1);  // not Qt's abort (134)
    EXPECT_EQ(none.out,
              "companys: no hi ha cap pantalla (DISPLAY i WAYLAND_DISPLAY buits); obriu-lo des de "
              "l'escriptori de l'ordinador\n");
}

}  // namespace
