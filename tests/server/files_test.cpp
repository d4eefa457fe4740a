// The files the teacher hands to the server and the answers file it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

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
using namespace std::chrono_literals;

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

// A class of count names "Pupil 0001".., each 10 bytes on the wire.
std::string numberedClass(int count) {
    std::string out;
    char name[16];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "Pupil %04d\n", i);
        out += name;
    }
    return out;
}

struct RefusedClassCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: the file does not exist
    std::string message;              // what stderr says after "<path>"
};

const RefusedClassCase kRefused[] = {
    {"MissingFile", std::nullopt, ": cannot read the class list: No such file or directory"},
    {"EmptyFile", "", ": the class list holds no names"},
    {"OnlyBlankLines", "\n \n\r\n", ": the class list holds no names"},
    {"Hash", "Anna\nBiel#2\n", ":2: \"Biel#2\": a name cannot contain \"#\""},
    {"BlankLineInside", "Anna\n\nBiel\n", ":2: blank line: every line must hold one pupil's name"},
    {"OutsideWindows1252", "Anna\nBiel\n\xC5\x81ukasz\n",
     ":3: \"\xC5\x81ukasz\": the pupils' program cannot show \"\xC5\x81\" (U+0141); "
     "write the name with Windows-1252 (Western) letters"},
    {"TabShownEscaped", "An\tna\n",
     ":1: \"An\\tna\": a name cannot contain control character U+0009"},
    {"CarriageReturnShownEscaped", "An\rna\r\n",
     ":1: \"An\\rna\": a name cannot contain control character U+000D"},
    {"NulShownEscaped", "Anna\nBi\0el\n"s,
     ":2: \"Bi\\x00el\": a name cannot contain control character U+0000"},
    {"NotUtf8", "Anna\nJos\xE9\n", ":2: not valid UTF-8 text"},
    {"SameNameTwice", "Anna\nBiel\nAnna\n",
     ":3: \"Anna\": the same name as line 1 (\"Anna\"); the pupils could not tell them apart"},
    {"SameNameButTrailingSpaces", "Anna \nBiel\nAnna   \n",
     ":3: \"Anna   \": the same name as line 1 (\"Anna \"); the pupils could not tell them "
     "apart"},
    {"ReplyTooLong", numberedClass(6000),
     ": the class list is too long for the pupils' program: its 6000 names take 66002 bytes on "
     "the network and at most 60000 bytes arrive whole (the first 5454 names of this list); "
     "split the class"},
};

class ServerClassListRefused : public testing::TestWithParam<RefusedClassCase> {};

TEST_P(ServerClassListRefused, ExitsWithTwoNamingTheLineBeforeListening) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto classFile = dir / "class.txt";
    if (c.file) writeFile(classFile, *c.file);
    const auto result = runServer({"--class", classFile.string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "companys-server: " + classFile.string() + c.message + "\n");
    EXPECT_FALSE(
        std::filesystem::exists(dir / "answers.csv"));  // refused before anything was opened
}

INSTANTIATE_TEST_SUITE_P(Table, ServerClassListRefused, testing::ValuesIn(kRefused),
                         companys::test::CaseName());

TEST(ServerClassList, EveryOffendingLineIsReportedInOrder) {
    std::vector<ClassListError> errors;
    EXPECT_FALSE(parseClassList("Anna\nBi#el\n\nDidac\nAnna \nJos\xE9\n", &errors));
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : errors) got.emplace_back(e.line, e.message.toStdString());
    const std::vector<std::pair<int, std::string>> expected = {
        {2, "\"Bi#el\": a name cannot contain \"#\""},
        {3, "blank line: every line must hold one pupil's name"},
        {5, "\"Anna \": the same name as line 1 (\"Anna\"); the pupils could not tell them apart"},
        {6, "not valid UTF-8 text"},
    };
    EXPECT_EQ(got, expected);

    ClassListError first;
    EXPECT_FALSE(parseClassList("Anna\nBi#el\n\n", &first));
    EXPECT_EQ(first.line, 2);
}

TEST(ServerClassList, CommandLineListsTheFirstTwentyOffendingLinesAndCountsTheRest) {
    ScratchDir dir;
    std::string file = "Anna\n";
    for (int i = 0; i < 25; ++i) file += "Anna\n";
    writeFile(dir / "class.txt", file);
    const auto result = runServer({"--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    const std::string path = (dir / "class.txt").string();
    std::string expected;
    for (int line = 2; line <= 21; ++line) {
        expected += "companys-server: " + path + ":" + std::to_string(line) +
                    ": \"Anna\": the same name as line 1 (\"Anna\"); the pupils could not tell "
                    "them apart\n";
    }
    expected += "companys-server: " + path + ": 5 more lines like these\n";
    EXPECT_EQ(result.err, expected);
}

TEST(ServerClassList, ReplyOfExactlyTheLimitIsServedOneByteMoreIsNot) {
    // "L#" + 5999 names of 9 bytes and their "#" + one of 7 and its "#": 60,000 bytes.
    std::string file;
    for (int i = 0; i < 5999; ++i) file += "P" + std::to_string(10000000 + i) + "\n";
    const auto atLimit = parseClassList(QByteArray::fromStdString(file + "Q123456\n"),
                                        static_cast<ClassListError*>(nullptr));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->reply().size(), kClassListReplyLimit);
    ClassListError error;
    EXPECT_FALSE(parseClassList(QByteArray::fromStdString(file + "Q1234567\n"), &error));
    EXPECT_EQ(error.line, 0);
    EXPECT_TRUE(error.message.contains(QStringLiteral("its 6000 names take 60001 bytes")))
        << error.message.toStdString();
}

TEST(ServerClassList, PipeAsClassFileIsRefusedNotReadForever) {
    ScratchDir dir;
    const auto fifo = dir / "class.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that never closes: reading to the end would never return.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto result = runServer(
        {"--class", fifo.string(), "--answers", (dir / "answers.csv").string(), "--port", "0"},
        20s);
    ::close(writer);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err,
              "companys-server: " + fifo.string() + ": the class list must be a plain text file\n");
}

const std::string kHeader(kAnswersHeader);
const std::string kRow = "2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,Anna,1,1,2,Biel\n";
const std::string kFailedLine =
    "write failed 2026-05-06T09:20:00Z: cannot write the answers file: No space left on device";

// Keeps the rows an open hands over, as a caller of AnswersFile::open sees them.
struct CollectedRows : AnswerRows {
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override {
        rows.push_back(row);
        numbers.push_back(rowNumber);
    }
    csv::Rows rows;
    std::vector<std::uint64_t> numbers;
};

struct OpenCase {
    const char* name;
    bool exists;  // whether there is a file before the server starts
    std::string before;
    std::string after;
    std::string note;
    std::size_t rows;
    std::string state = "";  // the state file a last session left, if any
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
    {"TornRowShownEscaped", true, kHeader + kRow + "2026-05-06T09:16\r\x01", kHeader + kRow,
     "cut off a torn last row of 18 bytes left by a crash: \"2026-05-06T09:16\\r\\x01\"", 1},
    {"TornHeaderRewritten", true, "received_utc,peer,pu", kHeader,
     "rewrote a header torn by a crash", 0},
    {"SavedBySpreadsheetWithMarkAndCrLf", true,
     "\xEF\xBB\xBF" + std::string("received_utc,peer,pupil,pupil_name,box,question,choice,"
                                  "choice_name\r\n2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,"
                                  "Anna,1,1,2,Biel\r\n"),
     "\xEF\xBB\xBF" + std::string("received_utc,peer,pupil,pupil_name,box,question,choice,"
                                  "choice_name\r\n2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,"
                                  "Anna,1,1,2,Biel\r\n"),
     "", 1},
    {"EveryFieldQuoted", true,
     "\"received_utc\",\"peer\",\"pupil\",\"pupil_name\",\"box\",\"question\",\"choice\","
     "\"choice_name\"\n" +
         kRow,
     "\"received_utc\",\"peer\",\"pupil\",\"pupil_name\",\"box\",\"question\",\"choice\","
     "\"choice_name\"\n" +
         kRow,
     "", 1},
    {"TornRowAfterFailedWrite", true, kHeader + kRow + "2026-05-06T09:16:00.000Z,12",
     kHeader + kRow,
     "cut off a torn last row of 27 bytes after a failed write (the last session: "
     "2026-05-06T09:20:00Z: cannot write the answers file: No space left on device): "
     "\"2026-05-06T09:16:00.000Z,12\"",
     1, kFailedLine},
    {"WholeRowsAfterFailedWrite", true, kHeader + kRow, kHeader + kRow,
     "the last session stopped after a failed write (2026-05-06T09:20:00Z: cannot write the "
     "answers file: No space left on device); every row in the file is whole",
     1, kFailedLine},
    {"TornRowAfterSessionThatDidNotClose", true, kHeader + kRow + "2026-05-06T09:16:00.000Z,12",
     kHeader + kRow,
     "cut off a torn last row of 27 bytes left by a crash: \"2026-05-06T09:16:00.000Z,12\"", 1,
     "serving since 2026-05-06T09:00:00Z, process 4242"},
};

class ServerAnswersFileOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(ServerAnswersFileOpen, HoldsOnlyWholeRows) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto path = dir / "answers.csv";
    if (c.exists) writeFile(path, c.before);
    if (!c.state.empty()) writeFile(dir / "answers.state.txt", c.state + "   \n");

    AnswersFile file;
    QString error, note;
    CollectedRows rows;
    ASSERT_TRUE(file.open(QString::fromStdString(path.string()), &error, &note, &rows))
        << error.toStdString();
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(note.toStdString(), c.note.empty() ? "" : path.string() + ": " + c.note);
    EXPECT_EQ(rows.rows.size(), c.rows);
    for (const auto& row : rows.rows) {
        EXPECT_EQ(row, csv::parse(kRow)->front());
    }
    // While open, the state file says it is serving, at a fixed length.
    const std::string state = readFile(dir / "answers.state.txt");
    EXPECT_EQ(state.rfind("serving since ", 0), 0u) << state;
    EXPECT_EQ(state.size(), 256u);

    ASSERT_TRUE(file.append(kRow, &error));
    ASSERT_TRUE(file.sync(&error));
    EXPECT_EQ(readFile(path), c.after + kRow);  // new rows follow the whole ones
    file.close();
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.state.txt"));  // a clean end
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileOpen, testing::ValuesIn(kOpens),
                         companys::test::CaseName());

struct NotAFileCase {
    const char* name;
    std::string what;
};

const NotAFileCase kNotAFile[] = {
    {"Pipe", "a pipe (FIFO)"},
    {"DevZero", "a device"},
    {"Folder", "a folder"},
};

class ServerAnswersPathNotAFile : public testing::TestWithParam<NotAFileCase> {};

TEST_P(ServerAnswersPathNotAFile, RefusedWithTwoBeforeListening) {
    const auto& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    std::string path = (dir / "answers.csv").string();
    if (c.what == "a pipe (FIFO)") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (c.what == "a device") path = "/dev/zero";
    if (c.what == "a folder") std::filesystem::create_directory(path);
    const auto result =
        runServer({"--class", (dir / "class.txt").string(), "--answers", path, "--port", "0"}, 20s);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "companys-server: " + path + ": this is " + c.what +
                              ", not a file the answers can be kept in; name a file with "
                              "--answers\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.class.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersPathNotAFile, testing::ValuesIn(kNotAFile),
                         companys::test::CaseName());

TEST(ServerAnswersFile, ForeignFileRefusedAndLeftAlone) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    writeFile(dir / "answers.csv", "name,age\nAnna,11\n");
    const auto result = runServer({"--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "companys-server: " + (dir / "answers.csv").string() +
                              ": this is not an answers file: one starts with the line "
                              "\"received_utc,peer,pupil,pupil_name,box,question,choice,"
                              "choice_name\", this one with \"name,age\"; name another file\n");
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
          "report --answers FILE --out DIR [--class FILE]"}) {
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
