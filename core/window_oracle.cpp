#include "core/window_oracle.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// Slabs of the second score. A fixed number, so that the programs solved
// (and so the answers) never depend on the number of workers.
const int SLABS = 8;

// Background work: the parts of the window asked for, then chain programs
// (the search descends through them), then expected windows, latest first.
const int ASKED_CLASS = 0;
const int CHAIN_CLASS = 1;
const int EXPECT_CLASS = 2;

bool breaks_a_cut(const ProgramResult& r, const std::vector<Cut>& cuts)
{
    const std::vector<bool> chosen = chosen_pairs(r.solution);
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

// Lowest energy first, then lowest second score; the first slab on a full tie.
bool better(const ProgramResult& a, const ProgramResult& b)
{
    return std::tie(a.tenths, a.accuracy) < std::tie(b.tenths, b.accuracy);
}

} // namespace

bool in_window(double v, double lo, double hi)
{
    return (std::fabs(v - lo) < PRECISION || v > lo) && (std::fabs(v - hi) < PRECISION || v < hi);
}

std::vector<Cut> window_cuts(double lo, double hi, const std::vector<Solution>& stored)
{
    std::vector<Cut> cuts;
    for (const Solution& r : stored) {
        if (in_window(r.get_obj2_(), lo, hi))
            cuts.push_back({chosen_pairs(r), false});
        if (in_window(r.get_obj2M_(), lo, hi))
            cuts.push_back({chosen_pairs(r), true});
    }
    return cuts;
}

WindowOracle::WindowOracle(const Rna& rna, double penalty, double bound, double lowest, int workers)
    : pool(rna, penalty, workers)
{
    // With no spread of second scores there is nothing to cut.
    const int slabs = lowest < -1e-3 ? SLABS : 1;
    bounds.push_back(-bound);
    for (int s = 1; s < slabs; ++s)
        bounds.push_back(lowest + (-2.0 * lowest) * s / slabs);
    bounds.push_back(bound);
    chains.resize(slabs);
    for (int s = 0; s < slabs; ++s) {
        chains[s].tops.push_back(bounds[s + 1]);
        pool.prefetch(chain_key(s, 0), {CHAIN_CLASS, 0}, true);
    }
}

ProgramKey WindowOracle::chain_key(int slab, std::size_t j) const
{
    return ProgramKey{bounds[slab], chains[slab].tops[j], {}};
}

bool WindowOracle::chain_answer(int slab, double top, const std::vector<Cut>& cuts, ProgramResult& out)
{
    Chain& c = chains[slab];
    // The last program of the chain whose window still holds [bottom, top].
    std::size_t j = 0;
    while (true) {
        pool.prefetch(chain_key(slab, j), {CHAIN_CLASS, static_cast<long long>(j)}, true);
        const ProgramResult r = pool.get(chain_key(slab, j));
        if (r.status != 0) {
            out = r;  // nothing in the chain's window, so nothing in the part
            return true;
        }
        if (j + 1 == c.tops.size()) {
            const double next = r.solution.get_obj2_() - 0.001;
            if (!(next > bounds[slab]))
                c.ended = true;
            else
                c.tops.push_back(next);
        }
        if (j + 1 < c.tops.size() && c.tops[j + 1] >= top) {
            ++j;
            continue;
        }
        if (r.accuracy > top || r.accuracy < bounds[slab] || breaks_a_cut(r, cuts))
            return false;
        out = r;
        return true;
    }
}

std::vector<ProgramKey> WindowOracle::parts(double lo, double hi, const std::vector<Cut>& cuts) const
{
    std::vector<ProgramKey> keys;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const double a = std::max(lo, bounds[s]);
        const double b = std::min(hi, bounds[s + 1]);
        keys.push_back(ProgramKey{a, b, a <= b ? cuts : std::vector<Cut>()});
    }
    return keys;
}

int WindowOracle::solve(double lo, double hi, const std::vector<Solution>& stored, Solution& out)
{
    const std::vector<Cut> cuts = window_cuts(lo, hi, stored);
    const std::vector<ProgramKey> keys = parts(lo, hi, cuts);

    // Programs started for this window with other cuts are not needed.
    const auto was = expected.find({lo, hi});
    if (was != expected.end()) {
        for (const ProgramKey& k : was->second)
            if (std::find(keys.begin(), keys.end(), k) == keys.end())
                pool.cancel(k);
        expected.erase(was);
    }

    // Parts that chains cannot answer are started at once, side by side.
    std::vector<bool> from_chain(keys.size(), false);
    for (std::size_t s = 0; s < keys.size(); ++s) {
        if (!(keys[s].lo <= keys[s].hi))
            continue;
        from_chain[s] = keys[s].lo == bounds[s];
        if (!from_chain[s])
            pool.prefetch(keys[s], {ASKED_CLASS, static_cast<long long>(s)});
    }

    bool found = false;
    ProgramResult best;
    for (std::size_t s = 0; s < keys.size(); ++s) {
        if (!(keys[s].lo <= keys[s].hi))
            continue;
        ProgramResult r;
        if (!from_chain[s] || !chain_answer(static_cast<int>(s), keys[s].hi, cuts, r))
            r = pool.get(keys[s]);
        if (r.status == 0 && (!found || better(r, best))) {
            best = r;
            found = true;
        }
    }
    if (!found)
        return 1;
    out = best.solution;
    return 0;
}

void WindowOracle::expect(double lo, double hi, const std::vector<Solution>& stored)
{
    if (pool.workers() == 1 || !(hi > lo))
        return;
    const std::vector<ProgramKey> keys = parts(lo, hi, window_cuts(lo, hi, stored));
    ++expect_serial;
    for (std::size_t s = 0; s < keys.size(); ++s) {
        if (!(keys[s].lo <= keys[s].hi) || keys[s].lo == bounds[s])
            continue;
        pool.prefetch(keys[s], {EXPECT_CLASS, -expect_serial});
        expected[{lo, hi}].push_back(keys[s]);
    }
}
