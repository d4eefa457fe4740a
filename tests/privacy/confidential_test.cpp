// SPDX-License-Identifier: GPL-3.0-or-later
// informe.html printed by headless Chromium: every page says it is confidential, and the
// method says what a status is and what the school must never do with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "common/protocol/protocol.h"
#include "support/chromium.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::writeFile;

// A real server takes answers from twelve simulated pupils, is stopped, and the report command
// turns its answers file into the HTML that the tests read. One test prints it to PDF through
// shell commands and looks for this sentence on each page; the other searches the HTML source
// directly. The fixture repeats the session for each test in a new scratch folder, so no state
// passes between them. The rows must be on disk before the server is stopped, and it must have
// exited before the report is made.
const std::string kConfidential = "Confidencial: no el mostris als alumnes ni el deixis a la vista";

struct Ran {
    int exitCode = -1;
    std::string out;
};

// The exit code stays -1 if the pipe cannot be opened or the command ends by a signal, so
// comparing it with 0 shows a failure. Output is read to its end before pclose waits for the
// command.
Ran run(const std::string& command) {
    Ran r;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string chromium(const fs::path& profile) { return companys::test::chromiumCommand(profile); }

// A class of twelve with some answers, reported by the real programs.
class ConfidentialReport : public testing::Test {
protected:
    void SetUp() override {
        std::string names;
        for (int i = 1; i <= 12; ++i) names += "Alumne " + std::to_string(i) + "\n";
        writeFile(dir / "class.txt", names);
        ServerProcess server(logs.path());
        ASSERT_TRUE(server.start(
            {"--class", (dir / "class.txt").string(), "--answers", (dir / "answers.csv").string()}))
            << server.log();
        std::vector<companys::test::Peer> seats;
        for (int pupil = 1; pupil <= 12; ++pupil) {
            companys::test::Peer& seat = seats.emplace_back(server.port());
            // Boxes 1, 4 and so on to 34 give 12 answers per pupil. The value stays within 1 to 12
            // and never equals the pupil's own number: pupil 1 in box 1 sends (1 + 1) % 12 + 1 =
            // 3.
            for (int box = 1; box <= 36; box += 3)
                ASSERT_TRUE(seat.send(
                    companys::protocol::answerMessage(pupil, box, (pupil + box) % 12 + 1)));
        }
        ASSERT_TRUE(companys::test::waitUntil(
            [&] {
                // One header line and 144 answers make 145 line ends. A sent answer may not be
                // written yet, so stopping the server earlier could lose rows.
                return companys::test::countOf(companys::test::readFile(dir / "answers.csv"),
                                               "\n") == 1 + 12 * 12;
            },
            30s));
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
        const auto report =
            companys::test::runServer({"report", "--answers", (dir / "answers.csv").string(),
                                       "--out", (dir / "informe").string()});
        ASSERT_EQ(report.exitCode, 0) << report.err;
    }
    ScratchDir dir;
    ScratchDir logs;
};

TEST_F(ConfidentialReport, EveryPrintedPageSaysItIsConfidential) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    const fs::path pdf = dir / "informe.pdf";
    ASSERT_EQ(
        run(chromium(dir / "profile") + " --no-pdf-header-footer --print-to-pdf=" + quoted(pdf) +
            " file://" + (dir / "informe" / "informe.html").string() + " 2>/dev/null")
            .exitCode,
        0);
    const Ran info = run("pdfinfo " + quoted(pdf));
    // The matches hold iterators into info.out, so that string must outlive them.
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex("Pages: +(\\d+)\n"))) << info.out;
    const int count = std::stoi(pages[1]);
    EXPECT_GT(count, 12);  // a page per sociogram at least
    for (int page = 1; page <= count; ++page) {
        const std::string text = run("pdftotext -f " + std::to_string(page) + " -l " +
                                     std::to_string(page) + " " + quoted(pdf) + " -")
                                     .out;
        // The sentence must come out of pdftotext on one line: a wrap inside it would fail the
        // search.
        EXPECT_NE(text.find(kConfidential), std::string::npos) << "page " << page << ":\n" << text;
    }
}

TEST_F(ConfidentialReport, TheMethodSaysAStatusIsAStartingPointNotALabel) {
    const std::string html = companys::test::readFile(dir / "informe" / "informe.html");
    const auto method = html.find("<section id=\"metode\"");
    ASSERT_NE(method, std::string::npos);
    for (const char* part :
         {"una sola sessi\xC3\xB3", "no \xC3\xA9s estable", "un punt de partida per mirar",
          "no una etiqueta", "no l'ha de mostrar mai a la classe", "ni penjar-lo"}) {
        // Starting at the section's offset keeps the same words earlier in the page from counting.
        EXPECT_NE(html.find(part, method), std::string::npos) << part;
    }
    // On screen too, not only in print.
    EXPECT_NE(html.find(kConfidential), std::string::npos);
}

}  // namespace
