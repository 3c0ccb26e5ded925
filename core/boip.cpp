#include "core/boip.h"

#include <climits>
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

    const int N = static_cast<int>(rna.get_coord_().size());
    const int n = rna.get_n_();
    const int L = pk_level;

    // inner[k]: the candidate directly inside k, or -1.
    std::vector<int> inner(N);
    for (int k = 0; k < N; ++k)
        inner[k] = rna.find_coord({rna.get_coordF(k) + 1, rna.get_coordS(k) - 1});

    auto well_supported = [&](int l, int k) { return rna.get_pij(k) > theta[l]; };

    xcol.assign(L, std::vector<int>(N, -1));
    ycol.assign(L, std::vector<int>());
    // ycol by candidate index, for the stacking rows.
    std::vector<std::vector<int>> ycand(L, std::vector<int>(N, -1));

    // Columns: per level and candidate, the stacking variable (if any) right
    // before the pair variable; the indicator last.
    int nlow = 0;
    for (int l = 0; l < L; ++l)
        for (int k = 0; k < N; ++k) {
            if (inner[k] != -1) {
                const double c = static_cast<double>(stack[rna.get_type(k)][rna.get_type(inner[k])]) * w1;
                ycand[l][k] = ip->make_variable(c);
                ycol[l].push_back(ycand[l][k]);
            }
            double c = 0.0;
            if (well_supported(l, k))
                c = static_cast<double>(rna.get_pij(k))
                    * (static_cast<double>(w2) * -static_cast<double>(inv_level));
            // With w2 = 0 every pair variable counts here.
            if (c == 0.0)
                ++nlow;
            xcol[l][k] = ip->make_variable(c);
        }
    zcol = ip->make_variable(w2 * penalty);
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

            // A stacking variable is 1 only when both of its pairs are chosen.
            if (inner[k] != -1) {
                const int r = ip->make_constraint(IP::Upper, 0, 0);
                ip->add_constraint(r, ycand[l][k], 1.0);
                ip->add_constraint(r, x, -0.5);
                ip->add_constraint(r, xcol[l][inner[k]], -0.5);
            }

            // A pair on the next level must cross a pair on this one.
            const bool next_level = l < L - 1;
            int order_row = -1;
            if (next_level)
                order_row = ip->make_constraint(IP::Lower, 0, NO_UPPER);

            for (int k2 = 0; k2 < N; ++k2) {
                const int F2 = rna.get_coordF(k2);
                const int S2 = rna.get_coordS(k2);
                const bool crosses_right = F < F2 && F2 < S && S < S2;
                const bool crosses_left = F2 < F && F < S2 && S2 < S;
                // No two crossing pairs on one level.
                if (crosses_right) {
                    const int r = ip->make_constraint(IP::Upper, 0, 1);
                    ip->add_constraint(r, x, 1.0);
                    ip->add_constraint(r, xcol[l][k2], 1.0);
                }
                if (next_level && (crosses_left || crosses_right))
                    ip->add_constraint(order_row, xcol[l][k2], 1.0);
            }
            if (next_level)
                ip->add_constraint(order_row, xcol[l + 1][k], -1.0);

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

int Boip::solve(Solution& s)
{
    const int status = ip->solve();
    if (status != 0)
        return status;

    const double obj = ip->get_obj();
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
