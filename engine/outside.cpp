// Outside pass of the engine: hands the outside value of every inside cell down
// to the cells its terms are built from, longest segments first, and collects
// the base-pair probabilities in p_closed and p_knot_pair.
//
// Every share follows one rule: p = (((c1 * ... * ck) * B(E)) / v) * o, with the
// children c, the term's Boltzmann factor B(E), the parent's inside value v and
// its outside value o, formed in long double and rounded once to double. A
// parent whose outside value is not positive hands nothing on. Shares whose
// children multiply to zero are skipped: they would add exactly zero.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/nupack.h"

namespace {

// Along the third index of a four-index table (the other three fixed) the
// cell number grows by N - 2 - m from m to m + 1; hot loops step by it
// instead of forming every index anew.
inline int m_step(int n, int m) { return n - 2 - m; }

// Zeroes the cells of one outer pair (row i) of a rolling table.
template <class T>
void zero_row(DPTableX<T>& t, int i) {
    const int d = t.d;
    if (d < 6) return;
    const std::size_t row = static_cast<std::size_t>(d - 5) * ((d - 1) * (d - 2) / 2);
    std::fill_n(t.data.begin() + static_cast<std::ptrdiff_t>(i * row), row, T(0));
}

}  // namespace

template <class PF_TYPE>
void Nupack<PF_TYPE>::calculate_posterior() {
    // The outside tables are counted like the inside ones: refuse before
    // anything is sized.
    if (N > max_length)
        throw std::length_error("sequence of " + std::to_string(N) +
                                " letters is longer than the engine's limit of " +
                                std::to_string(max_length) + " letters");
    DPTable2<double>* const pair_tables[] = {&p_free,      &p_closed,   &p_multi,
                                             &p_knot,      &p_knot_free, &p_knot_pair};
    for (DPTable2<double>* t : pair_tables) {
        t->resize(N);
        t->fill(0);
    }
    DPTable4<double>* const gap_tables[] = {&p_gap, &p_gap_left, &p_gap_right, &p_gap_left_multi,
                                            &p_gap_right_multi};
    for (DPTable4<double>* t : gap_tables) {
        t->resize(N);
        t->fill(0);
    }
    p_free(0, N - 1) = 1;

    // Rolling tables of the interior-loop extension: cur is the span being
    // processed, next the span one shorter, next2 the span two shorter.
    DPTableX<PF_TYPE> iloop_cur, iloop_next, iloop_next2;
    DPTableX<double> piloop_cur, piloop_next, piloop_next2;
    // Each table takes the largest size it will need at once: growing it span
    // by span would reallocate and fault in fresh pages every time.
    {
        int largest = 0;
        for (int d = 0; d <= N; ++d) largest = std::max(largest, DPTableX<double>::cells(d, N));
        for (DPTableX<PF_TYPE>* t : {&iloop_cur, &iloop_next, &iloop_next2})
            t->data.reserve(static_cast<std::size_t>(largest));
        for (DPTableX<double>* t : {&piloop_cur, &piloop_next, &piloop_next2})
            t->data.reserve(static_cast<std::size_t>(largest));
    }
    iloop_cur.resize(N, N);
    iloop_next.resize(N - 1, N);
    iloop_next2.resize(N - 2, N);
    piloop_cur.resize(N, N);
    piloop_next.resize(N - 1, N);
    piloop_next2.resize(N - 2, N);
    iloop_cur.fill(0);
    iloop_next.fill(0);
    iloop_next2.fill(0);
    piloop_cur.fill(0);
    piloop_next.fill(0);
    piloop_next2.fill(0);

    // Boltzmann factors of energies that depend on one split point only,
    // formed once per segment (same single-precision energy, same factor).
    std::vector<PF_TYPE> b_split(static_cast<std::size_t>(N > 0 ? N : 0));

    for (int l = N; l >= 1; --l) {
        // Rotate. Of the span two shorter, only the two rows at the ends of
        // the sequence are summed into; every other cell that is read is
        // first stored by the rebuild of this span, so only those rows need
        // clearing (the values are those of a zero-filled table).
        iloop_cur.swap(iloop_next);
        iloop_next.swap(iloop_next2);
        iloop_next2.resize(l - 3, N);
        piloop_cur.swap(piloop_next);
        piloop_next.swap(piloop_next2);
        piloop_next2.resize(l - 3, N);
        if (l - 2 >= 1) {
            for (int row : {0, N - (l - 2)}) {
                zero_row(iloop_next2, row);
                zero_row(piloop_next2, row);
            }
        }

        for (int i = 0; i + l <= N; ++i) {
            const int j = i + l - 1;
            // Multiloop and pseudoknot stretches never touch an end of the sequence.
            const bool inner = i != 0 && j != N - 1;

            // 1. Closed pairs in a free stretch, a multiloop stretch or a
            //    stretch inside a pseudoknot (F1, M1, M2, Z1).
            {
                const double o_free = p_free(i, j);
                const double o_multi = inner ? p_multi(i, j) : 0.0;
                const double o_kf = inner ? p_knot_free(i, j) : 0.0;
                const PF_TYPE v_free = q_free(i, j);
                const PF_TYPE v_multi = q_multi(i, j);
                const PF_TYPE v_kf = q_knot_free(i, j);
                if (o_free > 0 || o_multi > 0 || o_kf > 0) {
                    for (int d = i; d <= j - 4; ++d) {
                        for (int e = d + 4; e <= j; ++e) {
                            if (!allow_paired(d, e) || !wc_pair(d, e)) continue;
                            const PF_TYPE qc = q_closed(d, e);
                            if (qc == 0) continue;
                            if (o_free > 0 && q_free(i, d - 1) != 0) {
                                const energy_t E = score_at_penalty(d, e) + score_dangle(e + 1, j);
                                const double p = static_cast<double>(
                                    q_free(i, d - 1) * qc * boltzmann(E) / v_free * o_free);
                                p_free(i, d - 1) += p;
                                p_closed(d, e) += p;
                                assert(!std::isnan(p));
                            }
                            if (!inner) continue;
                            if (o_multi > 0) {
                                {
                                    const energy_t E = score_multiloop_paired(1, false) +
                                                       score_multiloop_unpaired((d - i) + (j - e), false) +
                                                       score_at_penalty(d, e) + score_dangle(e + 1, j) +
                                                       score_dangle(i, d - 1);
                                    const double p =
                                        static_cast<double>(qc * boltzmann(E) / v_multi * o_multi);
                                    p_closed(d, e) += p;
                                }
                                if (d >= i + 5 && q_multi(i, d - 1) != 0) {
                                    const energy_t E = score_multiloop_paired(1, false) +
                                                       score_multiloop_unpaired(j - e, false) +
                                                       score_at_penalty(d, e) + score_dangle(e + 1, j);
                                    const double p = static_cast<double>(
                                        q_multi(i, d - 1) * qc * boltzmann(E) / v_multi * o_multi);
                                    p_multi(i, d - 1) += p;
                                    p_closed(d, e) += p;
                                    assert(!std::isnan(p));
                                }
                            }
                            if (o_kf > 0 && q_knot_free(i, d - 1) != 0) {
                                const energy_t E = score_pk_paired(1) + score_pk_unpaired(j - e) +
                                                   score_at_penalty(d, e) + score_dangle(e + 1, j);
                                const double p = static_cast<double>(
                                    q_knot_free(i, d - 1) * qc * boltzmann(E) / v_kf * o_kf);
                                p_knot_free(i, d - 1) += p;
                                p_closed(d, e) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }

                // 2. Pseudoknots in the same three kinds of stretch (F2, M3, M4, Z2).
                if (o_free > 0 || o_multi > 0 || o_kf > 0) {
                    for (int d = i; d <= j - 5; ++d) {
                        for (int e = d + 5; e <= j; ++e) {
                            const PF_TYPE qk = q_knot(d, e);
                            if (qk == 0) continue;
                            if (o_free > 0 && q_free(i, d - 1) != 0) {
                                const energy_t E = score_pk() + score_dangle(e + 1, j);
                                const double p = static_cast<double>(
                                    q_free(i, d - 1) * qk * boltzmann(E) / v_free * o_free);
                                p_free(i, d - 1) += p;
                                p_knot(d, e) += p;
                                assert(!std::isnan(p));
                            }
                            if (!inner) continue;
                            if (o_multi > 0) {
                                {
                                    const energy_t E = score_pk_multiloop() + score_multiloop_paired(2, false) +
                                                       score_multiloop_unpaired((d - i) + (j - e), false) +
                                                       score_dangle(e + 1, j) + score_dangle(i, d - 1);
                                    const double p =
                                        static_cast<double>(qk * boltzmann(E) / v_multi * o_multi);
                                    p_knot(d, e) += p;
                                    assert(!std::isnan(p));
                                }
                                if (d >= i + 5 && q_multi(i, d - 1) != 0) {
                                    const energy_t E = score_pk_multiloop() + score_multiloop_paired(2, false) +
                                                       score_multiloop_unpaired(j - e, false) +
                                                       score_dangle(e + 1, j);
                                    const double p = static_cast<double>(
                                        q_multi(i, d - 1) * qk * boltzmann(E) / v_multi * o_multi);
                                    p_multi(i, d - 1) += p;
                                    p_knot(d, e) += p;
                                    assert(!std::isnan(p));
                                }
                            }
                            if (o_kf > 0 && q_knot_free(i, d - 1) != 0) {
                                const energy_t E = score_pk_pk() + score_pk_paired(2) +
                                                   score_pk_unpaired(j - e) + score_dangle(e + 1, j);
                                const double p = static_cast<double>(
                                    q_knot_free(i, d - 1) * qk * boltzmann(E) / v_kf * o_kf);
                                p_knot_free(i, d - 1) += p;
                                p_knot(d, e) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
            }

            // 3. The two halves of a pseudoknot over i..j (K1 to K4). The pair of
            //    a one-pair half has no cell of its own in the gap table (all
            //    one-pair regions share one), so its share goes to p_knot_pair.
            const double o_knot = p_knot(i, j);
            if (o_knot > 0) {
                const PF_TYPE v = q_knot(i, j);
                if (j - i > 4) {
                    for (int b = i + 1; b <= j - 4; ++b) {
                        if (!allow_paired(b, j) || !wc_pair(b, j)) continue;
                        for (int c = std::max(i + 4, b + 1); c <= j - 1; ++c) {
                            if (!allow_paired(i, c) || !wc_pair(i, c)) continue;
                            const PF_TYPE kids = q_gap(i, i, c, c) * q_gap(b, b, j, j) *
                                                 q_knot_free(c + 1, j - 1) * q_knot_free(b + 1, c - 1) *
                                                 q_knot_free(i + 1, b - 1);
                            if (kids == 0) continue;
                            const energy_t E = score_pk_paired(2) + score_pk_band(2) +
                                               score_at_penalty(i, c) + score_at_penalty(b, j) +
                                               score_at_penalty(i, c) + score_at_penalty(b, j);
                            const double p = static_cast<double>(kids * boltzmann(E) / v * o_knot);
                            p_knot_pair(i, c) += p;
                            p_knot_pair(b, j) += p;
                            p_knot_free(c + 1, j - 1) += p;
                            p_knot_free(b + 1, c - 1) += p;
                            p_knot_free(i + 1, b - 1) += p;
                            assert(!std::isnan(p));
                        }
                    }
                }
                if (j - i > 6) {
                    for (int b = i + 1; b <= j - 6; ++b) {
                        if (!allow_paired(b, j) || !wc_pair(b, j)) continue;
                        for (int c = std::max(i + 4, b + 2); c <= j - 2; ++c) {
                            if (!allow_paired(i, c) || !wc_pair(i, c)) continue;
                            const PF_TYPE kids = q_gap(i, i, c, c) * q_knot_free(i + 1, b - 1) *
                                                 q_gap_right(b, c - 1, c + 1, j);
                            if (kids == 0) continue;
                            const energy_t at_ic = score_at_penalty(i, c);
                            const energy_t E = score_pk_paired(1) + score_pk_band(2) +
                                               score_at_penalty(b, j) + (at_ic + at_ic);
                            const double p = static_cast<double>(kids * boltzmann(E) / v * o_knot);
                            p_knot_pair(i, c) += p;
                            p_knot_free(i + 1, b - 1) += p;
                            p_gap_right(b, c - 1, c + 1, j) += p;
                            assert(!std::isnan(p));
                        }
                    }
                    for (int b = i + 2; b <= j - 4; ++b) {
                        if (!allow_paired(b, j) || !wc_pair(b, j)) continue;
                        const energy_t at_bj = score_at_penalty(b, j);
                        const energy_t head = score_pk_paired(1) + score_pk_band(2) + (at_bj + at_bj);
                        for (int f = i + 5; f <= j - 1; ++f)
                            if (allow_paired(i, f) && wc_pair(i, f))
                                b_split[f] = boltzmann(head + score_at_penalty(i, f));
                        const PF_TYPE q_right = q_gap(b, b, j, j);
                        for (int e = std::max(i + 4, b + 1); e <= j - 2; ++e) {
                            const PF_TYPE q_mid = q_knot_free(b + 1, e - 1);
                            // q_gap_left(i, b-1, e, f): consecutive cells in f
                            const int g0 = q_gap_left.index(i, b - 1, e, e + 1) - (e + 1);
                            for (int f = e + 1; f <= j - 1; ++f) {
                                if (!allow_paired(i, f) || !wc_pair(i, f)) continue;
                                const PF_TYPE q_left = q_gap_left.data[g0 + f];
                                if (q_left == 0) continue;
                                const PF_TYPE kids = q_left * q_right * q_mid * q_knot_free(f + 1, j - 1);
                                const double p = static_cast<double>(kids * b_split[f] / v * o_knot);
                                p_gap_left.data[g0 + f] += p;
                                p_knot_pair(b, j) += p;
                                p_knot_free(b + 1, e - 1) += p;
                                p_knot_free(f + 1, j - 1) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
                if (j - i > 7) {
                    for (int b = i + 2; b <= j - 4; ++b) {
                        if (!allow_paired(b, j) || !wc_pair(b, j)) continue;
                        const energy_t head = score_pk_band(2) + score_at_penalty(b, j);
                        for (int f = i + 6; f <= j - 2; ++f)
                            if (allow_paired(i, f) && wc_pair(i, f))
                                b_split[f] = boltzmann(head + score_at_penalty(i, f));
                        for (int e = std::max(i + 5, b + 2); e <= j - 3; ++e) {
                            // q_gap_left(i, b-1, e, f): consecutive in f;
                            // q_gap_right(b, e-1, f+1, j): steps by m_step.
                            const int g0 = q_gap_left.index(i, b - 1, e, e + 1) - (e + 1);
                            int g_right = q_gap_right.index(b, e - 1, e + 2, j);
                            for (int f = e + 1; f <= j - 2; g_right += m_step(N, f + 1), ++f) {
                                if (!allow_paired(i, f) || !wc_pair(i, f)) continue;
                                const PF_TYPE q_left = q_gap_left.data[g0 + f];
                                if (q_left == 0) continue;
                                const PF_TYPE q_right = q_gap_right.data[g_right];
                                if (q_right == 0) continue;
                                const double p =
                                    static_cast<double>(q_left * q_right * b_split[f] / v * o_knot);
                                p_gap_left.data[g0 + f] += p;
                                p_gap_right.data[g_right] += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
            }

            // 4. GR: a right stretch e..f-1 appended to a q_gap_left cell.
            for (int d = i + 1; d <= j - 3; ++d) {
                for (int e = d + 2; e <= j - 1; ++e) {
                    const double o = p_gap_right(i, d, e, j);
                    if (!(o > 0)) continue;
                    const PF_TYPE v = q_gap_right(i, d, e, j);
                    int g = q_gap_left.index(i, d, e, j);
                    for (int f = e; f <= j - 1; g += m_step(N, f), ++f) {
                        const PF_TYPE q_left = q_gap_left.data[g];
                        if (q_left == 0) continue;
                        const double p = static_cast<double>(q_left * q_knot_free(e, f - 1) / v * o);
                        p_gap_left.data[g] += p;
                        p_knot_free(e, f - 1) += p;
                        assert(!std::isnan(p));
                    }
                }
            }

            // 5. GL: the inner pair a.e closed off, with the stretch a+1..c after it.
            for (int a = i + 1; a <= j - 5; ++a) {
                for (int e = a + 4; e <= j - 1; ++e) {
                    if (!allow_paired(a, e) || !wc_pair(a, e)) continue;
                    const PF_TYPE qg = q_gap(i, a, e, j);
                    if (qg == 0) continue;
                    PF_TYPE factor = -1;  // formed on first use
                    for (int c = a; c <= e - 2; ++c) {
                        const double o = p_gap_left(i, c, e, j);
                        if (!(o > 0)) continue;
                        if (factor < 0)
                            factor = boltzmann(score_pk_paired(1) + score_at_penalty(a, e));
                        const PF_TYPE v = q_gap_left(i, c, e, j);
                        const double p =
                            static_cast<double>(qg * q_knot_free(a + 1, c) * factor / v * o);
                        p_gap(i, a, e, j) += p;
                        p_knot_free(a + 1, c) += p;
                        p_knot_pair(a, e) += p;
                        assert(!std::isnan(p));
                    }
                }
            }

            // 6. RM: a gap region i.f .. d.e followed by a multiloop stretch f+1..j.
            if (l > 10) {
                bool any = false;
                for (int f = i + 5; f <= j - 5; ++f) {
                    if (allow_paired(i, f) && wc_pair(i, f) && q_multi(f + 1, j) != 0) {
                        b_split[f] = boltzmann(score_multiloop_paired(1, true) + score_at_penalty(i, f));
                        any = true;
                    } else {
                        b_split[f] = 0;
                    }
                }
                for (int d = i + 1; any && d <= j - 10; ++d) {
                    for (int e = d + 4; e <= j - 6; ++e) {
                        if (!allow_paired(d, e)) continue;
                        const double o = p_gap_right_multi(i, d, e, j);
                        if (!(o > 0)) continue;
                        const PF_TYPE v = q_gap_right_multi(i, d, e, j);
                        for (int f = e + 1; f <= j - 5; ++f) {
                            if (b_split[f] == 0) continue;
                            const PF_TYPE qg = q_gap(i, d, e, f);
                            if (qg == 0) continue;
                            const double p =
                                static_cast<double>(qg * q_multi(f + 1, j) * b_split[f] / v * o);
                            p_gap(i, d, e, f) += p;
                            p_multi(f + 1, j) += p;
                            assert(!std::isnan(p));
                        }
                    }
                }
            }

            // 7. LM: a multiloop stretch i..c-1 followed by a gap region c.j .. d.e.
            for (int c = i + 5; c <= j - 6; ++c) {
                if (!allow_paired(c, j) || !wc_pair(c, j)) continue;
                const PF_TYPE qm = q_multi(i, c - 1);
                if (qm == 0) continue;
                PF_TYPE factor = -1;  // formed on first use
                for (int d = c + 1; d <= j - 5; ++d) {
                    int g_parent = q_gap_left_multi.index(i, d, d + 4, j);
                    int g_child = q_gap.index(c, d, d + 4, j);
                    for (int e = d + 4; e <= j - 1;
                         g_parent += m_step(N, e), g_child += m_step(N, e), ++e) {
                        if (!allow_paired(d, e)) continue;
                        const double o = p_gap_left_multi.data[g_parent];
                        if (!(o > 0)) continue;
                        const PF_TYPE qg = q_gap.data[g_child];
                        if (qg == 0) continue;
                        if (factor < 0)
                            factor = boltzmann(score_multiloop_paired(1, true) + score_at_penalty(c, j));
                        const PF_TYPE v = q_gap_left_multi.data[g_parent];
                        const double p = static_cast<double>(qm * qg * factor / v * o);
                        p_multi(i, c - 1) += p;
                        p_gap.data[g_child] += p;
                        assert(!std::isnan(p));
                    }
                }
            }

            // 8. Interior loops that lead to an inner gap region.
            fastiloops_pr(i, j, q_gap, iloop_cur, iloop_next2, p_gap, piloop_cur, piloop_next2);

            // 9. Multiloops closed by i.j inside a gap region (G2 to G7).
            if (allow_paired(i, j) && wc_pair(i, j)) {
                const energy_t at_ij = score_at_penalty(i, j);
                // G2: branches before d.e.
                for (int d = i + 6; d <= j - 5; ++d) {
                    const PF_TYPE qm = q_multi(i + 1, d - 1);
                    if (qm == 0) continue;
                    for (int e = d + 4; e <= j - 1; ++e) {
                        if (!allow_paired(d, e) || !wc_pair(d, e)) continue;
                        const double o = p_gap(i, d, e, j);
                        if (!(o > 0)) continue;
                        const energy_t E = score_multiloop(true) + score_multiloop_paired(2, true) +
                                           score_multiloop_unpaired(j - e - 1, true) + at_ij +
                                           score_at_penalty(d, e) + score_dangle(e + 1, j - 1);
                        const double p = static_cast<double>(qm * boltzmann(E) / q_gap(i, d, e, j) * o);
                        p_multi(i + 1, d - 1) += p;
                        assert(!std::isnan(p));
                    }
                }
                // G3: branches after d.e.
                for (int d = i + 1; d <= j - 10; ++d) {
                    for (int e = d + 4; e <= j - 6; ++e) {
                        if (!allow_paired(d, e) || !wc_pair(d, e)) continue;
                        const PF_TYPE qm = q_multi(e + 1, j - 1);
                        if (qm == 0) continue;
                        const double o = p_gap(i, d, e, j);
                        if (!(o > 0)) continue;
                        const energy_t E = score_multiloop(true) + score_multiloop_paired(2, true) +
                                           score_multiloop_unpaired(d - i - 1, true) + at_ij +
                                           score_at_penalty(d, e) + score_dangle(i + 1, d - 1);
                        const double p = static_cast<double>(qm * boltzmann(E) / q_gap(i, d, e, j) * o);
                        p_multi(e + 1, j - 1) += p;
                        assert(!std::isnan(p));
                    }
                }
                // G4: branches on both sides.
                for (int d = i + 6; d <= j - 10; ++d) {
                    const PF_TYPE qm_left = q_multi(i + 1, d - 1);
                    if (qm_left == 0) continue;
                    for (int e = d + 4; e <= j - 6; ++e) {
                        if (!allow_paired(d, e) || !wc_pair(d, e)) continue;
                        const PF_TYPE qm_right = q_multi(e + 1, j - 1);
                        if (qm_right == 0) continue;
                        const double o = p_gap(i, d, e, j);
                        if (!(o > 0)) continue;
                        const energy_t E = score_multiloop(true) + score_multiloop_paired(2, true) +
                                           at_ij + score_at_penalty(d, e);
                        const double p = static_cast<double>(qm_left * qm_right * boltzmann(E) /
                                                             q_gap(i, d, e, j) * o);
                        p_multi(i + 1, d - 1) += p;
                        p_multi(e + 1, j - 1) += p;
                        assert(!std::isnan(p));
                    }
                }
                // G5: an inner gap region with branches before it.
                if (l > 12) {
                    const energy_t head = score_multiloop(true) + score_multiloop_paired(1, true);
                    for (int f = i + 12; f <= j - 1; ++f)
                        b_split[f] = boltzmann(head + score_multiloop_unpaired(j - f - 1, true) + at_ij +
                                               score_dangle(f + 1, j - 1));
                    for (int d = i + 7; d <= j - 6; ++d) {
                        for (int e = d + 4; e <= j - 2; ++e) {
                            if (!allow_paired(d, e)) continue;
                            const double o = p_gap(i, d, e, j);
                            if (!(o > 0)) continue;
                            const PF_TYPE v = q_gap(i, d, e, j);
                            for (int f = e + 1; f <= j - 1; ++f) {
                                const PF_TYPE qlm = q_gap_left_multi(i + 1, d, e, f);
                                if (qlm == 0) continue;
                                const double p = static_cast<double>(qlm * b_split[f] / v * o);
                                p_gap_left_multi(i + 1, d, e, f) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
                // G6: an inner gap region with branches after it.
                if (l > 12) {
                    const energy_t head = score_multiloop(true) + score_multiloop_paired(1, true);
                    for (int c = i + 1; c <= j - 12; ++c)
                        b_split[c] = boltzmann(head + score_multiloop_unpaired(c - i - 1, true) + at_ij +
                                               score_dangle(i + 1, c - 1));
                    // Split point c outermost: each receiver takes one share,
                    // and the cells of one (c, d) step together along e.
                    for (int c = i + 1; c <= j - 12; ++c) {
                        for (int d = std::max(i + 2, c + 1); d <= j - 11; ++d) {
                            int g = q_gap.index(i, d, d + 4, j);
                            int g_child = q_gap_right_multi.index(c, d, d + 4, j - 1);
                            for (int e = d + 4; e <= j - 7;
                                 g += m_step(N, e), g_child += m_step(N, e), ++e) {
                                if (!allow_paired(d, e)) continue;
                                const double o = p_gap.data[g];
                                if (!(o > 0)) continue;
                                const PF_TYPE qrm = q_gap_right_multi.data[g_child];
                                if (qrm == 0) continue;
                                const double p =
                                    static_cast<double>(qrm * b_split[c] / q_gap.data[g] * o);
                                p_gap_right_multi.data[g_child] += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
                // G7: an inner gap region with branches on both sides.
                if (l > 18) {
                    const PF_TYPE factor = boltzmann(score_multiloop(true) +
                                                     score_multiloop_paired(1, true) + at_ij);
                    // c outermost as in G6; p_multi(i+1, c-1) still takes its
                    // shares in the order of (d, e).
                    for (int c = i + 6; c <= j - 12; ++c) {
                        const PF_TYPE qm = q_multi(i + 1, c - 1);
                        if (qm == 0) continue;
                        for (int d = std::max(i + 7, c + 1); d <= j - 11; ++d) {
                            int g = q_gap.index(i, d, d + 4, j);
                            int g_child = q_gap_right_multi.index(c, d, d + 4, j - 1);
                            for (int e = d + 4; e <= j - 7;
                                 g += m_step(N, e), g_child += m_step(N, e), ++e) {
                                if (!allow_paired(d, e)) continue;
                                const double o = p_gap.data[g];
                                if (!(o > 0)) continue;
                                const PF_TYPE qrm = q_gap_right_multi.data[g_child];
                                if (qrm == 0) continue;
                                const double p =
                                    static_cast<double>(qm * qrm * factor / q_gap.data[g] * o);
                                p_multi(i + 1, c - 1) += p;
                                p_gap_right_multi.data[g_child] += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
            }

            // 10. i.j as the outer pair of a gap region.
            {
                double sum = p_knot_pair(i, j);
                for (int d = i + 1; d <= j - 5; ++d)
                    for (int e = d + 4; e <= j - 1; ++e) sum += p_gap(i, d, e, j);
                p_knot_pair(i, j) = sum;
            }

            // 11. Loops closed by i.j (C2 to C5).
            if (allow_paired(i, j)) {
                const double o = p_closed(i, j);
                if (o > 0) {
                    const PF_TYPE v = q_closed(i, j);
                    const bool wc_ij = wc_pair(i, j);
                    for (int d = i + 1; d <= j - 5; ++d) {
                        for (int e = d + 4; e <= j - 1; ++e) {
                            if (!allow_paired(d, e)) continue;
                            const PF_TYPE qc = q_closed(d, e);
                            if (qc == 0) continue;
                            {
                                const energy_t E = score_interior(i, d, e, j, false);
                                const double p = static_cast<double>(qc * boltzmann(E) / v * o);
                                p_closed(d, e) += p;
                                assert(!std::isnan(p));
                            }
                            if (d >= i + 6 && wc_pair(d, e) && wc_ij) {
                                const PF_TYPE qm = q_multi(i + 1, d - 1);
                                if (qm == 0) continue;
                                const energy_t E = score_multiloop(false) + score_multiloop_paired(2, false) +
                                                   score_multiloop_unpaired(j - e - 1, false) +
                                                   score_at_penalty(i, j) + score_at_penalty(d, e) +
                                                   score_dangle(e + 1, j - 1);
                                const double p = static_cast<double>(qm * qc * boltzmann(E) / v * o);
                                p_multi(i + 1, d - 1) += p;
                                p_closed(d, e) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                    if (wc_ij) {
                        for (int d = i + 1; d <= j - 6; ++d) {
                            for (int e = d + 5; e <= j - 1; ++e) {
                                const PF_TYPE qk = q_knot(d, e);
                                if (qk == 0) continue;
                                {
                                    const energy_t E =
                                        score_multiloop(false) + score_pk_multiloop() +
                                        score_multiloop_paired(3, false) +
                                        score_multiloop_unpaired((d - i - 1) + (j - e - 1), false) +
                                        score_at_penalty(i, j) + score_dangle(e + 1, j - 1) +
                                        score_dangle(i + 1, d - 1);
                                    const double p = static_cast<double>(qk * boltzmann(E) / v * o);
                                    p_knot(d, e) += p;
                                    assert(!std::isnan(p));
                                }
                                const PF_TYPE qm = q_multi(i + 1, d - 1);
                                if (qm == 0) continue;
                                const energy_t E = score_multiloop(false) + score_pk_multiloop() +
                                                   score_multiloop_paired(3, false) +
                                                   score_multiloop_unpaired(j - e - 1, false) +
                                                   score_at_penalty(i, j) + score_dangle(e + 1, j - 1);
                                const double p = static_cast<double>(qm * qk * boltzmann(E) / v * o);
                                p_multi(i + 1, d - 1) += p;
                                p_knot(d, e) += p;
                                assert(!std::isnan(p));
                            }
                        }
                    }
                }
            }
        }
    }
}

template <class PF_TYPE>
void Nupack<PF_TYPE>::fastiloops_pr(int i, int j, DPTable4<PF_TYPE>& q_gap,
                                    DPTableX<PF_TYPE>& iloop_cur, DPTableX<PF_TYPE>& iloop_next2,
                                    DPTable4<double>& p_gap, DPTableX<double>& piloop_cur,
                                    DPTableX<double>& piloop_next2) {
    const int L = j - i + 1;
    const bool outer = allow_paired(i, j);
    assert(L <= max_length);

    // The weight of a loop depends on its two pairs alone, not on the gap
    // region inside it, so each factor is formed once per segment.
    // narrow_left[l1][l2]: left side l1 <= 3; narrow_right[l2][l1]: right side
    // l2 <= 3 and left side l1 >= 4. Zero where the inner pair is not allowed.
    long double narrow_left[4][max_length];
    long double narrow_right[4][max_length];

    // 1. Narrow loops (a side of at most three) closed by i.j. Each receiver
    //    takes one share from this segment, so the inner pair can be the
    //    outer loop: the gap cells of one inner pair lie together.
    if (outer && L > 6) {
        for (int l1 = 0; l1 <= 3; ++l1) {
            for (int l2 = 0; l1 + l2 <= L - 8; ++l2) {
                const int ip = i + l1 + 1, jp = j - l2 - 1;
                narrow_left[l1][l2] =
                    allow_paired(ip, jp) ? boltzmann(score_interior(i, ip, jp, j, true)) : 0.0L;
                if (l2 <= 3) continue;
                // The mirror loop: right side l1 <= 3, left side l2 >= 4.
                const int iq = i + l2 + 1, jq = j - l1 - 1;
                narrow_right[l1][l2] =
                    allow_paired(iq, jq) ? boltzmann(score_interior(i, iq, jq, j, true)) : 0.0L;
            }
        }
        // short_side 0: the left side is at most three; 1: only the right side is.
        for (int short_side = 0; short_side < 2; ++short_side) {
            for (int a = 0; a <= 3; ++a) {
                for (int b = short_side == 0 ? 0 : 4; a + b <= L - 9; ++b) {
                    const PF_TYPE factor = short_side == 0 ? narrow_left[a][b] : narrow_right[a][b];
                    if (factor == 0) continue;  // inner pair not allowed
                    const int l1 = short_side == 0 ? a : b, l2 = short_side == 0 ? b : a;
                    const int ip = i + l1 + 1, jp = j - l2 - 1;
                    for (int d = ip + 1; d <= jp - 5; ++d) {
                        int g_outer = q_gap.index(i, d, d + 4, j);
                        int g_inner = q_gap.index(ip, d, d + 4, jp);
                        for (int e = d + 4; e <= jp - 1;
                             g_outer += m_step(N, e), g_inner += m_step(N, e), ++e) {
                            if (!allow_paired(d, e)) continue;
                            const double o = p_gap.data[g_outer];
                            if (!(o > 0)) continue;
                            const PF_TYPE qg = q_gap.data[g_inner];
                            if (qg == 0) continue;
                            const double p = static_cast<double>(qg * factor / q_gap.data[g_outer] * o);
                            p_gap.data[g_inner] += p;
                            assert(!std::isnan(p));
                        }
                    }
                }
            }
        }
    }

    if (L <= 16) return;  // no wide loop fits

    // Weight of a wide loop without its outer mismatch, by inner pair.
    auto wide_factor = [&](int ip, int jp) {
        return boltzmann(score_interior_mismatch(jp, ip, jp + 1, ip - 1) +
                         score_interior_asymmetry(ip - i - 1, j - jp - 1));
    };

    // 2. A segment at an end of the sequence was never extended from a
    //    shorter one, so its rolling cells are summed directly.
    //    Inner pairs outermost, so each cell still takes its loops in the
    //    order of (i', j').
    if (i == 0 || j == N - 1) {
        for (int ip = i + 5; ip <= j - 11; ++ip) {
            for (int jp = ip + 6; jp <= j - 5; ++jp) {
                if (!allow_paired(ip, jp)) continue;
                const PF_TYPE factor = wide_factor(ip, jp);
                const int s = (ip - i - 1) + (j - jp - 1);
                for (int d = ip + 1; d <= jp - 5; ++d) {
                    PF_TYPE* const cells = &iloop_cur(i, d, d + 4, s);
                    int g = q_gap.index(ip, d, d + 4, jp);
                    for (int e = d + 4; e <= jp - 1; g += m_step(N, e), ++e) {
                        if (!allow_paired(d, e)) continue;
                        const PF_TYPE qg = q_gap.data[g];
                        if (qg == 0) continue;
                        cells[e - d - 4] += qg * factor;
                    }
                }
            }
        }
    }

    // 3. Outside mass of the wide loops into the rolling cells. Only cells
    //    with d >= i + 6 and e <= j - 6 hold loops (both sides of a wide loop
    //    have at least four letters); the rest are zero up to rounding.
    if (outer) {
        const PF_TYPE outer_factor = boltzmann(score_interior_mismatch(i, j, i + 1, j - 1));
        for (int d = i + 6; d <= j - 10; ++d) {
            for (int e = d + 4; e <= j - 6; ++e) {
                if (!allow_paired(d, e)) continue;
                const double o = p_gap(i, d, e, j);
                if (!(o > 0)) continue;
                const PF_TYPE v = q_gap(i, d, e, j);
                for (int s = 8; s <= L - 9; ++s) {
                    const PF_TYPE cell = iloop_cur(i, d, e, s);
                    if (cell == 0) continue;
                    const double p = static_cast<double>(cell * outer_factor / v * o);
                    piloop_cur(i, d, e, s) += p;
                    assert(!std::isnan(p));
                }
            }
        }
    }

    // 4. Take the side-four loops out of both rolling cells, handing their
    //    outside mass to their inner gap regions; what remains are the loops
    //    with both sides at least five, the extensions of the segment
    //    (i+1, j-1), which moves on to the span two shorter.
    //
    //    A side-four term can exceed what is left of the inside cell only
    //    through rounding, when the remaining loops weigh next to nothing: the
    //    term then takes all the remaining outside mass and both cells drop
    //    to zero, so no cell ever goes negative.
    long double extension[max_length];
    for (int s = 10; s <= L - 9; ++s) extension[s] = boltzmann(score_loop(s) - score_loop(s - 2));
    // Side-four factors by the length of the other side; 0 where the inner
    // pair is not allowed.
    long double left_four[max_length], right_four[max_length];
    for (int l2 = 4; l2 <= L - 13; ++l2)
        left_four[l2] = allow_paired(i + 5, j - l2 - 1) ? wide_factor(i + 5, j - l2 - 1) : 0.0L;
    for (int l1 = 5; l1 <= L - 13; ++l1)
        right_four[l1] = allow_paired(i + l1 + 1, j - 5) ? wide_factor(i + l1 + 1, j - 5) : 0.0L;

    // Sizes outermost, then d, then e: the rolling cells of one (s, d) lie
    // together in e, and the gap cells of one inner pair step by m_step.
    // Each cell gives up its left-side-four loop (l2 = s - 4) first, then its
    // right-side-four loop (l1 = s - 4, at least five), then moves on.
    const PF_TYPE* const q = q_gap.data.data();
    double* const pg = p_gap.data.data();
    for (int s = 8; s <= L - 9; ++s) {
        const int four = s - 4;  // the side that is not four letters long
        for (int d = i + 6; d <= j - 10; ++d) {
            const int e0 = d + 4;
            PF_TYPE* const cells = &iloop_cur(i, d, e0, s);
            double* const pcells = &piloop_cur(i, d, e0, s);
            PF_TYPE* const next_cells = s >= 10 ? &iloop_next2(i + 1, d, e0, s - 2) : nullptr;
            double* const next_pcells = s >= 10 ? &piloop_next2(i + 1, d, e0, s - 2) : nullptr;
            // Left side four: inner pair (i+5, jl), for e < jl.
            const int jl = j - four - 1;
            const bool left = left_four[four] != 0 && e0 < jl;
            int g_left = left ? q_gap.index(i + 5, d, e0, jl) : 0;
            // Right side four: inner pair (i+four+1, j-5), for every e.
            const bool right = four >= 5 && four <= d - i - 2 && right_four[four] != 0;
            int g_right = right ? q_gap.index(i + four + 1, d, e0, j - 5) : 0;
            for (int e = e0; e <= j - 6; g_left += m_step(N, e), g_right += m_step(N, e), ++e) {
                if (!allow_paired(d, e)) continue;  // such cells hold nothing
                PF_TYPE& cell = cells[e - e0];
                double& pcell = pcells[e - e0];
                for (int side = 0; side < 2; ++side) {
                    int g;
                    PF_TYPE factor;
                    if (side == 0) {
                        if (!left || e >= jl) continue;
                        g = g_left;
                        factor = left_four[four];
                    } else {
                        if (!right) continue;
                        g = g_right;
                        factor = right_four[four];
                    }
                    if (!(cell > 0)) continue;
                    const PF_TYPE T = q[g] * factor;
                    double p;
                    if (T < cell) {
                        p = static_cast<double>(T / cell * pcell);
                        cell -= T;
                        pcell -= p;
                    } else {
                        p = pcell;
                        cell = 0;
                        pcell = 0;
                    }
                    pg[g] += p;
                    assert(!std::isnan(p));
                }
                // What is left belongs to the segment (i+1, j-1), two letters
                // shorter: undo the extension factor.
                if (next_cells) {
                    next_cells[e - e0] = cell / extension[s];
                    next_pcells[e - e0] = pcell;
                }
            }
        }
    }
}

template void Nupack<long double>::calculate_posterior();
template void Nupack<long double>::fastiloops_pr(int, int, DPTable4<long double>&,
                                                 DPTableX<long double>&, DPTableX<long double>&,
                                                 DPTable4<double>&, DPTableX<double>&,
                                                 DPTableX<double>&);
