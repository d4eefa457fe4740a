// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The documents of the class report, written beside the question CSVs: pupils.csv,
// informe.xlsx, informe.html and sociogram-01.svg .. sociogram-12.svg, each with the DOT
// source it was drawn from (sociogram-01.dot ..).
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/analysis/analysis.h"
#include "report/documents/sociogram.h"

namespace companys::analysis {

// Above this many pupils informe.html gives the class tables and leaves the per-pupil
// profiles to informe.xlsx and pupils.csv: a printed book of thousands of pages helps nobody.
inline constexpr int kMaxProfiles = 1000;
// Question sheets hold the full 0/1 matrix up to kDenseMatrixLimit pupils, only the 1s up
// to kMatrixLimit, and above that the list of nominations (a sheet has 16,384 columns).
inline constexpr int kDenseMatrixLimit = 300;
inline constexpr int kMatrixLimit = 1000;

using Drawings = std::array<Drawing, kQuestionCount>;

// pupils.csv: UTF-8 with the mark the teachers' spreadsheet programs need; names that
// would start a formula get a leading apostrophe.
std::string pupilsCsv(const Analysis& a, const Nominations& in);

bool writeXlsx(const Analysis& a, const Nominations& in, const std::filesystem::path& path,
               std::string* error);

std::string informeHtml(const Analysis& a, const Nominations& in, const Drawings& drawings);
// The same written to path as it is made, a part at a time; false with error set when the
// file cannot be written.
bool writeInformeHtml(const Analysis& a, const Nominations& in, const Drawings& drawings,
                      const std::filesystem::path& path, std::string* error);

// What the method section of informe.html states: the analysis's own thresholds and scale
// items, so that the text follows them.
struct MethodFacts {
    double statusZ = kStatusZ, averageBand = kAverageBand, significance = kSignificance;
    double victimZ = kVictimZ, aggressionZ = kAggressionZ;
    int victimMinNominators = kVictimMinNominators;
    int aggressionMinNominators = kAggressionMinNominators;
    std::vector<ScaleInfo> scales = analysis::scales();
    int maxDrawnPupils = kMaxDrawnPupils, maxBetweennessPupils = kMaxBetweennessPupils;
};
// The second cue beside a status's colour, in the swatches and the nodes: its initial.
const char* statusLetter(Status status);

// The method section's markup for a class.
std::string methodHtml(const Analysis& a, const MethodFacts& facts = {});

// The sociogram's SVG with a <title> and <desc> first in its root element, and role="img",
// for assistive technology.
std::string titledSvg(const std::string& svg, const std::string& title, const std::string& desc);

// done of total steps so far; called from the writing thread.
using Progress = std::function<void(int done, int total)>;

// Analyses and writes every document into outDir (which must exist). Returns false with
// error set when a file cannot be written. Notes tell what was left out; failedDrawings gets
// the sociograms Graphviz could not draw (not those left out above kMaxDrawnPupils), each
// with its question. The rest is written all the same.
bool writeDocuments(const Nominations& in, const std::filesystem::path& outDir, std::string* error,
                    const Progress& progress = {}, std::vector<std::string>* notes = nullptr,
                    std::vector<DrawingFailure>* failedDrawings = nullptr);

}  // namespace companys::analysis
