// SPDX-License-Identifier: GPL-3.0-or-later
// A pupil left out of a session, in the middle of the class, with the real programs: the
// list the pupils' program receives, the class copy, the answers' pupil numbers, the report
// and the export, and a restart of the same session. Who was left out is in no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <csignal>
#include <filesystem>
#include <regex>

#include "common/csv/csv.h"
#include "common/protocol/protocol.h"
#include "modes.h"
#include "server/core/answersfile.h"
#include "server/export/pseudonymise.h"
#include "server/store/store.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::test::Peer;
using companys::test::readFile;
using companys::test::runServer;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::writeFile;

// Follows one absent pupil through the server, the report and the export. The fixture serves a
// class of five with the third left out, takes the list as a pupil's program receives it, records
// two answers and stops the server; the tests then read the session's files or run the next
// program on them. Throughout, pupil numbers count along the list served and not the whole class,
// and what remains of the absent pupil is a count. The last test stands apart and checks the
// choices of pupils that are refused before a session begins.
const std::string kClass =
    "Anna Puig\nBiel Soler\nCarla Roca\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n";
// Third of five, so that the numbers after the gap move: Dídac goes from 4 to 3 and Èlia from 5 to
// 4. With the last pupil left out, a mistake in the numbering would not show.
const std::string kLeftOut = "Carla Roca";
// Served: the class less Carla, in its order; Windows-1252 on the wire.
const std::string kServedReply =
    "L#Anna Puig#Biel Soler#D\xED"
    "dac Vila#\xC8lia Mas#";
// The same four names as in the reply, but in UTF-8 and one to a line, as the session keeps them
// on disk.
const std::string kServedCopy =
    "Anna Puig\nBiel Soler\nD\xC3\xAD"
    "dac Vila\n\xC3\x88lia Mas\n";
// The literal is cut in two because a \x escape takes in every hexadecimal digit that follows:
// written together, the d, a and c of "dac" would be read as part of the escape. The l of "lia" is
// no such digit, so Èlia needs no cut.
const std::string kDidac =
    "D\xC3\xAD"
    "dac Vila";

// Gives the unpacked text of one entry, or of all entries when entry is empty, since unzip then
// gets no name to choose by. When the pipe cannot be opened the result is empty.
std::string unzipped(const fs::path& xlsx, const std::string& entry) {
    std::string out;
    std::FILE* pipe = ::popen(("unzip -p '" + xlsx.string() + "' " + entry).c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Every byte under root, unzipping workbooks: where a name could hide.
std::string everyByte(const fs::path& root) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // The packed bytes are added as well as the unpacked ones, which covers the names of a
        // workbook's entries.
        all += readFile(e.path());
        if (e.path().extension() == ".xlsx") all += unzipped(e.path(), "");
    }
    return all;
}

// A session of the class with Carla, the third pupil, left out: Anna names Dídac (after the
// gap) and Dídac names Anna, in the first box.
class LeftOut : public testing::Test {
protected:
    // Sends the two answers that the tests below count on, and returns once the server has exited
    // and its files are complete.
    void SetUp() override {
        writeFile(classFile(), kClass);
        fs::create_directory(session);
        // A new folder takes its mode from the umask. It is set to 0700 here because the first
        // test expects the session folder itself, and not only its files, to be open to the owner
        // alone.
        fs::permissions(session, fs::perms::owner_all);
        ServerProcess server(logs.path());
        ASSERT_TRUE(server.start({"--class", classFile().string(), "--answers", answers().string(),
                                  "--not-taking-part", kLeftOut}))
            << server.log();
        EXPECT_NE(server.log().find("class of 4 pupils (1 more not taking part)"),
                  std::string::npos)
            << server.log();
        Peer anna(server.port()), didac(server.port());
        ASSERT_TRUE(anna.send(companys::protocol::kNameListRequest));
        // Kept in a member for the first test, as the server is gone by the time the test body
        // runs.
        reply = anna.readOnce();
        // Choice 3 is Dídac in the list served; in the whole class it would be Carla. A server
        // that numbered by the whole class would therefore write a wrong name here.
        ASSERT_TRUE(anna.send(companys::protocol::answerMessage(1, 1, 3)));
        ASSERT_TRUE(didac.send(companys::protocol::answerMessage(3, 1, 1)));
        // The header and the two answers.
        ASSERT_TRUE(companys::test::waitUntil(
            [&] { return companys::test::countOf(readFile(answers()), "\n") == 3; }, 20s));
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
    }
    fs::path classFile() const { return dir / "class.txt"; }
    fs::path answers() const { return session / "respostes.csv"; }

    ScratchDir dir;
    ScratchDir logs;
    // Needs dir, so it is declared after it.
    fs::path session = dir / "5A-2026-10-07";
    std::string reply;
};

TEST_F(LeftOut, TheListServedTheCopyAndTheAnswersNumberThoseWhoTakePart) {
    EXPECT_EQ(reply, kServedReply);
    EXPECT_EQ(readFile(session / "respostes.class.txt"), kServedCopy);
    // The file holds how many were left out, and not who.
    EXPECT_EQ(readFile(session / "respostes.noparticipen"), "1\n");
    auto rows = companys::server::csv::parse(readFile(answers()));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    using namespace companys::server;
    const auto& a = (*rows)[1];
    const auto& d = (*rows)[2];
    // The number and the name are checked together, as the shift would show in a name that does
    // not belong to its number.
    EXPECT_EQ((std::vector<std::string>{a[kPupil], a[kPupilName], a[kChoice], a[kChoiceName]}),
              (std::vector<std::string>{"1", "Anna Puig", "3", kDidac}));
    EXPECT_EQ((std::vector<std::string>{d[kPupil], d[kPupilName], d[kChoice], d[kChoiceName]}),
              (std::vector<std::string>{"3", kDidac, "1", "Anna Puig"}));
    // Covers the folder, the answers, the class copy and the count file.
    EXPECT_EQ(companys::test::notPrivate(session), "");
}

TEST_F(LeftOut, TheReportSaysHowManyAndReportsTheNextPupilUnderTheirName) {
    const auto ran =
        runServer({"report", "--answers", answers().string(), "--out", (dir / "informe").string()});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    // Four pupils were served and two answered, so Biel and Èlia make the two who answered
    // nothing. Carla is counted apart and is not among them.
    EXPECT_NE(
        ran.err.find("report of 4 pupils from 2 answers written to " + (dir / "informe").string() +
                     "; 2 pupils answered nothing; 1 pupil of the class did not take part\n"),
        std::string::npos)
        << ran.err;
    const std::string html = readFile(dir / "informe" / "informe.html");
    // The search for the sentence starts at this section, so the same words earlier in the page
    // would not do.
    const auto summary = html.find("<section id=\"resum\"");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_NE(html.find("<p>1 alumne de la classe no hi ha participat.</p>", summary),
              std::string::npos);
    EXPECT_NE(html.find("2 de 4 alumnes han respost"), std::string::npos);
    // Anna's row names Dídac's column; Dídac's row, numbered 3, names Anna's.
    EXPECT_EQ(readFile(dir / "informe" / "question-01.csv"),
              "\xEF\xBB\xBFnumber,pupil,Anna Puig,Biel Soler," + kDidac +
                  ",\xC3\x88lia Mas,named\n"
                  "1,Anna Puig,0,0,1,0,1\n"
                  "2,Biel Soler,0,0,0,0,0\n"
                  "3," +
                  kDidac +
                  ",1,0,0,0,1\n"
                  "4,\xC3\x88lia Mas,0,0,0,0,0\n"
                  ",received,1,0,1,0,\n");
    EXPECT_NE(readFile(dir / "informe" / "pupils.csv").find("\n3," + kDidac + ",1,"),
              std::string::npos);
    const std::string sheet =
        unzipped(dir / "informe" / "informe.xlsx", "xl/worksheets/sheet1.xml");
    // Looks for the label and, in the cell right after it in column B, the value 1. The row number
    // is left open, so lines added above do not break the test.
    EXPECT_TRUE(std::regex_search(
        sheet, std::regex("<t>Alumnes de la classe que no hi han participat</t></is></c><c "
                          "r=\"B[0-9]+\"[^>]*><v>1</v>")))
        << sheet.substr(0, 2000);
    // The first name alone is enough to search for: it is plain ASCII, the same bytes in UTF-8 and
    // Windows-1252.
    for (const fs::path& where : {session, dir / "informe"})
        EXPECT_EQ(everyByte(where).find("Carla"), std::string::npos) << where;
}

TEST_F(LeftOut, TheExportWithoutNamesCarriesTheCountOnly) {
    companys::exporting::PseudonymisedRequest request;
    request.answersPath = QString::fromStdString(answers().string());
    request.outDir = QString::fromStdString((dir / "export").string());
    // The key goes into the folder of the logs, well outside the export, which refuses a key
    // inside it.
    request.keyPath = QString::fromStdString((logs / "clau.csv").string());
    // Four codes and not five: the export wants one for each pupil served, and the one left out
    // has no number to match a code to.
    for (int i = 0; i < 4; ++i) request.codes << companys::store::newPseudonym();
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_FALSE(problem) << problem->detail.toStdString();
    const std::string sheet = unzipped(dir / "export" / "informe.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(std::regex_search(
        sheet, std::regex("<t>Alumnes de la classe que no hi han participat</t></is></c><c "
                          "r=\"B[0-9]+\"[^>]*><v>1</v>")));
    // The key maps the codes of those served: the pupil left out has none.
    const std::string key = readFile(logs / "clau.csv");
    // The header and one line for each of the four pupils served.
    EXPECT_EQ(companys::test::countOf(key, "\n"), 5u);
    EXPECT_EQ(key.find("Carla"), std::string::npos);
    EXPECT_EQ(everyByte(dir / "export").find("Carla"), std::string::npos);
}

// Continuing the session: the list it served stands, and so does its count.
TEST_F(LeftOut, ARestartKeepsTheListServedAndItsCount) {
    // One attempt to start the server again on the recorded answers: its arguments, the exit code
    // expected, and a text to find in the log or the error output.
    struct Restart {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* said;
    };
    const std::string copy = (session / "respostes.class.txt").string();
    // In the first case the arguments mark nobody and the copy has only four names, so the "1
    // more" can only come from what the session itself stored. The two refused lists would give
    // the numbers in the answers to other pupils: with the whole class, number 3 would be Carla
    // instead of Dídac.
    const std::vector<Restart> restarts = {
        // The window gives the copy back as the class list, with nobody marked.
        {"FromTheCopy", {"--class", copy}, 0, "class of 4 pupils (1 more not taking part)"},
        {"TheClassLessTheSamePupil",
         {"--class", classFile().string(), "--not-taking-part", kLeftOut},
         0,
         "class of 4 pupils (1 more not taking part)"},
        // The answers number pupils by the list served: another one is refused, with why.
        {"TheWholeClass",
         {"--class", classFile().string()},
         2,
         "This session left out 1 pupil of the class: leave out the same with --not-taking-part"},
        {"AnotherPupilLeftOut",
         {"--class", classFile().string(), "--not-taking-part", kLeftOut, "--not-taking-part",
          "Anna Puig"},
         2,
         "This session left out 1 pupil of the class: leave out the same with --not-taking-part"},
    };
    const ScratchDir restartLogs;  // not the first run's: its log names its port
    // One object serves both accepted restarts, so each server must have exited before the next
    // start.
    ServerProcess server(restartLogs.path());
    for (const Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--answers", answers().string()});
        if (r.exitCode == 0) {
            ASSERT_TRUE(server.start(args)) << server.log();
            EXPECT_NE(server.log().find(r.said), std::string::npos) << server.log();
            Peer seat(server.port());
            ASSERT_TRUE(seat.send(companys::protocol::kNameListRequest));
            // The list must be the same byte for byte as in the first run, or the numbers already
            // in the answers would point to other names.
            EXPECT_EQ(seat.readOnce(), kServedReply);
            server.kill(SIGTERM);
            EXPECT_EQ(server.waitExit(), 0);
        } else {
            args.insert(args.end(), {"--port", "0"});
            // A refusal ends the program by itself, so this branch checks the exit code and the
            // error output instead of starting a server and stopping it.
            const auto ran = runServer(args, 20s);
            EXPECT_EQ(ran.exitCode, r.exitCode);
            EXPECT_NE(ran.err.find(r.said), std::string::npos) << ran.err;
        }
        // Checked after accepted and refused starts alike: neither may rewrite the list, nor set
        // the count back to 0 when nobody is marked.
        EXPECT_EQ(readFile(session / "respostes.class.txt"), kServedCopy);
        EXPECT_EQ(readFile(session / "respostes.noparticipen"), "1\n");
    }
}

// Names that leave nobody, or name someone the class does not have, start nothing.
TEST(NotTakingPart, NamesTheClassDoesNotHoldOrEveryoneAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> leftOut;
        std::string said;
    };
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna Puig\nBiel Soler\n");
    const std::string list = (dir / "class.txt").string();
    // "Biel  Soler" has two spaces where the list has one: names are compared exactly, with no
    // tidying of spaces. One wrong name refuses the whole start, although Anna Puig beside it is
    // in the list.
    const std::vector<Case> cases = {
        {"NotInTheClass",
         {"Anna Puig", "Biel  Soler"},
         "companys-server: " + list +
             ": --not-taking-part names a pupil not in this class list: \"Biel  Soler\"; give "
             "each name as the list writes it\n"},
        {"Everyone",
         {"Anna Puig", "Biel Soler"},
         "companys-server: " + list +
             ": --not-taking-part names every pupil of the class list; nobody would be left "
             "to answer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {
            "--class", list, "--answers", (dir / "respostes.csv").string(), "--port", "0"};
        // The option is given once for each name, not once with a list.
        for (const std::string& name : c.leftOut)
            args.insert(args.end(), {"--not-taking-part", name});
        const auto ran = runServer(args, 20s);
        EXPECT_EQ(ran.exitCode, 2);
        // The whole error output is compared, so an extra line would fail as well.
        EXPECT_EQ(ran.err, c.said);
        // The refusal has to come before the session's files are created: neither the answers nor
        // the count may be left behind.
        EXPECT_FALSE(fs::exists(dir / "respostes.csv"));
        EXPECT_FALSE(fs::exists(dir / "respostes.noparticipen"));
    }
}

}  // namespace
