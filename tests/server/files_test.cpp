// The files the teacher hands to the server and the answers file it keeps.
#include <gtest/gtest.h>

#include "server/answersfile.h"
#include "server/classlist.h"
#include "server/csv.h"
#include "support/case_name.h"
#include "support/server_process.h"

using namespace std::string_literals;
using namespace companys::server;
using companys::test::readFile;
using companys::test::runServer;
using companys::test::ScratchDir;
using companys::test::writeFile;

namespace {

struct AcceptedClassCase {
    const char* name;
    std::string file;
    std::string reply;  // the class-list reply, Windows-1252
};

const AcceptedClassCase kAccepted[] = {
    {"Plain", "Anna\nBiel\n", "L#Anna#Biel#"},
    {"NoFinalLineEnd", "Anna\nBiel", "L#Anna#Biel#"},
    {"WindowsLineEnds", "Anna\r\nBiel\r\n", "L#Anna#Biel#"},
    {"ByteOrderMark", "\xEF\xBB\xBFG\xC3\xA8lia\n", "L#G\xE8lia#"},
    {"TrailingBlankLinesIgnored", "Anna\nBiel\n\n \r\n\n", "L#Anna#Biel#"},
    {"AccentsAndPunctuation", "N\xC3\xBAria Pi\xC3\xB1ol, \"la Gran\"\nJos\xC3\xA9 \xE2\x82\xAC\n",
     "L#N\xFAria Pi\xF1ol, \"la Gran\"#Jos\xE9 \x80#"},
    {"BlanksInsideNamesKept", " Anna  Puig \n", "L# Anna  Puig #"},
};

class ServerClassListAccepted : public testing::TestWithParam<AcceptedClassCase> {};

TEST_P(ServerClassListAccepted, GivesTheClassListReply) {
    ClassListError error;
    const auto list = parseClassList(QByteArray::fromStdString(GetParam().file), &error);
    ASSERT_TRUE(list) << error.message.toStdString();
    EXPECT_EQ(list->reply(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerClassListAccepted, testing::ValuesIn(kAccepted),
                         companys::test::CaseName());

struct RefusedClassCase {
    const char* name;
    const char* file;     // nullptr: the file does not exist
    std::string message;  // what stderr says after "<path>"
};

const RefusedClassCase kRefused[] = {
    {"MissingFile", nullptr, ": cannot read the class list: No such file or directory"},
    {"EmptyFile", "", ": the class list holds no names"},
    {"OnlyBlankLines", "\n \n\r\n", ": the class list holds no names"},
    {"Hash", "Anna\nBiel#2\n", ":2: \"Biel#2\": a name cannot contain \"#\""},
    {"BlankLineInside", "Anna\n\nBiel\n", ":2: blank line: every line must hold one pupil's name"},
    {"OutsideWindows1252", "Anna\nBiel\n\xC5\x81ukasz\n",
     ":3: \"\xC5\x81ukasz\": the pupils' program cannot show \"\xC5\x81\" (U+0141); "
     "write the name with Windows-1252 (Western) letters"},
    {"ControlCharacter", "An\tna\n",
     ":1: \"An\tna\": a name cannot contain control character U+0009"},
    {"NotUtf8", "Anna\nJos\xE9\n", ":2: not valid UTF-8 text"},
};

class ServerClassListRefused : public testing::TestWithParam<RefusedClassCase> {};

TEST_P(ServerClassListRefused, ExitsWithTwoNamingTheLineBeforeListening) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto classFile = dir / "class.txt";
    if (c.file) writeFile(classFile, c.file);
    const auto result = runServer({"--class", classFile.string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "companys-server: " + classFile.string() + c.message + "\n");
    EXPECT_FALSE(
        std::filesystem::exists(dir / "answers.csv"));  // refused before anything was opened
}

INSTANTIATE_TEST_SUITE_P(Table, ServerClassListRefused, testing::ValuesIn(kRefused),
                         companys::test::CaseName());

const std::string kHeader(kAnswersHeader);
const std::string kRow = "2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,Anna,1,1,2,Biel\n";

struct OpenCase {
    const char* name;
    bool exists;  // whether there is a file before the server starts
    std::string before;
    std::string after;
    std::string note;
    std::size_t rows;
};

const OpenCase kOpens[] = {
    {"NewFileGetsHeader", false, "", kHeader, "", 0},
    {"EmptyFileGetsHeader", true, "", kHeader, "", 0},
    {"WholeRowsKept", true, kHeader + kRow + kRow, kHeader + kRow + kRow, "", 2},
    {"TornRowCut", true, kHeader + kRow + "2026-05-06T09:16:00.000Z,12", kHeader + kRow,
     "cut off a torn last row of 27 bytes left by a crash: \"2026-05-06T09:16:00.000Z,12\"", 1},
    {"TornQuotedRowCut", true, kHeader + kRow + "2026-05-06T09:16:00.000Z,1,1,\"Carla,",
     kHeader + kRow,
     "cut off a torn last row of 36 bytes left by a crash: "
     "\"2026-05-06T09:16:00.000Z,1,1,\"Carla,\"",
     1},
    {"TornHeaderRewritten", true, "received_utc,peer,pu", kHeader,
     "rewrote a header torn by a crash", 0},
};

class ServerAnswersFileOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(ServerAnswersFileOpen, HoldsOnlyWholeRows) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto path = dir / "answers.csv";
    if (c.exists) writeFile(path, c.before);

    AnswersFile file;
    QString error, note;
    csv::Rows rows;
    ASSERT_TRUE(file.open(QString::fromStdString(path.string()), &error, &note, &rows))
        << error.toStdString();
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(note.toStdString(), c.note.empty() ? "" : path.string() + ": " + c.note);
    EXPECT_EQ(rows.size(), c.rows);

    ASSERT_TRUE(file.append(kRow, &error));
    ASSERT_TRUE(file.sync(&error));
    EXPECT_EQ(readFile(path), c.after + kRow);  // new rows follow the whole ones
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileOpen, testing::ValuesIn(kOpens),
                         companys::test::CaseName());

TEST(ServerAnswersFile, ForeignFileRefusedAndLeftAlone) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    writeFile(dir / "answers.csv", "name,age\nAnna,11\n");
    const auto result = runServer({"--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("this is not an answers file"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / "answers.csv"), "name,age\nAnna,11\n");
}

TEST(ServerAnswersFile, SecondWriterRefused) {
    ScratchDir dir;
    const QString path = QString::fromStdString((dir / "answers.csv").string());
    AnswersFile first, second;
    QString error;
    ASSERT_TRUE(first.open(path, &error, nullptr, nullptr));
    EXPECT_FALSE(second.open(path, &error, nullptr, nullptr));
    EXPECT_TRUE(error.endsWith(QStringLiteral("another server is writing this answers file")))
        << error.toStdString();
}

TEST(ServerAnswersFile, RowQuotesNamesAndLeavesTypedChoiceEmpty) {
    AnswerRecord r{QStringLiteral("2026-05-06T09:15:02.120Z"),
                   QStringLiteral("[::1]:4000"),
                   3,
                   QStringLiteral("Carla \"la Gran\", Roca"),
                   35,
                   0,
                   QString()};
    EXPECT_EQ(answerRow(r),
              "2026-05-06T09:15:02.120Z,[::1]:4000,3,\"Carla \"\"la Gran\"\", Roca\",35,12,0,\n");
}

struct CsvCase {
    const char* name;
    std::string text;
    csv::Rows rows;
};

const CsvCase kCsv[] = {
    {"Plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
    {"QuotedCommaAndQuote", "\"a,\"\"b\"\"\",c\n", {{"a,\"b\"", "c"}}},
    {"EmptyFields", ",,\n", {{"", "", ""}}},
    {"CrLf", "a,b\r\n", {{"a", "b"}}},
    {"NoFinalLineEnd", "a,b", {{"a", "b"}}},
    {"LineEndInsideQuotes", "\"a\nb\",c\n", {{"a\nb", "c"}}},
    {"Utf8Untouched", "N\xC3\xBAria\n", {{"N\xC3\xBAria"}}},
};

class ServerCsv : public testing::TestWithParam<CsvCase> {};

TEST_P(ServerCsv, ParsesAndWritesBack) {
    const auto& c = GetParam();
    const auto rows = csv::parse(c.text);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, c.rows);
    for (const auto& row : c.rows) EXPECT_EQ(csv::parse(csv::row(row)), csv::Rows{row});
}

INSTANTIATE_TEST_SUITE_P(Table, ServerCsv, testing::ValuesIn(kCsv), companys::test::CaseName());

TEST(ServerCsv, UnterminatedQuoteIsAnError) { EXPECT_FALSE(csv::parse("a,\"b\n")); }

}  // namespace

namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;  // "CLASS" stands for a valid class file
    int exitCode;
    std::string errContains;
};

const CommandLineCase kCommandLines[] = {
    {"NoClass", {"--port", "0"}, 2, "companys-server: --class FILE is required (see --help)"},
    {"UnknownOption", {"--class", "CLASS", "--bogus"}, 2, "Unknown option 'bogus'"},
    {"ListenNotAnAddress",
     {"--class", "CLASS", "--listen", "lab-pc"},
     2,
     "--listen \"lab-pc\" is not an IP address"},
    {"PortTooLarge",
     {"--class", "CLASS", "--port", "70000"},
     2,
     "--port \"70000\" is not a port number (0..65535)"},
    {"StrayArgument", {"--class", "CLASS", "extra"}, 2, "unexpected argument \"extra\""},
    {"ReportWithoutOut",
     {"report", "--class", "CLASS", "--answers", "x.csv"},
     2,
     "--out is required"},
};

class ServerCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ServerCommandLine, RefusedWithExitTwo) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args) {
        if (a == "CLASS") a = (dir / "class.txt").string();
    }
    const auto result = runServer(args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_NE(result.err.find(GetParam().errContains), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ServerCommandLine, testing::ValuesIn(kCommandLines),
                         companys::test::CaseName());

TEST(ServerCommandLineHelp, NamesEveryOptionAndTheDefaults) {
    const auto result = runServer({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* text :
         {"--class <FILE>", "--listen <ADDRESS>", "127.0.0.1", "0.0.0.0", "--port <PORT>", "9923",
          "--answers <FILE>", "answers.csv in the current folder", "--version",
          "report --class FILE --answers FILE --out DIR"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

TEST(ServerCommandLineHelp, VersionIsTheNameAndTheProjectVersion) {
    const auto result = runServer({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "companys-server " COMPANYS_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

TEST(ServerCommandLineHelp, BusyPortSaysSo) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    companys::test::ServerProcess first(dir.path());
    ASSERT_TRUE(first.start(
        {"--class", (dir / "class.txt").string(), "--answers", (dir / "a.csv").string()}));
    const auto result =
        runServer({"--class", (dir / "class.txt").string(), "--answers", (dir / "b.csv").string(),
                   "--port", std::to_string(first.port())});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "companys-server: cannot listen on 127.0.0.1 port " +
                              std::to_string(first.port()) +
                              ": The bound address is already in use\n");
}

}  // namespace
