// SPDX-License-Identifier: GPL-3.0-or-later
// The files the teacher hands to the server and the answers file it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/csv/csv.h"
#include "common/facts/port.h"
#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/english.h"
#include "support/case_name.h"
#include "support/peer.h"
#include "support/server_process.h"

using namespace std::string_literals;
using namespace companys::server;
using companys::test::readFile;
using companys::test::runServer;
using companys::test::ScratchDir;
using companys::test::writeFile;
using namespace std::chrono_literals;

namespace {

// One class file that must be accepted. The file field holds raw bytes as they would lie on disk,
// so line ends, a byte order mark and UTF-8 sequences are spelled out, and reply is compared byte
// for byte.
struct AcceptedClassCase {
    const char* name;
    std::string file;
    std::string reply;  // the class-list reply, Windows-1252
};

// The reply is "L#" and then each name followed by "#", one byte per character: C3 A8 in the file
// goes out as E8, and the euro sign E2 82 AC as 80. Blank lines, even one holding a space, are
// dropped at the end only; kRefused shows that one between names is an error. Spaces around and
// inside a name go out untouched.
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
    // The assertion stops the test here on failure, since list is dereferenced on the next line.
    // The parser's message is printed only then.
    ASSERT_TRUE(list) << error.message.toStdString();
    EXPECT_EQ(list->reply(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerClassListAccepted, testing::ValuesIn(kAccepted),
                         companys::test::CaseName());

// A class of count names "Pupil 0001".., each 10 bytes on the wire.
std::string numberedClass(int count) {
    // Each line is 11 bytes, 10 of name and one line end, and the "#" after a name takes the line
    // end's place on the wire. 6000 names therefore need 2 + 6000 * 11 = 66002 bytes. The first
    // 5454 names take 59996 and one more would make 60007, which is where the figures in
    // ReplyTooLong come from.
    std::string out;
    // Sixteen bytes hold "Pupil ", up to eight digits, the line end and the closing zero. The
    // width of 04 keeps all names equally long only up to 9999, and the byte counts in
    // ReplyTooLong rely on that.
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

// Names count as the same when they differ only in blanks: leading, trailing, doubled or no-break
// ones. Control characters are expected in escaped form. The NUL case needs the s suffix, because
// a plain literal converted to std::string would end at the zero byte. With a thousand blank lines
// and a repeated name there are 1001 complaints; 20 are listed and 981 counted.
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
    // A refused line before a repeated name: the earlier name is the earlier line's.
    {"SameNameAfterABlankLine", "\na\na\n",
     ":1: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:3: \"a\": the same name as line 2 (\"a\"); the pupils could not "
     "tell them apart"},
    {"SameNameAfterAThousandBlankLines", std::string(1000, '\n') + "a\na\n",
     ":1: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:2: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:3: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:4: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:5: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:6: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:7: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:8: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:9: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:10: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:11: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:12: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:13: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:14: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:15: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:16: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:17: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:18: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:19: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS:20: blank line: every line must hold one pupil's name\n"
     "companys-server: CLASS: 981 more lines like these"},
    {"SameNameAfterAHash", "#\nb\nc\nb\n",
     ":1: \"#\": a name cannot contain \"#\"\n"
     "companys-server: CLASS:4: \"b\": the same name as line 2 (\"b\"); the pupils could not "
     "tell them apart"},
    {"SameNameButLeadingBlank", "Anna\n Anna\n",
     ":2: \" Anna\": the same name as line 1 (\"Anna\"); the pupils could not tell them apart"},
    {"SameNameButDoubledBlank", "Anna Puig\nAnna  Puig\n",
     ":2: \"Anna  Puig\": the same name as line 1 (\"Anna Puig\"); the pupils could not tell "
     "them apart"},
    {"SameNameButNoBreakSpace", "Anna Puig\nAnna\xC2\xA0Puig\n",
     ":2: \"Anna\xC2\xA0Puig\": the same name as line 1 (\"Anna Puig\"); the pupils could not "
     "tell them apart"},
    {"ByteOrderMarkInsideAName", "Biel La\xEF\xBB\xBFRibas\n",
     ":1: \"Biel La\xEF\xBB\xBFRibas\": the pupils' program cannot show \"\xEF\xBB\xBF\" "
     "(U+FEFF); write the name with Windows-1252 (Western) letters"},
    {"ByteOrderMarkAloneOnALine", "Anna\n\xEF\xBB\xBF\nBiel\n",
     ":2: \"\xEF\xBB\xBF\": the pupils' program cannot show \"\xEF\xBB\xBF\" (U+FEFF); "
     "write the name with Windows-1252 (Western) letters"},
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
    // With nullopt nothing is written, so the server meets a path that does not exist. That
    // differs from an empty string, which makes an empty file.
    if (c.file) writeFile(classFile, *c.file);
    // Port 0 lets the system pick a free port, so a busy port can never be the reason for the exit
    // code.
    const auto result = runServer({"--class", classFile.string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 2);
    // "CLASS" in a message stands for the path, on the lines after the first.
    std::string message = c.message;
    // Each pass searches from the start again, so the loop ends only because the path put in does
    // not itself contain "CLASS" in capitals. The file name "class.txt" does not match, as the
    // search is case-sensitive.
    for (std::size_t at; (at = message.find("CLASS")) != std::string::npos;)
        message.replace(at, 5, classFile.string());
    // The whole of stderr is compared, so an extra line, a missing one or a different order fails
    // the case.
    EXPECT_EQ(result.err, "companys-server: " + classFile.string() + message + "\n");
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

    // Given a single ClassListError instead of a vector, the same function fills in just one
    // complaint, here the line with the "#".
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
    // Counting from 10000000 gives every name eight digits and makes it unique. A shorter number
    // would upset the byte count, and a repeated name would be refused before the length mattered.
    for (int i = 0; i < 5999; ++i) file += "P" + std::to_string(10000000 + i) + "\n";
    // The cast picks the overload that takes one error. A bare nullptr would fit the vector
    // pointer just as well and the call would not compile. Passing null also shows that the caller
    // may do without the error.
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
    // The fifo has the name of an ordinary class file, so only a look at the file's type can tell
    // them apart.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that never closes: reading to the end would never return.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // Opening a fifo for reading and writing returns at once on Linux, where opening it for
    // writing alone would block until a reader came. O_CLOEXEC keeps this descriptor from being
    // inherited by the server process, so the test holds the only writing end.
    ASSERT_GE(writer, 0);
    // The time limit turns a server stuck on reading the pipe into a failed test instead of a hung
    // one.
    const auto result = runServer(
        {"--class", fifo.string(), "--answers", (dir / "answers.csv").string(), "--port", "0"},
        20s);
    ::close(writer);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err,
              "companys-server: " + fifo.string() + ": the class list must be a plain text file\n");
}

// The header constant already ends in a line end, so rows can be appended to it directly to build
// a whole file.
const std::string kHeader(kAnswersHeader);
// A complete row: time, peer, pupil 1 and her name, box 1, question 1, then choice 2 and its name.
// The line end belongs to it; a row without one counts as torn.
const std::string kRow = "2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,Anna,1,1,2,Biel\n";
// State file text as left after a failed write. When the file is opened again, the part after
// "write failed " is quoted in the note, so it must match the notes in kOpens word for word.
const std::string kFailedLine =
    "write failed 2026-05-06T09:20:00Z: cannot write the answers file: No space left on device";

// Keeps the rows an open hands over, as a caller of AnswersFile::open sees them.
struct CollectedRows : AnswerRows {
    // The rowNumber counts the header as row 1, so the first answer arrives as 2. It is kept
    // beside the row so that a test can check both.
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override {
        rows.push_back(row);
        numbers.push_back(rowNumber);
    }
    csv::Rows rows;
    std::vector<std::uint64_t> numbers;
};

// One answers file as found, and as it must be after opening. An empty note means that nothing may
// be reported, and rows is how many rows must be handed to the caller, which can be fewer than the
// file holds.
struct OpenCase {
    const char* name;
    // When this is false, before is not used at all. That keeps a missing file apart from an empty
    // one.
    bool exists;  // whether there is a file before the server starts
    std::string before;
    std::string after;
    std::string note;
    std::size_t rows;
    std::string state = "";  // the state file a last session left, if any
};

// A last row without its line end is cut and reported with its length: 24 bytes of time and ",12"
// make 27. At most 120 characters of it are quoted, then "...". An overlong row inside the file
// stays on disk but is not handed over, so rows is 2 there. Whether the cut is blamed on a crash
// or on a failed write depends on the state file: only one starting with "write failed" changes
// the wording, and "serving since" still means a crash.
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
    {"TornRowOfSeparatorsCut", true, kHeader + kRow + std::string(200000, ','), kHeader + kRow,
     "cut off a torn last row of 200000 bytes left by a crash: \"" + std::string(120, ',') +
         "...\"",
     1},
    {"OverlongRowInsideLeftOutOfTheRows", true,
     kHeader + kRow + std::string(100000, ',') + "\n" + kRow,
     kHeader + kRow + std::string(100000, ',') + "\n" + kRow, "", 2},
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
    // The state file lies beside the answers file and takes its name from it. The added blanks
    // imitate a padded line, and they must not turn up in the note.
    if (!c.state.empty()) writeFile(dir / "answers.state.txt", c.state + "   \n");

    AnswersFile file;
    Notice error;
    std::optional<Notice> note;
    CollectedRows rows;
    ASSERT_TRUE(file.open(QString::fromStdString(path.string()), &error, &note, &rows))
        << english(error).toStdString();
    // Compared before anything is appended, so this is the work of open alone: the torn tail is
    // gone, and a byte order mark, CRLF line ends or quoted header fields are left as they were.
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(note ? english(*note).toStdString() : "",
              c.note.empty() ? "" : path.string() + ": " + c.note);
    EXPECT_EQ(rows.rows.size(), c.rows);
    // Each whole row in the table is a copy of kRow, so every row handed over must have its
    // fields, also when the file uses CRLF. This would also catch the overlong row slipping
    // through.
    for (const auto& row : rows.rows) {
        EXPECT_EQ(row, csv::parse(kRow)->front());
    }
    // While open, the state file says it is serving, at a fixed length.
    const std::string state = readFile(dir / "answers.state.txt");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The time and process that follow differ from run to run.
    EXPECT_EQ(state.rfind("serving since ", 0), 0u) << state;
    EXPECT_EQ(state.size(), 256u);

    // A new row must begin on a line of its own. That works only because open removed any torn
    // tail; otherwise the row would be glued to the remains of the old one.
    ASSERT_TRUE(file.append(kRow, &error));
    ASSERT_TRUE(file.sync(&error));
    EXPECT_EQ(readFile(path), c.after + kRow);  // new rows follow the whole ones
    file.close();
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.state.txt"));  // a clean end
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileOpen, testing::ValuesIn(kOpens),
                         companys::test::CaseName());

// The text in what does two jobs: it tells the test which kind of thing to put at the path, and it
// is the wording expected in the message.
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

// Each of these paths exists but cannot hold rows. Reading a pipe could block and /dev/zero never
// ends, hence the time limit of 20 seconds. The check has to come before the class copy is
// written, which the last line confirms.
TEST_P(ServerAnswersPathNotAFile, RefusedWithTwoBeforeListening) {
    const auto& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\n");
    std::string path = (dir / "answers.csv").string();
    if (c.what == "a pipe (FIFO)") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    // The device is not created in the scratch folder, as that would need special rights; the path
    // is pointed at the system's own.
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

// Files refused on opening, left as they were.
struct RefusedOpenCase {
    const char* name;
    std::string file;
    std::string error;  // after "<path>: "
};

// In the first case the header ends in a bare CR, so up to the first LF the header and the row
// look like one line. The second is 1048576 commas with no line end at all: the file must be
// refused by its beginning, and only 120 characters of it are quoted.
const RefusedOpenCase kRefusedOpens[] = {
    {"LineEndsCrOnly",
     "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\r" + kRow,
     "this answers file's line ends are CR only (as old Mac programs saved text), so its rows "
     "cannot be told apart; save it with LF or CRLF line ends"},
    {"FirstLineNeverEnds", std::string(1 << 20, ','),
     "this is not an answers file: one starts with the line \"received_utc,peer,pupil,"
     "pupil_name,box,question,choice,choice_name\", this one with \"" +
         std::string(120, ',') + "...\"; name another file"},
};

class ServerAnswersFileRefused : public testing::TestWithParam<RefusedOpenCase> {};

// Refusing must have no side effects: the reason goes into error, the file keeps every byte and
// the collector receives no row. Someone else's file named by mistake is thus not damaged.
TEST_P(ServerAnswersFileRefused, SaysWhyAndLeavesTheFileAlone) {
    ScratchDir dir;
    const auto path = dir / "answers.csv";
    writeFile(path, GetParam().file);
    AnswersFile file;
    Notice error;
    std::optional<Notice> note;
    CollectedRows rows;
    EXPECT_FALSE(file.open(QString::fromStdString(path.string()), &error, &note, &rows));
    EXPECT_EQ(english(error).toStdString(), path.string() + ": " + GetParam().error);
    EXPECT_EQ(readFile(path), GetParam().file);
    EXPECT_TRUE(rows.rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileRefused, testing::ValuesIn(kRefusedOpens),
                         companys::test::CaseName());

// The same refusal through the real program: exit code 2, one line on stderr that quotes the first
// line found, and the file unchanged.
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

// Both objects live in one process, so the lock has to belong to the open file. A lock held per
// process, such as a POSIX fcntl record lock, would let the second one in. The null pointers show
// that note and rows are optional.
TEST(ServerAnswersFile, SecondWriterRefused) {
    ScratchDir dir;
    const QString path = QString::fromStdString((dir / "answers.csv").string());
    AnswersFile first, second;
    Notice error;
    ASSERT_TRUE(first.open(path, &error, nullptr, nullptr));
    EXPECT_FALSE(second.open(path, &error, nullptr, nullptr));
    EXPECT_EQ(error.kind, NoticeKind::AnswersLocked);
    EXPECT_TRUE(
        english(error).endsWith(QStringLiteral("another server is writing this answers file")))
        << english(error).toStdString();
}

// The record carries the box but not the question, which answerRow works out: box 35 gives
// question 12. Choice 0 stands for typed text, so the last field is empty while its comma stays.
TEST(ServerAnswersFile, RowQuotesNamesAndLeavesTypedChoiceEmpty) {
    AnswerRecord r{QStringLiteral("2026-05-06T09:15:02.120Z"),
                   QStringLiteral("[::1]:4000"),
                   3,
                   QStringLiteral("Carla \"la Gran\", Roca"),
                   35,
                   0,
                   QString()};
    // The name holds a comma and quotes, so the whole field is quoted and each inner quote is
    // doubled. The peer has colons and brackets but needs no quotes.
    EXPECT_EQ(answerRow(r),
              "2026-05-06T09:15:02.120Z,[::1]:4000,3,\"Carla \"\"la Gran\"\", Roca\",35,12,0,\n");
}

struct CsvCase {
    const char* name;
    std::string text;
    csv::Rows rows;
};

// Inside quotes a comma, a doubled quote and a line end are all data: "a,""b""" is the single
// field a,"b". Two commas alone make three empty fields. Unlike the answers file, plain CSV text
// may end without a line end and its last row still counts.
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
    // The way back is checked by fields, not by text: writing a row and parsing it must give the
    // same values, though quotes and line ends may differ from the input. For the row with a line
    // end inside a field this holds only if the writer quotes it.
    for (const auto& row : c.rows) EXPECT_EQ(csv::parse(csv::row(row)), csv::Rows{row});
}

INSTANTIATE_TEST_SUITE_P(Table, ServerCsv, testing::ValuesIn(kCsv), companys::test::CaseName());

// The line end after b falls inside the open quote and is data, so the text runs out before the
// field is closed and the result is empty rather than a half-read row.
TEST(ServerCsv, UnterminatedQuoteIsAnError) { EXPECT_FALSE(csv::parse("a,\"b\n")); }

}  // namespace

namespace {

// A command line that must be refused. Only part of stderr is given, because the argument parser
// may print more around it.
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
    // Only an argument that is exactly "CLASS" is replaced by the path of a real file. With a
    // valid class file in place, the refusal must come from the option under test.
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
    // The port is taken from the shared constant, so the help text has to follow when the default
    // changes. The string is a named variable because the list below keeps only a pointer into it.
    const std::string port = std::to_string(companys::facts::kDefaultPort);
    for (const char* text :
         {"--class <FILE>", "--listen <ADDRESS>", "127.0.0.1", "0.0.0.0", "--port <PORT>",
          port.c_str(), "--answers <FILE>", "answers.csv in the current folder", "--version",
          "report --answers FILE --out DIR [--class FILE]"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

// The macro is a string literal and is joined to its neighbours at compile time. Stderr must be
// empty, so that a script can read the version from stdout.
TEST(ServerCommandLineHelp, VersionIsTheNameAndTheProjectVersion) {
    const auto result = runServer({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "companys-server " COMPANYS_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// The first server holds the port for the whole test. The second gets an answers file of its own,
// since sharing one would have it refused for the lock instead. The exit code is 1 here: the
// command line is fine and the machine is the obstacle, while wrong input gives 2.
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

namespace {

using companys::test::ServerProcess;
using companys::test::waitUntil;

const std::string kAnswersHead(kAnswersHeader);
// Choice 2 names Biel, so this row ties the file to two pupils of the class list. The restart
// cases depend on that: a list with Anna alone cannot explain it.
const std::string kAnnaRow = "2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,Anna,1,1,2,Biel\n";
const std::string kBielRow = "2026-05-06T09:16:00.000Z,127.0.0.1:50001,2,Biel,4,2,0,\n";
// Anna answering with typed text: the row names no one else.
const std::string kAnnaAloneRow = "2026-05-06T09:15:02.120Z,127.0.0.1:50000,1,Anna,3,1,0,\n";

// What happens to the answers file behind the server's back.
enum class Mishap { Deleted, Renamed, DeletedAndReplaced, RenamedAndReplaced, Truncated };

struct PathCase {
    const char* name;
    Mishap mishap;
    std::string newFile;      // where writing goes on, relative to the folder
    std::string newContent;   // what it holds after one more row
    std::string warningTail;  // the end of the warning
};

// The new file takes the old name if that is free, and "answers-continued.csv" if something stands
// there. After a deletion the rows written so far are copied over, as nothing else holds them, so
// Biel's row comes before Anna's. After a rename they stay in the moved file, and the new one
// starts with Anna's row. A file cut short is left alone and is also not copied from.
const PathCase kPathCases[] = {
    {"Deleted", Mishap::Deleted, "answers.csv", kAnswersHead + kBielRow + kAnnaRow,
     "was deleted while the server was writing it; answers go on into a new file DIR/answers.csv, "
     "with the 1 row it held"},
    {"Renamed", Mishap::Renamed, "answers.csv", kAnswersHead + kAnnaRow,
     "was renamed to DIR/moved.csv while the server was writing it; answers go on into a new "
     "file DIR/answers.csv; the rows before stay in the renamed file"},
    {"DeletedAndReplaced", Mishap::DeletedAndReplaced, "answers-continued.csv",
     kAnswersHead + kBielRow + kAnnaRow,
     "was deleted and another file stands at its place while the server was writing it; answers "
     "go on into a new file DIR/answers-continued.csv, with the 1 row it held"},
    {"RenamedAndReplaced", Mishap::RenamedAndReplaced, "answers-continued.csv",
     kAnswersHead + kAnnaRow,
     "was renamed to DIR/moved.csv and another file stands at its place while the server was "
     "writing it; answers go on into a new file DIR/answers-continued.csv; the rows before stay "
     "in the renamed file"},
    // Cut short where it stands (the inode is the same): noticed by its size.
    {"TruncatedInPlace", Mishap::Truncated, "answers-continued.csv", kAnswersHead + kAnnaRow,
     "was cut short in place (10 bytes of the WRITTEN written are left) while the server was "
     "writing it; answers go on into a new file DIR/answers-continued.csv; the file is left as "
     "it is"},
};

class ServerAnswersFileMoved : public testing::TestWithParam<PathCase> {};

TEST_P(ServerAnswersFileMoved, IsMadeAgainAndSaysSoLoudly) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto path = dir / "answers.csv";
    AnswersFile file;
    Notice error;
    std::optional<Notice> warning;
    ASSERT_TRUE(file.open(QString::fromStdString(path.string()), &error, nullptr, nullptr));
    // The first look, with the file still in place, must not warn. Every later warning is
    // therefore caused by the mishap.
    ASSERT_TRUE(file.keepAtPath(&warning, &error));
    EXPECT_FALSE(warning);
    // A row written after the file went away, before the server looked.
    if (c.mishap == Mishap::Deleted || c.mishap == Mishap::DeletedAndReplaced) {
        std::filesystem::remove(path);
    } else if (c.mishap != Mishap::Truncated) {
        std::filesystem::rename(path, dir / "moved.csv");
    }
    if (c.mishap == Mishap::DeletedAndReplaced || c.mishap == Mishap::RenamedAndReplaced)
        writeFile(path, "the teacher's own notes\n");
    // The descriptor is still open on the old file, so this row is written there even though the
    // path is gone or taken by another file. It becomes the "1 row it held" in the messages for
    // deleted files.
    ASSERT_TRUE(file.append(kBielRow, &error));
    // The cut comes after the append, so the server has written the header and one row while only
    // 10 bytes are left. The path and the inode are unchanged, which leaves the size as the only
    // sign.
    if (c.mishap == Mishap::Truncated) std::filesystem::resize_file(path, 10);

    ASSERT_TRUE(file.keepAtPath(&warning, &error)) << english(error).toStdString();
    std::string expected = "WARNING: the answers file " + path.string() + " " + c.warningTail;
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;)
        expected.replace(at, 3, dir.path().string());
    // The number of bytes written is worked out from the header and Biel's row, so the expected
    // text follows if either changes. The word occurs in the truncation case only, hence one
    // replacement and no loop.
    if (const std::size_t at = expected.find("WRITTEN"); at != std::string::npos)
        expected.replace(at, 7, std::to_string(kAnswersHead.size() + kBielRow.size()));
    ASSERT_TRUE(warning);
    EXPECT_EQ(english(*warning).toStdString(), expected);
    // From here on path() names the new file, and later appends must go there. The content check
    // below would fail if Anna's row went to the old descriptor.
    EXPECT_EQ(file.path().toStdString(), (dir / c.newFile).string());
    ASSERT_TRUE(file.append(kAnnaRow, &error));
    ASSERT_TRUE(file.sync(&error));
    EXPECT_EQ(readFile(dir / c.newFile), c.newContent);
    if (c.mishap == Mishap::Renamed || c.mishap == Mishap::RenamedAndReplaced) {
        // The renamed file holds Biel's row but not Anna's: writing followed it until keepAtPath
        // noticed, and then stopped.
        EXPECT_EQ(readFile(dir / "moved.csv"), kAnswersHead + kBielRow);
    }
    if (c.mishap == Mishap::Truncated) {
        EXPECT_EQ(readFile(path), kAnswersHead.substr(0, 10));  // left alone
    } else if (c.newFile != "answers.csv") {
        EXPECT_EQ(readFile(path), "the teacher's own notes\n");  // left alone
    }

    // Once made again, the file is in place: no more warnings.
    warning.reset();
    ASSERT_TRUE(file.keepAtPath(&warning, &error));
    // The text after << is evaluated only if the expectation fails, so the empty optional is not
    // dereferenced when all is well.
    EXPECT_FALSE(warning) << english(*warning).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersFileMoved, testing::ValuesIn(kPathCases),
                         companys::test::CaseName());

// A running server on a two-pupil class, started again as the tests need.
class ServerSession : public testing::Test {
protected:
    // No port is given here; a test asks server.port() once the server has started.
    std::vector<std::string> args() const {
        return {"--class", (dir / "class.txt").string(), "--answers",
                (dir / "answers.csv").string()};
    }
    // The header is taken off, so this counts answers only. It is polled while the server writes:
    // text that does not parse yet, or has no rows, counts as 0 and the caller simply looks again.
    std::size_t rowCount() const {
        const auto rows = csv::parse(readFile(dir / "answers.csv"));
        return rows && !rows->empty() ? rows->size() - 1 : 0;
    }
    // The folder must be declared before the server. Members are built in this order and destroyed
    // in reverse, so the folder exists when its path is handed over and outlives the server.
    ScratchDir dir;
    ServerProcess server{dir.path()};
};

TEST_F(ServerSession, DeletedAnswersFileIsMadeAgainAndTheAnswersGoOnThere) {
    writeFile(dir / "class.txt", "Anna\nBiel\n");
    ASSERT_TRUE(server.start(args())) << server.log();
    companys::test::Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, 1, 2)));
    // Deleting the file before the row has reached it would leave nothing to carry over, so the
    // test waits until the row can be read back.
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1; }, 20s));
    // What follows the header is exactly the first row, with a time that cannot be known
    // beforehand. It is kept to compare with the new file.
    const std::string first = readFile(dir / "answers.csv").substr(kAnswersHead.size());
    std::filesystem::remove(dir / "answers.csv");
    const std::string warning = "WARNING: the answers file " + (dir / "answers.csv").string() +
                                " was deleted while the server was writing it; answers go on "
                                "into a new file " +
                                (dir / "answers.csv").string();
    // The warning is awaited before Biel answers, so that his row is sure to go to the new file.
    // The string stops before the row count, which is checked separately below.
    ASSERT_TRUE(server.waitForLog(warning)) << server.log();
    // The whole old file is copied through the descriptor still open on it: the first row
    // is always carried over, however long ago the server last looked.
    const bool carried = true;
    EXPECT_NE(server.log().find(warning + ", with the 1 row it held\n"), std::string::npos)
        << server.log();
    // Biel answers from a seat of his own: one connection answers as one pupil.
    companys::test::Peer biel(server.port());
    ASSERT_TRUE(biel.send(companys::protocol::answerMessage(2, 4, 0)));
    ASSERT_TRUE(waitUntil([&] { return rowCount() == (carried ? 2u : 1u); }, 20s));
    const std::string now = readFile(dir / "answers.csv");
    EXPECT_EQ(now.substr(0, kAnswersHead.size() + (carried ? first.size() : 0)),
              kAnswersHead + (carried ? first : ""));
    const auto rows = csv::parse(now);
    ASSERT_TRUE(rows);
    // The arrival time is copied from the row itself, as it cannot be predicted; all other fields
    // are checked, with the peer matching Biel's own end of the connection. Box 4 belongs to
    // question 2, and choice 0 leaves the last name empty.
    EXPECT_EQ(rows->back(), (std::vector<std::string>{rows->back().at(0), biel.localName(), "2",
                                                      "Biel", "4", "2", "0", ""}));
    // SIGTERM is an orderly end and must give exit code 0.
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

TEST_F(ServerSession, ClassListIsKeptBesideTheAnswersExactlyAsServed) {
    writeFile(dir / "class.txt",
              "\xEF\xBB\xBF"
              "Anna \r\nBiel\r\n\r\n");
    ASSERT_TRUE(server.start(args())) << server.log();
    companys::test::Peer seat(server.port());
    ASSERT_TRUE(seat.send(companys::protocol::kNameListRequest));
    EXPECT_EQ(seat.readOnce(), "L#Anna #Biel#");
    // The copy holds the names as served, not the bytes of the class file: no byte order mark, LF
    // line ends and no blank line at the end. The blank after "Anna" is part of the name and
    // stays.
    EXPECT_EQ(readFile(dir / "answers.class.txt"), "Anna \nBiel\n");
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
    // The same list written otherwise is the same list.
    writeFile(dir / "class.txt", "Anna \nBiel");
    // The server is stopped, so the file can be replaced. The row has the name with its trailing
    // blank, because the start is refused when a row's name differs from the class list.
    writeFile(dir / "answers.csv",
              kAnswersHead + csv::row({"2026-05-06T09:15:02.120Z", "127.0.0.1:5000", "1", "Anna ",
                                       "1", "1", "2", "Biel"}));
    ASSERT_TRUE(server.start(args())) << server.log();
}

// One restart over an earlier session's files. An exitCode of -1 is not a real code: it means that
// the server must start, and message is then not used.
struct RestartCase {
    const char* name;
    std::string rows;       // of the answers file, after its header
    bool copy;              // whether the earlier session left its class copy
    std::string classFile;  // the list of the restart
    int exitCode;
    std::string message;  // after "companys-server: "; DIR stands for the folder
};

// Two checks are told apart here. The rows are compared with the list: "row 2" is the first
// answer, as the header is row 1. The class copy catches what the rows cannot: Anna's lone row
// says nothing of pupil 2, so replacing Biel shows up only there. In ReversedList both disagree
// and the rows are reported. Without any rows another list is taken, and without a copy the rows
// alone decide.
const RestartCase kRestarts[] = {
    {"SameList", kAnnaRow, true, "Anna\nBiel\n", -1, ""},
    {"NoRowsYetAnotherListTaken", "", true, "Carla\nDidac\n", -1, ""},
    {"UnansweredPupilReplaced", kAnnaAloneRow, true, "Anna\nCarla\n", 2,
     "DIR/answers.class.txt holds the class list these answers were given with, and it differs "
     "from the one given with --class from pupil 2 on (\"Biel\" there, \"Carla\" here); start "
     "with that list, or name another answers file with --answers"},
    {"ShorterList", kAnnaAloneRow, true, "Anna\n", 2,
     "DIR/answers.class.txt holds the class list these answers were given with, and it differs "
     "from the one given with --class from pupil 2 on (\"Biel\" there, \"\" here); start with "
     "that list, or name another answers file with --answers"},
    {"ReversedList", kAnnaRow + kBielRow, true, "Biel\nAnna\n", 2,
     "DIR/answers.csv: 2 rows name pupils otherwise than the class list given with --class does, "
     "so it is not the list these answers were given with; the first: row 2: pupil 1 is \"Anna\" "
     "there but \"Biel\" in the class list; row 3: pupil 2 is \"Biel\" there but \"Anna\" in the "
     "class list. Start the server with that session's class list, or name another answers file "
     "with --answers"},
    {"OlderSessionWithoutCopyChecksTheRows", kAnnaRow, false, "Anna\n", 2,
     "DIR/answers.csv: 1 rows name pupils otherwise than the class list given with --class does, "
     "so it is not the list these answers were given with; the first: row 2: choice 2, but the "
     "class list has 1 pupils. Start the server with that session's class list, or name another "
     "answers file with --answers"},
    {"OlderSessionWithoutCopyAndTheSameList", kAnnaRow, false, "Anna\nBiel\n", -1, ""},
};

// ServerSession is already a testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ServerRestart : public ServerSession, public testing::WithParamInterface<RestartCase> {};

TEST_P(ServerRestart, TakesOnlyTheListTheAnswersWereGivenWith) {
    const auto& c = GetParam();
    writeFile(dir / "answers.csv", kAnswersHead + c.rows);
    if (c.copy) writeFile(dir / "answers.class.txt", "Anna\nBiel\n");
    writeFile(dir / "class.txt", c.classFile);
    const std::string before = readFile(dir / "answers.csv");
    if (c.exitCode < 0) {
        ASSERT_TRUE(server.start(args())) << server.log();
        // After a successful start the copy holds the list of this session, also where it replaces
        // an older one or there was none. It can be compared with classFile directly because the
        // lists that are accepted are already written one name per line with LF.
        EXPECT_EQ(readFile(dir / "answers.class.txt"), c.classFile);
        return;
    }
    const auto result =
        companys::test::runServer({"--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--port", "0"});
    EXPECT_EQ(result.exitCode, c.exitCode);
    std::string expected = "companys-server: " + c.message + "\n";
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;)
        expected.replace(at, 3, dir.path().string());
    EXPECT_EQ(result.err, expected);
    // A refused restart must leave the old session as it was, so that it can still be continued
    // with the right list: same answers, same copy and no state file left behind.
    EXPECT_EQ(readFile(dir / "answers.csv"), before);
    if (c.copy) {
        EXPECT_EQ(readFile(dir / "answers.class.txt"), "Anna\nBiel\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "answers.state.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerRestart, testing::ValuesIn(kRestarts),
                         companys::test::CaseName());

TEST_F(ServerSession, RestartShowsEachPupilsBoxesFromTheRowsAlreadyThere) {
    writeFile(dir / "class.txt", "Anna\nBiel\n");
    std::string rows;
    // Five rows but only four different boxes, as box 2 comes twice. The log must say 5 rows while
    // the table shows 4/36, so rows and boxes are counted apart. The remainder of ten keeps the
    // minutes to one digit: box 36 becomes 09:06.
    for (int box : {1, 2, 3, 2, 36})
        rows += csv::row({"2026-05-06T09:0" + std::to_string(box % 10) + ":00.000Z",
                          "127.0.0.1:5000", "2", "Biel", std::to_string(box),
                          std::to_string(companys::questions::questionOfBox(box)), "1", "Anna"});
    writeFile(dir / "answers.csv", kAnswersHead + rows);
    ASSERT_TRUE(server.start(args())) << server.log();
    EXPECT_NE(server.log().find("(5 there already)"), std::string::npos) << server.log();
    // An empty line typed at the console makes the server print its table of pupils. Anna has no
    // rows and must be listed with 0/36 all the same.
    server.type("\n");
    ASSERT_TRUE(server.waitForOut("seats connected")) << server.out();
    EXPECT_NE(server.out().find("   1 Anna   0/36  -\n"), std::string::npos) << server.out();
    EXPECT_NE(server.out().find("   2 Biel   4/36  -\n"), std::string::npos) << server.out();
}

TEST(ServerRestoredProgress, KeepsBoxesAndTheLatestTimePerPupil) {
    ClassListError error;
    const auto list = parseClassList("Anna\nBiel\nCarla\n", &error);
    ASSERT_TRUE(list);
    RestoredProgress restored(*list);
    // The rows are out of order in time on purpose: the latest is the second. One belongs to pupil
    // 0, who is nobody on the list, and one has too few fields; neither may disturb the others.
    const csv::Rows rows = {
        {"2026-05-06T09:10:00.000Z", "p", "2", "Biel", "5", "2", "0", ""},
        {"2026-05-06T09:12:30.500Z", "p", "2", "Biel", "7", "3", "1", "Anna"},
        {"2026-05-06T09:11:00.000Z", "p", "2", "Biel", "5", "2", "3", "Carla"},
        {"2026-05-06T09:13:00.000Z", "p", "0", "", "9", "3", "1", "Anna"},  // no name picked
        {"short row"},
        // Later as text, earlier as a time: 07:14 UTC.
        {"2026-05-06T09:14:00+02:00", "p", "2", "Biel", "5", "2", "3", "Carla"},
    };
    std::uint64_t n = 1;
    // The counter is raised before use, so the first row is number 2, as when the header of a real
    // file is row 1.
    for (const auto& row : rows) restored.add(row, ++n);
    EXPECT_EQ(restored.rows(), 6u);
    EXPECT_EQ(restored.boxes(1).count(), 0u);
    // A bitset prints its highest bit first, so the last seven characters are boxes 7 down to 1.
    // "1010000" means that 7 and 5 are answered, and box 5 is marked once although three rows name
    // it.
    EXPECT_EQ(restored.boxes(2).to_string().substr(36 - 7), "1010000");
    EXPECT_FALSE(restored.lastAnswer(1).isValid());
    // The latest time wins, not the last row. The time with +02:00 is 07:14 UTC and so earlier
    // than 09:12:30.500, though as text it would sort after it.
    EXPECT_EQ(restored.lastAnswer(2).toUTC().toString(Qt::ISODateWithMs).toStdString(),
              "2026-05-06T09:12:30.500Z");
    QString why;
    EXPECT_TRUE(restored.acceptable(&why));
}

TEST_F(ServerSession, TornRowAfterAFailedWriteIsSaidSoOnRestart) {
    writeFile(dir / "class.txt", "Anna\nBiel\n");
    // Past this size every write fails as on a full disk, the log's too.
    constexpr std::uint64_t kLimit = 1500;
    // The limit has to be set before the start so that the server runs under it from its first
    // write.
    server.limitFileSize(kLimit);
    ASSERT_TRUE(server.start(args())) << server.log();
    companys::test::Peer seat(server.port());
    std::size_t sent = 0;
    // The bound of 40 answers ends the loop even if the server never fails; 1500 bytes are used up
    // long before that.
    while (server.running() && sent < 40) {
        const int box = 1 + static_cast<int>(sent % companys::questions::kBoxCount);
        ASSERT_TRUE(seat.send(companys::protocol::answerMessage(1, box, 2)));
        ++sent;
        // Waiting for each row makes the file grow by one answer at a time. The result is not
        // checked, because the wait also ends when the server stops, which is what the test is
        // after.
        waitUntil([&] { return rowCount() == sent || !server.running(); }, 20s);
    }
    EXPECT_EQ(server.waitExit(), 1);
    const std::string torn = readFile(dir / "answers.csv");
    ASSERT_EQ(torn.size(), kLimit);
    // The limit must fall inside a row. If the header or the rows change in length so that a row
    // ends exactly at byte 1500, nothing is torn and the rest of the test has no meaning; kLimit
    // then needs another value.
    ASSERT_NE(torn.back(), '\n');
    EXPECT_EQ(readFile(dir / "answers.state.txt").rfind("write failed ", 0), 0u);

    // Zero takes the limit away again, so the restart can write its state and its log.
    server.limitFileSize(0);
    ASSERT_TRUE(server.start(args())) << server.log();
    // Everything after the last line end is the torn row. Its length depends on the port number in
    // the peer field, so it is measured rather than written out.
    const std::string tail = torn.substr(torn.rfind('\n') + 1);
    EXPECT_NE(server.log().find("companys-server: " + (dir / "answers.csv").string() +
                                ": cut off a torn last row of " + std::to_string(tail.size()) +
                                " bytes after a failed write (the last session: "),
              std::string::npos)
        << server.log();
    EXPECT_NE(
        server.log().find(": cannot write the answers file: File too large): \"" + tail + "\""),
        std::string::npos)
        << server.log();
    EXPECT_EQ(readFile(dir / "answers.csv"), torn.substr(0, torn.size() - tail.size()));
}

// The answers file is a record: a name that looks like a formula is stored unchanged, quoted only
// where CSV asks for it. The apostrophe is added by csv::spreadsheetRow alone, so the names still
// match the class list when the file is read back.
TEST(ServerAnswersFile, RecordKeepsFormulaLikeNamesAsTheyArrived) {
    AnswerRecord r{QStringLiteral("2026-05-06T09:15:02.120Z"),
                   QStringLiteral("[::1]:4000"),
                   1,
                   QStringLiteral("=HYPERLINK(\"http://x\")"),
                   5,
                   2,
                   QStringLiteral("+1")};
    EXPECT_EQ(answerRow(r),
              "2026-05-06T09:15:02.120Z,[::1]:4000,1,\"=HYPERLINK(\"\"http://x\"\")\",5,2,2,+1\n");
}

struct SpreadsheetCase {
    const char* name;
    std::string cell;
    std::string written;
};

// Only the first character decides: = + - @, a tab or a carriage return gets an apostrophe before
// it, while the same signs further in do not. The apostrophe goes inside the quotes when a cell
// needs them, as with the carriage return, and an empty cell stays empty.
const SpreadsheetCase kSpreadsheet[] = {
    {"Equals", "=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
    {"Plus", "+1", "'+1"},
    {"Minus", "-2", "'-2"},
    {"At", "@SUM(A1)", "'@SUM(A1)"},
    {"Tab", "\tx", "'\tx"},
    {"CarriageReturn", "\rx", "\"'\rx\""},
    {"PlainName", "Anna", "Anna"},
    {"SignInside", "Anna-Maria =1", "Anna-Maria =1"},
    {"Empty", "", ""},
};

class ServerCsvForSpreadsheets : public testing::TestWithParam<SpreadsheetCase> {};

TEST_P(ServerCsvForSpreadsheets, FormulaStartsGetAnApostrophe) {
    EXPECT_EQ(csv::spreadsheetRow({"1", GetParam().cell}), "1," + GetParam().written + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ServerCsvForSpreadsheets, testing::ValuesIn(kSpreadsheet),
                         companys::test::CaseName());

struct PiecesCase {
    const char* name;
    std::size_t piece;
};

// A size of 0 means the whole file in one piece. With one byte at a time, each sequence of several
// bytes is split: the byte order mark, doubled quotes and CRLF.
const PiecesCase kPieces[] = {{"OneByte", 1}, {"TwoBytes", 2}, {"SevenBytes", 7}, {"Whole", 0}};

class ServerAnswersReader : public testing::TestWithParam<PiecesCase> {};

TEST_P(ServerAnswersReader, GivesTheSameRowsWhereverThePiecesEnd) {
    // The file joins the hard cases: a byte order mark, a name with doubled quotes and a CRLF
    // inside it, a row ending in CRLF among rows ending in LF, and a torn last row.
    const std::string file =
        "\xEF\xBB\xBF" + kAnswersHead + kAnnaRow +
        "2026-05-06T09:15:03.000Z,p,3,\"Carla \"\"la\"\"\r\nGran\",2,1,0,\r\n" + kBielRow +
        "2026-05-06T09:17";
    CollectedRows rows;
    AnswersReader reader(&rows);
    const std::size_t piece = GetParam().piece ? GetParam().piece : file.size();
    // The last piece may be shorter than the others, as substr stops at the end of the text.
    for (std::size_t at = 0; at < file.size(); at += piece)
        reader.feed(std::string_view(file).substr(at, piece));
    QString error;
    // A torn last row is not an error for the reader; it is left out of the rows and shows only in
    // wholeRowsEnd.
    ASSERT_TRUE(reader.finish(&error)) << error.toStdString();
    ASSERT_EQ(rows.rows.size(), 3u);
    // The CRLF inside the quotes is kept as part of the name, while the CRLF that ends the row is
    // not part of any field.
    EXPECT_EQ(rows.rows[1][kPupilName], "Carla \"la\"\r\nGran");
    EXPECT_EQ(rows.rows[2], csv::parse(kBielRow)->front());
    // The numbers count rows, not lines of text: Carla's row spans two lines, yet Biel's row after
    // it is number 4.
    EXPECT_EQ(rows.numbers, (std::vector<std::uint64_t>{2, 3, 4}));
    // The offset counts from the very first byte, byte order mark included, so it is the length to
    // which a file with a torn tail can be cut. Here that leaves out the last 16 bytes.
    EXPECT_EQ(reader.wholeRowsEnd(), file.size() - std::string("2026-05-06T09:17").size());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersReader, testing::ValuesIn(kPieces),
                         companys::test::CaseName());

}  // namespace

namespace {

struct ProblemCase {
    const char* name;
    std::string file;
    AnswersReader::Problem problem;
};

// In UnendedQuote the final line end falls inside the open quote, so the row never finishes and
// the file is refused. TornQuotedRowCut in kOpens differs: there the text stops without any line
// end, and the rest is cut off.
const ProblemCase kProblems[] = {
    {"Whole", kHeader + kRow, AnswersReader::Problem::None},
    {"Foreign", "name,age\n", AnswersReader::Problem::Foreign},
    {"CrOnly", "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\r" + kRow,
     AnswersReader::Problem::CrOnlyLineEnds},
    {"UnendedQuote", kHeader + kRow + "2026-05-06T09:15:02.120Z,p,1,\"Anna\n",
     AnswersReader::Problem::UnendedQuote},
};

class ServerAnswersReaderProblem : public testing::TestWithParam<ProblemCase> {};

// The kind of problem is a value apart from the error text, so a caller can choose its own words
// for it. The three results must agree: finish succeeds exactly when the problem is None and the
// text is empty. The null collector shows that a file can be checked without keeping its rows.
TEST_P(ServerAnswersReaderProblem, IsAKindAFrontCanWord) {
    AnswersReader reader(nullptr);
    reader.feed(GetParam().file);
    QString error;
    EXPECT_EQ(reader.finish(&error), GetParam().problem == AnswersReader::Problem::None);
    EXPECT_EQ(reader.problem(), GetParam().problem);
    EXPECT_EQ(error.isEmpty(), GetParam().problem == AnswersReader::Problem::None);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAnswersReaderProblem, testing::ValuesIn(kProblems),
                         companys::test::CaseName());

}  // namespace
