#ifndef ZELVRA_CORE_PROGRAM_H
#define ZELVRA_CORE_PROGRAM_H

#include <atomic>
#include <string>
#include <vector>

#include "core/rna.h"
#include "core/solution.h"

// One exclusion cut, by the structure it excludes: every pair variable's
// choice (level by level, candidate by candidate) and whether the levels are
// swapped.
struct Cut {
    std::vector<bool> chosen;
    bool mirrored = false;

    bool operator<(const Cut& o) const
    {
        return mirrored != o.mirrored ? mirrored < o.mirrored : chosen < o.chosen;
    }
    bool operator==(const Cut& o) const { return mirrored == o.mirrored && chosen == o.chosen; }
};

// Everything that makes one energy program of the window search: its window
// of the second score and its cuts, in the order they are added. Two equal
// keys state the same program row for row, so the solver answers both alike.
struct ProgramKey {
    double lo = 0.0;
    double hi = 0.0;
    std::vector<Cut> cuts;

    bool operator<(const ProgramKey& o) const
    {
        if (lo != o.lo)
            return lo < o.lo;
        if (hi != o.hi)
            return hi < o.hi;
        return cuts < o.cuts;
    }
    bool operator==(const ProgramKey& o) const { return lo == o.lo && hi == o.hi && cuts == o.cuts; }
};

// The answer of one program, kept small: the chosen pairs and the scores,
// each exactly as the solution record holds it.
struct ProgramResult {
    int status = -1;           // 0 when solved; otherwise the solver's status
    std::vector<bool> chosen;  // pair choices, level by level
    float obj1 = 0.0f;         // first score
    float obj2 = 0.0f;         // second score
    float obj2M = 0.0f;        // second score with the levels swapped
    long long tenths = 0;      // the energy in whole tenths of kcal/mol
    double accuracy = 0.0;     // the model's second score: what the window rows bound
};

// The top of the window the search opens below a structure of second score
// s. Every part that names such a window (the search, the pieces, the pool's
// chains, the registered windows) must compute it alike, since programs are
// matched by their exact bounds.
inline double top_below(double s) { return s - 0.001; }

// A program's status says one of three things: a structure was found (0),
// the window holds none, or the solver failed on it. Only the second ends a
// branch of the search quietly.
bool holds_no_structure(int status);
// The solver's outcome behind a status, in a few words.
std::string status_text(int status);

// The pair choices of a solution, level by level.
std::vector<bool> chosen_pairs(const Solution& s);

// Solves the energy program (energy alone, with the run's penalty) of `key`
// over `rna`, on one solver thread. Once `halt` is true a solve in progress
// gives up with a non-zero status.
ProgramResult solve_energy_program(const Rna& rna, double penalty, const ProgramKey& key,
                                   const std::atomic<bool>* halt);

// The solution record of a solved program's answer.
Solution solution_of(const ProgramResult& r, const Rna& rna);

#endif
