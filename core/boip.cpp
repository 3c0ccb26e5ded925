#include "core/boip.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "core/solution.h"
#include "ip/ip.h"

namespace {

// Stacking energies (kcal/mol), [outer pair type][inner pair type].
const float STACK[7][7] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, -1.1f, -2.1f, -2.2f, -1.4f, -0.9f, -0.6f},
    {0.0f, -2.1f, -2.4f, -3.3f, -2.1f, -2.1f, -1.4f},
    {0.0f, -2.2f, -3.3f, -3.4f, -2.5f, -2.4f, -1.5f},
    {0.0f, -1.4f, -2.1f, -2.5f, -1.3f, -1.3f, -0.5f},
    {0.0f, -0.9f, -2.1f, -2.4f, -1.3f, -1.3f, -1.0f},
    {0.0f, -0.6f, -1.4f, -1.5f, -0.5f, -1.0f, -0.3f},
};

// Bound of rows whose upper side is never used.
const double NO_UPPER = INT_MAX;

} // namespace

Boip::Boip(Rna rna_in, int w1_in, int w2_in, int pk_level_in, double lo_in, double hi_in,
           double penalty_in, int threads)
    : rna(std::move(rna_in)), w1(w1_in), w2(w2_in), pk_level(pk_level_in),
      inv_level(static_cast<float>(1.0 / pk_level_in)), lo(lo_in), hi(hi_in),
      penalty(penalty_in), zcol(-1), ip(nullptr), theta{1.0f / 3.0f, 0.2f}
{
    for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b)
            stack[a][b] = STACK[a][b];

    // Held by a smart pointer until the program is complete, so that nothing
    // leaks if building it throws.
    std::unique_ptr<IP> owner(new IP(IP::Minimize, threads));
    ip = owner.get();
    // The rows below leave the relaxation tight: the solver's simplification
    // finds little in them and its restarts only cost time.
    ip->set_presolve(false);

    const int N = static_cast<int>(rna.get_coord_().size());
    const int n = rna.get_n_();
    const int L = pk_level;

    // inner[k]: the candidate directly inside k, or -1.
    std::vector<int> inner(N);
    for (int k = 0; k < N; ++k)
        inner[k] = rna.find_coord({rna.get_coordF(k) + 1, rna.get_coordS(k) - 1});

    auto well_supported = [&](int l, int k) { return rna.get_pij(k) > theta[l]; };

    // Energy alone is stated in whole tenths of kcal/mol, so that the solver
    // compares energies exactly, and carries the second score as a tie-break:
    // energy_scale exceeds the whole range the second score can span (at most
    // n/2 pairs of weight at most inv_level, plus the penalty), so one tenth
    // of energy outweighs any difference of second scores.
    const bool energy_first = w1 != 0 && w2 == 0;
    const double energy_scale = energy_first
        ? std::floor(n * static_cast<double>(inv_level) / 2.0 + std::fabs(penalty)) + 1.0
        : 0.0;
    const double accuracy_weight = energy_first ? 1.0 : w2;

    xcol.assign(L, std::vector<int>(N, -1));
    ycol.assign(L, std::vector<int>());
    cost.clear();
    // ycol by candidate index, for the stacking rows.
    std::vector<std::vector<int>> ycand(L, std::vector<int>(N, -1));

    // Columns: per level and candidate, the stacking variable (if any) right
    // before the pair variable; the indicator last. `cost` keeps the plain
    // objective, from which the first score is computed.
    int nlow = 0;
    for (int l = 0; l < L; ++l)
        for (int k = 0; k < N; ++k) {
            if (inner[k] != -1) {
                const float e = stack[rna.get_type(k)][rna.get_type(inner[k])];
                cost.push_back(static_cast<double>(e) * w1);
                const double c = energy_first ? energy_scale * std::lround(e * 10.0f) : cost.back();
                ycand[l][k] = ip->make_variable(c);
                ycol[l].push_back(ycand[l][k]);
            }
            double c = 0.0;
            double share = 0.0;
            if (well_supported(l, k)) {
                share = static_cast<double>(rna.get_pij(k)) * -static_cast<double>(inv_level);
                c = static_cast<double>(rna.get_pij(k))
                    * (static_cast<double>(w2) * -static_cast<double>(inv_level));
            }
            // With w2 = 0 every pair variable counts here.
            if (c == 0.0)
                ++nlow;
            cost.push_back(c);
            xcol[l][k] = ip->make_variable(energy_first ? share * accuracy_weight : c);
        }
    cost.push_back(w2 * penalty);
    zcol = ip->make_variable(accuracy_weight * penalty);
    ip->update();

    // Window rows (0, 1) and indicator rows (2, 3). An upper bound below 0
    // is stated as "minus the score at least -hi", with negated coefficients.
    const int row_lo = ip->make_constraint(IP::Lower, lo, hi);
    const int row_hi = hi >= 0 ? ip->make_constraint(IP::Upper, lo, hi)
                               : ip->make_constraint(IP::Lower, -hi,
                                                     std::numeric_limits<double>::max());
    const int row_zlo = ip->make_constraint(IP::Lower, 0, NO_UPPER);
    const int row_zhi = ip->make_constraint(IP::Lower, 0, NO_UPPER);

    for (int l = 0; l < L; ++l) {
        for (int k = 0; k < N; ++k) {
            const int F = rna.get_coordF(k);
            const int S = rna.get_coordS(k);
            const int x = xcol[l][k];

            // A stacking variable is 1 only when both of its pairs are
            // chosen; one row per pair, so that the relaxation cannot earn
            // half a stack with one pair alone.
            if (inner[k] != -1) {
                for (const int pair_col : {x, xcol[l][inner[k]]}) {
                    const int r = ip->make_constraint(IP::Upper, 0, 0);
                    ip->add_constraint(r, ycand[l][k], 1.0);
                    ip->add_constraint(r, pair_col, -1.0);
                }
            }

            // A pair on the next level must cross a pair on this one.
            if (l < L - 1) {
                const int order_row = ip->make_constraint(IP::Lower, 0, NO_UPPER);
                for (int k2 = 0; k2 < N; ++k2) {
                    const int F2 = rna.get_coordF(k2);
                    const int S2 = rna.get_coordS(k2);
                    if ((F < F2 && F2 < S && S < S2) || (F2 < F && F < S2 && S2 < S))
                        ip->add_constraint(order_row, xcol[l][k2], 1.0);
                }
                ip->add_constraint(order_row, xcol[l + 1][k], -1.0);
            }

            // A hairpin needs at least three unpaired positions.
            if (S - F < 4) {
                const int r = ip->make_constraint(IP::Fixed, 0, 0);
                ip->add_constraint(r, x, 1.0);
            }

            const float p = rna.get_pij(k);
            if (well_supported(l, k)) {
                const double c = static_cast<double>(p) * -static_cast<double>(inv_level);
                ip->add_constraint(row_lo, x, c);
                ip->add_constraint(row_hi, x, hi >= 0 ? c
                                                     : static_cast<double>(p) * static_cast<double>(inv_level));
            }

            // Pairs at or just above the threshold drive the indicator.
            const float margin = p - theta[l];
            if (static_cast<double>(margin) < PRECISION) {
                ip->add_constraint(row_zlo, x, -1.0 / (nlow + 1));
                ip->add_constraint(row_zhi, x, 1.0);
            }
        }

        // No two crossing pairs on one level: at most one pair of each
        // clique of candidates that cross or share a position (sharing is
        // excluded anyway, over both levels, by the one-partner rows).
        for (const std::vector<int>& clique : rna.get_cliques_()) {
            const int r = ip->make_constraint(IP::Upper, 0, 1);
            for (const int k : clique)
                ip->add_constraint(r, xcol[l][k], 1.0);
        }

        // No lonely pairs: a pair opening at i needs a neighbour opening at
        // i - 1 or i + 1, and likewise for closing positions.
        for (int i = 0; i < n; ++i) {
            const int open_row = ip->make_constraint(IP::Lower, 0, NO_UPPER);
            const int close_row = ip->make_constraint(IP::Lower, 0, NO_UPPER);
            for (int k = 0; k < N; ++k) {
                const int F = rna.get_coordF(k);
                const int S = rna.get_coordS(k);
                const int x = xcol[l][k];
                if (F == i - 1)
                    ip->add_constraint(open_row, x, 1.0);
                if (F == i)
                    ip->add_constraint(open_row, x, -1.0);
                if (F == i + 1)
                    ip->add_constraint(open_row, x, 1.0);
                if (S == i - 1)
                    ip->add_constraint(close_row, x, 1.0);
                if (S == i)
                    ip->add_constraint(close_row, x, -1.0);
                if (S == i + 1)
                    ip->add_constraint(close_row, x, 1.0);
            }
        }
    }

    ip->add_constraint(row_lo, zcol, penalty);
    ip->add_constraint(row_hi, zcol, hi >= 0 ? penalty : -penalty);
    ip->add_constraint(row_zlo, zcol, 1.0);
    ip->add_constraint(row_zhi, zcol, -1.0);

    // Each position in at most one chosen pair, over all levels.
    for (int i = 0; i < n; ++i) {
        const int r = ip->make_constraint(IP::Upper, 0, 1);
        for (int l = 0; l < L; ++l)
            for (int k = 0; k < N; ++k) {
                if (rna.get_coordS(k) == i)
                    ip->add_constraint(r, xcol[l][k], 1.0);
                if (rna.get_coordF(k) == i)
                    ip->add_constraint(r, xcol[l][k], 1.0);
            }
    }
    owner.release();
}

Boip::~Boip()
{
    delete ip;
}

void Boip::add_cut(const Solution& s, bool mirrored)
{
    const int N = static_cast<int>(rna.get_coord_().size());
    const int row = ip->make_constraint(IP::Lower, 0, 0);
    int count = 0;
    for (int l = 0; l < pk_level; ++l) {
        const int target = mirrored ? std::abs(l - 1) : l;
        for (int k = 0; k < N; ++k) {
            if (s.get_value(l, k) > 0.5) {
                ip->add_constraint(row, xcol[target][k], 1.0);
                ++count;
            } else {
                ip->add_constraint(row, xcol[target][k], -1.0);
            }
        }
    }
    ip->chg_constraint(row, IP::Upper, std::numeric_limits<double>::lowest(), count - 1);
}

void Boip::add_bj_ct(Solution s)
{
    add_cut(s, false);
}

void Boip::add_bj_ct_M(Solution s)
{
    add_cut(s, true);
}

void Boip::offer_start_from_supported_pairs()
{
    const int N = static_cast<int>(rna.get_coord_().size());
    std::vector<bool> kept(N, false);
    for (int k = 0; k < N; ++k) {
        if (!(rna.get_pij(k) > theta[1]))
            continue;
        kept[k] = true;
        const int F = rna.get_coordF(k);
        const int S = rna.get_coordS(k);
        for (const int d : {-1, 1}) {
            const int m = rna.find_coord({F + d, S - d});
            if (m != -1)
                kept[m] = true;
        }
    }
    std::vector<int> keep;
    for (int k = 0; k < N; ++k)
        if (kept[k])
            keep.push_back(k);
    if (keep.empty() || keep.size() * 2 > static_cast<std::size_t>(N))
        return;

    Boip small(rna.with_candidates(keep), w1, w2, pk_level, lo, hi, penalty, 1);
    Solution found;
    if (small.solve(found) != 0)
        return;

    // The same structure over every column: pairs as found, a stack where
    // both of its pairs are chosen, the indicator as the small program set it.
    std::vector<double> start(static_cast<std::size_t>(zcol) + 1, 0.0);
    std::vector<std::vector<bool>> chosen(pk_level, std::vector<bool>(N, false));
    for (int l = 0; l < pk_level; ++l)
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (found.get_value(l, static_cast<int>(i)) > 0.5) {
                chosen[l][keep[i]] = true;
                start[xcol[l][keep[i]]] = 1.0;
            }
    for (int l = 0; l < pk_level; ++l)
        for (int k = 0, y = 0; k < N; ++k) {
            const int m = rna.find_coord({rna.get_coordF(k) + 1, rna.get_coordS(k) - 1});
            if (m == -1)
                continue;
            if (chosen[l][k] && chosen[l][m])
                start[ycol[l][y]] = 1.0;
            ++y;
        }
    start[zcol] = small.ip->get_value(small.zcol);
    ip->set_start(std::move(start));
}

int Boip::solve(Solution& s)
{
    if (w1 == 0 && w2 != 0)
        offer_start_from_supported_pairs();
    const int status = ip->solve();
    if (status != 0)
        return status;

    // The first score is the plain objective of the structure found (the
    // solver's own objective may carry the tie-break and whole tenths).
    double obj = 0.0;
    for (std::size_t c = 0; c < cost.size(); ++c)
        if (ip->get_value(static_cast<int>(c)) > 0.5)
            obj += cost[c];
    const int N = static_cast<int>(rna.get_coord_().size());
    std::vector<std::vector<double>> values(pk_level, std::vector<double>(N, 0.0));
    for (int l = 0; l < pk_level; ++l)
        for (int k = 0; k < N; ++k)
            values[l][k] = ip->get_value(xcol[l][k]);

    // The second score is recomputed from the chosen pairs with the strict
    // threshold test; the mirrored score judges each level by the other's.
    double obj2 = 0.0;
    double obj2M = 0.0;
    int flag = 0;
    int flagM = 0;
    for (int l = 0; l < pk_level; ++l)
        for (int k = 0; k < N; ++k) {
            if (!(values[l][k] > 0.5))
                continue;
            const float p = rna.get_pij(k);
            const double share = static_cast<double>(p) * -static_cast<double>(inv_level);
            if (p > theta[l])
                obj2 += share;
            else
                flag = 1;
            if (p > theta[std::abs(l - 1)])
                obj2M += share;
            else
                flagM = 1;
        }
    model_obj2 = 0.0;
    for (int l = 0; l < pk_level; ++l)
        for (int k = 0; k < N; ++k)
            if (values[l][k] > 0.5 && rna.get_pij(k) > theta[l])
                model_obj2 += static_cast<double>(rna.get_pij(k)) * -static_cast<double>(inv_level);
    if (ip->get_value(zcol) > 0.5)
        model_obj2 += penalty;
    obj2 += penalty * flag;
    obj2M += penalty * flagM;

    s.set_obj1_(static_cast<float>(obj));
    s.set_obj2_(static_cast<float>(obj2));
    s.set_obj2M_(static_cast<float>(obj2M));
    s.set_var_(values);
    s.set_coord_(rna.get_coord_());
    s.set_pk_level_(pk_level);
    s.set_n_(rna.get_n_());
    return 0;
}

long long Boip::rows() const { return ip->stats().rows; }
long long Boip::nonzeros() const { return ip->stats().nonzeros; }
long long Boip::nodes() const { return ip->stats().nodes; }
void Boip::set_stop(const std::atomic<bool>* flag) { ip->set_stop(flag); }
