// SPDX-License-Identifier: GPL-3.0-or-later
// The documents as the teacher's tools open them: the CSV's bytes, the workbook's sheet
// XML, every SVG through xmllint, informe.html in headless Chromium.
#include "report/documents/document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "class_builder.h"

namespace companys::analysis {
namespace {

namespace fs = std::filesystem;
using test::classOf;
using test::Naming;

class Scratch {
public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "companys-doc-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Ran {
    int exitCode;
    std::string out;
};

// Runs a shell command line and keeps its standard output.
Ran run(const std::string& command) {
    Ran r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Names that test every escape: a formula start, CSV quoting, markup and an ampersand.
const std::vector<std::string> kNames = {"Anna Puig", "=Biel", "Carla \"la Gran\", Roca",
                                         "<b>D\xC3\xAD"
                                         "dac</b> & co",
                                         "\xC3\x88lia"};

// 1 and 2 like each other, 3 and 4 like 1; 2, 3 and 4 reject 5, who answers nothing; 3 and
// 4 reject each other. Friends: 1 and 2, mutually. Pupil 3 names
// themself on question 9.
Nominations fiveClass() {
    Nominations in = classOf(5, {{1, 1, 2},
                                 {1, 2, 1},
                                 {1, 3, 1},
                                 {1, 4, 1},
                                 {2, 2, 5},
                                 {2, 3, 5},
                                 {2, 4, 5},
                                 {2, 3, 4},
                                 {2, 4, 3},
                                 {12, 1, 2},
                                 {12, 2, 1},
                                 {9, 3, 3}});
    in.names = kNames;
    in.firstAnswer = "2026-05-06T09:00:00.000Z";
    in.lastAnswer = "2026-05-06T09:12:30.000Z";
    return in;
}

class Documents : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeDocuments(
            fiveClass(), dir.path(), &error,
            [&](int done, int total) { steps.emplace_back(done, total); }, &notes))
            << error;
    }
    fs::path out(const std::string& name) const { return dir.path() / name; }

    Scratch dir;
    std::string error;
    std::vector<std::string> notes;
    std::vector<std::pair<int, int>> steps;
};

TEST_F(Documents, ProgressCountsEveryStepOnce) {
    ASSERT_EQ(steps.size(), 16u);
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], std::make_pair(static_cast<int>(i) + 1, 16));
    EXPECT_TRUE(notes.empty());
}

TEST_F(Documents, PupilsCsvHasTheColumnsAndWordsTheIssueNames) {
    const std::string csv = readFile(out("pupils.csv"));
    // LM = (3, 1, 0, 0, 0), LL = (0, 0, 1, 1, 3). N&B: pupil 5's P(X >= 3) for X ~ B(4, 1/4) is
    // 13/256 = 0.0508, just short of significant, so only Coie & Dodge calls them rejected.
    EXPECT_EQ(csv,
              "\xEF\xBB\xBFpupil,name,answered,lm,ll,z_lm,z_ll,z_sp,z_si,status_cd,status_nb,"
              "mutual_friends,isolated,"
              "z_physical_aggression,z_verbal_aggression,z_relational_aggression,z_prosocial,z_"
              "physical_victimisation,"
              "z_verbal_victimisation,z_relational_victimisation,self_q3,self_q5,self_q6,self_q8,"
              "self_q9,self_q10,"
              "self_q11\n"
              "1,Anna "
              "Puig,1,3,0,1.69,-0.82,1.39,1.01,popular,popular,1,0,0.00,0.00,0.00,0.00,0.00,0.00,0."
              "00,0,0,0,0,0,0,0\n"
              "2,'=Biel,1,1,0,0.15,-0.82,0.54,-0.77,unclassified,average,1,0,0.00,0.00,0.00,0.00,0."
              "00,0.00,0.00,0,0,0,0,0,0,0\n"
              "3,\"Carla \"\"la Gran\"\", "
              "Roca\",1,0,1,-0.61,0.00,-0.34,-0.71,average,average,0,1,0.00,0.00,0.00,0.00,0.00,"
              "0.00,0.00,0,0,0,0,1,0,0\n"
              "4,<b>D\xC3\xAD"
              "dac</b> & "
              "co,1,0,1,-0.61,0.00,-0.34,-0.71,average,average,0,1,0.00,0.00,0.00,0.00,0.00,0.00,"
              "0.00,0,0,0,0,0,0,0\n"
              "5,\xC3\x88lia,0,0,3,-0.61,1.63,-1.25,1.18,rejected,average,0,1,0.00,0.00,0.00,0.00,"
              "0.00,0.00,0.00,0,0,0,0,0,"
              "0,0\n");
}

TEST_F(Documents, WorkbookOpensWithTheSheetsAndCatalanCells) {
    const auto xlsx = quoted(out("informe.xlsx"));
    ASSERT_EQ(run("unzip -tq " + xlsx + " >/dev/null").exitCode, 0);
    const std::string workbook = run("unzip -p " + xlsx + " xl/workbook.xml").out;
    std::vector<std::string> sheets;
    const std::regex name("<sheet name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), name);
         it != std::sregex_iterator(); ++it) {
        sheets.push_back((*it)[1]);
    }
    std::vector<std::string> expected = {"Resum", "Alumnes", "Atenci\xC3\xB3"};
    for (int q = 1; q <= kQuestionCount; ++q) expected.push_back("Pregunta " + std::to_string(q));
    EXPECT_EQ(sheets, expected);

    // Alumnes: the header of column J and pupil 5's Coie & Dodge status.
    const std::string pupils = run("unzip -p " + xlsx + " xl/worksheets/sheet2.xml").out;
    EXPECT_TRUE(std::regex_search(
        pupils, std::regex("<c r=\"J1\"[^>]*><is><t>Estatus \\(Coie i Dodge\\)</t>")));
    EXPECT_NE(pupils.find("<c r=\"J6\" t=\"inlineStr\"><is><t>rebutjat/da</t></is></c>"),
              std::string::npos);
    EXPECT_NE(
        pupils.find("<c r=\"B4\" t=\"inlineStr\"><is><t>Carla \"la Gran\", Roca</t></is></c>"),
        std::string::npos);
    // Question 1's matrix: row 3 is pupil 1, column D is pupil 2, named.
    const std::string q1 = run("unzip -p " + xlsx + " xl/worksheets/sheet4.xml").out;
    EXPECT_NE(q1.find("<c r=\"D3\"><v>1</v></c>"), std::string::npos) << q1.substr(0, 3000);
    EXPECT_NE(q1.find("<c r=\"E3\"><v>0</v></c>"), std::string::npos);
}

TEST_F(Documents, EverySociogramIsWellFormedSvgWithItsMarks) {
    for (int q = 1; q <= kQuestionCount; ++q) {
        char file[32], source[32];
        std::snprintf(file, sizeof file, "sociogram-%02d.svg", q);
        std::snprintf(source, sizeof source, "sociogram-%02d.dot", q);
        ASSERT_TRUE(fs::exists(out(file))) << file;
        EXPECT_EQ(run("xmllint --noout " + quoted(out(file)) + " 2>&1").exitCode, 0) << file;
        EXPECT_EQ(readFile(out(source)).rfind("digraph sociogram {\n", 0), 0u) << source;
    }
    const std::string liked = readFile(out("sociogram-01.svg"));
    EXPECT_NE(liked.find("<g id=\"m1&#45;2\" class=\"edge mutual\">"), std::string::npos);
    EXPECT_NE(liked.find("elecci\xC3\xB3 m\xC3\xBAtua"), std::string::npos);
    EXPECT_NE(liked.find("class=\"node pupil absent unchosen\""),
              std::string::npos);  // 5: absent, never chosen
    EXPECT_NE(liked.find("&lt;b&gt;D\xC3\xAD"
                         "dac&lt;/b&gt; &amp; co</text>"),
              std::string::npos);
    EXPECT_NE(liked.find("fill=\"#8fd19e\""), std::string::npos);  // popular pupil 1

    const std::string rejected = readFile(out("sociogram-02.svg"));
    EXPECT_NE(rejected.find("<g id=\"m3&#45;4\" class=\"edge mutual\">"), std::string::npos);
    EXPECT_NE(rejected.find("rebuig mutu"), std::string::npos);
    EXPECT_EQ(rejected.find("elecci\xC3\xB3 m\xC3\xBAtua"), std::string::npos);
    EXPECT_NE(rejected.find("<g id=\"p5\" class=\"node pupil absent most&#45;named\">"),
              std::string::npos);
    EXPECT_EQ(rejected.find("unchosen"), std::string::npos);  // nobody rejecting you is no mark
}

TEST_F(Documents, HtmlIsSelfContainedAndCatalan) {
    const std::string html = readFile(out("informe.html"));
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org"));  // only SVG namespaces
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    for (const char* part :
         {"La classe d'un cop d'ull", "<b>4 / 5</b>han respost", "Alumnes a qui cal mirar primer",
          "Fitxa de cada alumne", "Sociograma 12. Qui s\xC3\xB3n els teus amics/amigues?",
          "M\xC3\xA8tode",
          "&lt;b&gt;D\xC3\xAD"
          "dac&lt;/b&gt; &amp; co"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
    EXPECT_FALSE(std::regex_search(html, std::regex("\\bnan\\b", std::regex::icase)));
}

// Headless Chromium as the brief for CI has it: no GPU, no network chatter, a fresh profile.
// Its sandbox needs user namespaces or the setuid chromium-sandbox; where it cannot start
// (as root, in a chroot, on kernels that forbid user namespaces) Chromium runs without it,
// which is safe for a file this test wrote. Its standard error is kept for the failure.
Ran chromium(const fs::path& profile, const std::string& arguments) {
    const std::string command =
        "timeout 120 chromium --headless --disable-gpu --no-first-run "
        "--disable-background-networking "
        "--disable-component-update --disable-sync --user-data-dir=" +
        quoted(profile);
    const fs::path err = profile.string() + ".stderr";
    auto attempt = [&](const std::string& sandbox) {
        Ran r = run(command + sandbox + " " + arguments + " 2>" + quoted(err));
        r.out = readFile(err);
        return r;
    };
    Ran r = attempt(geteuid() == 0 ? " --no-sandbox" : "");
    if (r.exitCode != 0 && r.out.find("No usable sandbox") != std::string::npos)
        r = attempt(" --no-sandbox");
    return r;
}

TEST_F(Documents, HtmlRendersAndPrintsOneSociogramPerPage) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    const fs::path png = out("shot.png"), pdf = out("informe.pdf");
    const std::string url = "file://" + out("informe.html").string();
    const Ran screenshot = chromium(
        out("profile1"), "--window-size=1200,1600 --screenshot=" + quoted(png) + " " + url);
    ASSERT_EQ(screenshot.exitCode, 0) << "Chromium said:\n" << screenshot.out;
    QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(0x1f, 0x4e, 0x79));  // the title band
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7) {
        for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u);

    const Ran print = chromium(out("profile2"),
                               "--no-pdf-header-footer --print-to-pdf=" + quoted(pdf) + " " + url);
    ASSERT_EQ(print.exitCode, 0) << "Chromium said:\n" << print.out;
    const Ran info = run("pdfinfo " + quoted(pdf));
    ASSERT_EQ(info.exitCode, 0);
    // Summary, statuses, attention: a page each; the five profiles, four to a page: two;
    // then a page per sociogram and one for the method.
    constexpr int kProfilePages = 2, kFirstSociogramPage = 6;
    EXPECT_TRUE(std::regex_search(
        info.out,
        std::regex("Pages: +" + std::to_string(3 + kProfilePages + kQuestionCount + 1) + "\n")))
        << info.out;
    for (int q = 1; q <= kQuestionCount; ++q) {
        const int pageNo = kFirstSociogramPage + q - 1;
        std::string page = run("pdftotext -f " + std::to_string(pageNo) + " -l " +
                               std::to_string(pageNo) + " " + quoted(pdf) + " -")
                               .out;
        // Below the page's own confidentiality header, the sociogram's title comes first.
        const std::string header =
            "Confidencial: no el mostris als alumnes ni el deixis a la vista\n\n";
        if (page.rfind(header, 0) == 0) page.erase(0, header.size());
        EXPECT_EQ(page.rfind("Sociograma " + std::to_string(q) + ".", 0), 0u)
            << "page " << pageNo << ": " << page;
        EXPECT_EQ(page.find("Sociograma " + std::to_string(q + 1) + "."), std::string::npos)
            << "page " << pageNo;
    }
}

struct TinyCase {
    const char* name;
    int n;
    std::vector<test::Naming> namings;
};

class TinyClasses : public testing::TestWithParam<TinyCase> {};

TEST_P(TinyClasses, AreWrittenWithUndefinedScoresAsDashes) {
    Scratch dir;
    std::string error;
    ASSERT_TRUE(writeDocuments(classOf(GetParam().n, GetParam().namings), dir.path(), &error))
        << error;
    for (const char* file : {"pupils.csv", "informe.html"}) {
        const std::string text = readFile(dir.path() / file);
        EXPECT_FALSE(std::regex_search(text, std::regex("\\bnan\\b", std::regex::icase))) << file;
        EXPECT_NE(text.find("\xE2\x80\x94"), std::string::npos) << file;
    }
    EXPECT_EQ(run("xmllint --noout " + quoted(dir.path() / "sociogram-01.svg")).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, TinyClasses,
                         testing::Values(TinyCase{"OnePupil", 1, {{3, 1, 1}}},
                                         TinyCase{"TwoPupils", 2, {{1, 1, 2}}},
                                         TinyCase{"NobodyAnswered", 4, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DocumentsAtScale, LeaveTheDrawingsOutAboveTheLimitAndSaySo) {
    Scratch dir;
    std::vector<Naming> namings;
    const int n = kMaxDrawnPupils + 1;
    for (int i = 1; i <= n; ++i) namings.push_back({1, i, i % n + 1});
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(writeDocuments(classOf(n, namings), dir.path(), &error, {}, &notes)) << error;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "sociograms left out: 1001 pupils, more than the 1000 that can be drawn legibly");
    EXPECT_FALSE(fs::exists(dir.path() / "sociogram-01.svg"));
    EXPECT_FALSE(fs::exists(dir.path() / "sociogram-01.dot"));
    EXPECT_NE(readFile(dir.path() / "informe.html")
                  .find("els sociogrames nom\xC3\xA9s es dibuixen fins a 1000"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "informe.xlsx"));
}

TEST(Graphviz, FailureGivesGraphvizsOwnMessage) {
    const Drawing d = drawSvg("digraph { a -> }", "neato");
    EXPECT_FALSE(d.drawn);
    ASSERT_TRUE(d.failure);
    EXPECT_EQ(d.failure->kind, DrawingFailure::Kind::Exited);
    EXPECT_EQ(d.failure->status, 1);
    EXPECT_EQ(d.failure->program, "neato");
    EXPECT_NE(d.failure->message.find("syntax error"), std::string::npos) << d.failure->message;
}

}  // namespace
}  // namespace companys::analysis
