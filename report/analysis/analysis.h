// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sociometric analysis of one class: who is chosen and rejected, the status each
// pupil gets by two classic methods, how the class sees each pupil's behaviour, the ties
// that are returned, and who to look at first. Plain code over a value type, no Qt.
//
// Counts use each pupil's latest answer per box. A nomination is a distinct (nominator,
// nominee, question) triple; a pupil naming themself is their self-perception and never
// counts as a peer nomination. N is the class list's size: pupils who did not answer stay
// in every count as possible nominees.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/facts/questions.h"

namespace companys::analysis {

using questions::kBoxCount;
using questions::kQuestionCount;

inline constexpr int kUnanswered = -1;  // the box was never answered
inline constexpr int kNoClassmate = 0;  // answered with typed text or nobody

// A pupil whose answers came from more than one computer (one of them was not who they
// said), for the documents to name: the computers, and whose answers were counted.
struct TwoComputerPupil {
    int pupil = 0;                       // 1-based
    std::vector<std::string> computers;  // addresses (or address:port), first row first
    std::string kept;                    // empty: the teacher chose none, every row counted
    int rowsLeftOut = 0;                 // rows of the other computers, left out
};

// What the analysis reads: the class list and, per pupil, the latest choice in each box.
struct Nominations {
    std::vector<std::string> names;  // UTF-8, pupil 1 at index 0
    // latest[pupil - 1][box - 1]: the 1-based pupil named, kNoClassmate or kUnanswered.
    std::vector<std::array<int, kBoxCount>> latest;
    // ISO 8601 times of the first and last answer used; empty when unknown.
    std::string firstAnswer, lastAnswer;
    // As the documents name the class ("5\xC3\xA8A") and its school year ("2026-2027"); empty
    // when unknown.
    std::string className, schoolYear;
    // Said by the documents only: the counts above are already those of the computer kept.
    std::vector<TwoComputerPupil> twoComputers;
    // Pupils of the class left out of the list served, never named: how many only.
    int notTakingPart = 0;

    int classSize() const { return static_cast<int>(names.size()); }
    // A class of n pupils with nothing answered yet.
    static Nominations empty(std::vector<std::string> names);
    // Sets pupil's choice in box (all 1-based).
    void answer(int pupil, int box, int choice);
};

enum class Status { Popular, Rejected, Neglected, Controversial, Average, Unclassified };

// The behaviour scales, each the mean of its items' standard scores.
enum class Scale {
    PhysicalAggression,
    VerbalAggression,
    RelationalAggression,
    Prosocial,
    PhysicalVictimisation,
    VerbalVictimisation,
    RelationalVictimisation,
};
inline constexpr int kScaleCount = 7;
struct ScaleInfo {
    Scale scale;
    const char* key;         // pupils.csv column suffix
    const char* catalan;     // as the document names it
    std::vector<int> items;  // questions
    bool victimisation;
};
const std::vector<ScaleInfo>& scales();

// Questions rated as behaviour by classmates, and those that let a pupil name themself.
inline constexpr int kFirstBehaviourQuestion = 3;
inline constexpr int kLastBehaviourQuestion = 11;
inline constexpr int kLikedQuestion = 1;     // "LM"
inline constexpr int kDislikedQuestion = 2;  // "LL"
inline constexpr int kFriendsQuestion = 12;

// Positive questions are about choosing someone; the rest name who is disliked or who
// does or suffers something harmful.
bool isPositive(int question);

// The one counting rule of the whole report: naming oneself is a self-perception, never a
// nomination by a classmate (1-based pupils).
inline bool isPeerNomination(int from, int to) { return from != to; }

// The one rule of who has answered, for every output of the report (the terminal's count,
// unanswered.txt, the workbook's respondents and the scales' raters): at least one of the
// pupil's latest answers names a pupil of the list. A pupil whose every box is blank or
// typed text naming nobody has answered nothing.
bool namedSomeone(const std::array<int, kBoxCount>& latest, int classSize);

// Thresholds, printed in the document's method section.
inline constexpr double kStatusZ = 1.0;             // zSP / zSI beyond +-1
inline constexpr double kAverageBand = 0.5;         // average when |zSP| < 0.5
inline constexpr double kSignificance = 0.05;       // binomial tails below 5 %
inline constexpr double kVictimZ = 1.0;             // victimisation scale z at least 1
inline constexpr int kVictimMinNominators = 2;      // named by at least two classmates
inline constexpr double kAggressionZ = 1.0;         // aggression scale z at least 1
inline constexpr int kAggressionMinNominators = 2;  // named by at least two classmates
// Betweenness costs the class's size times its friendships: above this many pupils it is
// left undefined rather than slow the report down.
inline constexpr int kMaxBetweennessPupils = 5000;

// The aggression scales (physical, verbal, relational), apart from prosocial conduct and
// the victimisation scales.
bool isAggression(Scale scale);

// Why a pupil is on the list to look at first, with what the documents say of it.
struct Reason {
    enum class Kind { Rejected, Isolated, Victimised, Aggressive };
    Kind kind = Kind::Rejected;
    bool coieDodge = false, newcombBukowski = false;  // Rejected: by which method
    int rejections = 0, choices = 0;                  // Rejected: LL and LM
    Scale scale = Scale::PhysicalAggression;          // Victimised, Aggressive
    double z = 0;                                     // the scale's z
    int nominators = 0;                               // distinct classmates naming the pupil
};

// A standard score; nullopt when the class has too few values to standardise.
using Score = std::optional<double>;

struct Pupil {
    bool respondent = false;                     // at least one answer naming a pupil
    std::array<int, kQuestionCount> received{};  // peer nominations received, per question
    std::array<int, kQuestionCount> given{};     // peer nominations given
    std::array<bool, kQuestionCount> selfNamed{};

    int lm() const { return received[kLikedQuestion - 1]; }
    int ll() const { return received[kDislikedQuestion - 1]; }

    // Coie & Dodge.
    Score zLm, zLl, zSp, zSi;
    Status statusCd = Status::Unclassified;
    // Newcomb & Bukowski: P(X >= LM), P(X >= LL), P(Y <= LM + LL).
    std::optional<double> pLmHigh, pLlHigh, pImpactLow;
    Status statusNb = Status::Unclassified;

    // Behaviour: peer score and its z for questions 3..11 (index q - 1), then the scales.
    std::array<std::optional<double>, kQuestionCount> peerScore{};
    std::array<Score, kQuestionCount> peerZ{};
    std::array<Score, kScaleCount> scale{};

    std::vector<int> mutualFriends;  // pupils, ascending
    bool isolated = false;
    int subgroup = 0;  // 1-based community of the mutual friendship graph; 0 when alone

    std::vector<Reason> reasons;  // why to look at this pupil first

    // Indices: LM / (N - 1), LL / (N - 1); undefined below two pupils.
    std::optional<double> acceptance, rejection;
    // Shortest paths between other pupils through this one in the directed friendship graph
    // (question 12), unnormalised; undefined above kMaxBetweennessPupils.
    std::optional<double> betweenness;
    int friendsInDegree() const { return received[kFriendsQuestion - 1]; }
};

struct Analysis {
    int n = 0;
    int respondents = 0;
    std::vector<Pupil> pupils;
    // nominators[q - 1][pupil - 1]: who named this pupil on q (peers only), ascending.
    std::array<std::vector<std::vector<int>>, kQuestionCount> nominators;
    std::array<std::vector<std::vector<int>>, kQuestionCount> nominees;  // and whom each named
    std::array<int, kQuestionCount> nominationCount{};  // peer nominations given on each question
    std::array<int, kQuestionCount> mutualPairs{};
    std::array<std::optional<double>, kQuestionCount> reciprocity{};  // share returned
    // Mutual pairs / pairs joined by any nomination (dyad reciprocity).
    std::array<std::optional<double>, kQuestionCount> dyadReciprocity{};
    // Nominations / N(N - 1).
    std::array<std::optional<double>, kQuestionCount> density{};
    std::optional<double> cohesion;  // mutual pairs on 12 / (N(N - 1)/2)
    std::optional<double> tension;   // mutual rejection pairs on 2 / (N(N - 1)/2)
    // Choices returned / all choices, questions 1 and 12 together.
    std::optional<double> coherence;
    std::vector<std::vector<int>> subgroups;  // of two or more, each ascending, by first pupil
    std::vector<int> attention;               // pupils to look at first, ascending
    double meanLm = 0, meanLl = 0;            // nominations given per pupil

    bool mutual(int question, int a, int b) const;
};

Analysis analyse(const Nominations& nominations);

// Exact binomial tails: P(X >= k) and P(X <= k) for X ~ Binomial(n, p).
double binomialUpperTail(int n, double p, int k);
double binomialLowerTail(int n, double p, int k);

// pupils.csv's word for a status, and the document's Catalan group.
const char* statusKey(Status status);
const char* statusCatalan(Status status);

}  // namespace companys::analysis
