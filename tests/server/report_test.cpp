// The report of a session, read as the teacher's tools read it.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "server/answersfile.h"
#include "support/fixture.h"

using namespace companys::test;

namespace {

// Builds a small session on disk, runs the server's report command over it and checks the files it
// writes: CSV matrices, SVG sociograms, one GraphML file and the list of pupils who answered
// nothing. The fixture writes the input and runs the command before each test, so a test begins by
// checking the exit code and then reads the output. CSV and text files are compared byte for byte.
// The drawings and the graph go through two small XML readers that reduce them to maps keyed by
// pupil node or by "p1->p2". A separate test repeats the run with a name full of special
// characters.
struct SvgEdge {
    std::string id;
    int arrowheads = 0;
};

struct Svg {
    std::vector<std::string> texts;            // every <text>, in order
    std::map<std::string, std::string> nodes;  // title -> label, legend left out
    // Unlike nodes and edges, this map takes legend shapes too, so a loop over all fills covers
    // the legend as well.
    std::map<std::string, std::string> fills;  // title -> fill of its shape
    // An edge enters the map with its first arrowhead polygon, so a line drawn without one would
    // not be counted here.
    std::map<std::string, SvgEdge> edges;      // "p1->p2" -> edge
    // Stays false when the file cannot be opened, so one check covers both a missing and a broken
    // drawing.
    bool wellFormed = false;
};

// Walks the XML once, remembering which node or edge group it is inside, because title, text and
// shape elements carry no reference to their group. The title comes before the label and shapes
// and becomes their key.
Svg parseSvg(const std::filesystem::path& path) {
    Svg svg;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return svg;
    QXmlStreamReader xml(&file);
    enum { None, Node, Edge } in = None;
    std::string title, id;
    // depth counts open elements and groupDepth is the depth of the current group, so the end tag
    // at that same depth is the one that closes it.
    int depth = 0, groupDepth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto name = xml.name();
            const QString cls = xml.attributes().value(QStringLiteral("class")).toString();
            if (name == QStringLiteral("g") && (cls.startsWith(QStringLiteral("node")) ||
                                                cls.startsWith(QStringLiteral("edge")))) {
                in = cls.startsWith(QStringLiteral("node")) ? Node : Edge;
                // With svg at depth 1 and the graph's g at 2, a node's g is at 3; the ends of its
                // inner elements come at 4 or deeper and leave the state alone.
                groupDepth = depth;
                id = xml.attributes().value(QStringLiteral("id")).toString().toStdString();
                title.clear();
            } else if (name == QStringLiteral("title") && in != None) {
                title = xml.readElementText().toStdString();
                // readElementText has already consumed the end tag, so the loop will not see it
                // and depth must be lowered by hand. Without this, the group's end would no longer
                // match groupDepth.
                --depth;
            } else if (name == QStringLiteral("text")) {
                // Child elements inside the text raise a reader error here, so a name whose markup
                // was not escaped makes the drawing count as not well formed.
                const std::string text = xml.readElementText().toStdString();
                --depth;
                svg.texts.push_back(text);
                if (in == Node && id.rfind("legend", 0) != 0) svg.nodes[title] = text;
            } else if ((name == QStringLiteral("ellipse") || name == QStringLiteral("polygon")) &&
                       in == Node) {
                svg.fills[title] =
                    xml.attributes().value(QStringLiteral("fill")).toString().toStdString();
            } else if (name == QStringLiteral("polygon") && in == Edge &&
                       id.rfind("legend", 0) != 0) {
                svg.edges[title].id = id;
                // A line with a head at each end holds two polygons under one title and so reaches
                // 2.
                ++svg.edges[title].arrowheads;
            }
        } else if (xml.isEndElement()) {
            if (depth == groupDepth) in = None;
            --depth;
        }
    }
    // atEnd also turns true on an error, so the loop's end alone does not prove the document was
    // complete.
    svg.wellFormed = !xml.hasError();
    return svg;
}

// Edge attributes q1..q12 of every edge, "p1->p2" -> {q -> value}.
std::map<std::string, std::map<std::string, std::string>> parseGraphml(
    const std::filesystem::path& path, std::map<std::string, std::string>* labels) {
    std::map<std::string, std::map<std::string, std::string>> edges;
    QFile file(QString::fromStdString(path.string()));
    // An unreadable file gives an empty map and leaves labels untouched; the failure then shows in
    // the caller's lookups.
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
            // At most one of edge and node is non-empty, which is how a later data element knows
            // its owner.
            node.clear();
            // Creates the entry even if no data follows, so an edge without attributes still shows
            // up in the size checks.
            edges[edge];
        } else if (xml.name() == QStringLiteral("node")) {
            node = a.value(QStringLiteral("id")).toString().toStdString();
            edge.clear();
        } else if (xml.name() == QStringLiteral("data")) {
            // The key is copied out before readElementText moves the reader on to the value.
            const std::string key = a.value(QStringLiteral("key")).toString().toStdString();
            const std::string value = xml.readElementText().toStdString();
            if (!edge.empty()) edges[edge][key] = value;
            if (!node.empty() && key == "label") (*labels)[node] = value;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return edges;
}

// The first two columns of an answer row, time and peer. Every row shares this time, so which
// answer is the latest depends on the order in the file.
const std::string kRow = "2026-05-06T09:00:00.000Z,127.0.0.1:40000,";

class ServerReport : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "class.txt", kFiveClassFile);
        // The CSV form of a name with quotes and a comma: the field is quoted and inner quotes are
        // doubled.
        const std::string carla = "\"Carla \"\"la Gran\"\", Roca\"";
        // After kRow come pupil, name, box, question, choice and chosen name. Questions have three
        // boxes each, so box 4 opens question 2 and box 34, which is 11 * 3 + 1, opens question
        // 12. The literal is split after \xAD because the letters d, a and c are hex digits and
        // would be read as part of the escape.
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
                      "2026-05-06T09:00:00.000Z,127.0.0.1:4");  // torn tail: ignored
        result = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                            (dir / "answers.csv").string(), "--out", (dir / "report").string()});
    }
    std::filesystem::path out(const char* name) const { return dir / "report" / name; }

    ScratchDir dir;
    Finished result;
};

TEST_F(ServerReport, MatricesHoldTheLatestChoicesAndTheCountsReceived) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Ten whole rows minus the one with pupil 0 leave 9, so the answer that was later changed is
    // still in this count although the matrices drop it.
    EXPECT_EQ(result.err, "report of 5 pupils from 9 answers written to " +
                              (dir / "report").string() +
                              "; 1 pupils answered nothing; 1 answers from seats with no name "
                              "picked were left out\n");
    // The byte order mark opens the file. The last column adds up each row, and the closing
    // "received" row adds up each column.
    const std::string header =
        "\xEF\xBB\xBFnumber,pupil,Anna Puig,Biel Soler,\"Carla \"\"la Gran\"\", Roca\",D\xC3\xAD"
        "dac,\xC3\x88lia,named\n";
    // Anna's third box holds choice 0 and adds nothing, so she named 2. Biel's second box went
    // from pupil 4 to pupil 3, so column 4 receives 0 and column 3 receives 2.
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
    // substr skips as many bytes as the header has, without comparing them again.
    EXPECT_EQ(readFile(out("question-12.csv")).substr(header.size()),
              "1,Anna Puig,0,0,0,0,1,1\n"
              "2,Biel Soler,0,0,0,0,0,0\n"
              "3,\"Carla \"\"la Gran\"\", Roca\",0,0,0,0,0,0\n"
              "4,D\xC3\xAD"
              "dac,0,0,0,0,0,0\n"
              "5,\xC3\x88lia,0,0,0,0,0,0\n"
              ",received,0,0,0,0,1,\n");
    // A question nobody answered still gets its full matrix of zeros.
    EXPECT_EQ(readFile(out("question-07.csv")).substr(header.size()),
              "1,Anna Puig,0,0,0,0,0,0\n"
              "2,Biel Soler,0,0,0,0,0,0\n"
              "3,\"Carla \"\"la Gran\"\", Roca\",0,0,0,0,0,0\n"
              "4,D\xC3\xAD"
              "dac,0,0,0,0,0,0\n"
              "5,\xC3\x88lia,0,0,0,0,0,0\n"
              ",received,0,0,0,0,0,\n");
    // Being chosen does not count as answering: pupil 5 is named on question 12 but has no row of
    // her own.
    EXPECT_EQ(readFile(out("unanswered.txt")), "5 \xC3\x88lia\n");
}

TEST_F(ServerReport, SociogramDrawsEveryPupilEveryNominationAndMarksMutualAndUnchosen) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Svg svg = parseSvg(out("sociogram-01.svg"));
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.texts.front(), "1. Em cau b\xC3\xA9");
    const std::map<std::string, std::string> nodes = {{"p1", "Anna Puig"},
                                                      {"p2", "Biel Soler"},
                                                      {"p3", "Carla \"la Gran\", Roca"},
                                                      {"p4",
                                                       "D\xC3\xAD"
                                                       "dac"},
                                                      {"p5", "\xC3\x88lia"}};
    // The whole map is compared, so pupils 4 and 5 must be drawn although no line touches them.
    EXPECT_EQ(svg.nodes, nodes);
    // Mutual pairs are one edge with two arrowheads; one-way choices have one.
    ASSERT_EQ(svg.edges.size(), 3u);
    // The five choices on question 1 make three lines: 1 and 2 chose each other, so did 2 and 3,
    // and 1 chose 3 without return. The id starts with m for a mutual pair and e for a one-way
    // choice.
    EXPECT_EQ(svg.edges.at("p1->p2").id, "m1-2");
    EXPECT_EQ(svg.edges.at("p1->p2").arrowheads, 2);
    EXPECT_EQ(svg.edges.at("p2->p3").id, "m2-3");
    EXPECT_EQ(svg.edges.at("p2->p3").arrowheads, 2);
    EXPECT_EQ(svg.edges.at("p1->p3").id, "e1-3");
    EXPECT_EQ(svg.edges.at("p1->p3").arrowheads, 1);
    for (const char* chosen : {"p1", "p2", "p3"})
        EXPECT_EQ(svg.fills.at(chosen), "#dbe8f6") << chosen;
    // Pupil 4 is unchosen because Biel's changed answer no longer names him.
    for (const char* unchosen : {"p4", "p5"})
        EXPECT_EQ(svg.fills.at(unchosen), "#f6d5d0") << unchosen;
    // The legend says what the marks mean.
    for (const char* legend :
         {"Llegenda", " A tria B", " elecci\xC3\xB3 m\xC3\xBAtua", "ning\xC3\xBA no l'ha triat"}) {
        // The match is on the whole text, so the leading spaces in some legend entries matter.
        EXPECT_NE(std::find(svg.texts.begin(), svg.texts.end(), legend), svg.texts.end()) << legend;
    }

    const Svg friends = parseSvg(out("sociogram-12.svg"));
    EXPECT_EQ(friends.texts.front(), "12. Qui s\xC3\xB3n els teus amics/amigues?");
    ASSERT_EQ(friends.edges.size(), 1u);
    EXPECT_EQ(friends.edges.at("p1->p5").arrowheads, 1);
    EXPECT_EQ(parseSvg(out("sociogram-02.svg")).edges.size(), 1u);
}

TEST_F(ServerReport, RejectionSociogramMarksNobodyUnchosenAndNamesMutualRejection) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Svg svg = parseSvg(out("sociogram-02.svg"));
    ASSERT_TRUE(svg.wellFormed);
    // Here only pupil 1 was named, yet the other four keep the ordinary fill, since being rejected
    // by nobody is not marked.
    for (const auto& [pupil, fill] : svg.fills) EXPECT_EQ(fill, "#dbe8f6") << pupil;
    auto has = [&](const char* text) {
        return std::find(svg.texts.begin(), svg.texts.end(), text) != svg.texts.end();
    };
    EXPECT_TRUE(has(" rebuig mutu"));
    EXPECT_FALSE(has(" elecci\xC3\xB3 m\xC3\xBAtua"));
    EXPECT_FALSE(has("ning\xC3\xBA no l'ha triat"));
}

TEST_F(ServerReport, GraphmlHoldsEveryQuestionAsEdgeAttributes) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> labels;
    const auto edges = parseGraphml(out("sociograms.graphml"), &labels);
    EXPECT_EQ(labels.at("p3"), "Carla \"la Gran\", Roca");
    std::map<std::string, std::set<std::string>> asked;  // edge -> questions with a 1
    for (const auto& [edge, data] : edges) {
        // Each edge carries a value for all twelve questions, not just those where the choice was
        // made.
        ASSERT_EQ(data.size(), 12u) << edge;
        for (const auto& [key, value] : data) {
            if (value == "1") asked[edge].insert(key);
        }
    }
    // Here a mutual choice stays two directed edges, so p1->p2 and p2->p1 both appear, unlike the
    // single line in the drawing.
    const std::map<std::string, std::set<std::string>> expected = {
        {"p1->p2", {"q1"}}, {"p1->p3", {"q1"}}, {"p2->p1", {"q1"}}, {"p2->p3", {"q1"}},
        {"p3->p2", {"q1"}}, {"p4->p1", {"q2"}}, {"p1->p5", {"q12"}}};
    EXPECT_EQ(asked, expected);
    // asked leaves out edges without a 1, so comparing sizes catches an edge that stands for no
    // choice at all.
    EXPECT_EQ(edges.size(), expected.size());
}

TEST(ServerReportEscaping, NamesReachEveryFormatLiterally) {
    ScratchDir dir;
    // Each part means something to a format on the way: \N is Graphviz's escape for the node name,
    // <i> and &amp; are markup, and the quotes matter to CSV. Expanding \N would turn the label
    // into "Joan p1 ...".
    const std::string odd = "Joan \\N <i>&amp;</i> \"x\"";
    writeFile(dir / "class.txt", odd + "\n" + "Pau\n");
    // Only Pau answers, so the odd name is both the target of an edge and an entry in
    // unanswered.txt.
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + kRow +
                                       "2,Pau,1,1,1,\"Joan \\N <i>&amp;</i> \"\"x\"\"\"\n");
    const auto result = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                                   (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Svg svg = parseSvg(dir / "r" / "sociogram-01.svg");
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.nodes.at("p1"), odd);
    EXPECT_EQ(svg.edges.at("p2->p1").arrowheads, 1);
    std::map<std::string, std::string> labels;
    parseGraphml(dir / "r" / "sociograms.graphml", &labels);
    EXPECT_EQ(labels.at("p1"), odd);
    EXPECT_EQ(readFile(dir / "r" / "question-01.csv"),
              "\xEF\xBB\xBFnumber,pupil,\"Joan \\N <i>&amp;</i> \"\"x\"\"\",Pau,named\n"
              "1,\"Joan \\N <i>&amp;</i> \"\"x\"\"\",0,0,0\n"
              "2,Pau,1,0,1\n"
              ",received,1,0,\n");
    // The plain text list takes the name as it is, without CSV quoting.
    EXPECT_EQ(readFile(dir / "r" / "unanswered.txt"), "1 Joan \\N <i>&amp;</i> \"x\"\n");
}

}  // namespace
