// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sociograms of all twelve questions, laid out force-directed by Graphviz's own programs
// (neato for classes up to kNeatoLimit pupils, sfdp above; none above kMaxDrawnPupils, where
// the drawings would be unreadable and slow to lay out). Graphviz runs as a separate process,
// the DOT source in and the SVG out: its libraries are EPL, which this GPL program may not
// link, and a crash of Graphviz cannot take the report with it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// Why Graphviz drew no sociogram; each front words it.
struct DrawingFailure {
    enum class Kind {
        NotFound,    // no such program on PATH
        NotStarted,  // found, but it could not be run
        TimedOut,    // still running after the timeout, and stopped
        Exited,      // ended with a failing exit status
        Crashed,     // ended by a signal
        NoOutput,    // ended well but wrote no SVG
    };
    Kind kind = Kind::NotFound;
    int question = 0;                      // 1..12, set by whoever drew the question
    std::string program;                   // neato or sfdp
    int status = 0;                        // Exited: the exit status; Crashed: the signal
    std::chrono::milliseconds timeout{0};  // TimedOut: how long it was given
    std::string message;  // Graphviz's own standard error (NotStarted: why it would not start)
};

struct Drawing {
    bool drawn = false;
    std::string svg;  // the standalone SVG file
    // Set when Graphviz failed; unset and not drawn when the class is too big to draw.
    std::optional<DrawingFailure> failure;
};

// How long one drawing may take before Graphviz is stopped: COMPANYS_GRAPHVIZ_TIMEOUT seconds
// from the environment, else kGraphvizTimeout.
inline constexpr std::chrono::seconds kGraphvizTimeout{60};
std::chrono::milliseconds graphvizTimeout();

// Runs Graphviz's program `engine`, found on PATH, on one DOT source.
Drawing drawSvg(const std::string& dot, const char* engine,
                std::chrono::milliseconds timeout = graphvizTimeout());
// Draws every source, as many at once as there are cores; the drawings in the same order.
std::vector<Drawing> drawSvgs(const std::vector<std::string>& dots, const char* engine,
                              std::chrono::milliseconds timeout = graphvizTimeout());
const char* layoutEngine(int pupils);

}  // namespace companys::analysis
