// SPDX-License-Identifier: GPL-3.0-or-later
// companys-server groups on a session's files, read as the teacher reads them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>

#include "common/csv/csv.h"
#include "server/core/answersfile.h"
#include "support/chromium.h"
#include "support/server_process.h"

using namespace companys::test;

namespace {

// Pupil n is kNames[n - 1]. The fourth name is split into two literals because a hex escape takes
// in all the hex digits after it, and the "dac" that follows would be read as part of it. The last
// name begins like a spreadsheet formula.
const std::vector<std::string> kNames = {"Anna",
                                         "Biel",
                                         "Carla",
                                         "D\xC3\xAD"
                                         "dac",
                                         "\xC3\x88lia",
                                         "Ferran",
                                         "Gina",
                                         "=Hug"};

// Two circles of four, everyone choosing the rest of their circle on question 1.
std::string answers() {
    // Gives 24 rows, three for each of eight pupils. Pupil 6, for example, has first = 5 and
    // chooses 5, 7 and 8 in boxes 1, 2 and 3.
    std::string out(companys::server::kAnswersHeader);
    for (int i = 1; i <= 8; ++i) {
        const int first = i <= 4 ? 1 : 5;
        int box = 1;
        for (int j = first; j < first + 4; ++j) {
            // Skipped before box is advanced, so leaving out the pupil's own number makes no gap
            // in the boxes.
            if (j == i) continue;
            out += "2026-05-06T09:00:00.000Z,127.0.0.1:40000," + std::to_string(i) + "," +
                   kNames[static_cast<std::size_t>(i - 1)] + "," + std::to_string(box++) + ",1," +
                   std::to_string(j) + "," + kNames[static_cast<std::size_t>(j - 1)] + "\n";
        }
    }
    return out;
}

class GroupsCommand : public testing::Test {
protected:
    void SetUp() override {
        std::string list;
        for (const auto& n : kNames) list += n + "\n";
        // No run names a class list, so this file has to be found from its name beside
        // answers.csv.
        writeFile(dir.path() / "answers.class.txt", list);
        writeFile(dir.path() / "answers.csv", answers());
    }
    // The extra options go after the fixed ones, and an option such as --keep-apart may be given
    // more than once.
    Finished run(std::vector<std::string> extra) {
        std::vector<std::string> args = {"groups", "--answers",
                                         (dir.path() / "answers.csv").string(), "--out",
                                         (dir.path() / "g").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runServer(args);
    }
    // group of each pupil, from groups.csv
    std::map<std::string, std::string> groupOf() {
        std::map<std::string, std::string> out;
        // The first three bytes are the UTF-8 byte order mark, which would otherwise stick to the
        // first header field.
        auto rows =
            companys::server::csv::parse(readFile(dir.path() / "g" / "groups.csv").substr(3));
        // An unreadable file gives an empty map, so callers check the size before they trust a
        // lookup.
        if (!rows) return out;
        // Starts at 1 to pass over the header. The key is the pupil's number as text and the value
        // the group's.
        for (std::size_t r = 1; r < rows->size(); ++r) out[(*rows)[r][1]] = (*rows)[r][0];
        return out;
    }
    ScratchDir dir;
};

TEST_F(GroupsCommand, WritesEachCircleAsAGroupWithWhyEachPupilIsThere) {
    const Finished f = run({});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("companys-server groups: 2 groups of 8 pupils written to"),
              std::string::npos)
        << f.err;
    EXPECT_NE(f.err.find(": optimal in "), std::string::npos) << f.err;
    const std::string csv = readFile(dir.path() / "g" / "groups.csv");
    // Checked on the raw bytes, before the parser is given the text without them.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    const auto rows = companys::server::csv::parse(csv.substr(3));
    ASSERT_TRUE(rows);
    // The header and one row for each of the eight pupils.
    ASSERT_EQ(rows->size(), 9u);
    // Rows run by group and not by pupil number: row 1 is pupil 1 and row 4 is pupil 8, both in
    // group 1.
    EXPECT_EQ((*rows)[0], (std::vector<std::string>{"group", "pupil", "name", "reasons"}));
    // The model asks for one chosen classmate, a mutual one best: pairs of each circle do.
    EXPECT_EQ((*rows)[1], (std::vector<std::string>{"1", "1", "Anna",
                                                    "tria m\xC3\xBAtua amb D\xC3\xAD"
                                                    "dac"}));
    // A name a spreadsheet would run as a formula is shown as text.
    EXPECT_EQ((*rows)[4],
              (std::vector<std::string>{"1", "8", "'=Hug", "tria m\xC3\xBAtua amb Gina"}));
    const std::string html = readFile(dir.path() / "g" / "grups.html");
    EXPECT_NE(html.find("<h2>Grup 1</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h2>Grup 2</h2>"), std::string::npos);
    EXPECT_NE(html.find("Agrupament \xC3\xB2ptim"), std::string::npos);
    // The page shows the name as it is; the leading apostrophe belongs to the CSV alone.
    EXPECT_NE(html.find("<span class=\"pupil\">=Hug</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"why\">tria m\xC3\xBAtua amb =Hug</span>"),
              std::string::npos);
}

TEST_F(GroupsCommand, KeepApartByNumberOrNameSplitsACircle) {
    // Each pair comes from one circle, 1 and 2 from the first and 7 and 8 from the second, so the
    // choices pull against both constraints. One pair is given by number, the other by name.
    const Finished f = run({"--keep-apart", "1,2", "--keep-apart", "Gina,=Hug"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    auto of = groupOf();
    // Asserted first because operator[] would add an empty group for a missing pupil.
    ASSERT_EQ(of.size(), 8u);
    EXPECT_NE(of["1"], of["2"]);
    EXPECT_NE(of["7"], of["8"]);
}

TEST_F(GroupsCommand, ConstraintsThatCannotAllHoldAreWrittenWithTheFewestBroken) {
    const Finished f =
        run({"--keep-together", "1,5", "--keep-together", "5,6", "--keep-apart", "1,6"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("companys-server groups: not kept: "), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("1 constraints broken"), std::string::npos) << f.err;
    const std::string html = readFile(dir.path() / "g" / "grups.html");
    EXPECT_NE(html.find("No s'han pogut complir totes les restriccions."), std::string::npos);
    // The page also says why: the pairs to keep together chain two pupils who must be apart.
    EXPECT_NE(html.find("encadenen dos alumnes que han d'estar separats"), std::string::npos);
}

// Runs a shell command line and keeps its standard output.
std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A status of -1 stands for a pipe that could not be opened and, below, for a command ended by
    // a signal. Neither can be mistaken for an exit status, which is 0 to 255.
    if (!p) return {-1, out};
    char buf[4096];
    // Reads until the pipe is at its end before pclose, so a command with long output is not cut
    // off or left waiting on a full pipe.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Forty pupils in circles of four, printed by headless Chromium: no group's card is cut
// across two pages.
TEST(GroupsPrinted, EveryCardStaysOnOnePage) {
    if (shell("command -v chromium").first != 0) GTEST_SKIP() << "chromium is not installed";
    ScratchDir dir;
    std::string list, rows(companys::server::kAnswersHeader);
    constexpr int kPupils = 40;
    for (int i = 1; i <= kPupils; ++i)
        list += "Alumne amb un nom llarg " + std::to_string(i) + "\n";
    for (int i = 1; i <= kPupils; ++i) {
        // Integer division finds the circle's first pupil: for 7, 6 / 4 * 4 + 1 = 5, and for 40,
        // 39 / 4 * 4 + 1 = 37.
        const int first = (i - 1) / 4 * 4 + 1;
        int box = 1;
        for (int j = first; j < first + 4; ++j) {
            if (j == i) continue;
            rows += "2026-05-06T09:00:00.000Z,127.0.0.1:40000," + std::to_string(i) +
                    ",Alumne amb un nom llarg " + std::to_string(i) + "," + std::to_string(box++) +
                    ",1," + std::to_string(j) + ",Alumne amb un nom llarg " + std::to_string(j) +
                    "\n";
        }
    }
    writeFile(dir.path() / "answers.class.txt", list);
    writeFile(dir.path() / "answers.csv", rows);
    const Finished f = runServer({"groups", "--answers", (dir.path() / "answers.csv").string(),
                                  "--out", (dir.path() / "g").string()});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    const auto pdf = dir.path() / "grups.pdf";
    // The browser profile lives in the scratch directory, apart from the user's own.
    const std::string chromium =
        companys::test::chromiumCommand(dir.path() / "profile") + " --no-pdf-header-footer";
    ASSERT_EQ(shell(chromium + " --print-to-pdf='" + pdf.string() + "' 'file://" +
                    (dir.path() / "g" / "grups.html").string() + "' 2>/dev/null")
                  .first,
              0);
    std::smatch pages;
    const std::string info = shell("pdfinfo '" + pdf.string() + "'").second;
    // The count is taken from pdfinfo's "Pages:" line, whose padding the pattern allows for.
    ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)"))) << info;
    const int count = std::stoi(pages[1]);
    // On a single page no card could be cut, and the test would prove nothing.
    EXPECT_GT(count, 1);
    auto csv = companys::server::csv::parse(readFile(dir.path() / "g" / "groups.csv").substr(3));
    ASSERT_TRUE(csv);
    int seen = 0;
    for (int page = 1; page <= count; ++page) {
        // One page's text at a time. The newline put in front lets a heading or name on the very
        // first line match the searches below, which want a newline on both sides.
        const std::string text = "\n" + shell("pdftotext -f " + std::to_string(page) + " -l " +
                                              std::to_string(page) + " '" + pdf.string() + "' -")
                                            .second;
        for (std::size_t r = 1; r < csv->size(); ++r) {
            const auto& row = (*csv)[r];
            // Whole lines are compared, so "Grup 1" is not found in "Grup 10". A row counts only
            // on a page that carries its group's heading, and the pupil's name must then be on
            // that page too.
            if (text.find("\nGrup " + row[0] + "\n") == std::string::npos) continue;
            ++seen;
            EXPECT_NE(text.find("\n" + row[2] + "\n"), std::string::npos)
                << row[2] << " of group " << row[0] << " is not on page " << page;
        }
    }
    // Guards against headings that were not recognised, which would skip the check above without a
    // failure. A heading found on two pages would count its pupils twice and fail here as well.
    EXPECT_EQ(seen, kPupils);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // Without the program's prefix and the line end, which the test adds.
    std::string message;
};

// Takes WithParamInterface because GroupsCommand is already a testing::Test; TestWithParam would
// bring in that base a second time.
class GroupsRefusals : public GroupsCommand, public testing::WithParamInterface<Refusal> {};

TEST_P(GroupsRefusals, ExitTwoSayingWhy) {
    const Finished f = run(GetParam().args);
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_EQ(f.err, "companys-server groups: " + GetParam().message + "\n");
    // A refusal must come before any groups are written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "g" / "groups.csv"));
}

// In the last row size 6 allows groups of 5 to 7. Eight pupils are too many for one group and too
// few for two, which need at least 10.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupsRefusals,
    testing::Values(
        Refusal{"SizeNine", {"--size", "9"}, "--size 9 is not 2..8"},
        Refusal{"NoNumber", {"--size", "four"}, "--size \"four\" is not a number"},
        Refusal{
            "PupilOutside", {"--keep-apart", "1,99"}, "pupil 99 is not in the class list (1..8)"},
        Refusal{"NoSuchName",
                {"--keep-together", "Anna,Zoe"},
                "--keep-together: \"Zoe\" is no pupil's number or name in the class "
                "list"},
        Refusal{"NotAPair", {"--keep-apart", "1"}, "--keep-apart \"1\" is not two pupils A,B"},
        Refusal{"EightInSixes", {"--size", "6"}, "8 pupils cannot be split into groups of 5 to 7"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
