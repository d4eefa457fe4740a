#pragma once
// The sociograms of all twelve questions, laid out force-directed by Graphviz in the
// process (libgvc): neato for classes up to kNeatoLimit pupils, sfdp above, none above
// kMaxDrawnPupils, where the drawings would be unreadable and slow to lay out.
#include <string>

#include "report/analysis/analysis.h"

namespace companys::analysis {

inline constexpr int kNeatoLimit = 150;
inline constexpr int kMaxDrawnPupils = 1000;

// The fill of a node by its Coie & Dodge status, shared with the document's tables.
const char* statusColour(Status status);

// How each question's mutual tie is named in its legend.
std::string mutualLabel(int question);

// The graph in DOT, with its title and legend as the graph label.
std::string sociogramDot(const Analysis& a, const Nominations& in, int question);

struct Drawing {
    bool drawn = false;
    std::string svg;    // the standalone SVG file
    std::string error;  // Graphviz's own message when it failed, or why it was left out
};

// Lays out and renders; Graphviz is not re-entrant, so drawings are made one at a time.
Drawing drawSvg(const std::string& dot, const char* engine);
const char* layoutEngine(int pupils);

}  // namespace companys::analysis
