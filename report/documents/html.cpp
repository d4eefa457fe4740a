// SPDX-License-Identifier: GPL-3.0-or-later
// informe.html: one self-contained file, CSS and SVG inline, in Catalan, that reads on
// screen and prints one sociogram per page.
#include <algorithm>

#include "report/documents/document.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

// The scale bars span z from -kBarRange to +kBarRange.
constexpr double kBarRange = 3.0;
constexpr int kBarWidth = 120;
constexpr int kBarHeight = 12;

constexpr const char* kStyle = R"(
:root { --ink: #1b1b1b; --band: #1f4e79; --line: #c9d3dd; --soft: #f3f6f9; }
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: var(--ink);
       font-size: 11pt; line-height: 1.4; background: #fff; }
header.band { background: var(--band); color: #fff; padding: 18px 32px; }
header.band h1 { margin: 0; font-size: 22pt; }
header.band p { margin: 4px 0 0; }
main { max-width: 1040px; margin: 0 auto; padding: 8px 32px 32px; }
h2 { color: var(--band); border-bottom: 2px solid var(--band); padding-bottom: 2px; margin-top: 28px; }
h3 { margin: 0 0 6px; }
table { border-collapse: collapse; margin: 8px 0 16px; }
th, td { border: 1px solid var(--line); padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: var(--soft); }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.agree { background: #dff0d8; font-weight: bold; }
.kpis { display: flex; flex-wrap: wrap; gap: 12px; margin: 12px 0; }
.kpi { border: 1px solid var(--line); border-radius: 6px; padding: 8px 14px; min-width: 150px; background: var(--soft); }
.kpi b { display: block; font-size: 18pt; color: var(--band); }
.swatch { display: inline-block; width: 0.9em; height: 0.9em; border: 1px solid #777; vertical-align: -0.1em; margin-right: 4px; }
.profiles { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 12px; }
.profile { border: 1px solid var(--line); border-radius: 6px; padding: 10px 12px; min-width: 0; }
.profile h3, .profile dd { overflow-wrap: anywhere; }
.bars td.n { white-space: nowrap; }
.profile dl { display: grid; grid-template-columns: 11em 1fr; gap: 2px 8px; margin: 0; }
.profile dt { color: #555; }
.profile dd { margin: 0; }
.bars td { border: none; padding: 1px 6px 1px 0; }
.note { background: #fff4e0; border-left: 4px solid #e0a030; padding: 8px 12px; }
.sociogram svg { display: block; width: 100%; height: auto; max-height: 235mm; }
.method li { margin-bottom: 4px; }
.method { font-size: 10pt; }
@page { size: A4; margin: 16mm 12mm 12mm;
  @top-center { content: "Confidencial: no el mostris als alumnes ni el deixis a la vista";
                font: bold 8pt "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #8a1c1c; } }
header.band p.confidential { font-weight: bold; margin-top: 8px; }
@media print {
  body { font-size: 9.5pt; }
  header.band, th, td.agree, .swatch, .kpi { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  main { max-width: none; padding: 0 4mm; }
  section.page, section.sociogram { break-before: page; }
  section.sociogram { break-inside: avoid; }
  .profile, tr, .kpi, .note { break-inside: avoid; }
  /* Two cards side by side must fit the page's width, whatever the names. */
  .profile dl { grid-template-columns: 7.5em minmax(0, 1fr); }
  .profile dd:has(> table.bars) { grid-column: 1 / -1; }
  h2 { margin-top: 0; break-after: avoid; }
  header.band p.confidential { display: none; }  /* every page's own header says it */
}
)";

class Html {
public:
    Html(const Analysis& a, const Nominations& in) : a_(a), in_(in) {}

    std::string name(int i) const { return text::xml(in_.names[static_cast<std::size_t>(i - 1)]); }
    std::string names(const std::vector<int>& who) const {
        if (who.empty()) return "<i>ning\xC3\xBA</i>";
        std::string s;
        for (int i : who) s += (s.empty() ? "" : ", ") + name(i);
        return s;
    }
    static std::string status(Status s) {
        return "<span class=\"swatch\" style=\"background:" + std::string(statusColour(s)) +
               "\"></span>" + text::xml(statusCatalan(s));
    }
    static std::string bar(const Score& z) {
        std::string svg = "<svg width=\"" + std::to_string(kBarWidth) + "\" height=\"" +
                          std::to_string(kBarHeight) + "\" viewBox=\"0 0 " +
                          std::to_string(kBarWidth) + " " + std::to_string(kBarHeight) + "\">";
        svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" +
               std::to_string(kBarHeight) + "\" fill=\"#eef1f4\"/>";
        const double half = kBarWidth / 2.0;
        if (z) {
            const double len = std::clamp(*z, -kBarRange, kBarRange) / kBarRange * half;
            const double x = len >= 0 ? half : half + len;
            svg += "<rect x=\"" + text::fixed(x, 1) + "\" y=\"1\" width=\"" +
                   text::fixed(std::abs(len), 1) + "\" height=\"" + std::to_string(kBarHeight - 2) +
                   "\" fill=\"" + (len >= 0 ? "#d9822b" : "#5b8fd1") + "\"/>";
        }
        svg += "<line x1=\"" + text::fixed(half, 1) + "\" y1=\"0\" x2=\"" + text::fixed(half, 1) +
               "\" y2=\"" + std::to_string(kBarHeight) +
               "\" stroke=\"#333\" stroke-width=\"1\"/></svg>";
        return svg;
    }

    std::string build(const Drawings& drawings) {
        out_ =
            "<!DOCTYPE html>\n<html lang=\"ca\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Informe sociom\xC3\xA8tric de la classe</title>\n<style>";
        out_ += kStyle;
        out_ += "</style>\n</head>\n<body>\n";
        out_ += "<header class=\"band\"><h1>Informe sociom\xC3\xA8tric de la classe</h1><p>" +
                std::to_string(a_.respondents) + " de " + std::to_string(a_.n) +
                " alumnes han respost" + dates() +
                "</p><p class=\"confidential\">Confidencial: no el mostris als alumnes ni el "
                "deixis a la vista</p></header>\n<main>\n";
        glance();
        statuses();
        attention();
        profiles();
        for (int q = 1; q <= kQuestionCount; ++q)
            sociogram(q, drawings[static_cast<std::size_t>(q - 1)]);
        method();
        out_ += "</main>\n</body>\n</html>\n";
        return std::move(out_);
    }

private:
    std::string dates() const {
        if (in_.firstAnswer.empty()) return "";
        std::string s = " \xC2\xB7 respostes del " + text::xml(in_.firstAnswer.substr(0, 16));
        if (!in_.lastAnswer.empty()) s += " al " + text::xml(in_.lastAnswer.substr(0, 16));
        return s + " (UTC)";
    }

    void kpi(const std::string& value, const std::string& label) {
        out_ += "<div class=\"kpi\"><b>" + value + "</b>" + label + "</div>";
    }

    void glance() {
        out_ += "<section id=\"resum\"><h2>La classe d'un cop d'ull</h2>\n<div class=\"kpis\">";
        kpi(std::to_string(a_.respondents) + " / " + std::to_string(a_.n), "han respost");
        kpi(text::percent(a_.cohesion), "cohesi\xC3\xB3 (amistats m\xC3\xBAtues)");
        kpi(std::to_string(a_.mutualPairs[kFriendsQuestion - 1]), "parelles d'amics m\xC3\xBAtues");
        kpi(std::to_string(a_.subgroups.size()), "subgrups d'amistat");
        kpi(std::to_string(a_.attention.size()), "alumnes a qui cal mirar primer");
        out_ +=
            "</div>\n<table><tr><th>Pregunta</th><th>Nominacions</th><th>Parelles "
            "m\xC3\xBAtues</th>"
            "<th>Reciprocitat</th></tr>\n";
        for (int q = 1; q <= kQuestionCount; ++q) {
            const auto qi = static_cast<std::size_t>(q - 1);
            out_ += "<tr><td>" + text::xml(text::questionTitle(q)) + "</td><td class=\"n\">" +
                    std::to_string(a_.nominationCount[qi]) + "</td><td class=\"n\">" +
                    std::to_string(a_.mutualPairs[qi]) + "</td><td class=\"n\">" +
                    text::percent(a_.reciprocity[qi]) + "</td></tr>\n";
        }
        out_ += "</table>\n";
        if (!a_.subgroups.empty()) {
            out_ +=
                "<p><b>Subgrups d'amistat</b> (comunitats del graf d'amistats "
                "m\xC3\xBAtues):</p><ol>";
            for (const auto& g : a_.subgroups) out_ += "<li>" + names(g) + "</li>";
            out_ += "</ol>\n";
        }
        out_ += "</section>\n";
    }

    void statuses() {
        static constexpr Status kAll[] = {Status::Popular,   Status::Rejected,
                                          Status::Neglected, Status::Controversial,
                                          Status::Average,   Status::Unclassified};
        out_ +=
            "<section id=\"estatus\" class=\"page\"><h2>Estatus sociom\xC3\xA8tric: dos "
            "m\xC3\xA8todes</h2>\n";
        int agree = 0;
        int cross[6][6] = {};
        for (const Pupil& p : a_.pupils) {
            ++cross[static_cast<int>(p.statusCd)][static_cast<int>(p.statusNb)];
            agree += p.statusCd == p.statusNb;
        }
        out_ += "<p>Els dos m\xC3\xA8todes coincideixen en <b>" + std::to_string(agree) + " de " +
                std::to_string(a_.n) +
                "</b> alumnes. Files: Coie i Dodge; columnes: Newcomb i "
                "Bukowski.</p>\n<table><tr><th></th>";
        for (Status s : kAll) out_ += "<th>" + status(s) + "</th>";
        out_ += "<th>Total</th></tr>\n";
        for (Status r : kAll) {
            int total = 0;
            out_ += "<tr><th>" + status(r) + "</th>";
            for (Status c : kAll) {
                const int v = cross[static_cast<int>(r)][static_cast<int>(c)];
                total += v;
                out_ += std::string("<td class=\"n") + (r == c && v ? " agree" : "") + "\">" +
                        std::to_string(v) + "</td>";
            }
            out_ += "<td class=\"n\">" + std::to_string(total) + "</td></tr>\n";
        }
        out_ += "</table>\n";
        if (a_.n > kMaxProfiles) {
            out_ += "</section>\n";
            return;
        }
        out_ +=
            "<table><tr><th>N\xC3\xBAm.</th><th>Nom</th><th>LM</th><th>LL</th><th>zSP</th><th>zSI</"
            "th>"
            "<th>Coie i Dodge</th><th>Newcomb i Bukowski</th></tr>\n";
        for (int i = 1; i <= a_.n; ++i) {
            const Pupil& p = a_.pupils[static_cast<std::size_t>(i - 1)];
            const std::string same = p.statusCd == p.statusNb ? " class=\"agree\"" : "";
            out_ += "<tr><td class=\"n\">" + std::to_string(i) + "</td><td>" + name(i) +
                    "</td><td class=\"n\">" + std::to_string(p.lm()) + "</td><td class=\"n\">" +
                    std::to_string(p.ll()) + "</td><td class=\"n\">" + text::score(p.zSp) +
                    "</td><td class=\"n\">" + text::score(p.zSi) + "</td><td" + same + ">" +
                    status(p.statusCd) + "</td><td" + same + ">" + status(p.statusNb) +
                    "</td></tr>\n";
        }
        out_ += "</table>\n</section>\n";
    }

    void attention() {
        out_ +=
            "<section id=\"atencio\" class=\"page\"><h2>Alumnes a qui cal mirar primer</h2>\n"
            "<p>Hi s\xC3\xB3n els alumnes rebutjats segons qualsevol dels dos m\xC3\xA8todes, els "
            "a\xC3\xAFllats "
            "(cap elecci\xC3\xB3 a \xC2\xAB" +
            text::xml(text::question(kLikedQuestion)) +
            "\xC2\xBB i cap amistat m\xC3\xBAtua) i els que tenen una escala de "
            "victimitzaci\xC3\xB3 amb z \xE2\x89\xA5 " +
            text::fixed(kVictimZ) + " i almenys " + std::to_string(kVictimMinNominators) +
            " companys diferents que els anomenen.</p>\n";
        if (a_.attention.empty()) {
            out_ += "<p class=\"note\">Cap alumne no compleix aquests criteris.</p>\n</section>\n";
            return;
        }
        out_ += "<table><tr><th>N\xC3\xBAm.</th><th>Nom</th><th>Motius</th></tr>\n";
        for (int i : a_.attention) {
            out_ += "<tr><td class=\"n\">" + std::to_string(i) + "</td><td>" + name(i) +
                    "</td><td><ul>";
            for (const std::string& r : a_.pupils[static_cast<std::size_t>(i - 1)].reasons)
                out_ += "<li>" + text::xml(r) + "</li>";
            out_ += "</ul></td></tr>\n";
        }
        out_ += "</table>\n</section>\n";
    }

    void profiles() {
        out_ += "<section id=\"fitxes\" class=\"page\"><h2>Fitxa de cada alumne</h2>\n";
        if (a_.n > kMaxProfiles) {
            out_ += "<p class=\"note\">La classe t\xC3\xA9 " + std::to_string(a_.n) +
                    " alumnes: les fitxes individuals nom\xC3\xA9s s'inclouen fins a " +
                    std::to_string(kMaxProfiles) +
                    ". Les dades de cada alumne s\xC3\xB3n al full \xC2\xAB"
                    "Alumnes\xC2\xBB d'informe.xlsx i a pupils.csv.</p>\n"
                    "</section>\n";
            return;
        }
        out_ += "<div class=\"profiles\">\n";
        for (int i = 1; i <= a_.n; ++i) {
            const Pupil& p = a_.pupils[static_cast<std::size_t>(i - 1)];
            out_ += "<div class=\"profile\" id=\"alumne-" + std::to_string(i) + "\"><h3>" +
                    std::to_string(i) + ". " + name(i) + "</h3><dl>";
            auto row = [&](const std::string& term, const std::string& value) {
                out_ += "<dt>" + term + "</dt><dd>" + value + "</dd>";
            };
            row("Ha respost", p.respondent ? "s\xC3\xAD" : "<b>no</b>");
            row("Estatus",
                status(p.statusCd) + " (C&amp;D) \xC2\xB7 " + status(p.statusNb) + " (N&amp;B)");
            row("L'han triat (" + std::to_string(p.lm()) + ")",
                names(a_.nominators[kLikedQuestion - 1][static_cast<std::size_t>(i - 1)]));
            row("L'han rebutjat (" + std::to_string(p.ll()) + ")",
                names(a_.nominators[kDislikedQuestion - 1][static_cast<std::size_t>(i - 1)]));
            row("Amistats m\xC3\xBAtues", names(p.mutualFriends));
            std::string bars = "<table class=\"bars\">";
            for (const ScaleInfo& s : scales()) {
                const Score& z = p.scale[static_cast<std::size_t>(s.scale)];
                bars += "<tr><td>" + text::xml(s.catalan) + "</td><td>" + bar(z) +
                        "</td><td class=\"n\">" + text::score(z) + "</td></tr>";
            }
            row("Conducta (z)", bars + "</table>");
            std::string self;
            for (int q = 1; q <= kQuestionCount; ++q) {
                // Naming oneself is a self-perception only where the question allows it.
                if (questions::allowsSelfChoice(q) && p.selfNamed[static_cast<std::size_t>(q - 1)])
                    self += (self.empty() ? "" : "; ") + text::xml(text::question(q));
            }
            row("S'anomena a si mateix/a", self.empty() ? "<i>enlloc</i>" : self);
            out_ += "</dl></div>\n";
        }
        out_ += "</div>\n</section>\n";
    }

    // Why a sociogram is missing, as markup.
    std::string notDrawn(const Drawing& d) const {
        if (!d.failure) {
            return "la classe t\xC3\xA9 " + std::to_string(a_.n) +
                   " alumnes; els sociogrames nom\xC3\xA9s es dibuixen fins a " +
                   std::to_string(kMaxDrawnPupils) + ".";
        }
        const DrawingFailure& f = *d.failure;
        const std::string program = "el programa " + text::xml(f.program) + " de Graphviz";
        std::string why;
        switch (f.kind) {
            case DrawingFailure::Kind::NotFound:
                why = "no s'ha trobat " + program + " (paquet graphviz).";
                break;
            case DrawingFailure::Kind::NotStarted:
                why = "no s'ha pogut engegar " + program + ".";
                break;
            case DrawingFailure::Kind::TimedOut:
                why = program + " no ha acabat en " +
                      text::fixed(static_cast<double>(f.timeout.count()) / 1000,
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
        if (!f.message.empty()) why += " Graphviz diu: <q>" + text::xml(f.message) + "</q>";
        return why;
    }

    void sociogram(int q, const Drawing& d) {
        out_ += "<section class=\"sociogram\" id=\"sociograma-" + std::to_string(q) +
                "\"><h2>Sociograma " + text::xml(text::questionTitle(q)) + "</h2>\n";
        if (!d.drawn) {
            out_ += "<p class=\"note\">No s'ha dibuixat: " + notDrawn(d) + "</p>\n</section>\n";
            return;
        }
        // Inline without the XML prolog; ids get the question so the twelve do not clash.
        const std::size_t start = d.svg.find("<svg");
        std::string svg = d.svg.substr(start == std::string::npos ? 0 : start);
        const std::string prefix = " id=\"q" + std::to_string(q) + "-";
        for (std::size_t at = 0; (at = svg.find(" id=\"", at)) != std::string::npos;
             at += prefix.size()) {
            svg.replace(at, 5, prefix);
        }
        out_ += svg + "</section>\n";
    }

    void method() {
        out_ += "<section id=\"metode\" class=\"page method\"><h2>M\xC3\xA8tode</h2>\n<ul>";
        auto li = [&](const std::string& s) { out_ += "<li>" + s + "</li>\n"; };
        li("<b>Recompte.</b> Nom\xC3\xA9s compta l'\xC3\xBAltima resposta de cada alumne a cada "
           "casella. Una nominaci\xC3\xB3 "
           "\xC3\xA9s un parell diferent (qui anomena, qui \xC3\xA9s anomenat) en una pregunta; el "
           "text escrit i les "
           "caselles buides no compten. N = alumnes de la llista (" +
           std::to_string(a_.n) +
           "); han respost els que anomenen alg\xC3\xBA almenys un cop. Qui no ha respost continua "
           "a totes les taules "
           "com a possible nomenat. Anomenar-se a si mateix no compta mai com a nominaci\xC3\xB3 "
           "dels companys; a les "
           "preguntes 3, 5, 6, 8, 9, 10 i 11 es mostra com a autopercepci\xC3\xB3.");
        li("<b>Puntuacions est\xC3\xA0ndard.</b> z = (x \xE2\x88\x92 mitjana) / s, amb la "
           "desviaci\xC3\xB3 t\xC3\xADpica "
           "mostral (dividint per n \xE2\x88\x92 1). Si s = 0, tots els z s\xC3\xB3n 0 i "
           "ning\xC3\xBA no es classifica "
           "per aquella puntuaci\xC3\xB3; si no es pot calcular es mostra "
           "\xC2\xAB\xE2\x80\x94\xC2\xBB.");
        li("<b>Coie i Dodge.</b> LM = eleccions rebudes a la pregunta 1, LL = rebuigs rebuts a la "
           "pregunta 2. "
           "SP = zLM \xE2\x88\x92 zLL i SI = zLM + zLL, estandarditzades de nou. Per ordre, la "
           "primera que es compleix: "
           "preferit/da si zSP &gt; 1, zLM &gt; 0 i zLL &lt; 0; rebutjat/da si zSP &lt; "
           "\xE2\x88\x92"
           "1, zLM &lt; 0 i "
           "zLL &gt; 0; ignorat/da si zSI &lt; \xE2\x88\x92"
           "1, zLM &lt; 0 i zLL &lt; 0; controvertit/da si zSI &gt; 1, "
           "zLM &gt; 0 i zLL &gt; 0; mitj\xC3\xA0/ana si \xE2\x88\x92"
           "0,5 &lt; zSP &lt; 0,5; si no, sense classificar.");
        li("<b>Newcomb i Bukowski</b>, amb la taxa de la classe. Per a la pregunta q, mitjana_q = "
           "nominacions / N i "
           "p_q = mitjana_q / (N \xE2\x88\x92 1). LM \xC3\xA9s alt si P(X \xE2\x89\xA5 LM) &lt; "
           "0,05 amb "
           "X ~ Binomial(N \xE2\x88\x92 1, p_LM); igual per a LL. L'impacte LM + LL \xC3\xA9s baix "
           "si "
           "P(Y \xE2\x89\xA4 LM + LL) &lt; 0,05 amb Y ~ Binomial(2(N \xE2\x88\x92 1), (mitjana_LM "
           "+ mitjana_LL) / "
           "(2(N \xE2\x88\x92 1))). Cues binomials exactes. Per ordre: preferit/da si LM alt i LL "
           "&lt; mitjana_LL; "
           "rebutjat/da si LL alt i LM &lt; mitjana_LM; controvertit/da si LM alt i LL &gt; "
           "mitjana_LL, o LL alt i "
           "LM &gt; mitjana_LM; ignorat/da si l'impacte \xC3\xA9s baix; si no, mitj\xC3\xA0/ana. "
           "Aqu\xC3\xAD mitjana_LM = " +
           text::fixed(a_.meanLm) + " i mitjana_LL = " + text::fixed(a_.meanLl) + ".");
        li("<b>Conducta segons els companys</b> (preguntes 3 a 11): puntuaci\xC3\xB3 = companys "
           "diferents que "
           "l'anomenen / alumnes que han respost sense comptar-lo, i despr\xC3\xA9s z dins la "
           "classe. Escales (mitjana "
           "dels z): agressi\xC3\xB3 f\xC3\xADsica 5; verbal 8; relacional 3 i 6; prosocial 4 i 7; "
           "victimitzaci\xC3\xB3 "
           "f\xC3\xADsica 9, verbal 10, relacional 11.");
        li("<b>Lla\xC3\xA7os.</b> Reciprocitat = proporci\xC3\xB3 de nominacions correspostes. "
           "Cohesi\xC3\xB3 = parelles "
           "d'amistat m\xC3\xBAtua (pregunta 12) / (N(N \xE2\x88\x92 1)/2). Subgrups: comunitats "
           "del graf d'amistats "
           "m\xC3\xBAtues pel m\xC3\xA8tode de Louvain (igraph, llavor fixa). A\xC3\xAFllat/da: "
           "cap elecci\xC3\xB3 "
           "rebuda a la pregunta 1 i cap amistat m\xC3\xBAtua.");
        li("<b>Alumnes a qui cal mirar primer:</b> rebutjats per qualsevol dels dos "
           "m\xC3\xA8todes; a\xC3\xAFllats; "
           "escala de victimitzaci\xC3\xB3 amb z \xE2\x89\xA5 " +
           text::fixed(kVictimZ) + " i almenys " + std::to_string(kVictimMinNominators) +
           " companys diferents que els anomenen.");
        li("<b>Sociogrames.</b> Disposici\xC3\xB3 per forces (Graphviz " +
           std::string(layoutEngine(a_.n)) + "); fins a " + std::to_string(kMaxDrawnPupils) +
           " alumnes.");
        out_ +=
            "</ul>\n<p><b>Qu\xC3\xA8 vol dir un estatus i qu\xC3\xA8 no.</b> L'estatus d'una "
            "sola sessi\xC3\xB3 no \xC3\xA9s estable: canvia amb el temps, i el d'un alumne "
            "pot ser un altre d'aqu\xC3\xAD a uns mesos. Un estatus \xC3\xA9s un punt de partida "
            "per mirar amb m\xC3\xA9s atenci\xC3\xB3 i parlar amb l'alumne i amb l'equip "
            "docent, no una etiqueta. L'escola no l'ha de mostrar mai a la classe ni a cap "
            "alumne, ni penjar-lo, ni deixar l'informe a la vista, ni fer-lo servir per agrupar, "
            "puntuar o etiquetar ning\xC3\xBA.</p>\n"
            "<p><b>Refer\xC3\xA8ncies.</b> Coie, J. D., Dodge, K. A. i Coppotelli, H. "
            "(1982). Dimensions and types "
            "of social status: A cross-age perspective. <i>Developmental Psychology</i>, 18, "
            "557\xE2\x80\x93"
            "570. "
            "Newcomb, A. F. i Bukowski, W. M. (1983). Social impact and social preference as "
            "determinants of "
            "children's peer group status. <i>Developmental Psychology</i>, 19, 856\xE2\x80\x93"
            "867. Crick, N. R. i "
            "Grotpeter, J. K. (1995). Relational aggression, gender, and social-psychological "
            "adjustment. <i>Child "
            "Development</i>, 66, 710\xE2\x80\x93"
            "722. Blondel, V. D. et al. (2008). Fast unfolding of communities "
            "in large networks. <i>J. Stat. Mech.</i>, P10008.</p>\n</section>\n";
    }

    const Analysis& a_;
    const Nominations& in_;
    std::string out_;
};

}  // namespace

std::string informeHtml(const Analysis& a, const Nominations& in, const Drawings& drawings) {
    return Html(a, in).build(drawings);
}

}  // namespace companys::analysis
