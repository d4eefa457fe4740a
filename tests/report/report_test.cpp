// SPDX-License-Identifier: GPL-3.0-or-later
// The report of a session, read as the teacher's tools read it.
#include "report/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "server/core/answersfile.h"
#include "support/case_name.h"
#include "support/fixture.h"

using namespace companys::test;
using namespace std::chrono_literals;

namespace {

struct SvgEdge {
    std::string id;
    int arrowheads = 0;
    std::string tooltip;  // what a pointer over the edge shows
};

struct SvgNode {
    std::string label;
    std::string classes;  // the group's class attribute
    std::string stroke;   // of its outermost shape
};

struct Svg {
    std::vector<std::string> texts;        // every <text>, in order
    std::map<std::string, SvgNode> nodes;  // title -> node
    std::map<std::string, SvgEdge> edges;  // "p1->p2" -> edge
    bool wellFormed = false;
};

Svg parseSvg(const std::filesystem::path& path) {
    Svg svg;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return svg;
    QXmlStreamReader xml(&file);
    enum { None, Node, Edge } in = None;
    std::string title, id, classes;
    int depth = 0, groupDepth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto name = xml.name();
            const auto attr = [&](const char* key) {
                return xml.attributes().value(QString::fromLatin1(key)).toString().toStdString();
            };
            const std::string cls = attr("class");
            if (name == QStringLiteral("g") &&
                (cls.rfind("node", 0) == 0 || cls.rfind("edge", 0) == 0)) {
                in = cls.rfind("node", 0) == 0 ? Node : Edge;
                groupDepth = depth;
                id = attr("id");
                classes = cls;
                title.clear();
            } else if (name == QStringLiteral("title") && in != None) {
                title = xml.readElementText().toStdString();
                --depth;
                if (in == Node) svg.nodes[title].classes = classes;
                if (in == Edge) svg.edges[title].id = id;
            } else if (name == QStringLiteral("text")) {
                const std::string text = xml.readElementText().toStdString();
                --depth;
                svg.texts.push_back(text);
                if (in == Node) svg.nodes[title].label = text;
            } else if (name == QStringLiteral("a") && in == Edge) {
                svg.edges[title].tooltip =
                    xml.attributes()
                        .value(QStringLiteral("http://www.w3.org/1999/xlink"),
                               QStringLiteral("title"))
                        .toString()
                        .toStdString();
            } else if ((name == QStringLiteral("ellipse") || name == QStringLiteral("polygon")) &&
                       in == Node) {
                svg.nodes[title].stroke = attr("stroke");  // the last drawn is the outermost
            } else if (name == QStringLiteral("polygon") && in == Edge) {
                ++svg.edges[title].arrowheads;
            }
        } else if (xml.isEndElement()) {
            if (depth == groupDepth) in = None;
            --depth;
        }
    }
    svg.wellFormed = !xml.hasError();
    return svg;
}

bool hasText(const Svg& svg, const std::string& text) {
    return std::find(svg.texts.begin(), svg.texts.end(), text) != svg.texts.end();
}

bool marked(const SvgNode& node, const std::string& mark) {
    return (" " + node.classes + " ").find(" " + mark + " ") != std::string::npos;
}

// Edge attributes q1..q12 of every edge, "p1->p2" -> {q -> value}.
std::map<std::string, std::map<std::string, std::string>> parseGraphml(
    const std::filesystem::path& path, std::map<std::string, std::string>* labels) {
    std::map<std::string, std::map<std::string, std::string>> edges;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return edges;
    QXmlStreamReader xml(&file);
    std::string edge, node;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto a = xml.attributes();
        if (xml.name() == QStringLiteral("edge")) {
            edge = a.value(QStringLiteral("source")).toString().toStdString() + "->" +
                   a.value(QStringLiteral("target")).toString().toStdString();
            node.clear();
            edges[edge];
        } else if (xml.name() == QStringLiteral("node")) {
            node = a.value(QStringLiteral("id")).toString().toStdString();
            edge.clear();
        } else if (xml.name() == QStringLiteral("data")) {
            const std::string key = a.value(QStringLiteral("key")).toString().toStdString();
            const std::string value = xml.readElementText().toStdString();
            if (!edge.empty()) edges[edge][key] = value;
            if (!node.empty() && key == "label") (*labels)[node] = value;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return edges;
}

const std::string kRow = "2026-05-06T09:00:00.000Z,127.0.0.1:40000,";

class ServerReport : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "class.txt", kFiveClassFile);
        const std::string carla = "\"Carla \"\"la Gran\"\", Roca\"";
        writeFile(dir / "answers.csv",
                  std::string(companys::server::kAnswersHeader) + kRow +
                      "1,Anna Puig,1,1,2,Biel Soler\n" + kRow + "1,Anna Puig,2,1,3," + carla +
                      "\n" + kRow + "1,Anna Puig,3,1,0,\n" +  // typed text: no classmate
                      kRow + "2,Biel Soler,1,1,1,Anna Puig\n" + kRow +
                      "2,Biel Soler,2,1,4,D\xC3\xAD"
                      "dac\n" +  // changed below: only the latest counts
                      kRow +
                      "0,,1,1,5,\xC3\x88lia\n" +  // no name picked: nobody to count it for
                      kRow + "3," + carla + ",1,1,2,Biel Soler\n" + kRow + "2,Biel Soler,2,1,3," +
                      carla + "\n" + kRow +
                      "4,D\xC3\xAD"
                      "dac,4,2,1,Anna Puig\n" +
                      kRow + "1,Anna Puig,34,12,5,\xC3\x88lia\n" +
                      "2026-05-06T09:00:00.000Z,127.0.0.1:4");  // torn tail: said, left out
        result = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                            (dir / "answers.csv").string(), "--out", (dir / "report").string()});
    }
    std::filesystem::path out(const char* name) const { return dir / "report" / name; }

    ScratchDir dir;
    Finished result;
};

TEST_F(ServerReport, MatricesHoldTheLatestChoicesAndTheCountsReceived) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, (dir / "answers.csv").string() +
                              ": row 12: the last row is torn (cut before its line end), left "
                              "out\n"
                              "report of 5 pupils from 9 answers written to " +
                              (dir / "report").string() +
                              "; 1 pupil answered nothing; 1 answer from a seat with no name "
                              "picked was left out\n");
    const std::string header =
        "\xEF\xBB\xBFnumber,pupil,Anna Puig,Biel Soler,\"Carla \"\"la Gran\"\", Roca\",D\xC3\xAD"
        "dac,\xC3\x88lia,named\n";
    EXPECT_EQ(readFile(out("question-01.csv")),
              header +
                  "1,Anna Puig,0,1,1,0,0,2\n"
                  "2,Biel Soler,1,0,1,0,0,2\n"
                  "3,\"Carla \"\"la Gran\"\", Roca\",0,1,0,0,0,1\n"
                  "4,D\xC3\xAD"
                  "dac,0,0,0,0,0,0\n"
                  "5,\xC3\x88lia,0,0,0,0,0,0\n"
                  ",received,1,2,2,0,0,\n");
    EXPECT_EQ(readFile(out("question-02.csv")),
              header +
                  "1,Anna Puig,0,0,0,0,0,0\n"
                  "2,Biel Soler,0,0,0,0,0,0\n"
                  "3,\"Carla \"\"la Gran\"\", Roca\",0,0,0,0,0,0\n"
                  "4,D\xC3\xAD"
                  "dac,1,0,0,0,0,1\n"
                  "5,\xC3\x88lia,0,0,0,0,0,0\n"
                  ",received,1,0,0,0,0,\n");
    EXPECT_EQ(readFile(out("question-12.csv")).substr(header.size()),
              "1,Anna Puig,0,0,0,0,1,1\n"
              "2,Biel Soler,0,0,0,0,0,0\n"
              "3,\"Carla \"\"la Gran\"\", Roca\",0,0,0,0,0,0\n"
              "4,D\xC3\xAD"
              "dac,0,0,0,0,0,0\n"
              "5,\xC3\x88lia,0,0,0,0,0,0\n"
              ",received,0,0,0,0,1,\n");
    EXPECT_EQ(readFile(out("question-07.csv")).substr(header.size()),
              "1,Anna Puig,0,0,0,0,0,0\n"
              "2,Biel Soler,0,0,0,0,0,0\n"
              "3,\"Carla \"\"la Gran\"\", Roca\",0,0,0,0,0,0\n"
              "4,D\xC3\xAD"
              "dac,0,0,0,0,0,0\n"
              "5,\xC3\x88lia,0,0,0,0,0,0\n"
              ",received,0,0,0,0,0,\n");
    EXPECT_EQ(readFile(out("unanswered.txt")), "5 \xC3\x88lia\n");
}

// Who has answered is one rule everywhere: a pupil whose only answers are typed text naming
// nobody has answered nothing, on the terminal, in unanswered.txt and in informe.html alike.
TEST(ServerReportAnswered, OneRuleForTheTerminalTheListAndTheDocument) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "1,Anna,1,1,2,Biel\n" + kRow + "2,Biel,1,1,0,\n" + kRow +
                                       "2,Biel,4,2,0,\n");
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("; 2 pupils answered nothing"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "r" / "unanswered.txt"), "2 Biel\n3 Carla\n");
    EXPECT_NE(readFile(dir / "r" / "informe.html").find("1 de 3 alumnes han respost"),
              std::string::npos);
}

// The sociograms' own colours: the ring of a pupil nobody chose.
const std::string kUnchosenStroke = "#c62828";

TEST_F(ServerReport, SociogramDrawsEveryPupilEveryNominationAndMarksMutualAndUnchosen) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Every question is drawn, each beside the DOT source it was drawn from.
    for (int q = 1; q <= 12; ++q) {
        char base[16];
        std::snprintf(base, sizeof base, "sociogram-%02d", q);
        EXPECT_TRUE(parseSvg(out((std::string(base) + ".svg").c_str())).wellFormed) << base;
        EXPECT_EQ(readFile(out((std::string(base) + ".dot").c_str())).rfind("digraph", 0), 0u)
            << base;
    }
    const Svg svg = parseSvg(out("sociogram-01.svg"));
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.texts.front(), "1. Em cau b\xC3\xA9");
    const std::map<std::string, std::string> names = {{"p1", "Anna Puig"},
                                                      {"p2", "Biel Soler"},
                                                      {"p3", "Carla \"la Gran\", Roca"},
                                                      {"p4",
                                                       "D\xC3\xAD"
                                                       "dac"},
                                                      {"p5", "\xC3\x88lia"}};
    std::map<std::string, std::string> labels;
    for (const auto& [title, node] : svg.nodes) labels[title] = node.label;
    EXPECT_EQ(labels, names);
    // Mutual pairs are one edge with two arrowheads; one-way choices have one.
    ASSERT_EQ(svg.edges.size(), 3u);
    EXPECT_EQ(svg.edges.at("p1->p2").id, "m1-2");
    EXPECT_EQ(svg.edges.at("p1->p2").arrowheads, 2);
    // A pointer over an arrow reads the names.
    EXPECT_EQ(svg.edges.at("p1->p2").tooltip,
              "Anna Puig \xE2\x86\x94 Biel Soler: elecci\xC3\xB3 m\xC3\xBAtua");
    EXPECT_EQ(svg.edges.at("p1->p3").tooltip, "Anna Puig \xE2\x86\x92 Carla \"la Gran\", Roca");
    EXPECT_EQ(svg.edges.at("p2->p3").id, "m2-3");
    EXPECT_EQ(svg.edges.at("p2->p3").arrowheads, 2);
    EXPECT_EQ(svg.edges.at("p1->p3").id, "e1-3");
    EXPECT_EQ(svg.edges.at("p1->p3").arrowheads, 1);
    for (const char* chosen : {"p1", "p2", "p3"}) {
        EXPECT_FALSE(marked(svg.nodes.at(chosen), "unchosen")) << chosen;
        EXPECT_NE(svg.nodes.at(chosen).stroke, kUnchosenStroke) << chosen;
    }
    for (const char* unchosen : {"p4", "p5"}) {
        EXPECT_TRUE(marked(svg.nodes.at(unchosen), "unchosen")) << unchosen;
        EXPECT_EQ(svg.nodes.at(unchosen).stroke, kUnchosenStroke) << unchosen;
    }
    EXPECT_TRUE(marked(svg.nodes.at("p5"), "absent"));  // answered nothing
    EXPECT_FALSE(marked(svg.nodes.at("p4"), "absent"));
    // The legend says what the marks mean.
    for (const char* legend : {"Llegenda", "A anomena B", "elecci\xC3\xB3 m\xC3\xBAtua",
                               "ning\xC3\xBA no l'ha anomenat", "no ha respost"}) {
        EXPECT_TRUE(hasText(svg, legend)) << legend;
    }

    const Svg friends = parseSvg(out("sociogram-12.svg"));
    EXPECT_EQ(friends.texts.front(), "12. Qui s\xC3\xB3n els teus amics/amigues?");
    ASSERT_EQ(friends.edges.size(), 1u);
    EXPECT_EQ(friends.edges.at("p1->p5").arrowheads, 1);
    EXPECT_EQ(parseSvg(out("sociogram-02.svg")).edges.size(), 1u);
}

TEST_F(ServerReport, RejectionSociogramMarksNobodyUnchosenAndNamesMutualRejection) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The fixture's session, its torn tail cut, with Anna rejecting Dídac, who rejects her.
    std::string answers = readFile(dir / "answers.csv");
    answers.erase(answers.rfind('\n') + 1);
    writeFile(dir / "mutual.csv", answers + kRow +
                                      "1,Anna Puig,4,2,4,D\xC3\xAD"
                                      "dac\n");
    const auto again = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                                  (dir / "mutual.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const Svg svg = parseSvg(dir / "r" / "sociogram-02.svg");
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.texts.front(), "2. No em cau b\xC3\xA9");
    ASSERT_EQ(svg.edges.size(), 1u);
    EXPECT_EQ(svg.edges.at("p1->p4").id, "m1-4");
    EXPECT_EQ(svg.edges.at("p1->p4").arrowheads, 2);
    EXPECT_EQ(svg.edges.at("p1->p4").tooltip,
              "Anna Puig \xE2\x86\x94 D\xC3\xAD"
              "dac: rebuig mutu");
    // Nobody rejecting a pupil is no warning sign: no pupil is marked for it.
    ASSERT_EQ(svg.nodes.size(), 5u);
    for (const auto& [pupil, node] : svg.nodes) {
        EXPECT_FALSE(marked(node, "unchosen")) << pupil;
        EXPECT_NE(node.stroke, kUnchosenStroke) << pupil;
    }
    EXPECT_TRUE(hasText(svg, "rebuig mutu"));
    EXPECT_TRUE(hasText(svg, "els m\xC3\xA9s anomenats"));
    for (const std::string& text : svg.texts) {
        EXPECT_EQ(text.find("elecci\xC3\xB3 m\xC3\xBAtua"), std::string::npos) << text;
        EXPECT_EQ(text.find("ning\xC3\xBA no l'ha"), std::string::npos) << text;
    }
}

TEST_F(ServerReport, GraphmlHoldsEveryQuestionAsEdgeAttributes) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> labels;
    const auto edges = parseGraphml(out("sociograms.graphml"), &labels);
    EXPECT_EQ(labels.at("p3"), "Carla \"la Gran\", Roca");
    std::map<std::string, std::set<std::string>> asked;  // edge -> questions with a 1
    for (const auto& [edge, data] : edges) {
        ASSERT_EQ(data.size(), 12u) << edge;
        for (const auto& [key, value] : data) {
            if (value == "1") asked[edge].insert(key);
        }
    }
    const std::map<std::string, std::set<std::string>> expected = {
        {"p1->p2", {"q1"}}, {"p1->p3", {"q1"}}, {"p2->p1", {"q1"}}, {"p2->p3", {"q1"}},
        {"p3->p2", {"q1"}}, {"p4->p1", {"q2"}}, {"p1->p5", {"q12"}}};
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(edges.size(), expected.size());
}

TEST(ServerReportEscaping, NamesReachEveryFormatLiterally) {
    ScratchDir dir;
    const std::string odd = "Joan \\N <i>&amp;</i> \"x\"";
    writeFile(dir / "class.txt", odd + "\n" + "Pau\n");
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "2,Pau,1,1,1,\"Joan \\N <i>&amp;</i> \"\"x\"\"\"\n");
    const auto result = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Svg svg = parseSvg(dir / "r" / "sociogram-01.svg");
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.nodes.at("p1").label, odd);
    EXPECT_EQ(svg.edges.at("p2->p1").arrowheads, 1);
    std::map<std::string, std::string> labels;
    parseGraphml(dir / "r" / "sociograms.graphml", &labels);
    EXPECT_EQ(labels.at("p1"), odd);
    EXPECT_EQ(readFile(dir / "r" / "question-01.csv"),
              "\xEF\xBB\xBFnumber,pupil,\"Joan \\N <i>&amp;</i> \"\"x\"\"\",Pau,named\n"
              "1,\"Joan \\N <i>&amp;</i> \"\"x\"\"\",0,0,0\n"
              "2,Pau,1,0,1\n"
              ",received,1,0,\n");
    EXPECT_EQ(readFile(dir / "r" / "unanswered.txt"), "1 Joan \\N <i>&amp;</i> \"x\"\n");
}

}  // namespace

namespace {

// The fixture's session, reported with class lists that are not the session's.
struct WrongListCase {
    const char* name;
    std::string classFile;
    std::string err;  // ANSWERS, CLASS and COPY stand for the paths
};

const WrongListCase kWrongLists[] = {
    {"OneAbsentPupilReplaced",
     "Anna Puig\nBiel Soler\nCarla \"la Gran\", Roca\nDolors\n\xC3\x88lia\n",
     "ANSWERS: 2 rows name pupils otherwise than the class list CLASS does, so it is not the list "
     "these answers were given with:\n"
     "  row 6: choice 4 is \"D\xC3\xAD"
     "dac\" there but \"Dolors\" in the class list\n"
     "  row 10: pupil 4 is \"D\xC3\xAD"
     "dac\" there but \"Dolors\" in the class list\n"
     "Give the session's class list with --class.\n"},
    {"Shorter", "Anna Puig\nBiel Soler\nCarla \"la Gran\", Roca\n",
     "ANSWERS: 4 rows name pupils otherwise than the class list CLASS does, so it is not the list "
     "these answers were given with:\n"
     "  row 6: choice 4, but the class list has 3 pupils\n"
     "  row 7: choice 5, but the class list has 3 pupils\n"
     "  row 10: pupil 4, but the class list has 3 pupils\n"
     "  row 11: choice 5, but the class list has 3 pupils\n"
     "Give the session's class list with --class.\n"},
    {"Reversed",
     "\xC3\x88lia\nD\xC3\xAD"
     "dac\nCarla \"la Gran\", Roca\nBiel Soler\nAnna Puig\n",
     "ANSWERS: 10 rows name pupils otherwise than the class list CLASS does, so it is not the "
     "list these answers were given with:\n"
     "  row 2: pupil 1 is \"Anna Puig\" there but \"\xC3\x88lia\" in the class list\n"
     "  row 3: pupil 1 is \"Anna Puig\" there but \"\xC3\x88lia\" in the class list\n"
     "  row 4: pupil 1 is \"Anna Puig\" there but \"\xC3\x88lia\" in the class list\n"
     "  row 5: pupil 2 is \"Biel Soler\" there but \"D\xC3\xAD"
     "dac\" in the class list\n"
     "  row 6: pupil 2 is \"Biel Soler\" there but \"D\xC3\xAD"
     "dac\" in the class list\n"
     "  and 5 more rows like these\n"
     "Give the session's class list with --class.\n"},
};

class ServerReportWrongList : public ServerReport,
                              public testing::WithParamInterface<WrongListCase> {};

TEST_P(ServerReportWrongList, RefusedNamingTheFirstRowsAndHowMany) {
    writeFile(dir / "other.txt", GetParam().classFile);
    const auto wrong = runServer({"report", "--class", (dir / "other.txt").string(), "--answers",
                                  (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    EXPECT_EQ(wrong.exitCode, 2);
    std::string expected = GetParam().err;
    const std::pair<std::string, std::string> paths[] = {
        {"ANSWERS", (dir / "answers.csv").string()},
        {"CLASS", (dir / "other.txt").string()},
        {"COPY", (dir / "answers.class.txt").string()}};
    for (const auto& [word, path] : paths) {
        for (std::size_t at; (at = expected.find(word)) != std::string::npos;)
            expected.replace(at, word.size(), path);
    }
    EXPECT_EQ(wrong.err, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "r"));  // nothing written under the wrong names
}

INSTANTIATE_TEST_SUITE_P(Table, ServerReportWrongList, testing::ValuesIn(kWrongLists), CaseName());

// The fixture's report written again from other forms of the same inputs.
class ServerReportInputs : public ServerReport {
protected:
    Finished reportWith(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"report", "--answers", (dir / "answers.csv").string(),
                                         "--out", (dir / "again").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runServer(args);
    }
    void expectSameReport() {
        for (const char* name : {"question-01.csv", "question-02.csv", "question-12.csv",
                                 "unanswered.txt", "sociograms.graphml"}) {
            EXPECT_EQ(readFile(dir / "again" / name), readFile(out(name))) << name;
        }
    }
};

TEST_F(ServerReportInputs, WithoutClassTheCopyBesideTheAnswersIsUsed) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto none = reportWith({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, (dir / "answers.csv").string() +
                            ": there is no copy of the class list beside the answers file (" +
                            (dir / "answers.class.txt").string() +
                            "); give the session's class list with --class\n");
    writeFile(dir / "answers.class.txt", kFiveClassFile);
    const auto copied = reportWith({});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    expectSameReport();
}

TEST_F(ServerReportInputs, AnswersSavedByASpreadsheetAreRead) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string saved = "\xEF\xBB\xBF";
    for (char c : readFile(dir / "answers.csv"))
        saved += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile(dir / "answers.csv", saved);
    const auto again = reportWith({"--class", (dir / "class.txt").string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    expectSameReport();
}

struct ForeignCase {
    const char* name;
    std::string file;
    std::string says;  // after "<answers path>: "
};

const ForeignCase kForeign[] = {
    {"OtherCsv", "name,age\nAnna,11\n",
     "this is not an answers file: one starts with the line \"received_utc,peer,pupil,pupil_name,"
     "box,question,choice,choice_name\", this one with \"name,age\"; name another file"},
    {"Binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
     "this is not an answers file: one starts with the line \"received_utc,peer,pupil,pupil_name,"
     "box,question,choice,choice_name\", this one with \"\\x89PNG\"; name another file"},
    {"Empty", "", "the answers file holds no rows, not even its header"},
    {"QuoteNeverEnds",
     std::string(companys::server::kAnswersHeader) + kRow + "1,\"Anna\n1,1,2,Biel\n",
     "the answers file has a quoted field that never ends, from row 2 on"},
};

class ServerReportForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(ServerReportForeign, RefusedSayingWhatWasExpected) {
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    writeFile(dir / "answers.csv", GetParam().file);
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, (dir / "answers.csv").string() + ": " + GetParam().says + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ServerReportForeign, testing::ValuesIn(kForeign), CaseName());

TEST(ServerReportSpreadsheets, FormulaLikeNamesReachTheCsvAsText) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "=HYPERLINK(\"http://x\",\"y\")\n+1\n-2\n@SUM(A1)\n");
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "2,+1,1,1,1,\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\n" +
                                       kRow + "4,@SUM(A1),1,1,3,-2\n");
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        readFile(dir / "r" / "question-01.csv"),
        "\xEF\xBB\xBFnumber,pupil,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+1,'-2,'@SUM(A1),"
        "named\n"
        "1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",0,0,0,0,0\n"
        "2,'+1,1,0,0,0,1\n"
        "3,'-2,0,0,0,0,0\n"
        "4,'@SUM(A1),0,0,1,0,1\n"
        ",received,1,0,1,0,\n");
    const std::string pupils = readFile(dir / "r" / "pupils.csv");
    for (const char* cell : {"1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",", "\n2,'+1,",
                             "\n3,'-2,", "\n4,'@SUM(A1),"}) {
        EXPECT_NE(pupils.find(cell), std::string::npos) << cell << "\n" << pupils;
    }
    // The record keeps what arrived.
    EXPECT_NE(readFile(dir / "answers.csv").find(",2,+1,1,1,1,\"=HYPERLINK("), std::string::npos);
}

// Runs a shell command line and keeps its standard output.
std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// The class and its school year: from the folder the teacher's window names the session by,
// or from --class-name and --school-year, which win.
TEST(ServerReportSession, NamesTheClassFromTheFolderOrTheOptions) {
    ScratchDir dir;
    const auto session = dir /
                         "5\xC3\xA8"
                         "A-2026-12-18";
    std::filesystem::create_directories(session);
    writeFile(session / "class.txt", "Anna\nBiel\n");
    writeFile(session / "answers.csv",
              std::string(companys::server::kAnswersHeader) + kRow + "1,Anna,1,1,2,Biel\n");
    const std::vector<std::string> base = {"report", "--class", (session / "class.txt").string(),
                                           "--answers", (session / "answers.csv").string()};
    auto withOut = [&](std::vector<std::string> args, const std::string& out) {
        args.push_back("--out");
        args.push_back((dir / out).string());
        return args;
    };
    auto r = runServer(withOut(base, "a"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string html = readFile(dir / "a" / "informe.html");
    EXPECT_NE(html.find("<h1>Informe sociom\xC3\xA8tric \xC2\xB7 5\xC3\xA8"
                        "A</h1><p>Curs 2026-2027 \xC2\xB7 "),
              std::string::npos)
        << html.substr(0, 3000);

    auto args = withOut(base, "b");
    for (const char* extra : {"--class-name", "4t B", "--school-year", "2025-2026"})
        args.emplace_back(extra);
    r = runServer(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    html = readFile(dir / "b" / "informe.html");
    EXPECT_NE(html.find("<h1>Informe sociom\xC3\xA8tric \xC2\xB7 4t B</h1><p>Curs 2025-2026 "),
              std::string::npos);

    // A folder of another name says nothing.
    writeFile(dir / "class.txt", "Anna\nBiel\n");
    writeFile(dir / "answers.csv",
              std::string(companys::server::kAnswersHeader) + kRow + "1,Anna,1,1,2,Biel\n");
    r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                   (dir / "answers.csv").string(), "--out", (dir / "c").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    html = readFile(dir / "c" / "informe.html");
    EXPECT_NE(html.find("<h1>Informe sociom\xC3\xA8tric</h1>"), std::string::npos);
    EXPECT_EQ(html.find("Curs "), std::string::npos);
}

TEST(ServerReportSession, SchoolYearTurnsInSeptember) {
    EXPECT_EQ(companys::server::optionsFromFolder(QStringLiteral("/x/5A-2026-08-31/answers.csv"))
                  .schoolYear,
              QStringLiteral("2025-2026"));
    EXPECT_EQ(companys::server::optionsFromFolder(QStringLiteral("/x/5A-2026-09-01/answers.csv"))
                  .schoolYear,
              QStringLiteral("2026-2027"));
    EXPECT_EQ(companys::server::optionsFromFolder(QStringLiteral("/x/5A-2026-09-01/answers.csv"))
                  .className,
              QStringLiteral("5A"));
    EXPECT_EQ(companys::server::optionsFromFolder(QStringLiteral("/x/5A-2026-13-01/answers.csv"))
                  .className,
              QString());
    const auto unnamed =
        companys::server::optionsFromFolder(QStringLiteral("/x/classe-2026-12-18/respostes.csv"));
    EXPECT_EQ(unnamed.className, QString());
    EXPECT_EQ(unnamed.schoolYear, QStringLiteral("2026-2027"));
}

// A pupil naming themself is their self-perception: the question CSV keeps it on its diagonal,
// but its "named" column and "received" row count classmates only, as the workbook does.
TEST(ServerReportTally, SelfNominationsCountTheSameInTheCsvAndTheWorkbook) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "1,Anna,7,3,1,Anna\n" + kRow + "1,Anna,8,3,2,Biel\n" + kRow +
                                       "2,Biel,7,3,1,Anna\n" + kRow + "3,Carla,7,3,3,Carla\n");
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "r" / "question-03.csv"),
              "\xEF\xBB\xBFnumber,pupil,Anna,Biel,Carla,named\n"
              "1,Anna,1,1,0,1\n"
              "2,Biel,1,0,0,1\n"
              "3,Carla,0,0,1,0\n"
              ",received,1,1,0,\n");
    // Sheet "Pregunta 3": pupils on rows 3..5 from column C, "Ha anomenat" in F, "Rebudes" on 6.
    const std::string sheet = shellOutput("unzip -p '" + (dir / "r" / "informe.xlsx").string() +
                                          "' xl/worksheets/sheet6.xml");
    ASSERT_NE(sheet.find("<c r=\"F3\""), std::string::npos) << sheet.substr(0, 2000);
    for (const auto& [cell, value] : std::vector<std::pair<std::string, std::string>>{
             {"F3", "1"}, {"F4", "1"}, {"F5", "0"}, {"C6", "1"}, {"D6", "1"}, {"E6", "0"}}) {
        const auto at = sheet.find("<c r=\"" + cell + "\"");
        ASSERT_NE(at, std::string::npos) << cell;
        EXPECT_EQ(sheet.substr(sheet.find("<v>", at) + 3, value.size() + 4), value + "</v>")
            << cell;
    }
}

}  // namespace

namespace {

// Above the matrix limit the n x n question CSVs and the drawings are left out, saying so,
// and the rest is written: the choices are all in the GraphML and the workbook.
TEST(ServerReportAtScale, AboveTheMatrixLimitQuestionCsvsAndDrawingsAreLeftOutWithNotes) {
    ScratchDir dir;
    constexpr int kPupils = companys::server::kMaxMatrixPupils + 1;
    std::string names, answers(companys::server::kAnswersHeader);
    for (int i = 1; i <= kPupils; ++i) names += "Alumne " + std::to_string(i) + "\n";
    answers +=
        kRow + "1,Alumne 1,1,1,2001,Alumne 2001\n" + kRow + "2001,Alumne 2001,1,1,1,Alumne 1\n";
    writeFile(dir / "class.txt", names);
    writeFile(dir / "answers.csv", answers);
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "question CSVs left out: 2001 pupils, more than the 2000 whose matrices a "
              "spreadsheet can show; informe.xlsx and sociograms.graphml hold every choice\n"
              "sociograms left out: 2001 pupils, more than the 1000 that can be drawn legibly\n"
              "report of 2001 pupils from 2 answers written to " +
                  (dir / "r").string() + "; 1999 pupils answered nothing\n");
    for (const char* gone :
         {"question-01.csv", "question-12.csv", "sociogram-01.svg", "sociogram-01.dot"}) {
        EXPECT_FALSE(std::filesystem::exists(dir / "r" / gone)) << gone;
    }
    for (const char* kept : {"unanswered.txt", "pupils.csv", "informe.xlsx", "informe.html"})
        EXPECT_TRUE(std::filesystem::exists(dir / "r" / kept)) << kept;
    std::map<std::string, std::string> labels;
    const auto edges = parseGraphml(dir / "r" / "sociograms.graphml", &labels);
    EXPECT_EQ(labels.size(), static_cast<std::size_t>(kPupils));
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges.at("p1->p2001").at("q1"), "1");
    EXPECT_EQ(edges.at("p2001->p1").at("q1"), "1");
}

}  // namespace

namespace {

// What the report makes of rows as a crash, a spreadsheet or a hand edit leaves them.
struct ReportRowsCase {
    const char* name;
    std::string rows;      // after the header
    std::string warnings;  // what stderr says before the summary; ANSWERS stands for the path
    std::string annaQ1;    // Anna's row of question-01.csv
};

const std::string kAt0900 = "2026-05-06T09:00:00.000Z,127.0.0.1:40000,";
const std::string kAt0905 = "2026-05-06T09:05:00.000Z,127.0.0.1:40000,";

const ReportRowsCase kReportRows[] = {
    {"LastRowWithoutLineEndCounts", kAt0900 + "1,Anna Puig,1,1,2,Biel Soler", "",
     "1,Anna Puig,0,1,0,0,0,1"},
    {"TornLastRowIsSaidWithItsNumber",
     kAt0900 + "1,Anna Puig,1,1,2,Biel Soler\n" + kAt0905 + "1,Anna Puig,1,1,3,\"Carla",
     "ANSWERS: row 3: the last row is torn (cut before its line end), left out\n",
     "1,Anna Puig,0,1,0,0,0,1"},
    {"TornLastRowShortOfColumns",
     kAt0900 + "1,Anna Puig,1,1,2,Biel Soler\n" + kAt0905 + "1,Anna Pu",
     "ANSWERS: row 3: the last row is torn (cut before its line end), left out\n",
     "1,Anna Puig,0,1,0,0,0,1"},
    {"LatestByTimeWhenSortedNewestFirst",
     kAt0905 + "1,Anna Puig,1,1,3,\"Carla \"\"la Gran\"\", Roca\"\n" + kAt0900 +
         "1,Anna Puig,1,1,2,Biel Soler\n",
     "", "1,Anna Puig,0,0,1,0,0,1"},
    {"SameTimeTakesTheLaterRow",
     kAt0900 + "1,Anna Puig,1,1,2,Biel Soler\n" + kAt0900 +
         "1,Anna Puig,1,1,3,\"Carla \"\"la Gran\"\", Roca\"\n",
     "", "1,Anna Puig,0,0,1,0,0,1"},
    {"TimeInAnotherZoneComparedAsUtc",
     "2026-05-06T10:01:00+02:00,p,1,Anna Puig,1,1,3,\"Carla \"\"la Gran\"\", Roca\"\n" + kAt0900 +
         "1,Anna Puig,1,1,2,Biel Soler\n",
     "", "1,Anna Puig,0,1,0,0,0,1"},
    {"MalformedTimeLeftOut",
     "2026-05-06T09:0\xC3\xA9,p,1,Anna Puig,1,1,3,Biel Soler\n" + kAt0900 +
         "1,Anna Puig,1,1,2,Biel Soler\n",
     "ANSWERS: row 2: received_utc is no ISO 8601 time, left out\n", "1,Anna Puig,0,1,0,0,0,1"},
    {"TimeWithAByteThatIsNoUtf8LeftOut",
     kAt0900 + "1,Anna Puig,1,1,2,Biel Soler\n" +
         "2026-05-06T09:05:00.000Z\xFF,p,1,Anna Puig,1,1,"
         "3,\"Carla \"\"la Gran\"\", Roca\"\n",
     "ANSWERS: row 3: received_utc is no ISO 8601 time, left out\n", "1,Anna Puig,0,1,0,0,0,1"},
    {"RowOfSeparatorsLeftOut",
     std::string(70000, ',') + "\n" + kAt0900 + "1,Anna Puig,1,1,2,Biel Soler\n",
     "ANSWERS: row 2: longer than 65536 bytes, left out\n", "1,Anna Puig,0,1,0,0,0,1"},
};

class ServerReportRows : public testing::TestWithParam<ReportRowsCase> {};

TEST_P(ServerReportRows, CountWholeRowsAndSayWhichAreLeftOut) {
    const auto& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + c.rows);
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string warnings = c.warnings;
    for (std::size_t at; (at = warnings.find("ANSWERS")) != std::string::npos;)
        warnings.replace(at, 7, (dir / "answers.csv").string());
    EXPECT_EQ(r.err.substr(0, r.err.find("report of ")), warnings);
    EXPECT_NE(readFile(dir / "r" / "question-01.csv").find("\n" + c.annaQ1 + "\n"),
              std::string::npos)
        << readFile(dir / "r" / "question-01.csv");
}

INSTANTIATE_TEST_SUITE_P(Table, ServerReportRows, testing::ValuesIn(kReportRows), CaseName());

// Inputs refused before any is read to its end; ANSWERS, CLASS and COPY stand for paths.
struct ReportInputCase {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> make;
    std::string answers;  // the --answers path, relative to the folder, or absolute
    std::string err;
};

void fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

void plainInputs(const std::filesystem::path& dir) {
    writeFile(dir / "class.txt", kFiveClassFile);
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "1,Anna Puig,1,1,2,Biel Soler\n");
}

const std::string kExpectedHeader =
    "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name";

const ReportInputCase kReportInputs[] = {
    {"DeviceAsAnswers", [](const auto& dir) { writeFile(dir / "class.txt", kFiveClassFile); },
     "/dev/zero", "ANSWERS: the answers file must be a plain file, not a device or a socket\n"},
    {"PipeAsAnswersWithNoWriter",
     [](const auto& dir) {
         writeFile(dir / "class.txt", kFiveClassFile);
         fifo(dir / "answers.csv");
     },
     "answers.csv", "ANSWERS: the answers file must be a plain file, not a pipe (FIFO)\n"},
    {"FolderAsAnswers",
     [](const auto& dir) {
         writeFile(dir / "class.txt", kFiveClassFile);
         std::filesystem::create_directory(dir / "answers.csv");
     },
     "answers.csv", "ANSWERS: the answers file must be a plain file, not a folder\n"},
    {"PipeAsClassWithNoWriter",
     [](const auto& dir) {
         plainInputs(dir);
         std::filesystem::remove(dir / "class.txt");
         fifo(dir / "class.txt");
     },
     "answers.csv", "CLASS: the class list must be a plain text file\n"},
    {"FirstLineNeverEnds",
     [](const auto& dir) {
         writeFile(dir / "class.txt", kFiveClassFile);
         writeFile(dir / "answers.csv", std::string(4 << 20, 'x'));
     },
     "answers.csv",
     "ANSWERS: this is not an answers file: one starts with the line \"" + kExpectedHeader +
         "\", this one with \"" + std::string(120, 'x') + "...\"; name another file\n"},
    {"LineEndsCrOnly",
     [](const auto& dir) {
         writeFile(dir / "class.txt", kFiveClassFile);
         writeFile(dir / "answers.csv",
                   kExpectedHeader + "\r" + kRow + "1,Anna Puig,1,1,2,Biel Soler\r");
     },
     "answers.csv",
     "ANSWERS: this answers file's line ends are CR only (as old Mac programs saved text), so "
     "its rows cannot be told apart; save it with LF or CRLF line ends\n"},
    {"ClassWithAPupilAddedAfterTheSession",
     [](const auto& dir) {
         plainInputs(dir);
         writeFile(dir / "answers.class.txt", kFiveClassFile);
         writeFile(dir / "class.txt", kFiveClassFile + "F\xC3\xA8lix\n");
     },
     "answers.csv",
     "ANSWERS: the class list CLASS differs from the copy the server kept as it served these "
     "answers (COPY), on 1 lines:\n"
     "  line 6: \"F\xC3\xA8lix\" in CLASS, no line in the copy\n"
     "Leave --class out to use the copy.\n"},
    {"ClassInWindows1252",
     [](const auto& dir) {
         plainInputs(dir);
         writeFile(dir / "class.txt",
                   "Anna Puig\nBiel Soler\nCarla \"la Gran\", Roca\nD\xEDlia\n\xC8lia\n");
     },
     "answers.csv", "CLASS:4: not valid UTF-8 text\nCLASS:5: not valid UTF-8 text\n"},
};

class ServerReportInputRefused : public testing::TestWithParam<ReportInputCase> {};

TEST_P(ServerReportInputRefused, ExitsWithTwoSayingWhy) {
    const auto& c = GetParam();
    ScratchDir dir;
    c.make(dir.path());
    const std::string answers = c.answers.front() == '/' ? c.answers : (dir / c.answers).string();
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              answers, "--out", (dir / "r").string()},
                             20s);
    EXPECT_EQ(r.exitCode, 2);
    std::string expected = c.err;
    const std::pair<std::string, std::string> paths[] = {
        {"ANSWERS", answers},
        {"CLASS", (dir / "class.txt").string()},
        {"COPY", (dir / "answers.class.txt").string()}};
    for (const auto& [word, path] : paths) {
        for (std::size_t at; (at = expected.find(word)) != std::string::npos;)
            expected.replace(at, word.size(), path);
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerReportInputRefused, testing::ValuesIn(kReportInputs),
                         CaseName());

}  // namespace

namespace {

// Times written in another zone reach the documents as UTC, which is what they say.
TEST(ServerReportTimes, FirstAndLastAnswerAreShownInLocalTimeWhateverZoneTheRowsHave) {
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) +
                                       "2026-05-06T10:01:00+02:00,p,1,Anna Puig,1,1,2,Biel Soler\n"
                                       "2026-05-06 09:30:00,p,2,Biel Soler,1,1,1,Anna Puig\n");
    // The document shows them in the computer's zone, here pinned for the report's process.
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    setenv("TZ", "Europe/Madrid", 1);
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    if (before) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string html = readFile(dir / "r" / "informe.html");
    // 08:01 and 09:30 UTC are 10.01 and 11.30 in Barcelona in May.
    EXPECT_NE(html.find("Sessi\xC3\xB3 del 6 de maig de 2026, de 10.01 a 11.30"), std::string::npos)
        << html.substr(0, html.find("<main>"));
}

}  // namespace

namespace {

// Carla answered from two computers, each box's two answers interleaved, so that counting
// both, only .23 or only .40 gives three different classes.
const std::string kTwoComputerRows =
    "2026-05-06T09:00:00.000Z,192.168.1.10:50000,1,Anna,1,1,2,Biel\n"
    "2026-05-06T09:00:01.000Z,192.168.1.40:50001,3,Carla,1,1,2,Biel\n"
    "2026-05-06T09:00:02.000Z,192.168.1.40:50001,3,Carla,2,1,0,\n"
    "2026-05-06T09:00:03.000Z,192.168.1.23:50002,3,Carla,1,1,1,Anna\n"
    "2026-05-06T09:00:04.000Z,192.168.1.23:50002,3,Carla,4,2,2,Biel\n"
    "2026-05-06T09:00:05.000Z,192.168.1.40:50001,3,Carla,4,2,1,Anna\n";

struct TwoComputersCase {
    const char* name;
    std::string kept;     // the computer the teacher kept for Carla; empty: none
    std::string said;     // informe.html's line on Carla, tags left out
    std::string counted;  // the workbook's "Respostes comptades de"
    int leftOut;
    std::string anna, biel;  // pupils.csv: "answered,lm,ll"
};

const TwoComputersCase kTwoComputers[] = {
    {"NoneChosenCountsEveryRow", "",
     "Carla (n\xC3\xBAm. 3) ha respost des de 2 ordinadors: 192.168.1.40 i 192.168.1.23. No has "
     "triat de quin ordinador compten: s'han comptat les respostes de tots dos i, de cada "
     "casella, la darrera que va arribar. Pots triar-ne un a la finestra de la sessi\xC3\xB3 "
     "(\xC2\xAB"
     "Conserva les de\xE2\x80\xA6\xC2\xBB) i tornar a fer l'informe.",
     "tots", 0, "1,1,1", "0,1,0"},
    {"KeptOneTheOthersRowsLeftOut", "192.168.1.23",
     "Carla (n\xC3\xBAm. 3) ha respost des de 2 ordinadors: 192.168.1.40 i 192.168.1.23. S'han "
     "comptat les respostes de 192.168.1.23; se n'han deixat fora 3 files de l'altre.",
     "192.168.1.23", 3, "1,1,0", "0,1,1"},
    {"KeptTheOtherComputer", "192.168.1.40",
     "Carla (n\xC3\xBAm. 3) ha respost des de 2 ordinadors: 192.168.1.40 i 192.168.1.23. S'han "
     "comptat les respostes de 192.168.1.40; se n'han deixat fora 2 files de l'altre.",
     "192.168.1.40", 2, "1,0,1", "0,2,0"},
};

std::string withoutTags(std::string s) {
    return std::regex_replace(std::regex_replace(s, std::regex("<[^>]*>"), ""), std::regex("&#39;"),
                              "'");
}

// A cell of a sheet as the spreadsheet shows it: its number or its inline text.
std::string cell(const std::string& sheet, const std::string& ref) {
    std::smatch m;
    if (!std::regex_search(sheet, m,
                           std::regex("<c r=\"" + ref +
                                      "\"[^>]*>(<v>([^<]*)</v>|<is><t[^>]*>([^<]*)"
                                      "</t>)")))
        return "(no cell " + ref + ")";
    return m[2].matched ? m[2].str() : m[3].str();
}

class ServerReportTwoComputers : public testing::TestWithParam<TwoComputersCase> {};

TEST_P(ServerReportTwoComputers, DocumentsNameThePupilAndWhichComputerCounted) {
    const auto& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    writeFile(dir / "answers.csv",
              std::string(companys::server::kAnswersHeader) + kTwoComputerRows);
    if (!c.kept.empty())
        writeFile(dir / "answers.kept.csv",
                  "pupil,pupil_name,kept_computer\n3,Carla," + c.kept + "\n");
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string html = readFile(dir / "r" / "informe.html");
    const auto at = html.find("<section id=\"dos-ordinadors\"");
    ASSERT_NE(at, std::string::npos) << html.substr(0, 3000);
    // Above the class at a glance and every sociogram.
    EXPECT_LT(at, html.find("<section id=\"resum\""));
    EXPECT_LT(at, html.find("class=\"sociogram\""));
    const std::string section = html.substr(at, html.find("</section>", at) - at);
    EXPECT_EQ(withoutTags(section.substr(0, section.find("<ul>"))),
              "Alumnes que han respost des de dos ordinadorsLes respostes d'aquests alumnes han "
              "arribat des de m\xC3\xA9s d'un ordinador: potser l'alumne va canviar d'ordinador, "
              "o potser alg\xC3\xBA altre va respondre en el seu nom. Cap fila no s'ha esborrat "
              "del fitxer de respostes.");
    EXPECT_EQ(withoutTags(section.substr(section.find("<li>"))), c.said);

    const std::string xlsx = (dir / "r" / "informe.xlsx").string();
    const std::string workbook = shellOutput("unzip -p '" + xlsx + "' xl/workbook.xml");
    EXPECT_NE(workbook.find("<sheet name=\"Resum\" sheetId=\"1\" r:id=\"rId1\"/><sheet "
                            "name=\"Dos ordinadors\" sheetId=\"2\""),
              std::string::npos)
        << workbook;
    const std::string two = shellOutput("unzip -p '" + xlsx + "' xl/worksheets/sheet2.xml");
    EXPECT_EQ(cell(two, "A2"), "3");
    EXPECT_EQ(cell(two, "B2"), "Carla");
    EXPECT_EQ(cell(two, "C2"), "192.168.1.40, 192.168.1.23");
    EXPECT_EQ(cell(two, "D2"), c.counted);
    EXPECT_EQ(cell(two, "E2"), std::to_string(c.leftOut));
    // The summary sheet points there.
    const std::string summary = shellOutput("unzip -p '" + xlsx + "' xl/worksheets/sheet1.xml");
    EXPECT_NE(summary.find("Alumnes que han respost des de dos ordinadors (full \xC2\xAB"
                           "Dos ordinadors\xC2\xBB)</t></is></c><c r=\"B"),
              std::string::npos);
    // The counts follow the computer kept: Anna's and Biel's LM in the "Alumnes" sheet too.
    const std::string pupils = shellOutput("unzip -p '" + xlsx + "' xl/worksheets/sheet3.xml");
    EXPECT_EQ(cell(pupils, "D2") + "," + cell(pupils, "E2"), c.anna.substr(2));
    EXPECT_EQ(cell(pupils, "D3") + "," + cell(pupils, "E3"), c.biel.substr(2));
    const std::string csv = readFile(dir / "r" / "pupils.csv");
    EXPECT_NE(csv.find("\n1,Anna," + c.anna + ","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n2,Biel," + c.biel + ","), std::string::npos) << csv;
}

INSTANTIATE_TEST_SUITE_P(Table, ServerReportTwoComputers, testing::ValuesIn(kTwoComputers),
                         CaseName());

// One computer per pupil: nothing said, no sheet.
TEST(ServerReportTwoComputersNone, NoSectionAndNoSheet) {
    ScratchDir dir;
    writeFile(dir / "class.txt", "Anna\nBiel\nCarla\n");
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) +
                                       kTwoComputerRows.substr(0, kTwoComputerRows.find('\n') + 1));
    const auto r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                              (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "r" / "informe.html").find("dos-ordinadors"), std::string::npos);
    EXPECT_EQ(
        shellOutput("unzip -p '" + (dir / "r" / "informe.xlsx").string() + "' xl/workbook.xml")
            .find("Dos ordinadors"),
        std::string::npos);
}

}  // namespace
