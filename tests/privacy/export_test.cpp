// The pseudonymised export of a session the real server recorded: codes for names in
// every file, no name in any byte (UTF-8 or Windows-1252, inside the workbook's zip too),
// and the key only where asked for, never inside the export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <filesystem>

#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "modes.h"
#include "server/export/pseudonymise.h"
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

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

const QStringList kNames = {
    QStringLiteral("Anna Puig"),     QStringLiteral("Biel Soler"),
    QStringLiteral("Carla Roca"),    QStringLiteral("Dídac Vila"),
    QStringLiteral("Èlia Mas"),      QStringLiteral("Núria Ferrer i Pons"),
    QStringLiteral("Oriol Sánchez"), QStringLiteral("Pau Gómez-Çanet"),
};

// Every byte of a file, and for a zip (the workbook) every byte of every entry unpacked.
std::string bytesOf(const fs::path& p) {
    std::string all = readFile(p);
    if (all.rfind("PK", 0) != 0) return all;
    std::FILE* pipe = ::popen(("unzip -p '" + p.string() + "'").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        all.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    return all;
}

class PseudonymisedExport : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "class.txt", kNames.join(QLatin1Char('\n')).toStdString() + "\n");
        fs::create_directory(session);
        ServerProcess server(logs.path());
        ASSERT_TRUE(server.start({"--class", (dir / "class.txt").string(), "--answers",
                                  (session / "respostes.csv").string()}))
            << server.log();
        std::vector<companys::test::Peer> seats;
        int rows = 0;
        for (int pupil = 1; pupil <= kNames.size(); ++pupil) {
            companys::test::Peer& seat = seats.emplace_back(server.port());
            for (int box = 1; box <= 36; box += 2, ++rows) {
                const int choice = (pupil + box) % (kNames.size() + 1);  // 0: none picked
                ASSERT_TRUE(seat.send(companys::protocol::answerMessage(pupil, box, choice)));
            }
        }
        ASSERT_TRUE(companys::test::waitUntil(
            [&] {
                return companys::test::countOf(readFile(session / "respostes.csv"), "\n") ==
                       static_cast<std::size_t>(rows + 1);
            },
            30s));
        server.kill(SIGTERM);
        ASSERT_EQ(server.waitExit(), 0);
        for (int i = 0; i < kNames.size(); ++i)
            request.codes << companys::exporting::newPseudonym();
        request.answersPath = q(session / "respostes.csv");
        request.outDir = q(dir / "export");
    }
    ScratchDir dir;
    ScratchDir logs;
    fs::path session = dir / "4tA-2026-10-07";
    PseudonymisedRequest request;
};

TEST_F(PseudonymisedExport, NoNameInAnyByteAndEveryPupilByTheirCode) {
    request.keyPath = q(dir / "clau.csv");
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_FALSE(problem) << problem->detail.toStdString();
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "export"))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"informe.xlsx", "pupils.csv", "respostes.csv"}));
    EXPECT_EQ(companys::test::notPrivate(dir / "export"), "");

    std::vector<std::string> needles;
    for (const QString& name : kNames) {
        needles.push_back(name.toStdString());
        needles.push_back(companys::text::toWindows1252(name));
        // Each part of a name alone too, but the joining "i" and other short words.
        for (const QString& part : name.split(QRegularExpression(QStringLiteral("[ -]")))) {
            if (part.size() < 3) continue;
            needles.push_back(part.toStdString());
            needles.push_back(companys::text::toWindows1252(part));
        }
    }
    for (const std::string& file : files) {
        const std::string bytes = bytesOf(dir / "export" / file);
        for (const std::string& needle : needles)
            EXPECT_EQ(bytes.find(needle), std::string::npos) << file << " holds " << needle;
        for (const QString& code : request.codes)
            EXPECT_NE(bytes.find(code.toStdString()), std::string::npos)
                << file << ": " << code.toStdString();
    }
    // The answers keep when, who (by number and code), which box and whom.
    const std::string answers = readFile(dir / "export" / "respostes.csv");
    EXPECT_EQ(answers.rfind("received_utc,pupil,pupil_code,box,question,choice,choice_code\n", 0),
              0u);
    EXPECT_EQ(answers.find("127.0.0.1"), std::string::npos);  // no seat's address
    const std::string firstPupilsRow =
        ",1," + request.codes[0].toStdString() + ",1,1,2," + request.codes[1].toStdString() + "\n";
    EXPECT_NE(answers.find(firstPupilsRow), std::string::npos) << answers.substr(0, 300);

    // The key, apart: each code and its name.
    const std::string key = readFile(dir / "clau.csv");
    EXPECT_EQ(key.rfind("code,name\n" + request.codes[0].toStdString() + ",Anna Puig\n", 0), 0u)
        << key;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "clau.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PseudonymisedExport, TheKeyNeverGoesInsideTheExport) {
    request.keyPath = q(dir / "export" / "clau.csv");
    const auto problem = companys::exporting::exportPseudonymised(request);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::KeyInsideExport);
    EXPECT_FALSE(fs::exists(dir / "export"));
}

TEST_F(PseudonymisedExport, CodesMustBeOnePerPupilAndDistinct) {
    PseudonymisedRequest fewer = request;
    fewer.codes.removeLast();
    auto problem = companys::exporting::exportPseudonymised(fewer);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::CodesDoNotMatch);
    EXPECT_EQ(problem->detail, QStringLiteral("7 codes for 8 pupils"));
    PseudonymisedRequest twice = request;
    twice.codes[3] = twice.codes[5];
    problem = companys::exporting::exportPseudonymised(twice);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->problem, ExportProblem::CodesDoNotMatch);
    EXPECT_EQ(problem->detail, twice.codes[5]);
    EXPECT_FALSE(fs::exists(dir / "export"));
}

TEST(Pseudonyms, AreEightReadableCharactersAndDoNotRepeat) {
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString code = companys::exporting::newPseudonym();
        EXPECT_EQ(code.size(), 8);
        EXPECT_FALSE(code.contains(QRegularExpression(QStringLiteral("[^2-9A-HJKMNP-Z]"))))
            << code.toStdString();
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 2000);
}

}  // namespace
