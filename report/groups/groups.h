// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work groups from the class's own answers: a mixed-integer model solved by GLPK. Hard
// constraints (sizes, no mutual rejection, the teacher's keep-apart and keep-together pairs)
// are kept where they can be; where they cannot, the grouping that breaks the fewest is
// returned with what it breaks and why. The soft terms, by decreasing weight: a chosen
// classmate in the group (a mutual choice most), a prosocial supporter for each pupil on
// the attention list, no rejector in the group, aggressive pupils spread out, and absent
// pupils placed last by how the others named them. Plain code, no Qt.
#include <string>
#include <variant>
#include <vector>

#include "report/analysis/analysis.h"

namespace companys::groups {

inline constexpr int kMinSize = 2, kMaxSize = 8, kDefaultSize = 4;
inline constexpr double kDefaultTimeLimit = 5.0;  // seconds

struct Pair {
    int a = 0, b = 0;  // 1-based pupils
    bool operator==(const Pair&) const = default;
};

// What the model reads of a class, prepared once from its answers (the teacher's view
// re-assesses a grouping after every move without re-running the analysis).
struct Class {
    int n = 0;
    std::vector<std::string> names;
    std::vector<bool> present;                 // answered naming someone
    std::vector<std::vector<int>> chosen;      // whom each chose on question 1 or 12
    std::vector<std::vector<int>> mutual;      // the chosen who chose them back
    std::vector<std::vector<int>> chosenBy;    // who chose each on question 1 or 12
    std::vector<std::vector<int>> rejectors;   // who named each on question 2
    std::vector<bool> attention;               // on the analysis' attention list
    std::vector<std::vector<int>> supporters;  // chosenBy with the prosocial scale above the mean
    std::vector<bool> aggressive;              // named for aggression by at least two classmates
    std::vector<Pair> mutualRejections;        // a < b
};
Class prepare(const analysis::Nominations& nominations);

struct Request {
    int size = kDefaultSize;
    std::vector<Pair> keepApart, keepTogether;
    double timeLimit = kDefaultTimeLimit;  // seconds of GLPK's own clock
};

// Hard constraints a grouping may still break.
enum class Rule { MutualRejection, KeepApart, KeepTogether };
// Why a hard constraint could not be kept.
enum class Cause {
    TooFewCompatible,  // a pupil has fewer classmates they may sit with than a group needs
    TogetherButApart,  // keep-together pairs chain two pupils who must be apart
    TogetherTooLarge,  // keep-together pairs chain more pupils than a group holds
    Combination,       // no single cause: the constraints together leave no way
};
struct Break {
    Rule rule;
    Pair pair;
    Cause cause = Cause::Combination;
    int pupil =
        0;  // TooFewCompatible: whose classmates are too few; TogetherTooLarge: the chain's first
    int count = 0;  // TooFewCompatible: the classmates they may sit with; TogetherTooLarge: the
                    // chain's size
    bool operator==(const Break&) const = default;
};

// The soft terms, as one pupil meets them or not.
enum class Term {
    NoChosenClassmate,   // nobody they chose on question 1 or 12 is in the group
    NoSupporter,         // on the attention list with no prosocial classmate who chose them
    WithRejector,        // a classmate who rejected them is in the group (others)
    AggressorsTogether,  // aggressive, with another aggressive pupil (others)
    AbsentNotChosen,     // absent, and nobody in the group chose them
};
struct Unmet {
    int pupil;
    Term term;
    std::vector<int> others;  // the classmates concerned, ascending
    bool possible = true;     // false when no grouping could meet it (they chose nobody...)
    bool operator==(const Unmet&) const = default;
};

// Why a pupil is where they are: what their group gives them.
enum class Tie {
    MutualChoice,  // chose each other
    Chosen,        // the pupil chose them
    Supporter,     // chose the pupil and is prosocial (for a pupil on the attention list)
    ChosenBy,      // chose the pupil (said of absent pupils)
    KeptTogether,  // the teacher asked for it
};
struct Reason {
    Tie tie;
    int other;
    bool operator==(const Reason&) const = default;
};

struct Assessment {
    std::vector<Break> breaks;
    std::vector<Unmet> unmet;                  // by pupil, then term
    std::vector<std::vector<Reason>> reasons;  // per pupil, index 0 = pupil 1
    std::vector<int> sizesOutOfRange;          // groups (0-based) whose size is not allowed
    long score = 0;                            // the model's objective, higher is better
};

enum class Outcome { Optimal, BestFound };

struct Grouping {
    Outcome outcome = Outcome::BestFound;
    int minSize = 0, maxSize = 0;
    // Each group's pupils ascending; groups in order of their first pupil.
    std::vector<std::vector<int>> groups;
    Assessment assessment;
    double solverSeconds = 0;     // as GLPK's clock measured the LP and the branch and bound
    bool solverFinished = false;  // GLPK ended before the limit (optimal or proven)
};

enum class FailureKind {
    TooFewPupils,    // fewer than two pupils
    SizeOutOfRange,  // K outside 2..8
    UnknownPupil,    // a pair names a pupil outside the class
    SamePupil,       // a pair names one pupil twice
    NoSizes,         // no number of groups gives sizes K-1..K+1 for this class
    SolverFailed,    // GLPK refused the model
};
struct Failure {
    FailureKind kind;
    int pupil = 0;  // UnknownPupil, SamePupil
    int size = 0;   // the K asked for
    int classSize = 0;
    int code = 0;  // SolverFailed: GLPK's return code
    bool operator==(const Failure&) const = default;
};

using Result = std::variant<Grouping, Failure>;

// Sizes allowed for n pupils in groups of k: exactly k when k divides n, else k-1..k+1
// (never below two),
// and the number of groups; false when no number of groups fits.
struct Sizes {
    int groups = 0, min = 0, max = 0;
};
bool sizesFor(int n, int k, Sizes* out);

Result solve(const Class& c, const Request& request);

// What a grouping keeps and breaks; groupOf[pupil - 1] is the pupil's group, 0-based.
Assessment assess(const Class& c, const Request& request, const std::vector<int>& groupOf,
                  int minSize, int maxSize);

}  // namespace companys::groups
