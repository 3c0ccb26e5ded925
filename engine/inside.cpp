// Inside pass of the pairing-probability engine: the partition function over
// all secondary structures of the loaded sequence, pseudoknots included.
//
// Every cell receives its terms in the order the recursion defines, with the
// energies summed in single precision in the order of their terms. The loops
// below are arranged for memory locality, but only in ways that keep each
// cell's sequence of additions: split points that feed the same cell keep
// their order, and independent cells may be visited in any order. Boltzmann
// factors are reused where their single-precision energy is identical, and a
// term with a zero child is skipped, since adding 0 leaves a cell unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/nupack.h"

namespace {

// Boltzmann factors of recently seen energies, keyed by the energy's bits: the
// same single-precision energy always gives the same long-double factor.
template <class PF_TYPE>
class FactorMemo {
public:
    explicit FactorMemo(const Nupack<PF_TYPE>& nu) : nu_(nu) {
        energy_t none;
        std::memcpy(&none, &kEmpty, sizeof none);
        const PF_TYPE v = nu.boltzmann(none);
        for (int k = 0; k < kSlots; ++k) {
            key_[k] = kEmpty;
            value_[k] = v;
        }
    }

    PF_TYPE operator()(energy_t e) {
        std::uint32_t bits;
        std::memcpy(&bits, &e, sizeof bits);
        const unsigned slot = (bits * 2654435761u) >> (32 - kLog);
        if (key_[slot] != bits) {
            key_[slot] = bits;
            value_[slot] = nu_.boltzmann(e);
        }
        return value_[slot];
    }

private:
    static constexpr int kLog = 10;
    static constexpr int kSlots = 1 << kLog;
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    const Nupack<PF_TYPE>& nu_;
    std::uint32_t key_[kSlots];
    PF_TYPE value_[kSlots];
};

// Cell numbers of the packed tables, for walking them without recomputing the
// full index. In a four-index table the cells (h, r, m, s) of one (h, r, m)
// are consecutive in s, and moving m to m + 1 with h, r, s fixed moves the
// cell number by N - 2 - m.
inline int m_step(int N, int m) { return N - 2 - m; }

template <class T>
int s_base(const DPTable4<T>& t, int h, int r, int m) {
    return t.index(h, r, m, m + 1) - (m + 1);
}

// Gives a vector room for n cells before any of them is touched, and asks for
// huge pages on that room: the tables are walked with strides of kilobytes,
// and small pages would cost a TLB miss and a page fault for almost every
// step. Only a hint; the values are the same either way.
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from =
        (reinterpret_cast<std::uintptr_t>(v.data()) + page - 1) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(v.data() + n) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// In a segment table the cells (i, j), j >= i, of one row are consecutive.
template <class T>
int row_base(const DPTable2<T>& t, int i) {
    return t.index(i, i) - i;
}

// The blocks of one segment of the inside recursion, with the pair tests of
// the whole sequence cached and scratch rows reused from segment to segment.
template <class PF_TYPE>
class InsidePass {
public:
    explicit InsidePass(Nupack<PF_TYPE>& engine)
        : nu(engine), N(engine.N), allowed_(static_cast<std::size_t>(N) * N),
          allowed_wc_(static_cast<std::size_t>(N) * N), B(engine) {
        for (int x = 0; x < N; ++x)
            for (int y = x + 1; y < N; ++y) {
                allowed_[x * N + y] = nu.allow_paired(x, y);
                allowed_wc_[x * N + y] = nu.allow_paired(x, y) && nu.wc_pair(x, y);
            }
        for (std::vector<PF_TYPE>* v : {&w1, &w2, &w3}) v->resize(N + 1);
        ok.resize(N + 1);
    }

    void closed(int i, int j);
    void gap(int i, int j);
    void gap_direct(int i, int j);
    void gap_multiloops(int i, int j);
    void gap_derived(int i, int j);
    void knot(int i, int j);
    void stretches(int i, int j);

private:
    bool allowed(int x, int y) const { return allowed_[x * N + y]; }
    bool allowed_wc(int x, int y) const { return allowed_wc_[x * N + y]; }

    Nupack<PF_TYPE>& nu;
    const int N;
    std::vector<char> allowed_, allowed_wc_;
    FactorMemo<PF_TYPE> B;
    std::vector<PF_TYPE> w1, w2, w3;  // per-split-point factors and children
    std::vector<char> ok;
};

// q_closed(i, j): hairpin, interior loops, multiloops, and multiloops whose
// branch is a pseudoknot, all closed by i.j.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::closed(int i, int j) {
    if (!allowed(i, j)) return;
    const bool wc_ij = nu.wc_pair(i, j);
    const PF_TYPE* qc = nu.q_closed.data.data();
    PF_TYPE acc = B(nu.score_hairpin(i, j));  // C1
    for (int d = i + 1; d <= j - 5; ++d) {
        const int row = row_base(nu.q_closed, d);
        for (int e = d + 4; e <= j - 1; ++e) {
            if (!allowed(d, e)) continue;
            const PF_TYPE qde = qc[row + e];
            acc += qde * B(nu.score_interior(i, d, e, j, false));  // C2
            if (d >= i + 6 && wc_ij && nu.wc_pair(d, e)) {            // C3
                energy_t E = nu.score_multiloop(false);
                E += nu.score_multiloop_paired(2, false);
                E += nu.score_multiloop_unpaired(j - e - 1, false);
                E += nu.score_at_penalty(i, j);
                E += nu.score_at_penalty(d, e);
                E += nu.score_dangle(e + 1, j - 1);
                acc += nu.q_multi(i + 1, d - 1) * qde * B(E);
            }
        }
    }
    if (wc_ij) {
        for (int d = i + 1; d <= j - 6; ++d)
            for (int e = d + 5; e <= j - 1; ++e) {
                const PF_TYPE qk = nu.q_knot(d, e);
                if (qk == 0) continue;
                energy_t E = nu.score_multiloop(false);  // C4
                E += nu.score_pk_multiloop();
                E += nu.score_multiloop_paired(3, false);
                E += nu.score_multiloop_unpaired((d - i - 1) + (j - e - 1), false);
                E += nu.score_at_penalty(i, j);
                E += nu.score_dangle(e + 1, j - 1);
                E += nu.score_dangle(i + 1, d - 1);
                acc += qk * B(E);
                E = nu.score_multiloop(false);  // C5
                E += nu.score_pk_multiloop();
                E += nu.score_multiloop_paired(3, false);
                E += nu.score_multiloop_unpaired(j - e - 1, false);
                E += nu.score_at_penalty(i, j);
                E += nu.score_dangle(e + 1, j - 1);
                acc += nu.q_multi(i + 1, d - 1) * qk * B(E);
            }
    }
    nu.q_closed(i, j) = acc;
}

// Gap regions of segment (i, j) that are closed by one interior loop (G1).
template <class PF_TYPE>
void InsidePass<PF_TYPE>::gap(int i, int j) {
    if (!allowed(i, j)) return;
    PF_TYPE* g = nu.q_gap.data.data();
    nu.q_gap(i, i, j, j) = 1;  // G0
    for (int d = i + 1; d <= j - 5; ++d) {  // G1
        int gi = nu.q_gap.index(i, d, d + 4, j);
        for (int e = d + 4; e <= j - 1; gi += m_step(N, e), ++e)
            if (allowed(d, e)) g[gi] += B(nu.score_interior(i, d, e, j, true));
    }
}

// Slow reference for GF: every interior loop from i.j to an inner gap region,
// summed over its inner pair directly.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::gap_direct(int i, int j) {
    if (!allowed(i, j)) return;
    for (int d = i + 1; d <= j - 5; ++d)
        for (int e = d + 4; e <= j - 1; ++e) {
            if (!allowed(d, e)) continue;
            for (int ip = i + 1; ip < d; ++ip)
                for (int jp = e + 1; jp < j; ++jp)
                    if (allowed(ip, jp))
                        nu.q_gap(i, d, e, j) += nu.q_gap(ip, d, e, jp) *
                                                nu.boltzmann(nu.score_interior(i, ip, jp, j, true));
        }
}

// G2 to G7: i.j closes a multiloop of a gap region.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::gap_multiloops(int i, int j) {
    if (!allowed_wc(i, j)) return;
    PF_TYPE* g = nu.q_gap.data.data();
    const PF_TYPE* glm = nu.q_gap_left_multi.data.data();
    const PF_TYPE* grm = nu.q_gap_right_multi.data.data();
    for (int d = i + 6; d <= j - 5; ++d) {  // G2
        int gi = nu.q_gap.index(i, d, d + 4, j);
        for (int e = d + 4; e <= j - 1; gi += m_step(N, e), ++e) {
            if (!allowed_wc(d, e)) continue;
            energy_t E = nu.score_multiloop(true);
            E += nu.score_multiloop_paired(2, true);
            E += nu.score_multiloop_unpaired(j - e - 1, true);
            E += nu.score_at_penalty(i, j);
            E += nu.score_at_penalty(d, e);
            E += nu.score_dangle(e + 1, j - 1);
            g[gi] += nu.q_multi(i + 1, d - 1) * B(E);
        }
    }
    for (int d = i + 1; d <= j - 10; ++d) {  // G3
        int gi = nu.q_gap.index(i, d, d + 4, j);
        for (int e = d + 4; e <= j - 6; gi += m_step(N, e), ++e) {
            if (!allowed_wc(d, e)) continue;
            energy_t E = nu.score_multiloop(true);
            E += nu.score_multiloop_paired(2, true);
            E += nu.score_multiloop_unpaired(d - i - 1, true);
            E += nu.score_at_penalty(i, j);
            E += nu.score_at_penalty(d, e);
            E += nu.score_dangle(i + 1, d - 1);
            g[gi] += nu.q_multi(e + 1, j - 1) * B(E);
        }
    }
    for (int d = i + 6; d <= j - 10; ++d) {  // G4
        int gi = nu.q_gap.index(i, d, d + 4, j);
        for (int e = d + 4; e <= j - 6; gi += m_step(N, e), ++e) {
            if (!allowed_wc(d, e)) continue;
            energy_t E = nu.score_multiloop(true);
            E += nu.score_multiloop_paired(2, true);
            E += nu.score_at_penalty(i, j);
            E += nu.score_at_penalty(d, e);
            g[gi] += nu.q_multi(i + 1, d - 1) * nu.q_multi(e + 1, j - 1) * B(E);
        }
    }

    // G5: the factor depends on f alone.
    for (int f = i + 1; f <= j - 1; ++f) {
        energy_t E = nu.score_multiloop(true);
        E += nu.score_multiloop_paired(1, true);
        E += nu.score_multiloop_unpaired(j - f - 1, true);
        E += nu.score_at_penalty(i, j);
        E += nu.score_dangle(f + 1, j - 1);
        w1[f] = B(E);
    }
    for (int d = i + 7; d <= j - 6; ++d) {
        int gi = nu.q_gap.index(i, d, d + 4, j);
        int si = s_base(nu.q_gap_left_multi, i + 1, d, d + 4);
        for (int e = d + 4; e <= j - 2; gi += m_step(N, e), si += m_step(N, e), ++e) {
            if (!allowed(d, e)) continue;
            PF_TYPE acc = g[gi];
            for (int f = e + 1; f <= j - 1; ++f) acc += glm[si + f] * w1[f];
            g[gi] = acc;
        }
    }

    // G6, split point c outermost: each cell still takes its c in order.
    for (int c = i + 1; c <= j - 12; ++c) {
        energy_t E = nu.score_multiloop(true);
        E += nu.score_multiloop_paired(1, true);
        E += nu.score_multiloop_unpaired(c - i - 1, true);
        E += nu.score_at_penalty(i, j);
        E += nu.score_dangle(i + 1, c - 1);
        const PF_TYPE w = B(E);
        for (int d = std::max(i + 2, c + 1); d <= j - 11; ++d) {
            int gi = nu.q_gap.index(i, d, d + 4, j);
            int si = nu.q_gap_right_multi.index(c, d, d + 4, j - 1);
            for (int e = d + 4; e <= j - 7; gi += m_step(N, e), si += m_step(N, e), ++e)
                if (allowed(d, e)) g[gi] += grm[si] * w;
        }
    }

    // G7, split point c outermost as in G6.
    {
        energy_t E = nu.score_multiloop(true);
        E += nu.score_multiloop_paired(1, true);
        E += nu.score_at_penalty(i, j);
        const PF_TYPE w = B(E);
        for (int c = i + 6; c <= j - 12; ++c) {
            const PF_TYPE qm = nu.q_multi(i + 1, c - 1);
            if (qm == 0) continue;
            for (int d = std::max(i + 7, c + 1); d <= j - 11; ++d) {
                int gi = nu.q_gap.index(i, d, d + 4, j);
                int si = nu.q_gap_right_multi.index(c, d, d + 4, j - 1);
                for (int e = d + 4; e <= j - 7; gi += m_step(N, e), si += m_step(N, e), ++e)
                    if (allowed(d, e)) g[gi] += qm * grm[si] * w;
            }
        }
    }
}

// LM, RM, GL and GR: the tables built on the finished q_gap of (i, j) and of
// shorter segments.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::gap_derived(int i, int j) {
    const PF_TYPE* g = nu.q_gap.data.data();
    PF_TYPE* glm = nu.q_gap_left_multi.data.data();
    PF_TYPE* grm = nu.q_gap_right_multi.data.data();
    PF_TYPE* gl = nu.q_gap_left.data.data();
    PF_TYPE* gr = nu.q_gap_right.data.data();
    const PF_TYPE* kf = nu.q_knot_free.data.data();

    for (int c = i + 5; c <= j - 6; ++c) {  // LM
        if (!allowed_wc(c, j)) continue;
        const PF_TYPE qm = nu.q_multi(i, c - 1);
        if (qm == 0) continue;
        energy_t E = nu.score_multiloop_paired(1, true);
        E += nu.score_at_penalty(c, j);
        const PF_TYPE w = B(E);
        for (int d = c + 1; d <= j - 5; ++d) {
            int ti = nu.q_gap_left_multi.index(i, d, d + 4, j);
            int si = nu.q_gap.index(c, d, d + 4, j);
            for (int e = d + 4; e <= j - 1; ti += m_step(N, e), si += m_step(N, e), ++e)
                if (allowed(d, e)) glm[ti] += qm * g[si] * w;
        }
    }

    // RM: children and factor of each split point f, then f innermost.
    for (int f = i + 1; f <= j - 5; ++f) {
        ok[f] = false;
        if (!allowed_wc(i, f)) continue;
        w2[f] = nu.q_multi(f + 1, j);
        if (w2[f] == 0) continue;
        energy_t E = nu.score_multiloop_paired(1, true);
        E += nu.score_at_penalty(i, f);
        w1[f] = B(E);
        ok[f] = true;
    }
    for (int d = i + 1; d <= j - 10; ++d) {
        int ti = nu.q_gap_right_multi.index(i, d, d + 4, j);
        int si = s_base(nu.q_gap, i, d, d + 4);
        for (int e = d + 4; e <= j - 6; ti += m_step(N, e), si += m_step(N, e), ++e) {
            if (!allowed(d, e)) continue;
            PF_TYPE acc = grm[ti];
            for (int f = e + 1; f <= j - 5; ++f)
                if (ok[f]) acc += g[si + f] * w2[f] * w1[f];
            grm[ti] = acc;
        }
    }

    // GL, split point a outermost; for each a the closed-off pairs a.e first.
    for (int a = i + 1; a <= j - 5; ++a) {
        int gi = nu.q_gap.index(i, a, a + 4, j);
        for (int e = a + 4; e <= j - 1; gi += m_step(N, e), ++e) {
            w2[e] = g[gi];
            ok[e] = allowed_wc(a, e) && w2[e] != 0;
            if (!ok[e]) continue;
            energy_t E = nu.score_pk_paired(1);
            E += nu.score_at_penalty(a, e);
            w1[e] = B(E);
        }
        for (int c = a; c <= j - 3; ++c) {
            const PF_TYPE stretch = nu.q_knot_free(a + 1, c);
            const int e0 = std::max(a + 4, c + 2);
            int ti = nu.q_gap_left.index(i, c, e0, j);
            for (int e = e0; e <= j - 1; ti += m_step(N, e), ++e)
                if (ok[e]) gl[ti] += w2[e] * stretch * w1[e];
        }
    }

    // GR: the q_gap_left cells of one d are gathered once for every e. GR is
    // the only term of q_gap_right, so each sum starts from the zero that the
    // cell holds, without waiting for the cell to be read.
    for (int d = i + 1; d <= j - 3; ++d) {
        int ci = nu.q_gap_left.index(i, d, d + 2, j);
        for (int f = d + 2; f <= j - 1; ci += m_step(N, f), ++f) w3[f] = gl[ci];
        int ti = nu.q_gap_right.index(i, d, d + 2, j);
        for (int e = d + 2; e <= j - 1; ti += m_step(N, e), ++e) {
            PF_TYPE acc = 0;
            acc += w3[e] * nu.q_knot_free(e, e - 1);  // f = e: empty stretch
            const int row = row_base(nu.q_knot_free, e);
            for (int f = e + 1; f <= j - 1; ++f) acc += w3[f] * kf[row + f - 1];
            gr[ti] = acc;
        }
    }
}

// q_knot(i, j): one pseudoknot of two interleaved gap regions.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::knot(int i, int j) {
    if (j - i <= 4) return;
    const PF_TYPE* gl = nu.q_gap_left.data.data();
    const PF_TYPE* gr = nu.q_gap_right.data.data();
    PF_TYPE acc = nu.q_knot(i, j);
    for (int b = i + 1; b <= j - 4; ++b) {  // K1
        if (!allowed_wc(b, j)) continue;
        for (int c = std::max(i + 4, b + 1); c <= j - 1; ++c) {
            if (!allowed_wc(i, c)) continue;
            energy_t E = nu.score_pk_paired(2);
            E += nu.score_pk_band(2);
            E += nu.score_at_penalty(i, c);
            E += nu.score_at_penalty(b, j);
            E += nu.score_at_penalty(i, c);
            E += nu.score_at_penalty(b, j);
            acc += nu.q_gap(i, i, c, c) * nu.q_gap(b, b, j, j) * nu.q_knot_free(c + 1, j - 1) *
                   nu.q_knot_free(b + 1, c - 1) * nu.q_knot_free(i + 1, b - 1) * B(E);
        }
    }
    if (j - i > 6) {
        for (int b = i + 1; b <= j - 6; ++b) {  // K2
            if (!allowed_wc(b, j)) continue;
            for (int c = std::max(i + 4, b + 2); c <= j - 2; ++c) {
                if (!allowed_wc(i, c)) continue;
                energy_t E = nu.score_pk_paired(1);
                E += nu.score_pk_band(2);
                E += nu.score_at_penalty(b, j);
                E += nu.score_at_penalty(i, c) + nu.score_at_penalty(i, c);
                acc += nu.q_gap(i, i, c, c) * nu.q_knot_free(i + 1, b - 1) *
                       nu.q_gap_right(b, c - 1, c + 1, j) * B(E);
            }
        }
        // K3: the right-hand stretch of each f, and which f can pair with i.
        for (int f = i + 1; f <= j - 1; ++f) {
            ok[f] = allowed_wc(i, f);
            w2[f] = nu.q_knot_free(f + 1, j - 1);
        }
        for (int b = i + 2; b <= j - 4; ++b) {
            if (!allowed_wc(b, j)) continue;
            const PF_TYPE right = nu.q_gap(b, b, j, j);
            energy_t Eb = nu.score_pk_paired(1);
            Eb += nu.score_pk_band(2);
            Eb += nu.score_at_penalty(b, j) + nu.score_at_penalty(b, j);
            for (int f = i + 1; f <= j - 1; ++f)
                if (ok[f]) w1[f] = B(Eb + nu.score_at_penalty(i, f));
            for (int e = std::max(i + 4, b + 1); e <= j - 2; ++e) {
                const PF_TYPE middle = nu.q_knot_free(b + 1, e - 1);
                const int si = s_base(nu.q_gap_left, i, b - 1, e);
                for (int f = e + 1; f <= j - 1; ++f)
                    if (ok[f]) acc += gl[si + f] * right * middle * w2[f] * w1[f];
            }
        }
    }
    if (j - i > 7) {
        for (int b = i + 2; b <= j - 4; ++b) {  // K4
            if (!allowed_wc(b, j)) continue;
            energy_t Eb = nu.score_pk_band(2);
            Eb += nu.score_at_penalty(b, j);
            for (int f = i + 1; f <= j - 2; ++f)
                if (ok[f]) w1[f] = B(Eb + nu.score_at_penalty(i, f));
            for (int e = std::max(i + 5, b + 2); e <= j - 3; ++e) {
                const int si = s_base(nu.q_gap_left, i, b - 1, e);
                int ri = nu.q_gap_right.index(b, e - 1, e + 2, j);
                for (int f = e + 1; f <= j - 2; ri += m_step(N, f + 1), ++f)
                    if (ok[f]) acc += gl[si + f] * gr[ri] * w1[f];
            }
        }
    }
    nu.q_knot(i, j) = acc;
}

// q_free, q_multi and q_knot_free of segment (i, j): stretches of closed
// pairs and pseudoknots side by side.
template <class PF_TYPE>
void InsidePass<PF_TYPE>::stretches(int i, int j) {
    const bool inner = i != 0 && j != N - 1;
    PF_TYPE free_sum = B(nu.score_dangle(i, j));  // F0
    PF_TYPE multi_sum = nu.q_multi(i, j);
    PF_TYPE knot_sum = nu.q_knot_free(i, j);
    if (inner) {  // Z0
        energy_t E = nu.score_dangle(i, j);
        E += nu.score_pk_unpaired(j - i + 1);
        knot_sum = B(E);
    }
    for (int d = i; d <= j - 4; ++d) {
        const PF_TYPE left_free = nu.q_free(i, d - 1);
        const PF_TYPE left_multi = nu.q_multi(i, d - 1);
        const PF_TYPE left_knot = nu.q_knot_free(i, d - 1);
        const energy_t dangle_left = nu.score_dangle(i, d - 1);
        for (int e = d + 4; e <= j; ++e) {
            if (!allowed_wc(d, e)) continue;
            const PF_TYPE qc = nu.q_closed(d, e);
            const energy_t at = nu.score_at_penalty(d, e);
            const energy_t dangle_right = nu.score_dangle(e + 1, j);
            energy_t E = at;  // F1
            E += dangle_right;
            free_sum += left_free * qc * B(E);
            if (!inner) continue;
            E = nu.score_multiloop_paired(1, false);  // M1
            E += nu.score_multiloop_unpaired((d - i) + (j - e), false);
            E += at;
            E += dangle_right;
            E += dangle_left;
            multi_sum += qc * B(E);
            if (d >= i + 5) {  // M2
                E = nu.score_multiloop_paired(1, false);
                E += nu.score_multiloop_unpaired(j - e, false);
                E += at;
                E += dangle_right;
                multi_sum += left_multi * qc * B(E);
            }
            E = nu.score_pk_paired(1);  // Z1
            E += nu.score_pk_unpaired(j - e);
            E += at;
            E += dangle_right;
            knot_sum += left_knot * qc * B(E);
        }
    }
    for (int d = i; d <= j - 5; ++d) {
        const PF_TYPE left_free = nu.q_free(i, d - 1);
        const PF_TYPE left_multi = nu.q_multi(i, d - 1);
        const PF_TYPE left_knot = nu.q_knot_free(i, d - 1);
        for (int e = d + 5; e <= j; ++e) {
            const PF_TYPE qk = nu.q_knot(d, e);
            if (qk == 0) continue;
            const energy_t dangle_right = nu.score_dangle(e + 1, j);
            energy_t E = nu.score_pk();  // F2
            E += dangle_right;
            free_sum += left_free * qk * B(E);
            if (!inner) continue;
            E = nu.score_pk_multiloop();  // M3
            E += nu.score_multiloop_paired(2, false);
            E += nu.score_multiloop_unpaired((d - i) + (j - e), false);
            E += dangle_right;
            E += nu.score_dangle(i, d - 1);
            multi_sum += qk * B(E);
            if (d >= i + 5) {  // M4
                E = nu.score_pk_multiloop();
                E += nu.score_multiloop_paired(2, false);
                E += nu.score_multiloop_unpaired(j - e, false);
                E += dangle_right;
                multi_sum += left_multi * qk * B(E);
            }
            E = nu.score_pk_pk();  // Z2
            E += nu.score_pk_paired(2);
            E += nu.score_pk_unpaired(j - e);
            E += dangle_right;
            knot_sum += left_knot * qk * B(E);
        }
    }
    nu.q_free(i, j) = free_sum;
    if (inner) {
        nu.q_multi(i, j) = multi_sum;
        nu.q_knot_free(i, j) = knot_sum;
    }
}

}  // namespace

template <class PF_TYPE>
PF_TYPE Nupack<PF_TYPE>::calculate_partition_function() {
    return inside_pass(false);
}

template <class PF_TYPE>
PF_TYPE Nupack<PF_TYPE>::calculate_partition_function_direct() {
    return inside_pass(true);
}

template <class PF_TYPE>
PF_TYPE Nupack<PF_TYPE>::inside_pass(bool direct_gap_loops) {
    // The four-index cell count is an int: refuse before anything is sized.
    if (N > max_length)
        throw std::length_error("sequence of " + std::to_string(N) +
                                " letters is longer than the engine's limit of " +
                                std::to_string(max_length) + " letters");

    for (DPTable2<PF_TYPE>* t : {&q_free, &q_closed, &q_multi, &q_knot, &q_knot_free}) {
        t->resize(N);
        t->fill(0);
    }
    for (DPTable4<PF_TYPE>* t :
         {&q_gap, &q_gap_left, &q_gap_right, &q_gap_left_multi, &q_gap_right_multi}) {
        reserve_huge(t->data, static_cast<std::size_t>(DPTable4<PF_TYPE>::cells(N)));
        t->resize(N);
        t->fill(0);
    }
    for (int k = 0; k < N; ++k) {
        q_knot_free(k, k - 1) = 1;
        q_free(k, k - 1) = 1;
    }

    // Each rolling table gets room for the largest span at once, so that the
    // rotation never moves cells to a larger allocation.
    DPTableX<PF_TYPE> iloop_cur, iloop_next, iloop_next2;
    int most = 0;
    for (int l = 1; l <= N; ++l) most = std::max(most, DPTableX<PF_TYPE>::cells(l + 1, N));
    for (DPTableX<PF_TYPE>* t : {&iloop_cur, &iloop_next, &iloop_next2})
        reserve_huge(t->data, static_cast<std::size_t>(most));

    InsidePass<PF_TYPE> pass(*this);
    for (int l = 1; l <= N; ++l) {
        iloop_cur.swap(iloop_next);
        iloop_next.swap(iloop_next2);
        iloop_next2.resize(l + 1, N);
        iloop_next2.fill(0);
        for (int i = 0; i + l <= N; ++i) {
            const int j = i + l - 1;
            pass.closed(i, j);
            // Gap block: G0, G1, GF, G2..G7, then LM, RM, GL, GR.
            pass.gap(i, j);
            if (direct_gap_loops)
                pass.gap_direct(i, j);
            else
                fastiloops(i, j, q_gap, iloop_cur, iloop_next2);
            pass.gap_multiloops(i, j);
            pass.gap_derived(i, j);
            pass.knot(i, j);
            pass.stretches(i, j);
        }
    }
    return q_free(0, N - 1);
}

// The interior loops that lead from i.j to an inner gap region (i', d, e, j'):
// narrow loops (a side of at most three letters) weighed directly, wide loops
// through the rolling tables, which carry their sums from span to span.
template <class PF_TYPE>
void Nupack<PF_TYPE>::fastiloops(int i, int j, DPTable4<PF_TYPE>& q_gap,
                                 DPTableX<PF_TYPE>& iloop_cur, DPTableX<PF_TYPE>& iloop_next2) {
    const int L = j - i + 1;
    if (L < 7) return;  // no inner pair fits
    PF_TYPE* g = q_gap.data.data();

    // Pair tests of the inner pairs (d, e), by offset from i.
    static thread_local unsigned char ok[max_length][max_length];
    for (int d = i + 1; d <= j - 5; ++d)
        for (int e = d + 4; e <= j - 1; ++e) ok[d - i][e - i] = allow_paired(d, e);

    if (L > 16) {
        PF_TYPE* cur = iloop_cur.data.data();
        // Side four on the left: i' = i + 5, j' = j - l2 - 1, size 4 + l2.
        const int ip = i + 5;
        for (int l2 = 4; l2 <= L - 13; ++l2) {
            const int jp = j - l2 - 1;
            if (!allow_paired(ip, jp)) continue;
            energy_t E = score_interior_mismatch(jp, ip, jp + 1, ip - 1);
            E += score_interior_asymmetry(4, l2);
            const PF_TYPE w = boltzmann(E);
            for (int d = i + 6; d <= std::min(j - 10, jp - 5); ++d) {
                int ci = iloop_cur.index(i, d, d + 4, 4 + l2);
                int gi = q_gap.index(ip, d, d + 4, jp);
                for (int e = d + 4; e <= std::min(j - 6, jp - 1); ++ci, gi += m_step(N, e), ++e)
                    if (ok[d - i][e - i]) cur[ci] += g[gi] * w;
            }
        }
        // Side four on the right: j' = j - 5, i' = i + l1 + 1, size l1 + 4.
        const int jp = j - 5;
        for (int l1 = 5; l1 <= L - 13; ++l1) {
            const int ip2 = i + l1 + 1;
            if (!allow_paired(ip2, jp)) continue;
            energy_t E = score_interior_mismatch(jp, ip2, jp + 1, ip2 - 1);
            E += score_interior_asymmetry(l1, 4);
            const PF_TYPE w = boltzmann(E);
            for (int d = ip2 + 1; d <= j - 10; ++d) {
                int ci = iloop_cur.index(i, d, d + 4, l1 + 4);
                int gi = q_gap.index(ip2, d, d + 4, jp);
                for (int e = d + 4; e <= j - 6; ++ci, gi += m_step(N, e), ++e)
                    if (ok[d - i][e - i]) cur[ci] += g[gi] * w;
            }
        }
    }

    const bool allowed_ij = allow_paired(i, j);
    if (L > 16 && allowed_ij) {  // wide loops, size s outermost
        const PF_TYPE* cur = iloop_cur.data.data();
        const PF_TYPE w = boltzmann(score_interior_mismatch(i, j, i + 1, j - 1));
        for (int s = 8; s <= L - 9; ++s)
            for (int d = i + 1; d <= j - 5; ++d) {
                int ci = iloop_cur.index(i, d, d + 4, s);
                int gi = q_gap.index(i, d, d + 4, j);
                for (int e = d + 4; e <= j - 1; ++ci, gi += m_step(N, e), ++e)
                    if (ok[d - i][e - i]) g[gi] += cur[ci] * w;
            }
    }
    if (L > 16 && i != 0 && j != N - 1) {  // extension to (i - 1, j + 1), size s + 2
        const PF_TYPE* cur = iloop_cur.data.data();
        PF_TYPE* next = iloop_next2.data.data();
        for (int s = 8; s <= L - 9; ++s) {
            const PF_TYPE w = boltzmann(score_loop(s + 2) - score_loop(s));
            for (int d = i + 1; d <= j - 5; ++d) {
                int ci = iloop_cur.index(i, d, d + 4, s);
                int ni = iloop_next2.index(i - 1, d, d + 4, s + 2);
                for (int e = d + 4; e <= j - 1; ++ci, ++ni, ++e)
                    if (ok[d - i][e - i]) next[ni] = cur[ci] * w;
            }
        }
    }
    if (!allowed_ij) return;

    // Narrow loops. Factors by side lengths: l1 <= 3 with any l2, and l2 <= 3
    // with l1 >= 4; a factor of 0 marks an inner pair that cannot pair.
    static thread_local PF_TYPE left_short[4][max_length], right_short[4][max_length];
    for (int l1 = 0; l1 <= 3 && l1 <= L - 8; ++l1)
        for (int l2 = 0; l2 <= L - 8; ++l2) {
            const int ip = i + l1 + 1, jp = j - l2 - 1;
            left_short[l1][l2] =
                allow_paired(ip, jp) ? boltzmann(score_interior(i, ip, jp, j, true)) : PF_TYPE(0);
        }
    for (int l2 = 0; l2 <= 3 && l2 <= L - 8; ++l2)
        for (int l1 = 4; l1 <= L - 8; ++l1) {
            const int ip = i + l1 + 1, jp = j - l2 - 1;
            right_short[l2][l1] =
                allow_paired(ip, jp) ? boltzmann(score_interior(i, ip, jp, j, true)) : PF_TYPE(0);
        }
    // Families 1 and 2 (left side at most three), cell by cell.
    for (int d = i + 1; d <= j - 5; ++d) {
        int gi = q_gap.index(i, d, d + 4, j);
        for (int e = d + 4; e <= j - 1; gi += m_step(N, e), ++e) {
            if (!ok[d - i][e - i]) continue;
            const int max1 = std::min(3, d - i - 2), max2 = std::min(3, j - e - 2);
            PF_TYPE acc = g[gi];
            for (int l1 = 0; l1 <= max1; ++l1) {
                const int row = s_base(q_gap, i + l1 + 1, d, e);
                for (int l2 = 0; l2 <= max2; ++l2)
                    if (left_short[l1][l2] != 0) acc += g[row + j - l2 - 1] * left_short[l1][l2];
            }
            for (int l1 = 0; l1 <= max1; ++l1) {
                const int row = s_base(q_gap, i + l1 + 1, d, e);
                for (int l2 = 4; l2 <= j - e - 2; ++l2)
                    if (left_short[l1][l2] != 0) acc += g[row + j - l2 - 1] * left_short[l1][l2];
            }
            g[gi] = acc;
        }
    }
    // Family 3 (right side at most three, left side four or more), with the
    // inner pair outermost: each cell still takes l2, then l1, in order.
    for (int l2 = 0; l2 <= 3 && l2 <= L - 8; ++l2) {
        const int jp = j - l2 - 1;
        for (int l1 = 4; l1 <= L - 8; ++l1) {
            const PF_TYPE w = right_short[l2][l1];
            if (w == 0) continue;
            const int ip = i + l1 + 1;
            for (int d = ip + 1; d <= jp - 5; ++d) {
                int gi = q_gap.index(i, d, d + 4, j);
                int si = q_gap.index(ip, d, d + 4, jp);
                for (int e = d + 4; e <= jp - 1; gi += m_step(N, e), si += m_step(N, e), ++e)
                    if (ok[d - i][e - i]) g[gi] += g[si] * w;
            }
        }
    }
}

template long double Nupack<long double>::calculate_partition_function();
template long double Nupack<long double>::calculate_partition_function_direct();
template void Nupack<long double>::fastiloops(int, int, DPTable4<long double>&,
                                              DPTableX<long double>&, DPTableX<long double>&);
