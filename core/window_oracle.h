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
// The range of the second score is cut into fixed slabs. A window's optimum
// is the best of the optima of its parts in each slab, so the parts are
// solved side by side; and within each slab a chain of programs (the whole
// slab, then below the chain's last answer, and so on) runs ahead of the
// search, since descending windows are what the search asks for most. A
// chain answer stands for a window part only when it lies in it and breaks
// no cut of the window (then it is optimal there too); otherwise the part is
// solved as stated. Every answer is that of a program fixed by the search's
// own state, never by timing, so the answers are the same for any number of
// workers.
class WindowOracle {
public:
    // lowest: the lowest second score any structure can have (minus the
    // accuracy optimum); the slabs cut [lowest, -lowest] evenly, and the
    // outer slabs reach out to the widest window [-bound, bound].
    WindowOracle(const Rna& rna, double penalty, double bound, double lowest, int workers);

    // 0 and the structure in `out`, or non-zero when the window holds none.
    int solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out);

    // The search will ask for [lo, hi] later with (probably) these stored
    // solutions: start on it while workers are idle.
    void expect(double lo, double hi, const std::vector<Solution>& stored);

    long long solves() const { return pool.solves(); }

private:
    struct Chain {
        std::vector<double> tops;  // upper bound of each program of the chain
        bool ended = false;        // the last program found nothing
    };

    std::vector<ProgramKey> parts(double lo, double hi, const std::vector<Cut>& cuts) const;
    ProgramKey chain_key(int slab, std::size_t j) const;
    // The chain answer that stands for [slab's bottom, top], or none.
    bool chain_answer(int slab, double top, const std::vector<Cut>& cuts, ProgramResult& out);

    std::vector<double> bounds;  // slab s is [bounds[s], bounds[s + 1]]
    std::vector<Chain> chains;
    // Programs started for windows the search said it expects, by window.
    std::map<std::pair<double, double>, std::vector<ProgramKey>> expected;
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
