#ifndef ZELVRA_CORE_WINDOW_ORACLE_H
#define ZELVRA_CORE_WINDOW_ORACLE_H

#include <map>
#include <utility>
#include <vector>

#include "core/rna.h"
#include "core/solution.h"
#include "core/solve_pool.h"

// Answers the window search's programs: the structure of lowest energy (on a
// tie, of lowest second score) whose second score lies in [lo, hi], leaving
// out every stored structure, and every stored structure with its levels
// swapped, whose score lies in the window.
//
// Most of a search is one descending chain: the window from the bottom up to
// just below the last structure found, again and again. That chain is cut at
// fixed heights into pieces that run side by side: each piece starts with
// the window from the bottom up to its height and goes on down, without cuts,
// to where the next piece starts. A piece's answer stands for a window of the
// search when it lies in the window and breaks none of its cuts (then it is
// optimal there too); otherwise the window is solved as stated. Windows the
// search says it will need later are solved ahead the same way. Every answer
// is that of a program fixed by the search's own state, never by timing, so
// the answers are the same for any number of workers.
class WindowOracle {
public:
    // The search's windows lie in [-bound, bound]; no second score lies below
    // `lowest` (minus the accuracy optimum). The pieces start at `bound` and
    // at even heights in (lowest, -lowest).
    WindowOracle(const Rna& rna, double penalty, double bound, double lowest, int workers);

    // 0 and the structure in `out`, or non-zero when the window holds none.
    int solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out);

    // The search will ask for [lo, hi] later with (at least) these stored
    // solutions: start on it while workers are idle.
    void expect(double lo, double hi, const std::vector<Solution>& stored);

    long long solves() const { return pool.solves(); }

private:
    struct Piece {
        std::vector<double> tops;  // upper bound of each program, descending
    };

    ProgramKey piece_key(std::size_t k, std::size_t j) const;
    // The answer for [bottom, top] from the pieces, or false when their
    // answer does not stand for it.
    bool piece_answer(double top, const std::vector<Cut>& cuts, ProgramResult& out);

    double bottom;
    std::vector<double> starts;  // height of each piece, descending
    std::vector<Piece> pieces;
    // Programs solved ahead for windows the search said it expects.
    std::map<std::pair<double, double>, ProgramKey> expected;
    long long expect_serial = 0;
    SolvePool pool;
};

// The cuts the search adds for a window: for each stored solution in storage
// order, its plain cut when its second score lies in the window, then its
// mirrored cut when its mirrored score does (within the score tolerance).
std::vector<Cut> window_cuts(double lo, double hi, const std::vector<Solution>& stored);

// A score lies in the window when it is between the bounds or within the
// tolerance of either.
bool in_window(double v, double lo, double hi);

#endif
