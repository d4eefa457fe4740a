// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudonymised export of a session the real server recorded: codes for names in
// every file, no name in any byte (UTF-8 or Windows-1252, inside the workbook's zip too),
// and the key only where asked for, never inside the export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "modes.h"
#include "server/export/pseudonymise.h"
#include "server/store/store.h"
#include "support/peer.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companys::exporting::ExportProblem;
using companys::exporting::PseudonymisedRequest;
using companys::test::readFile;
using companys::test::ScratchDir;
using companys::test::ServerProcess;
using companys::test::writeFile;

// Checks the pseudonymised export on answers that a running server process wrote to disk. The
// fixture starts the server on a class list, sends every pupil's answers over sockets, waits for
// the rows to reach the file, stops the server and leaves a request with one fresh code per pupil.
// Each test on that fixture then alters the request, or runs the companys-server program on the
// same session, and reads back the files or the refusal. The searches for names share one list,
// kNames, whose order also fixes each pupil's number and the position of their code.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Order matters: the name at index i is pupil i + 1 and goes with request.codes[i]. The accents,
// the hyphen and the joining "i" give the search encodings and name parts to tell apart. Adding or
// removing a name also changes fixed figures further down, such as "7 codes for 8 pupils" and the
// 9 lines of a key.
const QStringList kNames = {
    QStringLiteral("Anna Puig"),     QStringLiteral("Biel Soler"),
    QStringLiteral("Carla Roca"),    QStringLiteral("Dídac Vila"),
    QStringLiteral("Èlia Mas"),      QStringLiteral("Núria Ferrer i Pons"),
    QStringLiteral("Oriol Sánchez"), QStringLiteral("Pau Gómez-Çanet"),
};

// Every byte of a file, and for a zip (the workbook) every byte of every entry unpacked.
std::string bytesOf(const fs::path& p) {
    // The raw bytes stay in the result for a zip as well, since the names of its entries are
    // stored there and not in the unpacked contents.
    std::string all = readFile(p);
    // Zip files start with the letters PK; anything else is searched as it stands.
    if (all.rfind("PK", 0) != 0) return all;
    // Entries are usually compressed, so a name inside one would not show in the raw bytes. unzip
    // -p writes the contents of all entries to the pipe, one after another, and the quotes keep a
    // path with spaces as one argument.
    std::FILE* pipe = ::popen(("unzip -p '" + p.string() + "'").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        all.append(buffer, n);
    // A failed unzip would leave little to search and look like a workbook without names, so its
    // exit status must be 0.
    EXPECT_EQ(::pclose(pipe), 0);
    return all;
}

// Every name of the class, whole and each part of it but the joining "i" and other short
// words, in UTF-8 and in Windows-1252.
std::vector<std::string> namesOfTheClass() {
    std::vector<std::string> needles;
    for (const QString& name : kNames) {
        // A name in plain ASCII gives the same bytes in both encodings, so it is in the list
        // twice; that costs a repeated line in a failure and nothing else.
        needles.push_back(name.toStdString());
        needles.push_back(companys::text::toWindows1252(name));
        // "Núria Ferrer i Pons" gives Núria, Ferrer, i and Pons; "Pau Gómez-Çanet" gives Pau,
        // Gómez and Çanet.
        for (const QString& part : name.split(QRegularExpression(QStringLiteral("[ -]")))) {
            // The size is in UTF-16 units, not bytes, so an accented letter counts once. "Mas" and
            // "Pau" stay in; "i" is dropped, as it would match almost any text.
            if (part.size() < 3) continue;
            needles.push_back(part.toStdString());
            needles.push_back(companys::text::toWindows1252(part));
        }
    }
    return needles;
}

// Each file under root (relative path) that holds a name of the class, with the name.
std::vector<std::string> namesIn(const fs::path& root) {
    std::vector<std::string> found;
    const auto needles = namesOfTheClass();
    // The iterator throws when root does not exist, so an export that was never written fails the
    // test instead of passing as one without names.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string bytes = bytesOf(e.path());
        for (const std::string& needle : needles) {
            // Hits are collected as "file: name" rather than returned as a yes or no, so comparing
            // with an empty list prints where each name was found.
            if (bytes.find(needle) != std::string::npos)
                found.push_back(fs::relative(e.path(), root).string() + ": " + needle);
        }
    }
    return found;
}

class PseudonymisedExport : public testing::Test {
protected:
    // Everything here has to finish before a test body runs: the server must have exited, so that
    // nobody else is writing the answers file when a test reads or extends it.
    void SetUp() override {
        writeFile(dir / "class.txt", kNames.join(QLatin1Char('\n')).toStdString() + "\n");
        fs::create_directory(session);
        ServerProcess server(logs.path());
        ASSERT_TRUE(server.start({"--class", (dir / "class.txt").string(), "--answers",
                                  (session / "respostes.csv").string()}))
            << server.log();
        // The connections are kept in the vector so that they stay open until the rows have been
        // seen on disk. The reference to a seat is used only within its own turn of the loop,
        // because the next emplace_back may move the elements.
        std::vector<companys::test::Peer> seats;
        int rows = 0;
        for (int pupil = 1; pupil <= kNames.size(); ++pupil) {
            companys::test::Peer& seat = seats.emplace_back(server.port());
            // Boxes 1, 3, 5 up to 35 make 18 answers for each pupil, 144 rows in all.
            for (int box = 1; box <= 36; box += 2, ++rows) {
                // Pupil 1 in box 1 gives (1 + 1) % 9 = 2, so Anna picks Biel; pupil 8 in box 1
                // gives 9 % 9 = 0, no one. The first of these is the row the first test looks for.
                const int choice = (pupil + box) % (kNames.size() + 1);  // 0: none picked
                ASSERT_TRUE(seat.send(companys::protocol::answerMessage(pupil, box, choice)));
            }
        }
        // Sending an answer does not mean it is stored yet. The file is polled until it has 145
        // line ends, the header and the 144 rows; stopping the server earlier could lose some.
        ASSERT_TRUE(companys::test::waitUntil(
            [&] {
                return companys::test::countOf(readFile(session / "respostes.csv"), "\n") ==
                       static_cast<std::size_t>(rows + 1);
            },
            30s));
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
        // One code per name, in class order. No key path is set here, so a test that wants the key
        // sets keyPath itself.
        for (int i = 0; i < kNames.size(); ++i) request.codes << companys::store::newPseudonym();
        request.answersPath = q(session / "respostes.csv");
        request.outDir = q(dir / "export");
    }
    ScratchDir dir;
    ScratchDir logs;
    // Built from dir, so it must be declared after it: members are initialised in the order of
    // declaration.
    fs::path session = dir / "4tA-2026-10-07";
    PseudonymisedRequest request;
};

// Goes through the library call with a key asked for outside the export folder, then checks each
// written file in both directions: no name present, and every code present.
TEST_F(PseudonymisedExport, NoNameInAnyByteAndEveryPupilByTheirCode) {
    request.keyPath = q(dir / "clau.csv");
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_FALSE(problem) << problem->detail.toStdString();
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "export"))
        files.push_back(e.path().filename().string());
    // A directory iterator gives entries in no set order, so they are sorted before the
    // comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"informe.xlsx", "pupils.csv", "respostes.csv"}));
    EXPECT_EQ(companys::test::notPrivate(dir / "export"), "");

    const std::vector<std::string> needles = namesOfTheClass();
    for (const std::string& file : files) {
        const std::string bytes = bytesOf(dir / "export" / file);
        for (const std::string& needle : needles)
            EXPECT_EQ(bytes.find(needle), std::string::npos) << file << " holds " << needle;
        // Without this half, an empty file would pass the search for names.
        for (const QString& code : request.codes)
            EXPECT_NE(bytes.find(code.toStdString()), std::string::npos)
                << file << ": " << code.toStdString();
    }
    // The answers keep when, who (by number and code), which box and whom.
    const std::string answers = readFile(dir / "export" / "respostes.csv");
    // rfind with position 0 matches at the very start only, so this fixes the header as the first
    // line.
    EXPECT_EQ(answers.rfind("received_utc,pupil,pupil_code,box,question,choice,choice_code\n", 0),
              0u);
    EXPECT_EQ(answers.find("127.0.0.1"), std::string::npos);  // no seat's address
    // The answer of pupil 1 in box 1 for choice 2, from the sum in SetUp. Only the time before the
    // first comma is left out, as it changes with each run. Both ends of the row carry a code
    // where the session's file has a name.
    const std::string firstPupilsRow =
        ",1," + request.codes[0].toStdString() + ",1,1,2," + request.codes[1].toStdString() + "\n";
    EXPECT_NE(answers.find(firstPupilsRow), std::string::npos) << answers.substr(0, 300);

    // The key, apart: each code and its name.
    const std::string key = readFile(dir / "clau.csv");
    EXPECT_EQ(key.rfind("code,name\n" + request.codes[0].toStdString() + ",Anna Puig\n", 0), 0u)
        << key;
    // The key links codes to people, so its mode must be exactly 0600; the mask 07777 takes in the
    // special bits as well as the permissions.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "clau.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Anna answered box 1 again from a second computer; the teacher kept the first: that row is
// no more in the export than in the report.
TEST_F(PseudonymisedExport, LeavesOutTheRowsOfAComputerTheTeacherDidNotKeep) {
    // Read before the extra row is added, so it gives the number of lines the export should have.
    const std::string before = readFile(session / "respostes.csv");
    // Appended by hand in the form of the server's own rows: same pupil, same box, another
    // address, and choice 3 instead of 2.
    std::ofstream(session / "respostes.csv", std::ios::app)
        << "2026-10-07T09:30:00.000Z,192.168.1.40:50000,1,Anna Puig,1,1,3,Carla Roca\n";
    // The kept computer is named by its address without a port, while the answer rows carry
    // address and port. The fixture's own seats all connected from 127.0.0.1.
    writeFile(session / "respostes.kept.csv",
              "pupil,pupil_name,kept_computer\n1,Anna Puig,127.0.0.1\n");
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_FALSE(problem) << problem->detail.toStdString();
    const std::string answers = readFile(dir / "export" / "respostes.csv");
    // The session now has 146 lines and the export must have 145: the header and the 144 rows of
    // the kept computer. The time below belongs to the appended row, so its absence shows which
    // row was left out.
    EXPECT_EQ(companys::test::countOf(answers, "\n"), companys::test::countOf(before, "\n"));
    EXPECT_EQ(answers.find("2026-10-07T09:30:00.000Z"), std::string::npos) << answers;
}

// The export folder does not exist yet when the request is made, so the refusal has to come from
// the paths themselves. It also has to come before any writing, as the folder must still be
// missing afterwards.
TEST_F(PseudonymisedExport, TheKeyNeverGoesInsideTheExport) {
    request.keyPath = q(dir / "export" / "clau.csv");
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::KeyInsideExport);
    EXPECT_FALSE(fs::exists(dir / "export"));
}

// Codes are matched to pupils by position, so a short list would leave a pupil without one, and a
// repeated code would merge two pupils in the export.
TEST_F(PseudonymisedExport, CodesMustBeOnePerPupilAndDistinct) {
    PseudonymisedRequest fewer = request;
    fewer.codes.removeLast();
    auto problem = companys::exporting::exportPseudonymised(fewer);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::CodesDoNotMatch);
    EXPECT_EQ(problem->detail, QStringLiteral("7 codes for 8 pupils"));
    PseudonymisedRequest twice = request;
    // Pupils 4 and 6 now share a code. The detail of the problem is the repeated code itself,
    // which names nobody.
    twice.codes[3] = twice.codes[5];
    problem = companys::exporting::exportPseudonymised(twice);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::CodesDoNotMatch);
    EXPECT_EQ(problem->detail, twice.codes[5]);
    EXPECT_FALSE(fs::exists(dir / "export"));
}

// A second session of the class, with the answers in another order.
void runAnotherSession(const fs::path& dir, const fs::path& session, const fs::path& logs) {
    // Uses the class list already in dir, so pupil numbers agree with the first session. The
    // function has to stay void, because the ASSERT macros return from it without a value.
    fs::create_directory(session);
    ServerProcess server(logs);
    ASSERT_TRUE(server.start({"--class", (dir / "class.txt").string(), "--answers",
                              (session / "respostes.csv").string()}))
        << server.log();
    companys::test::Peer seat(server.port());
    // Pupil 3 picks pupil 4 in box 1, the session's single answer; with the header that makes the
    // 2 line ends awaited below.
    ASSERT_TRUE(seat.send(companys::protocol::answerMessage(3, 1, 4)));
    ASSERT_TRUE(companys::test::waitUntil(
        [&] { return companys::test::countOf(readFile(session / "respostes.csv"), "\n") == 2; },
        20s));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
}

// Runs the program itself, with a database that does not exist before the first export. Codes are
// therefore drawn once, in the first call, and the later calls have to find them there.
TEST_F(PseudonymisedExport, TheProgramWritesCodesKeptInTheDatabaseTheSameAcrossSessions) {
    const std::string db = (dir / "escola.sqlite").string();
    auto exportOf = [&](const fs::path& from, const std::string& out, const std::string& key) {
        return companys::test::runServer(
            {"export", "--pseudonymise", "--answers", (from / "respostes.csv").string(), "--out",
             (dir / out).string(), "--key", (dir / key).string(), "--database", db});
    };
    const auto first = exportOf(session, "export-1", "clau-1.csv");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "companys-server export: 8 pupils as codes written to " +
                             (dir / "export-1").string() + "; the key to " +
                             (dir / "clau-1.csv").string() + "\n");
    const fs::path later = dir / "4tA-2027-03-01";
    ScratchDir laterLogs;
    runAnotherSession(dir.path(), later, laterLogs.path());
    const auto second = exportOf(later, "export-2", "clau-2.csv");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The later one with the comparison with the earlier: the class has two sessions.
    const std::string day =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    EXPECT_EQ(second.err, "companys-server export: 8 pupils as codes written to " +
                              (dir / "export-2").string() + ", compared with the session of " +
                              day + "; the key to " + (dir / "clau-2.csv").string() + "\n");
    EXPECT_EQ(companys::test::walk(dir / "export-1"),
              (std::vector<std::string>{"informe.xlsx", "pupils.csv", "respostes.csv"}));
    EXPECT_EQ(companys::test::walk(dir / "export-2"),
              (std::vector<std::string>{"comparacio", "comparacio/comparacio.html",
                                        "comparacio/comparacio.xlsx", "comparacio/comparison.csv",
                                        "informe.xlsx", "pupils.csv", "respostes.csv"}));
    EXPECT_EQ(companys::test::notPrivate(dir / "export-2"), "");
    // The same pupils, the same codes: the key of one session is the other's.
    const std::string key = readFile(dir / "clau-1.csv");
    // Equal bytes mean the same codes, for the same names, in the same order.
    EXPECT_EQ(readFile(dir / "clau-2.csv"), key);
    EXPECT_EQ(companys::test::countOf(key, "\n"), 9u);
    // Exporting again draws nothing new.
    ASSERT_EQ(exportOf(session, "export-3", "clau-3.csv").exitCode, 0);
    EXPECT_EQ(readFile(dir / "clau-3.csv"), key);
    // The codes are in the database and the exports, never beside the session's files.
    const std::string code = key.substr(key.find('\n') + 1, 8);
    for (const auto& e : fs::recursive_directory_iterator(session))
        EXPECT_EQ(readFile(e.path()).find(code), std::string::npos) << e.path();
    // Shows that the code searched for above is a real one that the exports do use.
    EXPECT_NE(readFile(dir / "export-2" / "pupils.csv").find(code), std::string::npos);
    EXPECT_NE(readFile(dir / "export-2" / "comparacio" / "comparison.csv").find(code),
              std::string::npos);
    EXPECT_EQ(namesIn(dir / "export-1"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(dir / "export-2"), std::vector<std::string>{});
}

// Calls the library with the earlier session given explicitly, where the program finds it through
// the database. Both sessions have the same class list, so the same codes fit both by position.
TEST_F(PseudonymisedExport, TheComparisonWithAnEarlierSessionMatchesByCodeAndNamesNoOne) {
    const fs::path later = dir / "4tA-2027-03-01";
    ScratchDir laterLogs;
    runAnotherSession(dir.path(), later, laterLogs.path());
    PseudonymisedRequest both = request;
    both.answersPath = q(later / "respostes.csv");
    both.earlier = companys::exporting::EarlierSession{request.answersPath, request.codes};
    const auto problem = companys::exporting::exportPseudonymised(both);
    ASSERT_FALSE(problem) << problem->detail.toStdString();
    std::vector<std::string> expected;
    for (const QString& f : companys::exporting::pseudonymisedFiles(true))
        expected.push_back(f.toStdString());
    // walk lists folders as well as files, so the folder of the comparison is added to the list of
    // files.
    expected.push_back("comparacio");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(companys::test::walk(dir / "export"), expected);
    EXPECT_EQ(companys::test::notPrivate(dir / "export"), "");
    EXPECT_EQ(namesIn(dir / "export"), std::vector<std::string>{});
    // Each pupil by their code in both sessions, and the sessions by their day alone.
    const std::string csv = readFile(dir / "export" / "comparacio" / "comparison.csv");
    const std::string html = readFile(dir / "export" / "comparacio" / "comparacio.html");
    for (int i = 0; i < both.codes.size(); ++i) {
        const std::string code = both.codes[i].toStdString();
        // The line end in front ties the match to the start of a row, so number 1 cannot match
        // inside another number.
        EXPECT_NE(csv.find("\n" + std::to_string(i + 1) + "," + code + ",1,1,"), std::string::npos)
            << code << "\n"
            << csv;
        EXPECT_NE(html.find(code), std::string::npos);
    }
    // The folder's name carries the class's name, which would say whose data this is.
    EXPECT_EQ(html.find("4tA"), std::string::npos);
    const std::string day =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    EXPECT_NE(html.find("Abans: " + day), std::string::npos);
}

TEST_F(PseudonymisedExport, NeverIntoASessionsOwnFolder) {
    const std::string answers = readFile(session / "respostes.csv");
    // The second path goes up and back down into the same folder. Comparing the paths as text
    // would miss it, and the export's own respostes.csv would replace the session's.
    for (const fs::path& out : {session, session / "." / ".." / session.filename()}) {
        PseudonymisedRequest over = request;
        over.outDir = q(out);
        const auto problem = companys::exporting::exportPseudonymised(over);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->problem, ExportProblem::OutIsSessionFolder) << out;
    }
    EXPECT_EQ(readFile(session / "respostes.csv"), answers);
    const auto refused = companys::test::runServer(
        {"export", "--pseudonymise", "--answers", (session / "respostes.csv").string(), "--out",
         session.string(), "--database", (dir / "escola.sqlite").string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "companys-server export: " + session.string() +
                               " is a session's own folder; the export would write over its "
                               "answers: give another --out folder\n");
    EXPECT_EQ(readFile(session / "respostes.csv"), answers);
}

// Both refusals exit with 2 and leave no out folder, so nothing is written before the options have
// been checked.
TEST_F(PseudonymisedExport, TheProgramRefusesWithoutPseudonymiseOrWithTheKeyInside) {
    const std::string db = (dir / "escola.sqlite").string();
    const auto named =
        companys::test::runServer({"export", "--answers", (session / "respostes.csv").string(),
                                   "--out", (dir / "out").string(), "--database", db});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_EQ(named.err, "companys-server export: --pseudonymise is required (see --help)\n");
    const auto inside = companys::test::runServer(
        {"export", "--pseudonymise", "--answers", (session / "respostes.csv").string(), "--out",
         (dir / "out").string(), "--key", (dir / "out" / "clau.csv").string(), "--database", db});
    EXPECT_EQ(inside.exitCode, 2);
    EXPECT_EQ(inside.err, "companys-server export: the key " + (dir / "out" / "clau.csv").string() +
                              " would travel with the export; write it outside the --out "
                              "folder\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Pseudonyms, AreEightReadableCharactersAndDoNotRepeat) {
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString code = companys::store::newPseudonym();
        EXPECT_EQ(code.size(), 8);
        // The pattern finds any character outside the alphabet, which has no 0, 1, I, L or O, as
        // these are easily misread.
        EXPECT_FALSE(code.contains(QRegularExpression(QStringLiteral("[^2-9A-HJKMNP-Z]"))))
            << code.toStdString();
        seen.insert(code);
    }
    // The alphabet has 31 characters, so there are about 850 thousand million codes of 8. With
    // even draws, a repeat among 2000 has a chance of about two in a million.
    EXPECT_EQ(seen.size(), 2000);
}

}  // namespace
