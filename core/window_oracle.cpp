#include "core/window_oracle.h"

#include <algorithm>
#include <cmath>

namespace {

// Pieces of the descending chain. A fixed number, so that the programs solved
// (and so the answers) never depend on the number of workers.
const int PIECES = 8;

// Background work: pieces first, shallow before deep; then registered
// windows, latest first (the search takes them up in that order).
const int PIECE_CLASS = 1;
const int EXPECT_CLASS = 2;

// How many steps past a registered window the search is guessed ahead.
const int AHEAD_DEPTH = 3;

bool breaks_a_cut(const ProgramResult& r, const std::vector<Cut>& cuts)
{
    const std::vector<bool>& chosen = r.chosen;
    const std::size_t half = chosen.size() / 2;
    std::vector<bool> swapped(chosen.size());
    for (std::size_t i = 0; i < half; ++i) {
        swapped[i] = chosen[half + i];
        swapped[half + i] = chosen[i];
    }
    for (const Cut& c : cuts)
        if (c.chosen == (c.mirrored ? swapped : chosen))
            return true;
    return false;
}

// Whether every cut of `part` is also in `whole`.
bool cuts_within(const std::vector<Cut>& part, const std::vector<Cut>& whole)
{
    for (const Cut& c : part)
        if (std::find(whole.begin(), whole.end(), c) == whole.end())
            return false;
    return true;
}

} // namespace

bool in_window(double v, double lo, double hi)
{
    return (std::fabs(v - lo) < PRECISION || v > lo) && (std::fabs(v - hi) < PRECISION || v < hi);
}

namespace {

void add_cuts(double lo, double hi, const Solution& r, std::vector<Cut>& cuts)
{
    if (in_window(r.get_obj2_(), lo, hi))
        cuts.push_back({chosen_pairs(r), false});
    if (in_window(r.get_obj2M_(), lo, hi))
        cuts.push_back({chosen_pairs(r), true});
}

} // namespace

std::vector<Cut> window_cuts(double lo, double hi, const std::vector<Solution>& stored)
{
    std::vector<Cut> cuts;
    for (const Solution& r : stored)
        add_cuts(lo, hi, r, cuts);
    return cuts;
}

std::vector<Cut> window_cuts(double lo, double hi, const WindowOracle::Trail& stored)
{
    std::vector<Cut> cuts;
    for (const auto& r : stored)
        add_cuts(lo, hi, *r, cuts);
    return cuts;
}

SolvePool::Solver energy_program_solver(const Rna& rna, double penalty)
{
    return [rna, penalty](const ProgramKey& key, const std::atomic<bool>& halt) {
        return solve_energy_program(rna, penalty, key, &halt);
    };
}

WindowOracle::WindowOracle(const Rna& rna_in, SolvePool::Solver solver, double bound, double lowest,
                           int workers)
    : rna(rna_in), bottom(-bound), pool(std::move(solver), workers)
{
    starts.push_back(bound);
    // With no spread of second scores there is nothing to cut.
    if (lowest < -1e-3)
        for (int k = 1; k < PIECES; ++k)
            starts.push_back(-lowest + 2.0 * lowest * k / PIECES);
    pieces.resize(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        pieces[k].tops.push_back(starts[k]);
        const double floor = k + 1 < starts.size() ? starts[k + 1] : bottom;
        pool.prefetch(piece_key(k, 0), {PIECE_CLASS, 0}, &floor);
    }
}

ProgramKey WindowOracle::piece_key(std::size_t k, std::size_t j) const
{
    return ProgramKey{bottom, pieces[k].tops[j], {}};
}

bool WindowOracle::piece_answer(double top, const std::vector<Cut>& cuts, ProgramResult& out)
{
    // The piece whose height range holds `top`.
    std::size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] >= top)
        ++k;
    const double floor = k + 1 < starts.size() ? starts[k + 1] : bottom;
    Piece& p = pieces[k];
    // Its last program whose window still holds [bottom, top].
    for (std::size_t j = 0;; ++j) {
        pool.prefetch(piece_key(k, j), {PIECE_CLASS, static_cast<long long>(j)}, &floor);
        const ProgramResult r = pool.get(piece_key(k, j));
        if (r.status != 0) {
            out = r;  // nothing in the program's window, so nothing in [bottom, top]
            return true;
        }
        const double next = top_below(r.obj2);
        if (j + 1 == p.tops.size() && next > bottom && next >= floor)
            p.tops.push_back(next);
        if (j + 1 < p.tops.size() && p.tops[j + 1] >= top)
            continue;
        if (r.accuracy > top || breaks_a_cut(r, cuts))
            return false;
        out = r;
        return true;
    }
}

int WindowOracle::solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out)
{
    const std::vector<Cut> cuts = window_cuts(lo, hi, stored);
    ProgramResult r;
    bool answered = false;
    last_registered = false;
    last_trail.clear();
    if (lo == bottom) {
        answered = piece_answer(hi, cuts, r);
    } else {
        // A registered program with some of the window's cuts: its answer
        // stands when it breaks none of the others; nothing found there means
        // nothing here.
        const auto was = expected.find({lo, hi});
        if (was != expected.end()) {
            Registered ahead = std::move(was->second);
            expected.erase(was);
            if (cuts_within(ahead.key.cuts, cuts)) {
                r = pool.get(ahead.key);
                answered = r.status != 0 || !breaks_a_cut(r, cuts);
                if (answered) {
                    last_registered = true;
                    last_trail = std::move(ahead.trail);
                }
            } else {
                pool.cancel(ahead.key);
            }
        }
    }
    if (!answered)
        r = pool.get(ProgramKey{lo, hi, cuts});
    if (r.status != 0)
        return r.status;
    out = solution_of(r, rna);
    return 0;
}

void WindowOracle::stored(double lo, double hi, const std::vector<Solution>& stored, bool above)
{
    while (stored_so_far.size() < stored.size())
        stored_so_far.push_back(std::make_shared<const Solution>(stored[stored_so_far.size()]));
    Trail trail = stored_so_far;
    if (last_registered) {
        trail = last_trail;
        trail.push_back(stored_so_far.back());
    }
    const double s = stored.back().get_obj2_();
    enroll(lo, top_below(s), trail);
    if (above)
        enroll(s, hi, trail);
}

void WindowOracle::passed(double hi)
{
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.first <= hi ? expected.erase(it) : std::next(it);
    pool.pass(hi);
}

void WindowOracle::enroll(double lo, double hi, const Trail& trail)
{
    // The descending chain from the bottom is the pieces' work.
    if (!(hi > lo) || lo == bottom)
        return;
    const ProgramKey key{lo, hi, window_cuts(lo, hi, trail)};
    expected[{lo, hi}] = Registered{key, trail};
    solve_ahead(key, trail, 0);
}

void WindowOracle::solve_ahead(const ProgramKey& key, const Trail& trail, int depth)
{
    if (pool.workers() == 1)
        return;
    const SolvePool::Priority priority{EXPECT_CLASS, -(++ahead_serial)};
    if (depth >= AHEAD_DEPTH) {
        pool.prefetch(key, priority);
        return;
    }
    // What the search does with the answer if it stores it: the window
    // below it, then the one above it.
    pool.prefetch(key, priority, [this, key, trail, depth](const ProgramResult& r) {
        if (r.status != 0)
            return;
        Trail next = trail;
        next.push_back(std::make_shared<const Solution>(solution_of(r, rna)));
        const double s = r.obj2;
        for (const auto& w : {std::make_pair(s, key.hi), std::make_pair(key.lo, top_below(s))})
            if (w.second > w.first)
                solve_ahead(ProgramKey{w.first, w.second, window_cuts(w.first, w.second, next)},
                            next, depth + 1);
    });
}
