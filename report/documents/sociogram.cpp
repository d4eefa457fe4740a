// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/documents/sociogram.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "report/documents/document.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

constexpr const char* kNeutralFill = "#eef3f8";
constexpr const char* kOneWay = "#7a7a7a";
constexpr const char* kMutual = "#1f5fa8";
constexpr const char* kUnchosen = "#c62828";
constexpr const char* kMostNamed = "#6a1b9a";
constexpr const char* kAbsentText = "#555555";
// Node height grows with the square root of nominations received, so area follows count.
constexpr double kBaseHeight = 0.42;
constexpr double kHeightPerRoot = 0.16;
// The most-named on a negative question: the class's maximum, if at least this many.
constexpr int kMostNamedMinimum = 2;
// neato starts from this seed so the same class always gets the same drawing.
constexpr int kLayoutSeed = 7;

// A DOT quoted string. The quote ends it and the backslash starts Graphviz's escapes
// (\N, \G...), so both are escaped; Graphviz decodes "&name;" entities, so & is "&amp;".
std::string dotString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '&') {
            out += "&amp;";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n' || c == '\r') c = ' ';
        out += c;
    }
    return out + '"';
}

std::string legendRow(const std::string& swatchAttrs, const std::string& swatch,
                      const std::string& meaning) {
    return "<TR><TD " + swatchAttrs + ">" + swatch + "</TD><TD ALIGN=\"LEFT\">" +
           text::xml(meaning) + "</TD></TR>";
}

// An HTML-like label: on the questions coloured by status, the status's letter above the
// name, so that the colour is not the only cue; the most named in bold, as a weight of the
// same family (a face name such as "DejaVu Sans Bold" is no family a browser knows).
std::string nodeLabel(const std::string& name, const char* letter, bool bold) {
    std::string t = "<";
    if (letter) t += "<FONT POINT-SIZE=\"10\"><B>" + std::string(letter) + "</B></FONT><BR/>";
    // Graphviz reads \N, \G ... in these labels too, after the entities: a backslash goes in
    // doubled, which it reads as one.
    std::string shown;
    for (char c : text::xml(name)) shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    t += bold ? "<B>" + shown + "</B>" : shown;
    return t + ">";
}

// Title and legend as one HTML-like table: neato has no clusters to hold a legend.
std::string graphLabel(int q) {
    const bool byStatus = q == kLikedQuestion || q == kDislikedQuestion || q == kFriendsQuestion;
    std::string t = "<<TABLE BORDER=\"0\" CELLSPACING=\"2\" CELLPADDING=\"2\">";
    t += "<TR><TD COLSPAN=\"2\"><FONT POINT-SIZE=\"20\">" + text::xml(text::questionTitle(q)) +
         "</FONT></TD></TR>";
    t += "<TR><TD COLSPAN=\"2\" ALIGN=\"LEFT\"><B>Llegenda</B></TD></TR>";
    t += legendRow("", "A \xE2\x86\x92 B", "A anomena B");
    t +=
        legendRow("", "<FONT COLOR=\"" + std::string(kMutual) + "\"><B>A \xE2\x86\x94 B</B></FONT>",
                  mutualLabel(q));
    t += legendRow(
        "",
        "<FONT POINT-SIZE=\"8\">\xE2\x97\x8F</FONT> <FONT POINT-SIZE=\"16\">\xE2\x97\x8F</FONT>",
        "mida: nominacions rebudes");
    t += legendRow("", "el\xC2\xB7lipse", "ha respost");
    t +=
        legendRow("BORDER=\"1\" STYLE=\"dashed\"",
                  "<FONT COLOR=\"" + std::string(kAbsentText) + "\">caixa</FONT>", "no ha respost");
    if (isPositive(q)) {
        t += legendRow("BORDER=\"2\" COLOR=\"" + std::string(kUnchosen) + "\"", "nom",
                       "ning\xC3\xBA no l'ha anomenat");
    } else {
        t += legendRow("BORDER=\"3\" COLOR=\"" + std::string(kMostNamed) + "\"", "<B>nom</B>",
                       "els m\xC3\xA9s anomenats");
    }
    if (byStatus) {
        for (Status s : {Status::Popular, Status::Rejected, Status::Neglected,
                         Status::Controversial, Status::Average, Status::Unclassified}) {
            t += legendRow("BGCOLOR=\"" + std::string(statusColour(s)) + "\" BORDER=\"1\"",
                           "<B>" + std::string(statusLetter(s)) + "</B>",
                           std::string(statusCatalan(s)) + " (Coie i Dodge)");
        }
    }
    return t + "</TABLE>>";
}

// Graphviz's standard error is kept for the message up to this many bytes: a layout that
// warns about every node must not fill the report's notes.
constexpr qsizetype kMaxMessage = 4000;

std::string graphvizMessage(QByteArray bytes) {
    if (bytes.size() > kMaxMessage) bytes = bytes.left(kMaxMessage) + "\xE2\x80\xA6";
    return bytes.trimmed().toStdString();
}

}  // namespace

// Okabe and Ito's colour-blind-safe palette, with grey and white for the two groups that
// need no attention; black text reads on each.
const char* statusColour(Status status) {
    switch (status) {
        case Status::Popular:
            return "#009E73";
        case Status::Rejected:
            return "#D55E00";
        case Status::Neglected:
            return "#56B4E9";
        case Status::Controversial:
            return "#F0E442";
        case Status::Average:
            return "#DDDDDD";
        case Status::Unclassified:
            break;
    }
    return "#FFFFFF";
}

std::string mutualLabel(int question) {
    if (question == kDislikedQuestion) return "rebuig mutu";
    if (question == kFriendsQuestion) return "amistat m\xC3\xBAtua";
    if (isPositive(question)) return "elecci\xC3\xB3 m\xC3\xBAtua";
    return "s'anomenen m\xC3\xBAtuament";
}

const char* layoutEngine(int pupils) { return pupils <= kNeatoLimit ? "neato" : "sfdp"; }

std::string sociogramDot(const Analysis& a, const Nominations& in, int q) {
    const auto qi = static_cast<std::size_t>(q - 1);
    const bool byStatus = q == kLikedQuestion || q == kDislikedQuestion || q == kFriendsQuestion;
    int most = 0;
    for (const Pupil& p : a.pupils) most = std::max(most, p.received[qi]);
    std::string out = "digraph sociogram {\n";
    out += "  graph [label=" + graphLabel(q) +
           ", labelloc=t, fontname=\"DejaVu Sans\", overlap=false, sep=\"+3\", model=subset, "
           "splines=false, "
           "outputorder=edgesfirst, pad=0.3, start=" +
           std::to_string(kLayoutSeed) + "];\n";
    out += "  node [fontname=\"DejaVu Sans\", fontsize=14, style=\"filled\", color=\"#4a6d8c\"];\n";
    out += "  edge [color=\"" + std::string(kOneWay) + "\", arrowsize=0.7, len=0.7];\n";
    for (int i = 1; i <= a.n; ++i) {
        const Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
        const int r = p.received[qi];
        std::string classes = "pupil";
        const bool mostNamed = !isPositive(q) && r == most && most >= kMostNamedMinimum;
        out += "  p" + std::to_string(i) + " [id=\"p" + std::to_string(i) + "\", label=" +
               nodeLabel(in.names[static_cast<std::size_t>(i - 1)],
                         byStatus ? statusLetter(p.statusCd) : nullptr, mostNamed);
        out += ", height=" + text::fixed(kBaseHeight + kHeightPerRoot * std::sqrt(r), 3);
        out += ", fillcolor=\"" + std::string(byStatus ? statusColour(p.statusCd) : kNeutralFill) +
               "\"";
        if (p.respondent) {
            out += ", shape=ellipse";
        } else {
            out += ", shape=box, style=\"filled,dashed\", fontcolor=\"" + std::string(kAbsentText) +
                   "\"";
            classes += " absent";
        }
        if (isPositive(q) && r == 0) {
            out += ", peripheries=2, color=\"" + std::string(kUnchosen) + "\", penwidth=1.6";
            classes += " unchosen";
        } else if (mostNamed) {
            out += ", penwidth=3.5, color=\"" + std::string(kMostNamed) + "\"";
            classes += " most-named";
        }
        out += ", tooltip=" +
               dotString(in.names[static_cast<std::size_t>(i - 1)] + ": " + std::to_string(r)) +
               ", class=\"" + classes + "\"];\n";
    }
    for (int i = 1; i <= a.n; ++i) {
        for (int j : a.nominees[qi][static_cast<std::size_t>(i - 1)]) {
            const bool mutual = a.mutual(q, i, j);
            if (mutual && j < i) continue;  // drawn once, from the lower number
            const std::string id =
                (mutual ? "m" : "e") + std::to_string(i) + "-" + std::to_string(j);
            out += "  p" + std::to_string(i) + " -> p" + std::to_string(j) + " [id=\"" + id + "\"";
            // A pointer over an arrow reads the names, not the nodes' ids.
            const std::string& from = in.names[static_cast<std::size_t>(i - 1)];
            const std::string& to = in.names[static_cast<std::size_t>(j - 1)];
            if (mutual) {
                out += ", dir=both, penwidth=2.8, color=\"" + std::string(kMutual) +
                       "\", class=\"mutual\", tooltip=" +
                       dotString(from + " \xE2\x86\x94 " + to + ": " + mutualLabel(q));
            } else {
                out += ", tooltip=" + dotString(from + " \xE2\x86\x92 " + to);
            }
            out += "];\n";
        }
    }
    return out + "}\n";
}

std::chrono::milliseconds graphvizTimeout() {
    if (const char* value = std::getenv("COMPANYS_GRAPHVIZ_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && *end == '\0' && seconds > 0 && seconds < 86400)
            return std::chrono::milliseconds(std::lround(seconds * 1000));
    }
    return kGraphvizTimeout;
}

Drawing drawSvg(const std::string& dot, const char* engine, std::chrono::milliseconds timeout) {
    Drawing d;
    DrawingFailure failure;
    failure.program = engine;
    const QString program = QStandardPaths::findExecutable(QString::fromUtf8(engine));
    if (program.isEmpty()) {
        d.failure = failure;
        return d;
    }
    QProcess graphviz;
    graphviz.start(program, {QStringLiteral("-Tsvg")});
    if (!graphviz.waitForStarted()) {
        failure.kind = DrawingFailure::Kind::NotStarted;
        failure.message = program.toStdString() + ": " + graphviz.errorString().toStdString();
        d.failure = failure;
        return d;
    }
    graphviz.write(dot.data(), static_cast<qint64>(dot.size()));
    graphviz.closeWriteChannel();
    if (!graphviz.waitForFinished(static_cast<int>(timeout.count()))) {
        graphviz.kill();
        graphviz.waitForFinished(-1);
        failure.kind = DrawingFailure::Kind::TimedOut;
        failure.timeout = timeout;
    } else if (graphviz.exitStatus() == QProcess::CrashExit) {
        failure.kind = DrawingFailure::Kind::Crashed;
        failure.status = graphviz.exitCode();  // the signal, on Unix
    } else if (graphviz.exitCode() != 0) {
        failure.kind = DrawingFailure::Kind::Exited;
        failure.status = graphviz.exitCode();
    } else {
        d.svg = graphviz.readAllStandardOutput().toStdString();
        if (d.svg.find("<svg") != std::string::npos) {
            d.drawn = true;
            return d;
        }
        d.svg.clear();
        failure.kind = DrawingFailure::Kind::NoOutput;
    }
    failure.message = graphvizMessage(graphviz.readAllStandardError());
    d.failure = failure;
    return d;
}

std::vector<Drawing> drawSvgs(const std::vector<std::string>& dots, const char* engine,
                              std::chrono::milliseconds timeout) {
    std::vector<Drawing> drawings(dots.size());
    // Each Graphviz process lays out on one core.
    const std::size_t workers =
        std::min<std::size_t>(dots.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> pool;
        for (std::size_t w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < dots.size();)
                    drawings[i] = drawSvg(dots[i], engine, timeout);
            });
        }
    }
    return drawings;
}

}  // namespace companys::analysis
