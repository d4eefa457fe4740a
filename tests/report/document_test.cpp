// SPDX-License-Identifier: GPL-3.0-or-later
// The documents as the teacher's tools open them: the CSV's bytes, the workbook's sheet
// XML, every SVG through xmllint, informe.html in headless Chromium.
#include "report/documents/document.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "class_builder.h"
#include "support/chromium.h"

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

// Resum: the answers' times as real dates (numbers with a date format), column headers that
// wrap, columns wide enough for their labels.
TEST_F(Documents, WorkbookHasRealDatesAndWrappedHeaders) {
    const auto xlsx = quoted(out("informe.xlsx"));
    const std::string summary = run("unzip -p " + xlsx + " xl/worksheets/sheet1.xml").out;
    const std::string styles = run("unzip -p " + xlsx + " xl/styles.xml").out;
    std::smatch date;
    ASSERT_TRUE(std::regex_search(summary, date,
                                  std::regex("Primera resposta</t></is></c><c r=\"B[0-9]+\" "
                                             "s=\"([0-9]+)\"><v>([0-9.]+)</v>")))
        << summary.substr(0, 2000);
    // 2026-05-06 is day 46148 of the spreadsheet calendar.
    EXPECT_EQ(date[2].str().substr(0, 5), "46148");
    EXPECT_NE(styles.find("formatCode=\"d/m/yyyy h:mm\""), std::string::npos);
    EXPECT_NE(styles.find("wrapText=\"1\""), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        summary, std::regex("<row r=\"[0-9]+\" ht=\"45\" customHeight=\"1\"><c r=\"A[0-9]+\" "
                            "s=\"[0-9]+\" t=\"inlineStr\"><is><t>Pregunta</t>")));
    EXPECT_NE(summary.find("<col min=\"1\" max=\"1\" width=\"56"), std::string::npos);
    const std::string pupils = run("unzip -p " + xlsx + " xl/worksheets/sheet2.xml").out;
    EXPECT_NE(pupils.find("<row r=\"1\" ht=\"45\" customHeight=\"1\">"), std::string::npos);
    EXPECT_TRUE(std::regex_search(pupils, std::regex("<t>Intermediaci\xC3\xB3 \\(amistat\\)</t>")));
    // A question's sheet: its names over wrapped headers, every classmate's column widened.
    const std::string q1 = run("unzip -p " + xlsx + " xl/worksheets/sheet4.xml").out;
    EXPECT_NE(q1.find("<row r=\"2\" ht=\"45\" customHeight=\"1\">"), std::string::npos);
    EXPECT_NE(q1.find("<col min=\"3\" max=\"8\" width=\"11"), std::string::npos)
        << q1.substr(0, 800);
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
    EXPECT_NE(liked.find("fill=\"#009e73\""), std::string::npos);  // popular pupil 1

    const std::string rejected = readFile(out("sociogram-02.svg"));
    EXPECT_NE(rejected.find("<g id=\"m3&#45;4\" class=\"edge mutual\">"), std::string::npos);
    EXPECT_NE(rejected.find("rebuig mutu"), std::string::npos);
    EXPECT_EQ(rejected.find("elecci\xC3\xB3 m\xC3\xBAtua"), std::string::npos);
    EXPECT_NE(rejected.find("<g id=\"p5\" class=\"node pupil absent most&#45;named\">"),
              std::string::npos);
    EXPECT_EQ(rejected.find("unchosen"), std::string::npos);  // nobody rejecting you is no mark
    // The most named in bold of the same family; a face name is no family a browser knows.
    const std::size_t most =
        rejected.find("<g id=\"p5\" class=\"node pupil absent most&#45;named\">");
    ASSERT_NE(most, std::string::npos);
    const std::string node = rejected.substr(most, rejected.find("</g>", most) - most);
    EXPECT_NE(node.find("font-weight=\"bold\""), std::string::npos) << node;
    EXPECT_NE(node.find("font-family=\"DejaVu Sans"), std::string::npos) << node;
    EXPECT_EQ(rejected.find("DejaVu Sans Bold"), std::string::npos);
    // On the questions coloured by status, each node has its status's letter too: pupil 5 is
    // rejected (R) by Coie and Dodge, pupil 1 popular (P).
    EXPECT_TRUE(std::regex_search(node, std::regex(">R</text>")));
    const std::size_t first = liked.find("<g id=\"p1\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_TRUE(std::regex_search(liked.substr(first, liked.find("</g>", first) - first),
                                  std::regex(">P</text>")));
    EXPECT_FALSE(
        std::regex_search(readFile(out("sociogram-05.svg")), std::regex(">[PRICMS]</text>")));
}

TEST_F(Documents, HtmlIsSelfContainedAndCatalan) {
    const std::string html = readFile(out("informe.html"));
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org"));  // only SVG namespaces
    EXPECT_EQ(html.find("<link"), std::string::npos);
    // One script, inline: nothing loaded from elsewhere.
    EXPECT_EQ(html.find("<script src"), std::string::npos);
    EXPECT_EQ(html.find("<script"), html.rfind("<script"));
    for (const char* part :
         {"La classe d'un cop d'ull", "<strong>4 / 5</strong>han respost",
          "Alumnes a qui cal mirar primer", "Fitxa de cada alumne",
          "Sociograma 12. Qui s\xC3\xB3n els teus amics/amigues?", "M\xC3\xA8tode",
          "&lt;b&gt;D\xC3\xAD"
          "dac&lt;/b&gt; &amp; co"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
    EXPECT_FALSE(std::regex_search(html, std::regex("\\bnan\\b", std::regex::icase)));
}

TEST_F(Documents, HtmlMarksEveryTableAndHeadingForAssistiveTechnology) {
    const std::string html = readFile(out("informe.html"));
    // Every table has a caption and its header cells a scope; every section a heading.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = html.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("<table>") + count("<table class=\"bars\">"), count("</table>"));
    EXPECT_EQ(count("<table>"), count("<caption>"));
    EXPECT_EQ(count("<th>"), 0u);
    EXPECT_EQ(count("<svg"), count("role=\"img\""));
    const std::regex labelled("<section[^>]*aria-label");
    EXPECT_EQ(count("<section"), static_cast<std::size_t>(std::distance(
                                     std::sregex_iterator(html.begin(), html.end(), labelled),
                                     std::sregex_iterator())));
    // The sociograms' SVG files name what they show.
    const std::string svg = readFile(out("sociogram-02.svg"));
    EXPECT_NE(svg.find("<svg role=\"img\""), std::string::npos);
    EXPECT_NE(svg.find("<title>Sociograma 2. No em cau b\xC3\xA9</title><desc>5 alumnes, 5 "
                       "nominacions, 1 parelles m\xC3\xBAtues."),
              std::string::npos)
        << svg.substr(0, 600);
    EXPECT_EQ(run("xmllint --noout " + quoted(out("sociogram-02.svg"))).exitCode, 0);
}

// The table under each sociogram holds, for every pupil, whom they named and who named them,
// as the nominations of fiveClass() say.
TEST_F(Documents, EverySociogramHasATableOfItsNominations) {
    const std::string html = readFile(out("informe.html"));
    const std::vector<Naming> namings = {{1, 1, 2}, {1, 2, 1},  {1, 3, 1}, {1, 4, 1},
                                         {2, 2, 5}, {2, 3, 5},  {2, 4, 5}, {2, 3, 4},
                                         {2, 4, 3}, {12, 1, 2}, {12, 2, 1}};
    auto cellOf = [](const std::vector<int>& who) {
        if (who.empty()) return std::string("<em>ning\xC3\xBA</em>");
        std::string s;
        for (int i : who) {
            std::string name = kNames[static_cast<std::size_t>(i - 1)];
            std::string escaped;
            for (char c : name) {
                if (c == '<')
                    escaped += "&lt;";
                else if (c == '>')
                    escaped += "&gt;";
                else if (c == '&')
                    escaped += "&amp;";
                else
                    escaped += c;
            }
            s += (s.empty() ? "" : ", ") + escaped;
        }
        return s;
    };
    for (int q = 1; q <= kQuestionCount; ++q) {
        const std::size_t at = html.find("Taula: qui ha anomenat a qui a la pregunta " +
                                         std::to_string(q) + "</summary>");
        ASSERT_NE(at, std::string::npos) << q;
        const std::string table = html.substr(at, html.find("</details>", at) - at);
        std::vector<int> silent;
        for (int i = 1; i <= 5; ++i) {
            std::vector<int> named, namedBy;
            for (const Naming& m : namings) {
                if (m.question != q) continue;
                if (m.from == i) named.push_back(m.to);
                if (m.to == i) namedBy.push_back(m.from);
            }
            std::sort(named.begin(), named.end());
            std::sort(namedBy.begin(), namedBy.end());
            if (named.empty()) silent.push_back(i);
            const std::string row = "<tr data-pupil=\"" + std::to_string(i) +
                                    "\"><td class=\"n\">" + std::to_string(i) +
                                    "</td><th scope=\"row\">" + cellOf({i}) + "</th><td>" +
                                    cellOf(named) + "</td><td>" + cellOf(namedBy) + "</td></tr>";
            EXPECT_NE(table.find(row), std::string::npos) << "question " << q << ": " << row;
        }
        EXPECT_NE(
            table.find("<strong>No han anomenat ning\xC3\xBA: </strong>" + cellOf(silent) + "</p>"),
            std::string::npos)
            << q;
    }
}

// Each profile's ego view draws exactly the pupil's ties on questions 1, 2 and 12: a line
// per question and classmate, "out" for a choice made, "in" for one received, "mutual" for
// both, with data-from and data-to as the nomination goes.
TEST_F(Documents, EgoViewsDrawEachPupilsTiesOnOneTwoAndTwelve) {
    const std::string html = readFile(out("informe.html"));
    const std::vector<Naming> namings = {{1, 1, 2}, {1, 2, 1},  {1, 3, 1}, {1, 4, 1},
                                         {2, 2, 5}, {2, 3, 5},  {2, 4, 5}, {2, 3, 4},
                                         {2, 4, 3}, {12, 1, 2}, {12, 2, 1}};
    const std::regex line(
        "<line class=\"tie q([0-9]+) (out|in|mutual)\" data-from=\"([0-9]+)\" "
        "data-to=\"([0-9]+)\"");
    for (int i = 1; i <= 5; ++i) {
        const std::size_t start =
            html.find("<svg class=\"ego\"", html.find("id=\"alumne-" + std::to_string(i) + "\""));
        ASSERT_NE(start, std::string::npos) << i;
        const std::string svg = html.substr(start, html.find("</svg>", start) - start);
        std::set<std::string> drawn, expected;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line);
             it != std::sregex_iterator(); ++it) {
            drawn.insert((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + "->" +
                         (*it)[4].str());
        }
        auto names = [&](int q, int from, int to) {
            return std::any_of(namings.begin(), namings.end(), [&](const Naming& m) {
                return m.question == q && m.from == from && m.to == to;
            });
        };
        for (int q : {1, 2, 12}) {
            for (int j = 1; j <= 5; ++j) {
                if (j == i) continue;
                const bool chose = names(q, i, j), chosen = names(q, j, i);
                const std::string qs = std::to_string(q) + " ";
                if (chose && chosen) {
                    expected.insert(qs + "mutual " + std::to_string(i) + "->" + std::to_string(j));
                } else if (chose) {
                    expected.insert(qs + "out " + std::to_string(i) + "->" + std::to_string(j));
                } else if (chosen) {
                    expected.insert(qs + "in " + std::to_string(j) + "->" + std::to_string(i));
                }
            }
        }
        EXPECT_EQ(drawn, expected) << "pupil " << i;
    }
}

// Every text from the class is escaped by the writer; the document's own markup never uses
// <b>, so a raw <b> could only be a name that escaped escaping.
TEST(HtmlEscaping, ANameWithMarkupAppearsEscapedAndNeverRaw) {
    Scratch dir;
    Nominations in = classOf(3, {{1, 1, 2}, {1, 2, 1}, {2, 3, 1}, {12, 1, 2}});
    in.names = {"<b>x</b>", "Anna", "Biel"};
    std::string error;
    ASSERT_TRUE(writeDocuments(in, dir.path(), &error)) << error;
    const std::string html = readFile(dir.path() / "informe.html");
    EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<b "), std::string::npos);
    EXPECT_EQ(html.find("<b>x"), std::string::npos);
}

TEST(HtmlMethod, FollowsTheAnalysisConstants) {
    const Analysis a = analyse(fiveClass());
    const std::string today = methodHtml(a);
    EXPECT_NE(today.find("preferit/da si zSP &gt; 1,00, zLM &gt; 0"), std::string::npos) << today;
    EXPECT_NE(today.find("mitj\xC3\xA0/ana si \xE2\x88\x92"
                         "0,50 &lt; zSP &lt; 0,50"),
              std::string::npos);
    EXPECT_NE(today.find("P(X \xE2\x89\xA5 LM) &lt; 0,05"), std::string::npos);
    EXPECT_NE(today.find("agressi\xC3\xB3 f\xC3\xADsica 5; agressi\xC3\xB3 verbal 8; "
                         "agressi\xC3\xB3 relacional 3 i 6; conducta prosocial 4 i 7;"),
              std::string::npos)
        << today;
    EXPECT_NE(today.find("N = alumnes de la llista (5)"), std::string::npos);
    EXPECT_NE(today.find("a les preguntes 3, 5, 6, 8, 9, 10 i 11"), std::string::npos);

    MethodFacts changed;
    changed.statusZ = 1.5;
    changed.averageBand = 0.25;
    changed.significance = 0.01;
    changed.aggressionMinNominators = 3;
    changed.scales[0].items = {5, 9};
    const std::string other = methodHtml(a, changed);
    EXPECT_NE(other.find("preferit/da si zSP &gt; 1,50, zLM &gt; 0"), std::string::npos);
    EXPECT_NE(other.find("rebutjat/da si zSP &lt; \xE2\x88\x92"
                         "1,50"),
              std::string::npos);
    EXPECT_NE(other.find("0,25 &lt; zSP &lt; 0,25"), std::string::npos);
    EXPECT_NE(other.find("P(X \xE2\x89\xA5 LM) &lt; 0,01"), std::string::npos);
    EXPECT_NE(other.find("agressi\xC3\xB3 f\xC3\xADsica 5 i 9;"), std::string::npos);
    EXPECT_NE(other.find("almenys 3 companys diferents"), std::string::npos);
    // No threshold left from the defaults.
    EXPECT_EQ(other.find("&gt; 1,00"), std::string::npos);
    EXPECT_EQ(other.find("0,50"), std::string::npos);
}

// The header names the class, its school year and the session's date in local time.
TEST(HtmlHeader, NamesTheClassTheYearAndTheLocalDateInCatalan) {
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    Nominations in = fiveClass();
    in.className = std::string("5\xC3\xA8") + "A";
    in.schoolYear = "2026-2027";
    in.firstAnswer = "2026-12-18T17:18:00.000Z";
    in.lastAnswer = "2026-12-18T17:52:10.000Z";
    const std::string html = informeHtml(analyse(in), in, Drawings{});
    if (before) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_NE(html.find("<title>Informe sociom\xC3\xA8tric \xC2\xB7 5\xC3\xA8"
                        "A</title>"),
              std::string::npos);
    EXPECT_NE(html.find("<h1>Informe sociom\xC3\xA8tric \xC2\xB7 5\xC3\xA8"
                        "A</h1><p>Curs 2026-2027 \xC2\xB7 Sessi\xC3\xB3 del 18 de desembre de "
                        "2026, de 18.18 a 18.52 \xC2\xB7 4 de 5 alumnes han respost</p>"),
              std::string::npos)
        << html.substr(0, html.find("<main>"));
    EXPECT_EQ(html.find("UTC"), std::string::npos);
}

// How many of the class did not take part, in the summary, never who; nothing when none.
TEST(HtmlSummary, SaysHowManyOfTheClassDidNotTakePart) {
    for (const auto& [leftOut, said] :
         {std::pair{0, ""}, std::pair{1, "<p>1 alumne de la classe no hi ha participat.</p>"},
          std::pair{3, "<p>3 alumnes de la classe no hi han participat.</p>"}}) {
        Nominations in = fiveClass();
        in.notTakingPart = leftOut;
        const std::string html = informeHtml(analyse(in), in, Drawings{});
        const auto summary = html.find("<section id=\"resum\"");
        const auto next = html.find("<section", summary + 1);
        ASSERT_NE(summary, std::string::npos);
        const std::string part = html.substr(summary, next - summary);
        if (leftOut == 0) {
            EXPECT_EQ(html.find("participat"), std::string::npos);
        } else {
            EXPECT_NE(part.find(said), std::string::npos) << part;
        }
    }
}

TEST_F(Documents, HtmlWritesNumbersTheCatalanWay) {
    const std::string html = readFile(out("informe.html"));
    // Table cells and the method's figures: decimal comma, the minus sign.
    EXPECT_FALSE(std::regex_search(html, std::regex("<td class=\"n\">-?[0-9]+\\.[0-9]")));
    EXPECT_NE(html.find("<td class=\"n\">1,39</td>"), std::string::npos);  // pupil 1's zSP
    EXPECT_NE(html.find("<td class=\"n\">\xE2\x88\x92"
                        "1,25</td>"),
              std::string::npos);  // pupil 5's
    EXPECT_NE(html.find("mitjana_LM = 0,80 i mitjana_LL = 1,00"), std::string::npos);
    EXPECT_NE(html.find("20,0\xC2\xA0%"), std::string::npos);  // reciprocity of question 2
}

TEST_F(Documents, AttentionSaysWhoDidNotAnswer) {
    const std::string html = readFile(out("informe.html"));
    EXPECT_NE(html.find("<li>rebutjat/da segons Coie i Dodge (3 rebuigs, 0 eleccions) (no ha "
                        "respost)</li>"),
              std::string::npos);
    // Pupils 3 and 4 answered: isolated, said without the note.
    EXPECT_NE(html.find("<li>a\xC3\xAFllat/da: ning\xC3\xBA no l'ha triat i no t\xC3\xA9 cap "
                        "amistat m\xC3\xBAtua</li>"),
              std::string::npos);
}

// Pupil 1 is named for pushing (question 5) by three classmates: z = 2.04. Everybody has a
// mutual friend and is liked by one, so the aggression is the only reason, kept apart.
TEST(HtmlAttention, AggressiveConductIsAReasonOfItsOwn) {
    const Nominations in = classOf(6, {{5, 2, 1},
                                       {5, 3, 1},
                                       {5, 4, 1},
                                       {12, 1, 2},
                                       {12, 2, 1},
                                       {12, 3, 4},
                                       {12, 4, 3},
                                       {12, 5, 6},
                                       {12, 6, 5},
                                       {1, 1, 2},
                                       {1, 2, 3},
                                       {1, 3, 4},
                                       {1, 4, 5},
                                       {1, 5, 6},
                                       {1, 6, 1}});
    const std::string html = informeHtml(analyse(in), in, Drawings{});
    EXPECT_NE(html.find("<th scope=\"row\">P1</th><td><ul><li>conducta agressiva (agressi\xC3\xB3 "
                        "f\xC3\xADsica): z = 2,04, 3 companys l'han anomenat</li></ul>"),
              std::string::npos);
    EXPECT_NE(html.find("<strong>Conducta agressiva.</strong>"), std::string::npos);
    EXPECT_EQ(html.find("<strong>Victimitzaci\xC3\xB3.</strong>"), std::string::npos);
}

TEST_F(Documents, WhatToDoNextFollowsTheGroupsAndReasonsPresent) {
    const std::string html = readFile(out("informe.html"));
    const std::size_t start = html.find("<section id=\"que-fer\"");
    ASSERT_NE(start, std::string::npos);
    const std::string next = html.substr(start, html.find("</section>", start) - start);
    for (const char* present :
         {"rebutjat/da</h4>", "preferit/da</h4>", "<strong>A\xC3\xAFllat/da.</strong>",
          "<strong>Rebutjat/da.</strong>", "<strong>Quan cal l'EAP.</strong>"})
        EXPECT_NE(next.find(present), std::string::npos) << present;
    for (const char* absent : {"ignorat/da</h4>", "<strong>Conducta agressiva.</strong>",
                               "<strong>Victimitzaci\xC3\xB3.</strong>"})
        EXPECT_EQ(next.find(absent), std::string::npos) << absent;
}

// Headless Chromium on a page this test wrote; its standard error is kept for the failure.
Ran chromium(const fs::path& profile, const std::string& arguments) {
    const fs::path err = profile.string() + ".stderr";
    Ran r = run(companys::test::chromiumCommand(profile) + " " + arguments + " 2>" + quoted(err));
    r.out = readFile(err);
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
    // Summary, statuses, attention, what to do next: a page each; the five profiles with their
    // ego views, three to a page: two; then a page per sociogram, each followed by its
    // table's, and one for the method.
    constexpr int kProfilePages = 2, kFirstSociogramPage = 7;
    EXPECT_TRUE(std::regex_search(
        info.out,
        std::regex("Pages: +" + std::to_string(4 + kProfilePages + 2 * kQuestionCount + 1) + "\n")))
        << info.out;
    for (int q = 1; q <= kQuestionCount; ++q) {
        const int pageNo = kFirstSociogramPage + 2 * (q - 1);
        // Below the page's own confidentiality header, each page's title comes first.
        const std::string header =
            "Confidencial: no el mostris als alumnes ni el deixis a la vista\n\n";
        std::string table = run("pdftotext -f " + std::to_string(pageNo + 1) + " -l " +
                                std::to_string(pageNo + 1) + " " + quoted(pdf) + " -")
                                .out;
        if (table.rfind(header, 0) == 0) table.erase(0, header.size());
        EXPECT_EQ(table.rfind(
                      "Taula: qui ha anomenat a qui a la pregunta " + std::to_string(q) + "\n", 0),
                  0u)
            << "page " << pageNo + 1 << ": " << table;
        std::string page = run("pdftotext -f " + std::to_string(pageNo) + " -l " +
                               std::to_string(pageNo) + " " + quoted(pdf) + " -")
                               .out;
        if (page.rfind(header, 0) == 0) page.erase(0, header.size());
        EXPECT_EQ(page.rfind("Sociograma " + std::to_string(q) + ".", 0), 0u)
            << "page " << pageNo << ": " << page;
        EXPECT_EQ(page.find("Sociograma " + std::to_string(q + 1) + "."), std::string::npos)
            << "page " << pageNo;
    }
}

// The page as headless Chromium leaves it once its scripts have run, on standard output.
Ran dumpDom(const fs::path& profile, const fs::path& page) {
    return run(companys::test::chromiumCommand(profile) +
               " --window-size=1200,1600 --virtual-time-budget=60000 --dump-dom 'file://" +
               page.string() + "' 2>/dev/null");
}

// A class of 25 as a school has them: names of every length, two pupils who did not answer,
// each pupil naming three classmates near them on the list on every question, and ones
// further off on rejection (question 2).
Nominations twentyFiveClass() {
    std::vector<std::string> names;
    std::istringstream list(
        "Aina Bosch Vilar\xC3\xB3,Arnau Casals,Berta Dom\xC3\xA8nech,Biel Ferrer,Cl\xC3\xA0udia "
        "Garcia Rovira,Dolors Gim\xC3\xA9nez,\xC3\x88lia Mart\xC3\xAD,Ferran Mas,Gemma "
        "Noguera,Guillem Oliveras,\xC3\x8Dngrid Pujol,Jordi Puig,Laia Ribas,Marc "
        "Rovira,M\xC3\xB2nica Sala,N\xC3\xBAria Serra,Oriol Soler,Pau Vidal,Queralt Vila,Roger "
        "Xicota,Maria del Mar Castellv\xC3\xAD,Txell Bonet,Xavier Llobet,Ona P\xC3\xA0mies,Pol "
        "Torrents");
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    const int n = static_cast<int>(names.size());
    std::vector<Naming> namings;
    for (int i = 1; i <= n; ++i) {
        if (i == 7 || i == 19) continue;
        for (int q = 1; q <= kQuestionCount; ++q) {
            std::set<int> named;
            for (int c = 0; c < 3; ++c) {
                const int off = 1 + (i * 7 + q * 3 + c * 5) % 5 + (q == kDislikedQuestion ? 8 : 0);
                const int to = ((i - 1 + (c == 1 ? -off : off)) % n + n) % n + 1;
                if (named.insert(to).second) namings.push_back({q, i, to});
            }
        }
    }
    Nominations in = classOf(n, namings);
    in.names = names;
    in.className =
        "5\xC3\xA8"
        "A";
    in.schoolYear = "2026-2027";
    in.firstAnswer = "2026-12-18T17:50:00.000Z";
    in.lastAnswer = "2026-12-18T18:18:00.000Z";
    return in;
}

// How many times text occurs in s.
int occurrences(const std::string& s, const std::string& text) {
    int n = 0;
    for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
}

// A busy class of 25 (three choices in every box, the most named pupil chosen by many):
// each question's table, with its line of who named nobody, prints on the one page after
// its drawing.
TEST(PrintedReport, EachTableOfABusyClassFitsTheOnePageAfterItsDrawing) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    Nominations in = twentyFiveClass();
    std::vector<Naming> namings;
    for (int i = 1; i <= 25; ++i) {
        if (i == 13) continue;  // named nobody: the line under every table
        for (int q = 1; q <= kQuestionCount; ++q) {
            for (int c = 0; c < 3; ++c) {
                // Pupils 1 to 6 much chosen: long lists of who named them.
                int to = c == 0 ? 1 + (i + q) % 6 : 1 + (i * (c + 2) + q * 7) % 25;
                if (to == i) to = to % 25 + 1;
                namings.push_back({q, i, to});
            }
        }
    }
    Nominations busy = classOf(25, namings);
    busy.names = in.names;
    Scratch dir;
    std::string error;
    ASSERT_TRUE(writeDocuments(busy, dir.path(), &error)) << error;
    const fs::path pdf = dir.path() / "informe.pdf";
    const Ran print =
        chromium(dir.path() / "profile", "--no-pdf-header-footer --print-to-pdf=" + quoted(pdf) +
                                             " file://" + (dir.path() / "informe.html").string());
    ASSERT_EQ(print.exitCode, 0) << "Chromium said:\n" << print.out;
    std::vector<std::string> pages;
    const std::string text = run("pdftotext " + quoted(pdf) + " -").out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\f', start), text.size());
        pages.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (int q = 1; q <= kQuestionCount; ++q) {
        const std::string heading =
            "Taula: qui ha anomenat a qui a la pregunta " + std::to_string(q);
        const auto at = std::find_if(pages.begin(), pages.end(), [&](const std::string& p) {
            return p.find(heading + "\n") != std::string::npos;
        });
        ASSERT_NE(at, pages.end()) << heading;
        EXPECT_NE(at->find("No han anomenat ning"), std::string::npos) << heading;
        ASSERT_NE(at + 1, pages.end());
        const std::string next = q < kQuestionCount ? "Sociograma " + std::to_string(q + 1) + "."
                                                    : std::string("M\xC3\xA8tode");
        EXPECT_NE((at + 1)->find(next), std::string::npos) << heading << " runs on";
    }
}

// A class of 25 printed: where its pages go, no profile split across two, and an ego view on
// paper at least 9 cm wide with names of at least 7.5 pt, so that they read without a lens.
TEST(PrintedReport, TwentyFivePupilsFitInFewPagesWithALegibleEgoView) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    Scratch dir;
    std::string error;
    ASSERT_TRUE(writeDocuments(twentyFiveClass(), dir.path(), &error)) << error;
    const fs::path html = dir.path() / "informe.html", pdf = dir.path() / "informe.pdf";
    const Ran print =
        chromium(dir.path() / "profile", "--no-pdf-header-footer --print-to-pdf=" + quoted(pdf) +
                                             " file://" + html.string());
    ASSERT_EQ(print.exitCode, 0) << "Chromium said:\n" << print.out;

    // Summary, statuses (its table of 25 rows runs onto a second page), attention, what to
    // do next: five; the profiles three to a page: nine; a sociogram and its table per
    // question: 24; the method.
    const Ran info = run("pdfinfo " + quoted(pdf));
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex("Pages: +([0-9]+)\n"))) << info.out;
    EXPECT_LE(std::stoi(pages[1]), 5 + 9 + 2 * kQuestionCount + 1);
    const std::string text = run("pdftotext " + quoted(pdf) + " -").out;
    int profilePages = 0, profiles = 0, firstProfilePage = 0, pageNo = 1;
    for (std::size_t start = 0; start < text.size(); ++pageNo) {
        const std::size_t end = std::min(text.find('\f', start), text.size());
        const std::string page = text.substr(start, end - start);
        start = end + 1;
        const int here = occurrences(page, "Ha respost");  // a card's first line
        if (here == 0) continue;
        if (firstProfilePage == 0) firstProfilePage = pageNo;
        ++profilePages;
        profiles += here;
        // Its last lines, in both columns: a card cut by a page break would lack them.
        EXPECT_EQ(occurrences(page, "Victimitzaci\xC3\xB3 relacional"), here) << "page " << pageNo;
        EXPECT_EQ(occurrences(page, "m\xC3\xBAtua: m\xC3\xA9s gruixuda"), here)
            << "page " << pageNo;
    }
    EXPECT_EQ(profiles, 25);
    EXPECT_LE(profilePages, 9);
    ASSERT_GT(firstProfilePage, 0);

    // The first ego view's scale on paper, from two of its legend's lines: their distance
    // in the drawing's units (informe.html) and in points (the words' boxes in the PDF).
    const std::string page = readFile(html);
    const std::size_t svgAt = page.find("<svg class=\"ego\"");
    ASSERT_NE(svgAt, std::string::npos);
    const std::string svg = page.substr(svgAt, page.find("</svg>", svgAt) - svgAt);
    std::smatch box, label, legend1, legend2;
    ASSERT_TRUE(std::regex_search(svg, box, std::regex("viewBox=\"0 0 ([0-9.]+) [0-9.]+\"")));
    ASSERT_TRUE(
        std::regex_search(svg, label,
                          std::regex("<g class=\"alter\"[^>]*><title>[^<]*</title><circle[^>]*/>"
                                     "<text [^>]*font-size=\"([0-9.]+)\"")));
    ASSERT_TRUE(std::regex_search(svg, legend1, std::regex("y=\"([0-9.]+)\"[^>]*>amistat ")));
    ASSERT_TRUE(std::regex_search(svg, legend2, std::regex("y=\"([0-9.]+)\"[^>]*>m\xC3\xBAtua:")));
    const std::string words =
        run("pdftotext -bbox -f " + std::to_string(firstProfilePage) + " -l " +
            std::to_string(firstProfilePage) + " " + quoted(pdf) + " -")
            .out;
    auto top = [&](const std::string& word) {
        std::smatch w;
        const bool found =
            std::regex_search(words, w, std::regex("yMin=\"([0-9.]+)\"[^>]*>" + word + "</word>"));
        return found ? std::stod(w[1]) : -1.0;
    };
    const double amistat = top("amistat"), mutual = top("m\xC3\xBAtua:");
    ASSERT_GT(amistat, 0);
    ASSERT_GT(mutual, amistat);
    const double pointsPerUnit =
        (mutual - amistat) / (std::stod(legend2[1]) - std::stod(legend1[1]));
    const double widthCm = std::stod(box[1]) * pointsPerUnit / 72 * 2.54;
    const double labelPt = std::stod(label[1]) * pointsPerUnit;
    EXPECT_GE(widthCm, 9.0);
    EXPECT_GE(labelPt, 7.5);

    // Every name beside an ego view stays inside its drawing, cut only by shortName: the
    // text's box measured by Chromium in the drawing's own units, the same on paper.
    std::string probed = page;
    probed.insert(probed.rfind("</body>"), R"(<script>
      const cut = [];
      document.querySelectorAll('svg.ego').forEach(svg => {
        const w = svg.viewBox.baseVal.width;
        svg.querySelectorAll('text').forEach(t => {
          const b = t.getBBox();
          if (b.x < -0.5 || b.x + b.width > w + 0.5) cut.push(t.textContent);
        });
      });
      const pre = document.createElement('pre');
      pre.id = 'probe';
      pre.textContent = 'cut: ' + cut.join(', ');
      document.body.appendChild(pre);
    </script>)");
    const fs::path driven = dir.path() / "probed.html";
    std::ofstream(driven, std::ios::binary) << probed;
    const Ran dom = dumpDom(dir.path() / "profile-dom", driven);
    ASSERT_EQ(dom.exitCode, 0);
    EXPECT_NE(dom.out.find("<pre id=\"probe\">cut: </pre>"), std::string::npos)
        << dom.out.substr(dom.out.find("<pre id=\"probe\">"), 400);
}

// Where scripts/install-axe puts axe-core.
fs::path axeScript() {
    if (const char* cache = std::getenv("COMPANYS_CACHE"))
        return fs::path(cache) / "npm/node_modules/axe-core/axe.min.js";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/companys/npm/node_modules/axe-core/axe.min.js";
}

// axe-core run in headless Chromium on the page as written, its result left in the DOM.
TEST_F(Documents, HtmlHasNoSeriousAccessibilityViolation) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    const fs::path axe = axeScript();
    if (!fs::exists(axe)) GTEST_SKIP() << axe << " is missing: run scripts/install-axe";
    std::string page = readFile(out("informe.html"));
    // Without the page's own script every sociogram and table is shown, so all are checked.
    const std::size_t own = page.find("<script>");
    ASSERT_NE(own, std::string::npos);
    page.erase(own, page.find("</script>", own) + 9 - own);
    const std::string probe =
        "<script>" + readFile(axe) +
        "</script>\n<script>axe.run(document, {resultTypes: ['violations']}).then(r => {"
        " const pre = document.createElement('pre'); pre.id = 'axe-result';"
        " pre.textContent = JSON.stringify(r.violations.map(v => ({id: v.id, impact: v.impact,"
        " nodes: v.nodes.slice(0, 3).map(n => n.target.join(' '))})));"
        " document.body.appendChild(pre); });</script>\n";
    page.insert(page.rfind("</body>"), probe);
    const fs::path checked = out("checked.html");
    std::ofstream(checked, std::ios::binary) << page;
    const Ran dom = dumpDom(out("profile-axe"), checked);
    ASSERT_EQ(dom.exitCode, 0);
    const std::size_t start = dom.out.find("<pre id=\"axe-result\">");
    ASSERT_NE(start, std::string::npos) << "axe-core gave no result";
    const std::string result = dom.out.substr(start, dom.out.find("</pre>", start) - start);
    EXPECT_EQ(result.find("\"impact\":\"serious\""), std::string::npos) << result;
    EXPECT_EQ(result.find("\"impact\":\"critical\""), std::string::npos) << result;
}

// The page's own script driven in headless Chromium: a click on a pupil in a sociogram, the
// question selector, a click on a row of a sociogram's table; what changed is read in the DOM.
TEST_F(Documents, ClickingAPupilHighlightsTheirTiesAndOpensTheirProfile) {
    if (run("command -v chromium").exitCode != 0) GTEST_SKIP() << "chromium is not installed";
    std::string page = readFile(out("informe.html"));
    const std::string probe = R"(<script>
      function click(el) { el.dispatchEvent(new MouseEvent('click', {bubbles: true})); }
      function lit(q) {
        return [...document.querySelectorAll('#sociograma-' + q + ' g.edge.hl')].map(g => g.id).sort().join(' ');
      }
      const r = [];
      click(document.querySelector('#q1-p1 text'));
      r.push('q1 ' + lit(1), 'node ' + document.getElementById('q1-p1').classList.contains('hl'),
             'profile ' + [...document.querySelectorAll('.profile.focus')].map(p => p.id).join(' '),
             'hash ' + location.hash);
      const picker = document.getElementById('pregunta');
      picker.value = '2';
      picker.dispatchEvent(new Event('change'));
      r.push('shown ' + [...document.querySelectorAll('section.sociogram')]
                          .filter(s => getComputedStyle(s).display !== 'none').map(s => s.id).join(' '));
      click(document.querySelector('section.ties[data-question="2"] tr[data-pupil="5"] th'));
      r.push('q2 ' + lit(2), 'hash ' + location.hash);
      const pre = document.createElement('pre');
      pre.id = 'probe';
      pre.textContent = r.join('\n');
      document.body.appendChild(pre);
    </script>)";
    page.insert(page.rfind("</body>"), probe);
    const fs::path driven = out("driven.html");
    std::ofstream(driven, std::ios::binary) << page;
    const Ran dom = dumpDom(out("profile-js"), driven);
    ASSERT_EQ(dom.exitCode, 0);
    const std::size_t start = dom.out.find("<pre id=\"probe\">");
    ASSERT_NE(start, std::string::npos) << dom.out.substr(dom.out.size() - 2000);
    const std::string result =
        dom.out.substr(start + 16, dom.out.find("</pre>", start) - start - 16);
    // Question 1: 1<->2 mutual, 3->1 and 4->1. Question 2: 2, 3 and 4 reject 5.
    EXPECT_EQ(result,
              "q1 q1-e3-1 q1-e4-1 q1-m1-2\n"
              "node true\n"
              "profile alumne-1\n"
              "hash #alumne-1\n"
              "shown sociograma-2\n"
              "q2 q2-e2-5 q2-e3-5 q2-e4-5\n"
              "hash #alumne-5");
}

// The six status colours as a reader with deuteranopia or protanopia sees them: Machado,
// Oliveira and Fernandes's (2009) full-severity transforms in linear RGB, then CIE L*a*b*.
// Every pair stays at least kDistinct apart (CIE76 ΔE), as for everyone else; the red and
// green of the earlier palette came out 1.0 apart under deuteranopia.
struct Vision {
    const char* name;
    double m[3][3];
};

std::array<double, 3> seenAsLab(const char* hex, const Vision& v) {
    auto channel = [&](int k) {
        const double c = std::stoi(std::string(hex + 1 + 2 * k, 2), nullptr, 16) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double rgb[3] = {channel(0), channel(1), channel(2)};
    double s[3];
    for (int r = 0; r < 3; ++r) {
        s[r] = std::clamp(v.m[r][0] * rgb[0] + v.m[r][1] * rgb[1] + v.m[r][2] * rgb[2], 0.0, 1.0);
    }
    const double x = (0.4124 * s[0] + 0.3576 * s[1] + 0.1805 * s[2]) / 0.95047;
    const double y = 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
    const double z = (0.0193 * s[0] + 0.1192 * s[1] + 0.9505 * s[2]) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

TEST(Palette, StatusColoursStayDistinctForColourBlindReaders) {
    constexpr double kDistinct = 10;
    const Vision kVisions[] = {
        {"normal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"deuteranopia",
         {{0.367322, 0.860646, -0.227968},
          {0.280085, 0.672501, 0.047413},
          {-0.011820, 0.042940, 0.968881}}},
        {"protanopia",
         {{0.152286, 1.052583, -0.204868},
          {0.114503, 0.786281, 0.099216},
          {-0.003882, -0.048116, 1.051998}}},
    };
    const Status kAll[] = {Status::Popular,       Status::Rejected, Status::Neglected,
                           Status::Controversial, Status::Average,  Status::Unclassified};
    std::set<std::string> letters;
    for (Status s : kAll) letters.insert(statusLetter(s));
    EXPECT_EQ(letters.size(), 6u);  // the second cue tells them apart too
    for (const Vision& v : kVisions) {
        for (std::size_t i = 0; i < 6; ++i) {
            for (std::size_t j = i + 1; j < 6; ++j) {
                const auto a = seenAsLab(statusColour(kAll[i]), v);
                const auto b = seenAsLab(statusColour(kAll[j]), v);
                const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
                EXPECT_GE(d, kDistinct)
                    << v.name << ": " << statusKey(kAll[i]) << " and " << statusKey(kAll[j]);
            }
        }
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
