// SPDX-License-Identifier: GPL-3.0-or-later
// informe.html: one self-contained file, CSS and SVG inline, in Catalan, that reads on
// screen and prints one sociogram per page. Its CSS and prose are in templates/; every text
// from the class goes through Markup, which escapes it.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "report/documents/document.h"
#include "report/documents/markup.h"
#include "report/documents/templates.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

// The scale bars span z from -kBarRange to +kBarRange.
constexpr double kBarRange = 3.0;
// Half the width, 60 units, stands for kBarRange, so one unit of z is 20 units of bar.
constexpr int kBarWidth = 120;
constexpr int kBarHeight = 12;

// The ego view: the pupil in the middle, everyone tied to them on these questions around.
constexpr int kEgoQuestions[] = {kLikedQuestion, kDislikedQuestion, kFriendsQuestion};
// In the drawing's own units. Its width is fixed, so that every pupil's view prints at the
// same scale: names and legend at kEgoFont come out at 8 pt on a 9.2 cm wide drawing.
constexpr double kEgoFont = 12;
// Between two classmates in a column: wide apart while the columns are short, closer as they
// grow past kEgoSpan, never so close that two names meet.
constexpr double kEgoRowMin = 15, kEgoRowMax = 26, kEgoSpan = 150;
// Classmates above and below the middle of a column stand nearer than this, because the column
// follows an arc.
constexpr double kEgoReach = 72;       // from the pupil to a column's middle classmate
constexpr double kEgoNode = 9;         // the pupil's radius; a classmate's is 2 less
constexpr double kEgoLabelRoom = 112;  // a name cut to kEgoLabel characters, at kEgoFont
constexpr double kEgoMargin = 14;
constexpr double kEgoLegendRow = 16;
// Room for both sides alike: 72 to the classmate's centre, 9 + 2 on to where the name starts and
// 112 for the name make 195, so the drawing is 390 wide. ego() places names by the same sums, so a
// change there has to be made here too.
constexpr double kEgoWidth = 2 * (kEgoReach + kEgoNode + 2 + kEgoLabelRoom);
constexpr const char* kEgoInk = "#555";
// Names beside the columns are cut to this many characters; the full name is the tooltip.
constexpr std::size_t kEgoLabel = 14;

// How one question's ties look in the ego view. The lines and the legend both read it, so the two
// agree.
struct EgoStyle {
    const char* colour;
    const char* dash;  // "" for a solid line
    double offset;     // sideways, so a pair's three ties stay apart
    const char* legend;
};

// Any question other than the liked and disliked ones gets the friendship look, so a question
// added to kEgoQuestions needs its own branch here. The offsets -4, 0 and 4 put friendship on the
// centre line with the other two ties 4 units to either side.
EgoStyle egoStyle(int question) {
    if (question == kLikedQuestion) return {"#009E73", "", -4, "l'ha triat / tria (pregunta 1)"};
    if (question == kDislikedQuestion)
        return {"#D55E00", "5 3", 4, "l'ha rebutjat / rebutja (pregunta 2)"};
    return {"#0072B2", "1.5 2", 0, "amistat (pregunta 12)"};
}

// What informe.html holds per pupil besides the drawings: table rows, a profile, an ego view.
constexpr std::size_t kBytesPerPupil = 14 * 1024;

// The order in which statuses appear in the cross table and in the advice. A status missing here
// would drop out of both, and the table's totals would no longer add up to the class.
constexpr Status kAllStatuses[] = {Status::Popular,       Status::Rejected, Status::Neglected,
                                   Status::Controversial, Status::Average,  Status::Unclassified};

std::string num(long long v) { return text::integer(v); }

// "3, 5, 6, 8, 9, 10 i 11".
std::string catalanList(const std::vector<std::string>& items) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The last item is joined with " i " and the earlier ones with commas: one item stands
        // alone, two give "3 i 6", three give "3, 5 i 6".
        if (i > 0) s += i + 1 == items.size() ? " i " : ", ";
        s += items[i];
    }
    return s;
}

// One row of th/td cells: the first a row header.
void headerRow(Markup& m, const std::vector<std::string>& heads) {
    m.open("tr");
    for (const std::string& h : heads) m.element("th", h, {{"scope", "col"}});
    m.close();
}

// Writes the report from top to bottom into one Markup buffer. Elements are opened and closed in
// pairs, and close() takes no name, so a missing or extra close shifts the nesting of everything
// after it; this matters most on early returns. The analysis and the nominations are held by
// reference and must outlive the object.
class Html {
public:
    // With a sink, each part goes there as soon as it is written, and build() returns "".
    Html(const Analysis& a, const Nominations& in, std::ostream* sink = nullptr)
        : a_(a), in_(in), sink_(sink) {}

    // The calls below fix the order of the page. The buffer is emptied before the profiles, after
    // each profile and after each sociogram, so with a sink it holds about one part at a time.
    std::string build(const Drawings& drawings) {
        // With a sink the buffer is drained as the page grows, so a large reservation would be
        // wasted.
        if (!sink_) {
            // The drawings plus about what a pupil's rows, profile and ego view take, measured
            // on classes of 25 to 1,000: a string grown by doubling would peak at three times
            // this.
            std::size_t estimate = 64 * 1024 + static_cast<std::size_t>(a_.n) * kBytesPerPupil;
            // Drawings are embedded in full, so their sizes count as they are.
            for (const Drawing& d : drawings) estimate += d.svg.size();
            m_.reserve(estimate);
        }
        m_.trustedMarkup("<!DOCTYPE html>\n");
        m_.open("html", {{"lang", "ca"}});
        m_.open("head");
        m_.empty("meta", {{"charset", "utf-8"}});
        m_.empty("meta",
                 {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
        m_.element("title", title());
        // The stylesheet goes in unescaped, because browsers do not decode entities inside a style
        // element and escaped quotes or signs would break the rules.
        m_.open("style").trustedMarkup(templates::resource("style.css")).close();
        m_.close();  // head
        m_.open("body");
        header();
        m_.open("main");
        twoComputers();
        glance();
        statuses();
        attention();
        nextSteps();
        flush();
        profiles();
        picker(drawings);
        for (int q = 1; q <= kQuestionCount; ++q) {
            sociogram(q, drawings[static_cast<std::size_t>(q - 1)]);
            flush();
        }
        m_.open("section",
                {{"id", "metode"}, {"class", "page method"}, {"aria-labelledby", "h-metode"}});
        m_.element("h2", "M\xC3\xA8tode", {{"id", "h-metode"}});
        // methodHtml returns finished markup; passing it through text() would escape its tags and
        // show them on the page.
        m_.trustedMarkup(methodHtml(a_));
        m_.close();
        m_.close();  // main
        // Inline, so that the one file works offline; the page reads and prints without it.
        m_.open("script").trustedMarkup(templates::resource("interactive.js")).close();
        m_.close();  // body
        m_.close();  // html
        m_.trustedMarkup("\n");
        flush();
        return m_.take();
    }

private:
    // Does nothing without a sink, so build() can call it in both modes. It is called while html,
    // body and main are still open, so draining must hand over the text and leave the open
    // elements to be closed later.
    void flush() {
        if (sink_) *sink_ << m_.drain();
    }

    // Takes a pupil number, which starts at 1, not an index; 0 is not a valid pupil.
    const std::string& nameOf(int i) const { return in_.names[static_cast<std::size_t>(i - 1)]; }

    // Serves both the title element and the heading. An unnamed class leaves out the separator as
    // well as the name.
    std::string title() const {
        std::string t = "Informe sociom\xC3\xA8tric";
        if (!in_.className.empty()) t += " \xC2\xB7 " + in_.className;
        return t;
    }

    void names(Markup& m, const std::vector<int>& who) const {
        // An empty list is spelled out, so that a cell or a definition does not look as if its
        // data were missing.
        if (who.empty()) {
            m.element("em", "ning\xC3\xBA");
            return;
        }
        for (std::size_t k = 0; k < who.size(); ++k) {
            if (k) m.text(", ");
            m.text(nameOf(who[k]));
        }
    }

    // The swatch carries the status's letter too, for a reader who cannot tell the colours.
    static void status(Markup& m, Status s) {
        // The letter is hidden from assistive technology because the status name follows as text
        // and would otherwise be read with a stray letter before it.
        m.element("span", statusLetter(s),
                  {{"class", "swatch"},
                   {"style", std::string("background:") + statusColour(s)},
                   {"aria-hidden", "true"}});
        m.text(statusCatalan(s));
    }

    // Draws a score as a bar growing from the middle, to the right when positive and to the left
    // when negative. A missing score leaves just the background and the centre line, which sets it
    // apart from a bar of any length; the label carries the value in words.
    static void bar(Markup& m, const Score& z) {
        const std::string w = std::to_string(kBarWidth), h = std::to_string(kBarHeight);
        m.open("svg", {{"width", w},
                       {"height", h},
                       {"viewBox", "0 0 " + w + " " + h},
                       {"role", "img"},
                       {"aria-label", "z = " + text::decimal(z)}});
        m.empty("rect", {{"x", "0"}, {"y", "0"}, {"width", w}, {"height", h}, {"fill", "#eef1f4"}});
        const double half = kBarWidth / 2.0;
        if (z) {
            // Clamped before scaling, so an extreme score fills its half and goes no further: z =
            // 1.5 gives 30, and z = -4.5 is cut to -3 and gives -60.
            const double len = std::clamp(*z, -kBarRange, kBarRange) / kBarRange * half;
            // An SVG width cannot be negative, so a negative bar starts at its far end: a length
            // of -30 is drawn from x = 30 with width 30, ending at the middle.
            const double x = len >= 0 ? half : half + len;
            m.empty("rect", {{"x", text::fixed(x, 1)},
                             {"y", "1"},
                             {"width", text::fixed(std::abs(len), 1)},
                             {"height", std::to_string(kBarHeight - 2)},
                             {"fill", len >= 0 ? "#E69F00" : "#0072B2"}});
        }
        // Drawn after the bar, so the zero line stays visible on top of it.
        m.empty("line", {{"x1", text::fixed(half, 1)},
                         {"y1", "0"},
                         {"x2", text::fixed(half, 1)},
                         {"y2", h},
                         {"stroke", "#333"},
                         {"stroke-width", "1"}});
        m.close();
    }

    // Gathers the facts that are known and joins them on one line, so a missing school year or
    // date leaves no gap or doubled separator. The number who answered is added in every case.
    void header() {
        m_.open("header", {{"class", "band"}});
        m_.element("h1", title());
        std::vector<std::string> facts;
        if (!in_.schoolYear.empty()) facts.push_back("Curs " + in_.schoolYear);
        const std::string firstDate = text::catalanDate(in_.firstAnswer),
                          lastDate = text::catalanDate(in_.lastAnswer);
        // Answers within one day give one date with a time range; answers over several days give
        // both ends with date and time. Without a last date the session counts as one day and
        // shows its starting time alone. Without a first date nothing is said about when.
        if (!firstDate.empty() && (lastDate.empty() || lastDate == firstDate)) {
            std::string s =
                "Sessi\xC3\xB3 del " + firstDate + ", de " + text::catalanTime(in_.firstAnswer);
            if (!lastDate.empty()) s += " a " + text::catalanTime(in_.lastAnswer);
            facts.push_back(s);
        } else if (!firstDate.empty()) {
            facts.push_back("Respostes del " + text::catalanDateTime(in_.firstAnswer) + " al " +
                            text::catalanDateTime(in_.lastAnswer));
        }
        facts.push_back(num(a_.respondents) + " de " + num(a_.n) + " alumnes han respost");
        std::string line;
        for (const std::string& f : facts) line += (line.empty() ? "" : " \xC2\xB7 ") + f;
        m_.element("p", line);
        m_.element("p", "Confidencial: no el mostris als alumnes ni el deixis a la vista",
                   {{"class", "confidential"}});
        m_.close();
    }

    // Leaves the section open for the caller, who closes it after the content. The heading's id is
    // "h-" plus the section's, and aria-labelledby points at it, so the two must be built from the
    // same string.
    void openSection(const char* id, const char* cls, const std::string& heading) {
        const std::string hid = std::string("h-") + id;
        m_.open("section", {{"id", id}, {"class", cls}, {"aria-labelledby", hid}});
        m_.element("h2", heading, {{"id", hid}});
    }

    // Closes its own div, unlike openSection, so calls can follow one another directly.
    void kpi(const std::string& value, const std::string& label) {
        m_.open("div", {{"class", "kpi"}}).element("strong", value).text(label).close();
    }

    // Before the numbers: whose answers came from two computers, and which were counted.
    void twoComputers() {
        // No section at all when nobody is affected, rather than a heading with an empty list.
        if (in_.twoComputers.empty()) return;
        openSection("dos-ordinadors", "note", "Alumnes que han respost des de dos ordinadors");
        m_.element("p",
                   "Les respostes d'aquests alumnes han arribat des de m\xC3\xA9s d'un ordinador: "
                   "potser l'alumne va canviar d'ordinador, o potser alg\xC3\xBA altre va "
                   "respondre en el seu nom. Cap fila no s'ha esborrat del fitxer de respostes.");
        m_.open("ul");
        for (const TwoComputerPupil& two : in_.twoComputers) {
            const std::size_t n = two.computers.size();
            m_.open("li").element("strong", nameOf(two.pupil));
            // With one computer listed, the count and the word for computers are left out and its
            // name follows directly. With three, the text reads "3 ordinadors: " and then a list
            // such as "A, B i C".
            m_.text(" (n\xC3\xBAm. " + num(two.pupil) + ") ha respost des de " +
                    (n == 1 ? "" : num(static_cast<long long>(n)) + " ordinadors: ") +
                    catalanList(two.computers) + ". ");
            // With two computers there is one other, so the singular is used; from three on it is
            // the plural. The phrase is used by the sentences on rows left out.
            const std::string other = n > 2 ? "dels altres" : "de l'altre";
            // An empty kept means that no computer was chosen, and the text then explains that the
            // rows were merged by time of arrival. Otherwise it names the chosen one and what was
            // set aside.
            if (!two.kept.empty()) {
                m_.text("S'han comptat les respostes de " + two.kept + "; ");
                // Three wordings, since Catalan needs the singular for one row and the plural for
                // more, and zero gets a sentence of its own.
                m_.text(two.rowsLeftOut == 1  ? "se n'ha deixat fora 1 fila " + other + "."
                        : two.rowsLeftOut > 0 ? "se n'han deixat fora " + num(two.rowsLeftOut) +
                                                    " files " + other + "."
                                              : "no se n'ha deixat fora cap fila.");
            } else {
                // The quoted button name is split from the bytes before it: a hex escape takes in
                // as many hex digits as follow, and the C of "Conserva" is one.
                m_.text("No has triat de quin ordinador compten: s'han comptat les respostes de " +
                        (n > 2 ? "tots els " + num(static_cast<long long>(n)) + " ordinadors"
                               : std::string("tots dos")) +
                        " i, de cada casella, la darrera que va arribar. Pots triar-ne un a la "
                        "finestra de la "
                        "sessi\xC3\xB3 (\xC2\xAB"
                        "Conserva les de\xE2\x80\xA6\xC2\xBB) i tornar a fer l'informe.");
            }
            m_.close();
        }
        m_.close();
        m_.close();
    }

    // The figures for the whole class come first, then the same measures question by question,
    // then the friendship subgroups if there are any. Per-question arrays are indexed by question
    // number less one.
    void glance() {
        openSection("resum", "", "La classe d'un cop d'ull");
        m_.open("div", {{"class", "kpis"}});
        kpi(num(a_.respondents) + " / " + num(a_.n), "han respost");
        kpi(text::percent(a_.cohesion), "cohesi\xC3\xB3 (amistats m\xC3\xBAtues)");
        kpi(text::percent(a_.tension), "tensi\xC3\xB3 (rebuigs mutus)");
        kpi(text::percent(a_.coherence), "coher\xC3\xA8ncia (eleccions correspostes)");
        kpi(text::percent(a_.density[kFriendsQuestion - 1]), "densitat de l'amistat");
        kpi(num(a_.mutualPairs[kFriendsQuestion - 1]), "parelles d'amics m\xC3\xBAtues");
        kpi(num(static_cast<long long>(a_.subgroups.size())), "subgrups d'amistat");
        kpi(num(static_cast<long long>(a_.attention.size())), "alumnes a qui cal mirar primer");
        m_.close();
        notTakingPart();
        m_.open("table");
        m_.element("caption", "Nominacions i reciprocitat de cada pregunta");
        // One heading is written as two adjacent literals because the letters "ade" are hex digits
        // and would be read as part of the \xAD escape before them.
        headerRow(m_, {"Pregunta", "Nominacions", "Parelles m\xC3\xBAtues", "Reciprocitat (arcs)",
                       "Reciprocitat (d\xC3\xAD"
                       "ades)",
                       "Densitat"});
        for (int q = 1; q <= kQuestionCount; ++q) {
            const auto qi = static_cast<std::size_t>(q - 1);
            m_.open("tr");
            m_.element("th", text::questionTitle(q), {{"scope", "row"}});
            m_.element("td", num(a_.nominationCount[qi]), {{"class", "n"}});
            m_.element("td", num(a_.mutualPairs[qi]), {{"class", "n"}});
            m_.element("td", text::percent(a_.reciprocity[qi]), {{"class", "n"}});
            m_.element("td", text::percent(a_.dyadReciprocity[qi]), {{"class", "n"}});
            m_.element("td", text::percent(a_.density[qi]), {{"class", "n"}});
            m_.close();
        }
        m_.close();
        // A class without subgroups gets no heading and no empty list; the zero already shows
        // among the figures above.
        if (!a_.subgroups.empty()) {
            m_.open("p")
                .element("strong", "Subgrups d'amistat")
                .text(" (comunitats del graf d'amistats m\xC3\xBAtues):")
                .close();
            m_.open("ol");
            for (const auto& g : a_.subgroups) {
                m_.open("li");
                names(m_, g);
                m_.close();
            }
            m_.close();
        }
        m_.close();
    }

    // How many of the class were left out of the list served, never who: the counts above
    // are over those who took part.
    void notTakingPart() {
        const int n = in_.notTakingPart;
        // Zero says nothing, so a class where everyone took part gets no remark.
        if (n <= 0) return;
        m_.element("p", n == 1 ? std::string("1 alumne de la classe no hi ha participat.")
                               : num(n) + " alumnes de la classe no hi han participat.");
    }

    // Compares the two methods: first a table counting pupils by their pair of statuses, then a
    // row per pupil. The second table is left out of very large classes.
    void statuses() {
        openSection("estatus", "page", "Estatus sociom\xC3\xA8tric: dos m\xC3\xA8todes");
        int agree = 0;
        // Indexed by the enum's own values, row for statusCd and column for statusNb. The six must
        // cover every value of Status, so a new status means enlarging this array and extending
        // kAllStatuses.
        int cross[6][6] = {};
        for (const Pupil& p : a_.pupils) {
            ++cross[static_cast<int>(p.statusCd)][static_cast<int>(p.statusNb)];
            // The comparison adds 1 when the methods agree and 0 otherwise, so agree equals the
            // sum of the table's diagonal.
            agree += p.statusCd == p.statusNb;
        }
        m_.open("p")
            .text("Els dos m\xC3\xA8todes coincideixen en ")
            .element("strong", num(agree) + " de " + num(a_.n))
            .text(" alumnes. Files: Coie i Dodge; columnes: Newcomb i Bukowski.")
            .close();
        m_.open("table");
        m_.element("caption", "Alumnes per estatus segons cada m\xC3\xA8tode");
        // The empty cell is the corner above the row headings. The row itself stays open until the
        // Total heading below closes it.
        m_.open("tr").open("td").close();
        for (Status s : kAllStatuses) {
            m_.open("th", {{"scope", "col"}});
            status(m_, s);
            m_.close();
        }
        m_.element("th", "Total", {{"scope", "col"}}).close();
        for (Status r : kAllStatuses) {
            int total = 0;
            m_.open("tr").open("th", {{"scope", "row"}});
            status(m_, r);
            m_.close();
            for (Status c : kAllStatuses) {
                const int v = cross[static_cast<int>(r)][static_cast<int>(c)];
                total += v;
                // Just the diagonal cells that hold somebody are highlighted; marking a zero there
                // would suggest agreement where there are no pupils.
                m_.element("td", num(v), {{"class", r == c && v ? "n agree" : "n"}});
            }
            // The chained close ends the row, as element() has already closed its own cell.
            m_.element("td", num(total), {{"class", "n"}}).close();
        }
        m_.close();
        if (a_.n > kMaxProfiles) {
            // The first table is already closed, so this one ends the section. Without it the
            // sections that follow would be nested inside this one.
            m_.close();
            return;
        }
        m_.open("table");
        m_.element("caption", "Estatus i \xC3\xADndexs de cada alumne");
        headerRow(m_, {"N\xC3\xBAm.", "Nom", "LM", "LL", "zSP", "zSI", "Acceptaci\xC3\xB3",
                       "Rebuig", "Intermediaci\xC3\xB3", "Coie i Dodge", "Newcomb i Bukowski"});
        for (int i = 1; i <= a_.n; ++i) {
            const Pupil& p = a_.pupils[static_cast<std::size_t>(i - 1)];
            const char* same = p.statusCd == p.statusNb ? "agree" : "";
            // data-pupil carries the pupil's number, as do the rows of the other tables and the
            // nodes of the ego view, so one pupil can be found across the page.
            m_.open("tr", {{"data-pupil", std::to_string(i)}});
            m_.element("td", num(i), {{"class", "n"}});
            m_.element("th", nameOf(i), {{"scope", "row"}});
            m_.element("td", num(p.lm()), {{"class", "n"}});
            m_.element("td", num(p.ll()), {{"class", "n"}});
            m_.element("td", text::decimal(p.zSp), {{"class", "n"}});
            m_.element("td", text::decimal(p.zSi), {{"class", "n"}});
            m_.element("td", text::decimal(p.acceptance), {{"class", "n"}});
            m_.element("td", text::decimal(p.rejection), {{"class", "n"}});
            m_.element("td", text::decimal(p.betweenness, 1), {{"class", "n"}});
            m_.open("td", {{"class", same}});
            status(m_, p.statusCd);
            // Ends the first status cell and opens the second in one chain; the pair of closes
            // further down ends that cell and then the row.
            m_.close().open("td", {{"class", same}});
            status(m_, p.statusNb);
            m_.close().close();
        }
        m_.close();
        m_.close();
    }

    // The criteria are filled from the constants rather than typed into the template, so the text
    // changes with the thresholds. The keys have to match the slot names used in attention.html.
    Slots attentionSlots() const {
        Slots s;
        s["likedQuestion"] = Markup::of(text::question(kLikedQuestion));
        s["victimZ"] = Markup::of(text::decimal(kVictimZ));
        s["victimMin"] = Markup::of(num(kVictimMinNominators));
        s["aggressionZ"] = Markup::of(text::decimal(kAggressionZ));
        s["aggressionMin"] = Markup::of(num(kAggressionMinNominators));
        return s;
    }

    // The criteria are printed in every case, so that an empty list can be read against them; the
    // table appears only when somebody is on it.
    void attention() {
        openSection("atencio", "page", "Alumnes a qui cal mirar primer");
        m_.fill("attention.html", attentionSlots());
        if (a_.attention.empty()) {
            m_.element("p", "Cap alumne no compleix aquests criteris.", {{"class", "note"}});
            m_.close();
            return;
        }
        m_.open("table");
        m_.element("caption", "Alumnes a qui cal mirar primer i per qu\xC3\xA8");
        headerRow(m_, {"N\xC3\xBAm.", "Nom", "Motius"});
        for (int i : a_.attention) {
            const Pupil& p = a_.pupils[static_cast<std::size_t>(i - 1)];
            m_.open("tr", {{"data-pupil", std::to_string(i)}});
            m_.element("td", num(i), {{"class", "n"}});
            m_.element("th", nameOf(i), {{"scope", "row"}});
            // Two elements are opened here for the list of reasons; the three closes after the
            // loop end the list, the cell and the row.
            m_.open("td").open("ul");
            for (const Reason& r : p.reasons) m_.element("li", text::reasonText(r, p.respondent));
            m_.close().close().close();
        }
        m_.close();
        m_.close();
    }

    // For each status group present and each kind of reason on the list, what a teacher can
    // try first; and when to ask the counselling team.
    void nextSteps() {
        openSection("que-fer", "page next", "Qu\xC3\xA8 es pot fer");
        m_.fill("next/intro.html", {});
        bool present[6] = {};
        // Advice follows the Coie and Dodge status alone, as the heading says; a status found just
        // by the other method brings up no text.
        for (const Pupil& p : a_.pupils) present[static_cast<int>(p.statusCd)] = true;
        m_.element("h3", "Segons l'estatus (Coie i Dodge)");
        for (Status s : kAllStatuses) {
            if (!present[static_cast<int>(s)]) continue;
            m_.open("h4");
            status(m_, s);
            m_.close();
            // The template's name is built from the status key, so renaming a key or adding a
            // status needs a matching file under next/.
            m_.fill("next/" + std::string(statusKey(s)) + ".html", {});
        }
        // Marks each kind of reason once, however many pupils share it. It is indexed by the
        // enum's value, so a fifth kind would need a larger array as well as a row in
        // kReasonTexts.
        bool reasons[4] = {};
        for (int i : a_.attention) {
            for (const Reason& r : a_.pupils[static_cast<std::size_t>(i - 1)].reasons)
                reasons[static_cast<int>(r.kind)] = true;
        }
        if (!a_.attention.empty()) {
            m_.element("h3", "Segons el motiu de la llista");
            // The order here is the order on the page, whatever the order in which the reasons
            // turned up among the pupils.
            static constexpr std::pair<Reason::Kind, const char*> kReasonTexts[] = {
                {Reason::Kind::Rejected, "next/rejected-reason.html"},
                {Reason::Kind::Isolated, "next/isolated.html"},
                {Reason::Kind::Victimised, "next/victimised.html"},
                {Reason::Kind::Aggressive, "next/aggressive.html"}};
            for (const auto& [kind, file] : kReasonTexts) {
                if (reasons[static_cast<int>(kind)]) m_.fill(file, {});
            }
        }
        // Outside the condition above, so this text is printed even when nobody is on the list.
        m_.fill("next/eap.html", {});
        m_.close();
    }

    void profiles() {
        openSection("fitxes", "page", "Fitxa de cada alumne");
        // The section stays, with a note on where to find the data, so that a reader of a large
        // class does not take the profiles for lost.
        if (a_.n > kMaxProfiles) {
            // clang-format off
            const std::string note =
                "La classe t\xC3\xA9 " + num(a_.n) + " alumnes: les fitxes individuals nom\xC3\xA9s s'inclouen fins a " + num(kMaxProfiles) + ". "
                "Les dades de cada alumne s\xC3\xB3n al full \xC2\xAB" "Alumnes\xC2\xBB d'informe.xlsx i a pupils.csv.";
            // clang-format on
            m_.element("p", note, {{"class", "note"}});
            m_.close();
            return;
        }
        m_.open("div", {{"class", "profiles"}});
        for (int i = 1; i <= a_.n; ++i) {
            profile(i);
            // Hands over one card at a time. At the roughly 14 KB per pupil reckoned above, a
            // class of 1,000 would otherwise gather some 14 MB before the drawings even start.
            flush();
        }
        m_.close();
        m_.close();
    }

    // Builds one pupil's card, and its id is "alumne-" with the number. The facts are closed
    // before the ego view opens, so the two are siblings inside the article and can be set side by
    // side.
    void profile(int i) {
        const Pupil& p = a_.pupils[static_cast<std::size_t>(i - 1)];
        m_.open("article", {{"class", "profile"}, {"id", "alumne-" + std::to_string(i)}});
        m_.element("h3", num(i) + ". " + nameOf(i));
        // The facts and scales in one column, the ego view in the other: side by side the
        // card is as tall as the facts alone, so that three fit a printed page.
        m_.open("div", {{"class", "facts"}});
        m_.open("dl");
        // Writes the term and leaves its definition open, so the caller adds the content and must
        // close it before the next term.
        auto term = [&](const std::string& t) {
            m_.element("dt", t);
            m_.open("dd");
        };
        term("Ha respost");
        if (p.respondent) {
            m_.text("s\xC3\xAD");
        } else {
            m_.element("strong", "no");
        }
        m_.close();
        term("Estatus");
        status(m_, p.statusCd);
        m_.text(" (C&D) \xC2\xB7 ");
        status(m_, p.statusNb);
        m_.text(" (N&B)").close();
        term("L'han triat (" + num(p.lm()) + ")");
        // The first index is the question less one and the second the pupil less one; the list
        // found there holds pupil numbers, ready for names().
        names(m_, a_.nominators[kLikedQuestion - 1][static_cast<std::size_t>(i - 1)]);
        m_.close();
        term("L'han rebutjat (" + num(p.ll()) + ")");
        names(m_, a_.nominators[kDislikedQuestion - 1][static_cast<std::size_t>(i - 1)]);
        m_.close();
        term("Amistats m\xC3\xBAtues");
        names(m_, p.mutualFriends);
        m_.close();
        term("\xC3\x8Dndexs");
        m_.text("acceptaci\xC3\xB3 " + text::decimal(p.acceptance) + " \xC2\xB7 rebuig " +
                text::decimal(p.rejection) + " \xC2\xB7 amics rebuts " + num(p.friendsInDegree()) +
                " \xC2\xB7 intermediaci\xC3\xB3 " + text::decimal(p.betweenness, 1));
        m_.close();
        std::vector<std::string> self;
        for (int q = 1; q <= kQuestionCount; ++q) {
            // Naming oneself is a self-perception only where the question allows it.
            if (questions::allowsSelfChoice(q) && p.selfNamed[static_cast<std::size_t>(q - 1)])
                self.push_back(text::question(q));
        }
        term("S'anomena a si mateix/a");
        if (self.empty()) {
            m_.element("em", "enlloc");
        } else {
            std::string joined;
            // The separator goes before every entry but the first, so one entry stands without a
            // semicolon.
            for (const std::string& s : self) joined += (joined.empty() ? "" : "; ") + s;
            m_.text(joined);
        }
        m_.close();
        m_.close();  // dl
        m_.open("figure", {{"class", "scales"}}).element("figcaption", "Conducta (z)");
        m_.open("table", {{"class", "bars"}});
        for (const ScaleInfo& s : scales()) {
            const Score& z = p.scale[static_cast<std::size_t>(s.scale)];
            // The row and its second cell stay open for the bar; the chain after it closes the
            // cell, adds the number and closes the row.
            m_.open("tr").element("th", s.catalan, {{"scope", "row"}}).open("td");
            bar(m_, z);
            m_.close().element("td", text::decimal(z), {{"class", "n"}}).close();
        }
        // Ends the table and then the figure around it.
        m_.close().close();
        m_.close();  // facts
        m_.open("figure", {{"class", "ego-view"}})
            .element("figcaption", "Lla\xC3\xA7os (preguntes 1, 2 i 12)");
        ego(i);
        m_.close();
        m_.close();  // article
    }

    // Cut to kEgoLabel characters (UTF-8 aware), with an ellipsis that follows a letter.
    static std::string shortName(const std::string& name) {
        // Two counts run side by side: at moves by bytes and chars by characters, since an
        // accented letter takes more than one byte in UTF-8.
        std::size_t chars = 0, at = 0;
        for (; at < name.size(); ++at) {
            // Bytes of the form 10xxxxxx continue a character and are not counted. The condition
            // holds at the first byte of the fifteenth character, so a name of 14 is returned
            // whole and a longer one keeps 14. Cutting at a first byte cannot split a character.
            if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80 && chars++ == kEgoLabel) {
                std::string cut = name.substr(0, at);
                while (!cut.empty() && cut.back() == ' ') cut.pop_back();
                return cut + "\xE2\x80\xA6";
            }
        }
        return name;
    }

    // A small drawing of one pupil's ties on questions 1, 2 and 12: whom they chose and who
    // chose them, mutual ones with both arrowheads. Each tie is a line of class
    // "tie q<question> <out|in|mutual>" with data-from and data-to.
    //
    // The pupil sits in the middle and the classmates in two columns either side, on an
    // arc, one row apart, each name outwards from its node: names never meet however many
    // there are, and the drawing is only as tall as its longer column.
    void ego(int i) {
        const auto who = static_cast<std::size_t>(i - 1);
        // Collects classmates from both directions of all three questions. The same classmate may
        // come up several times, so the list is sorted and reduced to one entry each; that also
        // places them by pupil number, down the left column and then the right.
        std::vector<int> alters;
        for (int q : kEgoQuestions) {
            const auto qi = static_cast<std::size_t>(q - 1);
            alters.insert(alters.end(), a_.nominees[qi][who].begin(), a_.nominees[qi][who].end());
            alters.insert(alters.end(), a_.nominators[qi][who].begin(),
                          a_.nominators[qi][who].end());
        }
        std::sort(alters.begin(), alters.end());
        alters.erase(std::unique(alters.begin(), alters.end()), alters.end());
        // The odd one goes left, so five classmates stand three and two. The left column is
        // therefore the longer or equal one, and its length sets the spacing and the height.
        const std::size_t leftCount = (alters.size() + 1) / 2;
        const double rows = static_cast<double>(leftCount);
        // Up to six rows are 26 apart, seven are 150 / 6 = 25 apart, and from eleven on the
        // spacing stays at 15 and the drawing grows taller. Fewer than two rows are handled apart,
        // as rows - 1 would be zero or negative.
        const double step =
            rows < 2 ? kEgoRowMax : std::clamp(kEgoSpan / (rows - 1), kEgoRowMin, kEgoRowMax);
        // At least two steps are kept, 52 units, so that a pupil with one tie or none still has
        // room around the node and for the message shown when there are no ties.
        const double span = std::max(rows - 1, 2.0) * step;
        const double cx = kEgoWidth / 2, cy = kEgoMargin + span / 2;
        // The arc's half height, a row beyond the outermost classmates, so that they still
        // stand off to the side.
        const double arc = (std::max(rows, 1.0) - 1) / 2 * step + step;
        const double legendTop = cy + span / 2 + kEgoMargin;
        // Four legend rows: one for each of the three questions and one for mutual ties. Another
        // question would need a larger number here.
        const double height = legendTop + kEgoLegendRow * 4;
        // All the ego views sit inline in one HTML page, where ids are shared. Without the pupil's
        // number a marker reference could find the arrowhead of another drawing.
        const std::string id = "ego-" + std::to_string(i);
        m_.open("svg",
                {{"class", "ego"},
                 {"viewBox", "0 0 " + text::fixed(kEgoWidth, 0) + " " + text::fixed(height, 0)},
                 {"role", "img"},
                 {"width", text::fixed(kEgoWidth, 0)}});
        m_.element("title", "Lla\xC3\xA7os de " + nameOf(i) + " a les preguntes 1, 2 i 12");
        m_.open("defs");
        // The tip of the triangle is at refX, so it lands exactly on the end of the line. The size
        // is in drawing units and does not grow with the thicker mutual lines, and
        // auto-start-reverse lets one marker serve both ends, pointing outwards.
        auto marker = [&](const std::string& name, const char* colour) {
            m_.open("marker", {{"id", id + "-" + name},
                               {"viewBox", "0 0 10 10"},
                               {"refX", "10"},
                               {"refY", "5"},
                               {"markerUnits", "userSpaceOnUse"},
                               {"markerWidth", "7"},
                               {"markerHeight", "7"},
                               {"orient", "auto-start-reverse"}});
            m_.empty("path", {{"d", "M0,0 L10,5 L0,10 z"}, {"fill", colour}});
            m_.close();
        };
        // One arrowhead per question, because a marker is filled with its own colour and does not
        // take on that of the line using it.
        for (int q : kEgoQuestions) marker("a" + std::to_string(q), egoStyle(q).colour);
        marker("am", kEgoInk);
        m_.close();
        for (std::size_t k = 0; k < alters.size(); ++k) {
            const int j = alters[k];
            const bool left = k < leftCount;
            // Each column is centred by its own length, so a shorter right column sits level with
            // the middle of the left one.
            const std::size_t inColumn = left ? leftCount : alters.size() - leftCount;
            const double row = static_cast<double>(left ? k : k - leftCount);
            // Height relative to the pupil: three in a column at a step of 26 give -26, 0 and 26,
            // and two give -13 and 13.
            const double dy = (row - (static_cast<double>(inColumn) - 1) / 2) * step;
            const double side = left ? -1 : 1;
            // The column bends along an ellipse. With three rows arc is 52, so an outer classmate
            // at dy = 26 stands 72 * sqrt(1 - 0.25), about 62, to the side and the middle one 72.
            // As arc is a full step beyond the outermost dy, the root stays above zero and len
            // below cannot be zero.
            const double x = cx + side * kEgoReach * std::sqrt(1 - (dy / arc) * (dy / arc)),
                         y = cy + dy;
            const double len = std::hypot(x - cx, y - cy);
            // The direction from the pupil to the classmate with length 1, used to stop lines at
            // the nodes and to shift them sideways.
            const double ux = (x - cx) / len, uy = (y - cy) / len;
            for (int q : kEgoQuestions) {
                const auto qi = static_cast<std::size_t>(q - 1);
                const auto& out = a_.nominees[qi][who];
                const auto& back = a_.nominees[qi][static_cast<std::size_t>(j - 1)];
                // Binary search needs the nominee lists in ascending order of pupil number; an
                // unsorted list would lose ties without any error.
                const bool chose = std::binary_search(out.begin(), out.end(), j);
                const bool chosen = std::binary_search(back.begin(), back.end(), i);
                // The classmates were gathered over three questions together, so many have no tie
                // on the one at hand.
                if (!chose && !chosen) continue;
                const EgoStyle st = egoStyle(q);
                // Sideways by the question's offset; both ends stop at the nodes' edges.
                const double ox = -uy * st.offset, oy = ux * st.offset;
                // The sideways shift is at right angles to the direction of the tie, so it turns
                // with it. With y growing downwards, an offset of -4 lifts a line to a classmate
                // straight right by 4 and lowers one to a classmate straight left by 4.
                const double x1 = cx + ux * kEgoNode + ox, y1 = cy + uy * kEgoNode + oy;
                // Stops 8 units from the classmate's centre, one outside the radius of 7, whereas
                // the pupil's end stops on its radius of 9.
                const double x2 = x - ux * (kEgoNode - 1) + ox, y2 = y - uy * (kEgoNode - 1) + oy;
                const std::string arrow = "url(#" + id + "-a" + std::to_string(q) + ")";
                const char* kind = chose && chosen ? "mutual" : chose ? "out" : "in";
                // An "in" tie is drawn from the classmate towards the pupil.
                const bool reverse = !chose;
                // For a tie received, the two ends are swapped, so the arrowhead at marker-end
                // lands on the pupil. A mutual tie is one thicker line with heads at both ends and
                // counts as going out from the pupil in data-from and data-to.
                m_.empty("line", {{"class", std::string("tie q") + std::to_string(q) + " " + kind},
                                  {"data-from", std::to_string(reverse ? j : i)},
                                  {"data-to", std::to_string(reverse ? i : j)},
                                  {"x1", text::fixed(reverse ? x2 : x1, 1)},
                                  {"y1", text::fixed(reverse ? y2 : y1, 1)},
                                  {"x2", text::fixed(reverse ? x1 : x2, 1)},
                                  {"y2", text::fixed(reverse ? y1 : y2, 1)},
                                  {"stroke", st.colour},
                                  {"stroke-width", chose && chosen ? "2.4" : "1.4"},
                                  {"stroke-dasharray", st.dash},
                                  {"marker-end", arrow},
                                  {"marker-start", chose && chosen ? arrow : ""}});
            }
            // Added after this classmate's lines, so the node lies on top of them. The title holds
            // the full name, since the label beside the node may be cut.
            m_.open("g", {{"class", "alter"}, {"data-pupil", std::to_string(j)}});
            m_.element("title", nameOf(j));
            m_.empty("circle", {{"cx", text::fixed(x, 1)},
                                {"cy", text::fixed(y, 1)},
                                {"r", text::fixed(kEgoNode - 2, 0)},
                                {"fill", "#eef3f8"},
                                {"stroke", "#4a6d8c"}});
            // On the left the text ends at its anchor and on the right it starts there, so names
            // grow away from the drawing. The 0.35 of the font size, 4.2 units, lowers the
            // baseline so that the letters are centred on the node.
            m_.element("text", shortName(nameOf(j)),
                       {{"x", text::fixed(x + side * (kEgoNode + 2), 1)},
                        {"y", text::fixed(y + kEgoFont * 0.35, 1)},
                        {"font-size", text::fixed(kEgoFont, 0)},
                        {"text-anchor", left ? "end" : "start"}});
            m_.close();
        }
        // Drawn after all the ties, so the pupil's node covers whatever reaches into the middle.
        m_.empty("circle", {{"cx", text::fixed(cx, 1)},
                            {"cy", text::fixed(cy, 1)},
                            {"r", text::fixed(kEgoNode, 0)},
                            {"fill", "#1f4e79"}});
        if (alters.empty()) {
            m_.element("text", "Cap lla\xC3\xA7 en aquestes preguntes",
                       {{"x", text::fixed(cx, 1)},
                        {"y", text::fixed(cy + kEgoNode + kEgoFont + 4, 1)},
                        {"font-size", text::fixed(kEgoFont, 0)},
                        {"text-anchor", "middle"}});
        }
        // The middle of the first legend row; each call of legend() below moves it down by one
        // row, so the order of the calls is the order on the page.
        double ly = legendTop + kEgoLegendRow / 2;
        auto legend = [&](const char* colour, const char* dash, const char* width,
                          const std::string& arrows, const char* words) {
            m_.empty("line", {{"x1", "4"},
                              {"y1", text::fixed(ly, 1)},
                              {"x2", "40"},
                              {"y2", text::fixed(ly, 1)},
                              {"stroke", colour},
                              {"stroke-width", width},
                              {"stroke-dasharray", dash},
                              {"marker-start", arrows},
                              {"marker-end", arrows}});
            m_.element("text", words,
                       {{"x", "48"},
                        {"y", text::fixed(ly + kEgoFont * 0.35, 1)},
                        {"font-size", text::fixed(kEgoFont, 0)}});
            ly += kEgoLegendRow;
        };
        for (int q : kEgoQuestions) {
            const EgoStyle st = egoStyle(q);
            legend(st.colour, st.dash, "2", "", st.legend);
        }
        // Drawn in a neutral colour because thickness and double heads mean the same on each
        // question. The width of 2.4 repeats that of the mutual ties above and should change with
        // it.
        legend(kEgoInk, "", "2.4", "url(#" + id + "-am)",
               "m\xC3\xBAtua: m\xC3\xA9s gruixuda, dues puntes");
        m_.close();
    }

    // Shown only where the script runs: one question's sociogram at a time.
    void picker(const Drawings& drawings) {
        // Without a single drawing there is nothing to choose. When just some are missing the list
        // still offers all twelve, as a missing one has a section that tells why.
        if (std::none_of(drawings.begin(), drawings.end(),
                         [](const Drawing& d) { return d.drawn; }))
            return;
        m_.open("nav", {{"class", "picker"}, {"aria-label", "Sociogrames"}});
        m_.element("label", "Sociograma de la pregunta ", {{"for", "pregunta"}});
        m_.open("select", {{"id", "pregunta"}});
        // The value is the same number that the sociogram sections carry in data-question, which
        // ties a choice to its section.
        for (int q = 1; q <= kQuestionCount; ++q)
            m_.element("option", text::questionTitle(q), {{"value", std::to_string(q)}});
        m_.close().close();
    }

    // Why a sociogram is missing, as markup.
    // Why a sociogram is missing: the class is too big to draw, or what became of Graphviz.
    void notDrawn(Markup& m, const Drawing& d) const {
        // A drawing without a failure was not attempted: writeDocuments leaves it empty when the
        // class is above the limit.
        if (!d.failure) {
            m.text("la classe t\xC3\xA9 " + num(a_.n) +
                   " alumnes; els sociogrames nom\xC3\xA9s es dibuixen fins a " +
                   num(kMaxDrawnPupils) + ".");
            return;
        }
        const DrawingFailure& f = *d.failure;
        const std::string program = "el programa " + f.program + " de Graphviz";
        std::string why;
        // f.status is read in two ways, as an exit status for Exited and as a signal number for
        // Crashed.
        switch (f.kind) {
            case DrawingFailure::Kind::NotFound:
                why = "no s'ha trobat " + program + " (paquet graphviz).";
                break;
            case DrawingFailure::Kind::NotStarted:
                why = "no s'ha pogut engegar " + program + ".";
                break;
            case DrawingFailure::Kind::TimedOut:
                // The count is divided by 1000 to give seconds, with a decimal just when it is
                // needed: 30000 is shown without one and 1500 with one.
                why = program + " no ha acabat en " +
                      text::decimal(static_cast<double>(f.timeout.count()) / 1000,
                                    f.timeout.count() % 1000 ? 1 : 0) +
                      " s i s'ha aturat.";
                break;
            case DrawingFailure::Kind::Exited:
                why = program + " ha acabat amb l'estat " + std::to_string(f.status) + ".";
                break;
            case DrawingFailure::Kind::Crashed:
                why = program + " s'ha aturat de cop (senyal " + std::to_string(f.status) + ").";
                break;
            case DrawingFailure::Kind::NoOutput:
                why = program + " no ha escrit cap dibuix.";
                break;
        }
        m.text(why);
        // What Graphviz itself said is set off as a quotation, so that it is not taken for the
        // report's own words.
        if (!f.message.empty()) m.text(" Graphviz diu: ").element("q", f.message);
    }

    // Writes two sibling sections for a question, the drawing and then the same ties as a table,
    // both with its number in data-question.
    void sociogram(int q, const Drawing& d) {
        const auto qi = static_cast<std::size_t>(q - 1);
        const std::string id = "sociograma-" + std::to_string(q);
        m_.open("section", {{"class", "sociogram"},
                            {"id", id},
                            {"aria-labelledby", "h-" + id},
                            {"data-question", std::to_string(q)}});
        m_.element("h2", "Sociograma " + text::questionTitle(q), {{"id", "h-" + id}});
        // Returns before the table, so a question without a drawing shows just the note; the two
        // closes end the paragraph and the section.
        if (!d.drawn) {
            m_.open("p", {{"class", "note"}}).text("No s'ha dibuixat: ");
            notDrawn(m_, d);
            m_.close();
            m_.close();
            return;
        }
        // Inline without the XML prolog; ids get the question so the twelve do not clash.
        const std::size_t start = d.svg.find("<svg");
        // Everything before the root element is dropped, as an XML prolog has no place inside
        // HTML. If no root is found the text is kept whole.
        std::string svg = d.svg.substr(start == std::string::npos ? 0 : start);
        const std::string prefix = " id=\"q" + std::to_string(q) + "-";
        // For question 3, id="node1" becomes id="q3-node1". The search goes on after the inserted
        // prefix, since the prefix begins with the very text searched for and would otherwise be
        // found again without end. The leading space keeps attributes that merely end in "id" from
        // matching.
        for (std::size_t at = 0; (at = svg.find(" id=\"", at)) != std::string::npos;
             at += prefix.size()) {
            // 5 is the length of the text searched for: a space, id, the equals sign and the
            // opening quote.
            svg.replace(at, 5, prefix);
        }
        m_.trustedMarkup(svg);
        m_.close();
        // The drawing as a table: for a screen reader, and for whoever cannot untangle it.
        m_.open("section", {{"class", "ties"},
                            {"aria-label", "Taula del sociograma " + std::to_string(q)},
                            {"data-question", std::to_string(q)}});
        m_.open("details", {{"class", "ties"}});
        m_.element("summary", "Taula: qui ha anomenat a qui a la pregunta " + std::to_string(q));
        m_.open("table");
        m_.element("caption", text::questionTitle(q));
        headerRow(m_, {"N\xC3\xBAm.", "Alumne/a", "Ha anomenat", "L'han anomenat"});
        // Filled while the table is written and printed below it, so the class is gone through
        // once.
        std::vector<int> nobody;
        for (int i = 1; i <= a_.n; ++i) {
            const auto& out = a_.nominees[qi][static_cast<std::size_t>(i - 1)];
            if (out.empty()) nobody.push_back(i);
            m_.open("tr", {{"data-pupil", std::to_string(i)}});
            m_.element("td", num(i), {{"class", "n"}});
            m_.element("th", nameOf(i), {{"scope", "row"}});
            m_.open("td");
            names(m_, out);
            m_.close().open("td");
            names(m_, a_.nominators[qi][static_cast<std::size_t>(i - 1)]);
            m_.close().close();
        }
        m_.close();
        m_.open("p").element("strong", "No han anomenat ning\xC3\xBA: ");
        names(m_, nobody);
        m_.close();
        m_.close();  // details
        m_.close();  // section
    }

    const Analysis& a_;
    const Nominations& in_;
    // Null means that the page is kept in m_ and returned; otherwise this points to the caller's
    // stream, which has to stay open until build() ends.
    std::ostream* sink_;
    Markup m_;
};

}  // namespace

// Two statuses with the same letter could not be told apart without colour, so a new one needs a
// letter not used here.
const char* statusLetter(Status status) {
    switch (status) {
        case Status::Popular:
            return "P";
        case Status::Rejected:
            return "R";
        case Status::Neglected:
            return "I";
        case Status::Controversial:
            return "C";
        case Status::Average:
            return "M";
        case Status::Unclassified:
            break;
    }
    // Unclassified shares this return with any value outside the enum, so the result is never
    // null.
    return "S";
}

// Turns the numbers behind the analysis into text and fills method.html with them. Thresholds and
// scale items come from the facts, while the size and the two means come from the class itself.
std::string methodHtml(const Analysis& a, const MethodFacts& f) {
    std::vector<std::string> self;
    for (int q = 1; q <= kQuestionCount; ++q) {
        if (questions::allowsSelfChoice(q)) self.push_back(std::to_string(q));
    }
    // "agressió física 5; agressió relacional 3 i 6; ..."
    std::string items;
    for (const ScaleInfo& s : f.scales) {
        std::vector<std::string> qs;
        for (int q : s.items) qs.push_back(std::to_string(q));
        std::string name = s.catalan;
        // Lowers the first letter so the name can stand inside a sentence, as in "agressió". The
        // arithmetic works on one byte and holds for A to Z, so a scale's name has to begin with
        // an unaccented capital.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        items += (items.empty() ? "" : "; ") + name + " " + catalanList(qs);
    }
    Slots s;
    s["n"] = Markup::of(num(a.n));
    s["selfQuestions"] = Markup::of(catalanList(self));
    s["statusZ"] = Markup::of(text::decimal(f.statusZ));
    s["averageBand"] = Markup::of(text::decimal(f.averageBand));
    s["significance"] = Markup::of(text::decimal(f.significance));
    s["meanLm"] = Markup::of(text::decimal(a.meanLm));
    s["meanLl"] = Markup::of(text::decimal(a.meanLl));
    s["scaleItems"] = Markup::of(items);
    s["victimZ"] = Markup::of(text::decimal(f.victimZ));
    s["victimMin"] = Markup::of(num(f.victimMinNominators));
    s["aggressionZ"] = Markup::of(text::decimal(f.aggressionZ));
    s["aggressionMin"] = Markup::of(num(f.aggressionMinNominators));
    // Asks the same function, with the same class size, as writeDocuments does when it draws, so
    // the text names the engine used there.
    s["engine"] = Markup::of(layoutEngine(a.n));
    s["maxDrawn"] = Markup::of(num(f.maxDrawnPupils));
    s["maxBetweenness"] = Markup::of(num(f.maxBetweennessPupils));
    Markup m;
    m.fill("method.html", s);
    return m.take();
}

// Title and description pass through Markup, which escapes them, while the drawing's own text is
// copied as it is. A string without a complete root tag comes back unchanged.
std::string titledSvg(const std::string& svg, const std::string& title, const std::string& desc) {
    const std::size_t root = svg.find("<svg");
    if (root == std::string::npos) return svg;
    // The first closing bracket after the root's start is taken as the end of its tag, which
    // relies on no attribute value of the root containing one.
    const std::size_t end = svg.find('>', root);
    if (end == std::string::npos) return svg;
    Markup m;
    m.element("title", title).element("desc", desc);
    std::string out = svg;
    // The later position is filled first: inserting the role near the start would move the rest
    // along and leave end pointing inside the tag. The 4 is the length of "<svg".
    out.insert(end + 1, "\n" + m.str());
    out.insert(root + 4, " role=\"img\"");
    return out;
}

// Builds the whole page in memory, as no sink is given; writeInformeHtml produces the same content
// piece by piece.
std::string informeHtml(const Analysis& a, const Nominations& in, const Drawings& drawings) {
    return Html(a, in).build(drawings);
}

bool writeInformeHtml(const Analysis& a, const Nominations& in, const Drawings& drawings,
                      const std::filesystem::path& path, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // The returned string is empty here and is dropped. Once a write fails the stream stays in a
    // failed state and ignores further output, so the page is built to its end and the one test
    // below finds the failure.
    Html(a, in, &f).build(drawings);
    // Pushes out what is still buffered before the test, so that a failure on the last bytes is
    // noticed too.
    f.flush();
    if (!f) {
        if (error) *error = path.string() + ": cannot write";
        return false;
    }
    return true;
}

}  // namespace companys::analysis
