#ifndef ZELVRA_CORE_WINDOW_ORACLE_H
#define ZELVRA_CORE_WINDOW_ORACLE_H

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/program.h"
#include "core/rna.h"
#include "core/solution.h"
#include "core/solve_pool.h"

// Answers the window search's programs: the structure of lowest energy (on a
// tie, of lowest second score) whose second score lies in [lo, hi], leaving
// out every stored structure, and every stored structure with its levels
// swapped, whose score lies in the window.
//
// It never answers with a guess. Each answer is the optimum of a program
// whose window holds the asked one and whose cuts are some of the asked
// ones. When that optimum lies in the asked window and breaks none of the
// asked cuts, it is feasible there, and no structure there can beat it (the
// asked window's structures are a subset of the program's), so it is the
// asked window's optimum. We say the program's answer "stands for" the
// window. Otherwise the window is solved as asked. Which program is tried is
// fixed by the search's own state, never by timing, so the output is the same
// for any number of workers; more workers only mean that the programs tried
// are often solved before they are asked for.
//
// Two sources of such programs:
//
// Pieces. Most of a search is one descending chain: the window from the
// bottom up to just below the last structure found, again and again. That
// chain is cut at fixed heights into pieces that run side by side, each its
// own chain of windows from the bottom, without cuts. Example: 25 letters,
// second scores from -2 to 0; the bottom is -25 and the pieces start at 25,
// 1.5, 1, 0.5, 0, -0.5, -1 and -1.5. The piece starting at -0.5 solves
// [-25, -0.5]; say its answer A scores -0.9: its next program is
// [-25, -0.901], and so on until the bound falls below -1, where the next
// piece starts. When the search asks for [-25, -0.7], the piece's last
// program that holds that window is [-25, -0.5]; A lies in [-25, -0.7], so A
// stands for it unless one of the window's cuts excludes A.
//
// Registered windows. A structure S stored from [lo, hi] with second score s
// opens [lo, s - 0.001] below it and, when its set is among those asked for,
// [s, hi] above it. Each such window is registered with the cuts of the
// structures stored so far (the trail), solved ahead, and so, a few steps
// deep, are the windows its own answer would open. By the time the search
// reaches the window it may have stored more structures, which can add cuts;
// the registered answer stands when the window's actual cuts include all of
// the registered ones and it breaks none of the rest. Example: [s, hi]
// registered with the cut of S; the search first stores T below S, whose
// swapped levels score inside [s, hi]: the window gains T's mirrored cut, and
// the registered answer stands unless it is T with its levels swapped.
class WindowOracle {
public:
    // The search's windows lie in [-bound, bound]; no second score lies below
    // `lowest` (minus the accuracy optimum). `solver` solves one program.
    WindowOracle(const Rna& rna, SolvePool::Solver solver, double bound, double lowest, int workers);

    // 0 and the structure in `out`, or the status of the program whose
    // answer was taken: the window holds no structure, or the solver failed
    // (see holds_no_structure).
    int solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out);

    // The search has just stored the answer of [lo, hi] (the last of
    // `stored`) and will search the window below it, and the window above it
    // when `above` is set.
    void stored(double lo, double hi, const std::vector<Solution>& stored, bool above);

    // The search is done with [lo, hi] and everything inside it: it never
    // again asks for a window that starts at or below `hi`.
    void passed(double hi);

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
    void enroll(double lo, double hi, const Trail& trail);
    // Queues a registered program and, a few steps deep, what its answer
    // leads to.
    void solve_ahead(const ProgramKey& key, const Trail& trail, int depth);

    const Rna rna;
    double bottom;
    std::vector<double> starts;  // height of each piece, descending
    std::vector<Piece> pieces;
    // Registered programs, by window.
    std::map<std::pair<double, double>, Registered> expected;
    // Every structure the search has stored, in storage order, each shared
    // with the trails that hold it.
    Trail stored_so_far;
    // Whether a registered program answered the last window, and its trail.
    bool last_registered = false;
    Trail last_trail;
    std::atomic<long long> ahead_serial{0};
    // Last member: its workers stop before anything they use goes.
    SolvePool pool;
};

// Solves energy programs of `rna` with the run's penalty.
SolvePool::Solver energy_program_solver(const Rna& rna, double penalty);

// The cuts the search adds for a window: for each stored solution in storage
// order, its plain cut when its second score lies in the window, then its
// mirrored cut when its mirrored score does (within the score tolerance).
std::vector<Cut> window_cuts(double lo, double hi, const std::vector<Solution>& stored);
std::vector<Cut> window_cuts(double lo, double hi, const WindowOracle::Trail& stored);

// A score lies in the window when it is between the bounds or within the
// tolerance of either.
bool in_window(double v, double lo, double hi);

#endif
