// SPDX-License-Identifier: GPL-3.0-or-later
// The report when Graphviz's program misbehaves: a stand-in `neato` first on PATH that, on
// one question's graph, sleeps past the timeout, fails, crashes or writes nothing, and hands
// every other graph to the real neato. The report draws the rest, names the question and
// what became of Graphviz, and exits with status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "report/report.h"
#include "server/core/answersfile.h"
#include "support/case_name.h"
#include "support/fixture.h"

using namespace companys::test;

namespace {

namespace fs = std::filesystem;

// The question the stand-in misbehaves on; its graph is told by the title in its legend.
constexpr int kQuestion = 3;

// An environment variable set for the test's children, restored after.
class EnvironmentSet {
public:
    // Reads the old value before setenv and keeps it as its own string, because the pointer getenv
    // returns may stop being valid once the variable is overwritten.
    EnvironmentSet(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not there before is unset again rather than left empty, since the two
    // mean different things to a child process.
    ~EnvironmentSet() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at a moment its own lifetime decides.
    EnvironmentSet(const EnvironmentSet&) = delete;
    EnvironmentSet& operator=(const EnvironmentSet&) = delete;

private:
    // Borrowed, not copied: the name must outlive the object. The callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

std::string realNeato() {
    FILE* p = ::popen("command -v neato", "r");
    char buf[4096] = {};
    // fgets returns null when the command printed nothing, so a missing program and a failed popen
    // both end as not found.
    const bool found = p && std::fgets(buf, sizeof buf, p);
    if (p) ::pclose(p);
    // The path is pasted into the middle of a script line later, so its line end has to go.
    std::string path = found ? buf : "";
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

// Reads the document through to its end, so a drawing cut off halfway is refused as well as one
// without an svg element. A file that cannot be opened gives false.
bool wellFormedSvg(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QXmlStreamReader xml(&file);
    bool svg = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("svg"))
            svg = true;
    }
    // The loop also ends on a parse error, and hasError is what tells that from a real end.
    return svg && !xml.hasError();
}

struct Misbehaviour {
    const char* name;
    // Pasted as it stands into the script's if branch. Text that does not exit, exec or kill the
    // shell falls through to the real neato.
    const char* shell;        // what the stand-in does on the question's graph
    std::string reportSays;   // after "<path>: question 3 (<text>) not drawn: "
    std::string informeSays;  // in informe.html's section of the question
};

class GraphvizMisbehaves : public testing::TestWithParam<Misbehaviour> {
protected:
    void SetUp() override {
        // Taken as a path here and written into the script, since a plain "neato" there would find
        // the script itself again through PATH.
        const std::string neato = realNeato();
        if (neato.empty()) GTEST_SKIP() << "neato (Debian package graphviz) is not installed";
        fs::create_directory(dir / "bin");
        // For question 3 the pattern is POINT-SIZE="20">3\. with a space after it. The ">" right
        // before the number keeps 13 from matching, and the backslash makes the dot literal.
        const std::string title =
            "POINT-SIZE=\"20\">" + std::to_string(kQuestion) + "\\. ";  // a grep pattern
        // The graph comes on standard input but is needed twice, by grep and by the real neato, so
        // it is saved first. The shell's process id in the file name keeps concurrent runs apart,
        // and exec hands the real program's exit status straight to the caller.
        writeFile(dir / "bin" / "neato",
                  "#!/bin/sh\n"
                  "in=\"" +
                      (dir / "bin").string() +
                      "/in.$$\"\n"
                      "cat > \"$in\"\n"
                      "if grep -q '" +
                      title +
                      "' \"$in\"; then\n"
                      "    " +
                      GetParam().shell +
                      "\n"
                      "fi\n"
                      "exec \"" +
                      neato + "\" \"$@\" < \"$in\"\n");
        ::chmod((dir / "bin" / "neato").c_str(), 0755);
        writeFile(dir / "class.txt", kFiveClassFile);
        const std::string row = "2026-05-06T09:00:00.000Z,127.0.0.1:40000,";
        // Two of the five pupils answer, which gives the "2 answers" and "3 pupils answered
        // nothing" the tests expect. The second row is for question 3, the one whose graph is
        // interfered with.
        writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader) + row +
                                           "1,Anna Puig,1,1,2,Biel Soler\n" + row +
                                           "2,Biel Soler,7,3,1,Anna Puig\n");
    }

    Finished report(const std::string& timeoutSeconds) {
        const EnvironmentSet path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
        const EnvironmentSet timeout("COMPANYS_GRAPHVIZ_TIMEOUT", timeoutSeconds);
        return runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                          (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    }
    // Pads to two digits: 3 gives sociogram-03.svg and 12 gives sociogram-12.svg.
    std::string svg(int q) const {
        return "sociogram-" + std::string(q < 10 ? "0" : "") + std::to_string(q) + ".svg";
    }

    ScratchDir dir;
};

TEST_P(GraphvizMisbehaves, TheOtherElevenAreDrawnAndTheReportSaysWhich) {
    // One second keeps the sleeping case short, but it is also the limit for each of the other
    // drawings.
    const Finished r = report("1");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Standard error is compared whole, so one extra line fails the test. The summary line still
    // follows the complaint.
    EXPECT_EQ(r.err,
              (dir / "r" / svg(kQuestion)).string() + ": question " + std::to_string(kQuestion) +
                  " (" + companys::server::questionText(kQuestion).toStdString() + ") not drawn: " +
                  GetParam().reportSays + "\n" + "report of 5 pupils from 2 answers written to " +
                  (dir / "r").string() + "; 3 pupils answered nothing\n");
    for (int q = 1; q <= 12; ++q) {
        if (q == kQuestion) {
            // A failed drawing must leave no file behind, not even an empty one.
            EXPECT_FALSE(fs::exists(dir / "r" / svg(q)));
        } else {
            EXPECT_TRUE(wellFormedSvg(dir / "r" / svg(q))) << svg(q);
        }
    }
    EXPECT_TRUE(fs::exists(dir / "r" / "sociogram-03.dot"));  // to redraw by hand
    const std::string html = readFile(dir / "r" / "informe.html");
    // Asserted before the substr below, which would throw on a section that was not found.
    const std::size_t section = html.find("id=\"sociograma-" + std::to_string(kQuestion) + "\"");
    ASSERT_NE(section, std::string::npos);
    // Cut at the section's end, so that a note under another question cannot satisfy the check.
    const std::string body = html.substr(section, html.find("</section>", section) - section);
    EXPECT_NE(body.find("<p class=\"note\">No s'ha dibuixat: " + GetParam().informeSays + "</p>"),
              std::string::npos)
        << body;
    EXPECT_EQ(countOf(html, "class=\"graph\""), 11u);  // the drawings inline
}

// In the crashing row $$ is the script's own shell, so the process that was started is itself what
// dies of signal 11. The last row exits with 0, so a good status alone must not pass for a
// drawing.
INSTANTIATE_TEST_SUITE_P(
    StandIns, GraphvizMisbehaves,
    testing::Values(
        Misbehaviour{"SleepsPastTheTimeout", "exec sleep 60",
                     "Graphviz's neato did not finish within the 1 s timeout and was stopped "
                     "(COMPANYS_GRAPHVIZ_TIMEOUT)",
                     "el programa neato de Graphviz no ha acabat en 1 s i s'ha aturat."},
        Misbehaviour{"FailsWithItsOwnMessage",
                     "echo 'Error: remove_overlap: Graphviz not built with triangulation "
                     "library' >&2; exit 3",
                     "Graphviz's neato exited with status 3: Error: remove_overlap: Graphviz "
                     "not built with triangulation library",
                     "el programa neato de Graphviz ha acabat amb l'estat 3. Graphviz diu: "
                     "<q>Error: remove_overlap: Graphviz not built with triangulation "
                     "library</q>"},
        Misbehaviour{"Crashes", "echo 'layout: out of memory' >&2; kill -SEGV $$",
                     "Graphviz's neato crashed (signal 11): layout: out of memory",
                     "el programa neato de Graphviz s'ha aturat de cop (senyal 11). Graphviz "
                     "diu: <q>layout: out of memory</q>"},
        Misbehaviour{"WritesNothing", "exit 0", "Graphviz's neato wrote no SVG",
                     "el programa neato de Graphviz no ha escrit cap dibuix."}),
    CaseName());

// Slow, but within the timeout: every drawing is made, and nothing is said about Graphviz.
class GraphvizSlow : public GraphvizMisbehaves {};

// The pause of 2 s is well below the 30 s given here, and "sleep 2" then falls through to the real
// neato.
TEST_P(GraphvizSlow, AllTwelveAreDrawn) {
    const Finished r = report("30");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "report of 5 pupils from 2 answers written to " + (dir / "r").string() +
                         "; 3 pupils answered nothing\n");
    for (int q = 1; q <= 12; ++q) EXPECT_TRUE(wellFormedSvg(dir / "r" / svg(q))) << svg(q);
}

// The two expected messages are empty because this test does not read them.
INSTANTIATE_TEST_SUITE_P(StandIns, GraphvizSlow,
                         testing::Values(Misbehaviour{"SleepsAWhileThenDraws", "sleep 2", "", ""}),
                         CaseName());

// No Graphviz at all: every question is named, the rest of the report is written.
TEST(GraphvizMissing, EveryQuestionSaysNeatoIsNotOnPath) {
    // Does not use the fixture, whose SetUp skips when neato is not installed; this test needs no
    // neato.
    ScratchDir dir;
    writeFile(dir / "class.txt", kFiveClassFile);
    writeFile(dir / "answers.csv", std::string(companys::server::kAnswersHeader));
    Finished r;
    {
        // PATH is replaced, not extended, by a directory that was not created, so an installed
        // neato is hidden too. The braces restore it before the checks.
        const EnvironmentSet path("PATH", (dir / "nothing-here").string());
        r = runServer({"report", "--class", (dir / "class.txt").string(), "--answers",
                       (dir / "answers.csv").string(), "--out", (dir / "r").string()});
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // One complaint for each of the twelve questions, even though the answers file holds just its
    // header.
    EXPECT_EQ(countOf(r.err,
                      " not drawn: Graphviz's neato is not on PATH (Debian package "
                      "graphviz)\n"),
              12u)
        << r.err;
    EXPECT_NE(r.err.find((dir / "r" / "sociogram-12.svg").string() + ": question 12 ("),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "r" / "informe.html"));
    EXPECT_TRUE(fs::exists(dir / "r" / "informe.xlsx"));
    EXPECT_EQ(countOf(readFile(dir / "r" / "informe.html"),
                      "No s'ha dibuixat: no s'ha trobat el programa neato de Graphviz (paquet "
                      "graphviz)."),
              12u);
}

}  // namespace
