#include "report/documents/sociogram.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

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
            t += legendRow("BGCOLOR=\"" + std::string(statusColour(s)) + "\" BORDER=\"1\"", "    ",
                           std::string(statusCatalan(s)) + " (Coie i Dodge)");
        }
    }
    return t + "</TABLE>>";
}

// Graphviz reports errors through a callback; the last layout's messages are kept here.
std::string* gvMessages = nullptr;
std::mutex gvMutex;  // Graphviz keeps global state: one drawing at a time
int collectMessage(char* message) {
    if (gvMessages) *gvMessages += message;
    return 0;
}

}  // namespace

const char* statusColour(Status status) {
    switch (status) {
        case Status::Popular:
            return "#8fd19e";
        case Status::Rejected:
            return "#f4a3a3";
        case Status::Neglected:
            return "#cfcfcf";
        case Status::Controversial:
            return "#ffd27f";
        case Status::Average:
            return "#cfe2f3";
        case Status::Unclassified:
            break;
    }
    return "#ffffff";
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
        out += "  p" + std::to_string(i) + " [id=\"p" + std::to_string(i) +
               "\", label=" + dotString(in.names[static_cast<std::size_t>(i - 1)]);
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
        } else if (!isPositive(q) && r == most && most >= kMostNamedMinimum) {
            out += ", penwidth=3.5, color=\"" + std::string(kMostNamed) +
                   "\", fontname=\"DejaVu Sans Bold\"";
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
            if (mutual) {
                out += ", dir=both, penwidth=2.8, color=\"" + std::string(kMutual) +
                       "\", class=\"mutual\", tooltip=" + dotString(mutualLabel(q));
            }
            out += "];\n";
        }
    }
    return out + "}\n";
}

Drawing drawSvg(const std::string& dot, const char* engine) {
    Drawing d;
    std::string messages;
    const std::lock_guard<std::mutex> lock(gvMutex);
    agseterr(AGERR);
    const agusererrf previous = agseterrf(collectMessage);
    // One context for the whole process, never freed: Graphviz 2.42's text layout plugin
    // keeps a pointer to the last font name, which lives in the context; freeing the
    // context and making a new one leaves that pointer dangling.
    static GVC_t* const gvc = gvContext();
    gvMessages = &messages;
    Agraph_t* g = agmemread(dot.c_str());
    if (!g) {
        d.error = "Graphviz could not read the graph: " + messages;
    } else if (gvLayout(gvc, g, engine) != 0) {
        d.error = "Graphviz (" + std::string(engine) + ") failed: " + messages;
    } else {
        char* data = nullptr;
        unsigned int length = 0;
        if (gvRenderData(gvc, g, "svg", &data, &length) != 0 || !data) {
            d.error = "Graphviz could not write the SVG: " + messages;
        } else {
            d.svg.assign(data, length);
            d.drawn = true;
        }
        gvFreeRenderData(data);
        gvFreeLayout(gvc, g);
    }
    if (g) agclose(g);
    agseterrf(previous);
    gvMessages = nullptr;
    while (!d.error.empty() && (d.error.back() == '\n' || d.error.back() == ' '))
        d.error.pop_back();
    return d;
}

}  // namespace companys::analysis
