// Test-only exhaustive reference for the pseudoknot-free partition function:
// lists every nested structure of a short sequence and scores each one loop by
// loop with the engine's score functions.
#ifndef ZELVRA_TESTS_INSIDE_ENUMERATE_H
#define ZELVRA_TESTS_INSIDE_ENUMERATE_H

#include <array>
#include <map>
#include <vector>

#include "engine/nupack.h"

namespace inside_test {

// Calls visit(partner) for every nested structure whose pairs pass
// allow_paired; partner[k] is the position paired with k, or -1.
template <class Visit>
void for_each_structure(const Nupack<long double>& e, int k, std::vector<int>& partner,
                        std::vector<int>& open, Visit& visit) {
    const int n = e.N;
    if (static_cast<int>(open.size()) > n - k) return;  // too few letters left to close
    if (k == n) {
        visit(partner);
        return;
    }
    for_each_structure(e, k + 1, partner, open, visit);  // k unpaired
    if (!open.empty() && e.allow_paired(open.back(), k)) {  // k closes the innermost pair
        const int o = open.back();
        partner[o] = k;
        partner[k] = o;
        open.pop_back();
        for_each_structure(e, k + 1, partner, open, visit);
        open.push_back(o);
        partner[o] = partner[k] = -1;
    }
    open.push_back(k);  // k opens a pair
    for_each_structure(e, k + 1, partner, open, visit);
    open.pop_back();
}

// Pairs directly inside the loop that (i, j) closes; (-1, n) is the exterior.
inline std::vector<int> branches(const std::vector<int>& partner, int i, int j) {
    std::vector<int> starts;
    for (int k = i + 1; k < j;) {
        if (partner[k] > k) {
            starts.push_back(k);
            k = partner[k] + 1;
        } else {
            ++k;
        }
    }
    return starts;
}

// Free energy of the loops closed by the pairs of a nested structure (the
// exterior loop aside). Returns false when the structure has no weight: a GU
// or UG pair that closes a multiloop or stands in one as a branch.
inline bool loop_energy(const Nupack<long double>& e, const std::vector<int>& partner,
                        energy_t& energy) {
    energy_t E = 0;
    for (int i = 0; i < e.N; ++i) {
        const int j = partner[i];
        if (j < i) continue;
        const std::vector<int> inner = branches(partner, i, j);
        if (inner.empty()) {
            E += e.score_hairpin(i, j);
        } else if (inner.size() == 1) {
            E += e.score_interior(i, inner[0], partner[inner[0]], j, false);
        } else {  // multiloop
            if (!e.wc_pair(i, j)) return false;
            int unpaired = j - i - 1;
            E += e.score_multiloop(false);
            E += e.score_multiloop_paired(static_cast<int>(inner.size()) + 1, false);
            E += e.score_at_penalty(i, j);
            int start = i + 1;
            for (int d : inner) {
                const int f = partner[d];
                if (!e.wc_pair(d, f)) return false;
                E += e.score_at_penalty(d, f);
                E += e.score_dangle(start, d - 1);
                unpaired -= f - d + 1;
                start = f + 1;
            }
            E += e.score_dangle(start, j - 1);
            E += e.score_multiloop_unpaired(unpaired, false);
        }
    }
    energy = E;
    return true;
}

// Free energy of a whole nested structure: its loops and the exterior loop
// (terminal penalty of each pair, dangles on each stretch). A GU or UG pair in
// the exterior loop takes the structure's weight away as well.
inline bool structure_energy(const Nupack<long double>& e, const std::vector<int>& partner,
                             energy_t& energy) {
    const int n = e.N;
    energy_t E = 0;
    int from = 0;
    for (int d : branches(partner, -1, n)) {
        if (!e.wc_pair(d, partner[d])) return false;
        E += e.score_at_penalty(d, partner[d]);
        E += e.score_dangle(from, d - 1);
        from = partner[d] + 1;
    }
    E += e.score_dangle(from, n - 1);
    energy_t loops;
    if (!loop_energy(e, partner, loops)) return false;
    energy = E + loops;
    return true;
}

struct Enumeration {
    long double Q = 0;    // sum of Boltzmann weights
    long structures = 0;  // structures with a weight
};

inline Enumeration enumerate_pseudoknot_free(const Nupack<long double>& e) {
    Enumeration result;
    std::vector<int> partner(e.N, -1), open;
    auto visit = [&](const std::vector<int>& p) {
        energy_t E;
        if (!structure_energy(e, p, E)) return;
        result.Q += e.boltzmann(E);
        ++result.structures;
    };
    for_each_structure(e, 0, partner, open, visit);
    return result;
}

// Gap regions by enumeration. A nested structure whose pairs all lie inside
// one outermost pair i.j, and one of its pairs d.e that closes a hairpin, make
// one chain of loops from i.j to d.e, with the rest of the structure hanging
// off it in multiloops. Its weight is that of the structure's loops less the
// hairpin of d.e. Keyed by (i, d, e, j).
typedef std::map<std::array<int, 4>, long double> GapSums;

inline GapSums enumerate_gap_regions(const Nupack<long double>& e) {
    GapSums sums;
    std::vector<int> partner(e.N, -1), open;
    auto visit = [&](const std::vector<int>& p) {
        const std::vector<int> top = branches(p, -1, e.N);
        if (top.size() != 1) return;
        const int i = top[0], j = p[i];
        energy_t E;
        if (!loop_energy(e, p, E)) return;
        for (int d = i + 1; d < j; ++d) {
            const int f = p[d];
            if (f <= d || !branches(p, d, f).empty()) continue;
            sums[{i, d, f, j}] += e.boltzmann(E - e.score_hairpin(d, f));
        }
    };
    for_each_structure(e, 0, partner, open, visit);
    return sums;
}

// Arrangements of a stretch: closed pairs and pseudoknots side by side, each
// weighed by the engine's own cell for it (q_closed or q_knot), so that the
// tables of stretches can be checked one level at a time.
struct Item {
    int d, e;
    bool knot;
};

enum class Context { exterior, multiloop, pseudoknot };

// Calls visit(items) for every arrangement of items in a..b, left to right;
// a closed pair must be allowed and Watson-Crick, a pseudoknot must weigh.
template <class Visit>
void for_each_arrangement(const Nupack<long double>& e, int k, int b, std::vector<Item>& items,
                          Visit& visit) {
    if (k > b) {
        visit(items);
        return;
    }
    for_each_arrangement(e, k + 1, b, items, visit);  // k unpaired
    for (int l = k + 4; l <= b; ++l) {
        if (e.allow_paired(k, l) && e.wc_pair(k, l)) {
            items.push_back({k, l, false});
            for_each_arrangement(e, l + 1, b, items, visit);
            items.pop_back();
        }
        if (l - k >= 5 && e.q_knot(k, l) > 0) {
            items.push_back({k, l, true});
            for_each_arrangement(e, l + 1, b, items, visit);
            items.pop_back();
        }
    }
}

// Energy of an arrangement of a..b in its context, and the product of its
// items' cells: per item the terminal penalty of a pair and the context's
// penalty for a pair or a pseudoknot, per unpaired letter the context's
// penalty, and the dangles of every run of unpaired letters.
inline energy_t arrangement_energy(const Nupack<long double>& e, int a, int b,
                                   const std::vector<Item>& items, Context context,
                                   long double& product) {
    energy_t E = 0;
    product = 1;
    int start = a, unpaired = 0;
    for (const Item& it : items) {
        E += e.score_dangle(start, it.d - 1);
        unpaired += it.d - start;
        if (it.knot) {
            product *= e.q_knot(it.d, it.e);
            if (context == Context::exterior) E += e.score_pk();
            if (context == Context::multiloop)
                E += e.score_pk_multiloop() + e.score_multiloop_paired(2, false);
            if (context == Context::pseudoknot) E += e.score_pk_pk() + e.score_pk_paired(2);
        } else {
            product *= e.q_closed(it.d, it.e);
            E += e.score_at_penalty(it.d, it.e);
            if (context == Context::multiloop) E += e.score_multiloop_paired(1, false);
            if (context == Context::pseudoknot) E += e.score_pk_paired(1);
        }
        start = it.e + 1;
    }
    E += e.score_dangle(start, b);
    unpaired += b - start + 1;
    if (context == Context::multiloop) E += e.score_multiloop_unpaired(unpaired, false);
    if (context == Context::pseudoknot) E += e.score_pk_unpaired(unpaired);
    return E;
}

}  // namespace inside_test

#endif
