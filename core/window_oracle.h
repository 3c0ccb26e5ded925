#ifndef ZELVRA_CORE_WINDOW_ORACLE_H
#define ZELVRA_CORE_WINDOW_ORACLE_H

#include <atomic>
#include <map>
#include <memory>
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
// optimal there too); otherwise the window is solved as stated.
//
// The windows a stored structure opens (below it, and above it when its set
// is among those asked for) are registered with the stored structures known
// when it was stored, or, when its own window was answered that way, with
// that window's structures plus itself. The registered program is solved
// ahead, and so, a few steps deep, are the windows its answer would open in
// turn. When the search reaches the window, the registered program's answer
// stands if the window's actual cuts include all of its cuts and it breaks
// none of the rest. Every answer is that of a program fixed by the search's
// own state, never by timing, so the answers are the same for any number of
// workers.
class WindowOracle {
public:
    // The search's windows lie in [-bound, bound]; no second score lies below
    // `lowest` (minus the accuracy optimum). The pieces start at `bound` and
    // at even heights in (lowest, -lowest).
    WindowOracle(const Rna& rna, double penalty, double bound, double lowest, int workers);

    // 0 and the structure in `out`, or non-zero when the window holds none.
    int solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out);

    // The search has just stored the answer of [lo, hi] (the last of
    // `stored`) and will search the window below it, and the window above it
    // when `above` is set.
    void stored(double lo, double hi, const std::vector<Solution>& stored, bool above);

    // Stored structures, in storage order, as a registered program saw them.
    using Trail = std::vector<std::shared_ptr<const Solution>>;

private:
    struct Registered {
        ProgramKey key;
        Trail trail;
    };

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
    void enroll(double lo, double hi, const Trail& trail);
    // Queues a registered program and, a few steps deep, what its answer
    // leads to.
    void solve_ahead(const ProgramKey& key, const Trail& trail, int depth);

    // Registered programs, by window.
    std::map<std::pair<double, double>, Registered> expected;
    // The stored structures of the search, shared with registered programs.
    Trail mirror;
    // Whether a registered program answered the last window, and its trail.
    bool last_registered = false;
    Trail last_trail;
    std::atomic<long long> ahead_serial{0};
    SolvePool pool;
};

// The cuts the search adds for a window: for each stored solution in storage
// order, its plain cut when its second score lies in the window, then its
// mirrored cut when its mirrored score does (within the score tolerance).
std::vector<Cut> window_cuts(double lo, double hi, const std::vector<Solution>& stored);
std::vector<Cut> window_cuts(double lo, double hi, const WindowOracle::Trail& stored);

// A score lies in the window when it is between the bounds or within the
// tolerance of either.
bool in_window(double v, double lo, double hi);

#endif
