// Engine construction, sequence codes and loop energies.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/nupack.h"

namespace {

// The exact single-precision RT of the model (0.616320788860321 kcal/mol).
float rt_from_bits() {
    // Copying the bit pattern with memcpy, rather than through a cast pointer, keeps the
    // reinterpretation well defined and yields the exact float the model uses, with no rounding
    // from a decimal literal.
    const std::uint32_t bits = 0x3f1dc733u;
    float rt;
    std::memcpy(&rt, &bits, sizeof rt);
    return rt;
}

}  // namespace

// base_code maps each letter's offset from 'A' to a code from 1 to 4, and every other letter to 0;
// pair_code maps two base codes to a pair type from 0 to 5, or -1 where the two cannot pair.
template <class PF_TYPE>
Nupack<PF_TYPE>::Nupack()
    : base_code(26, 0), pair_code(boost::extents[5][5]), seq(), N(0), RT(rt_from_bits()) {
    bulge1_stack_offset = 0;
    loop_greater30 = 1.079f;
    hairpin_GGG = 0;

    std::fill(base_code.begin(), base_code.end(), 0);
    base_code['A' - 'A'] = 1;
    base_code['C' - 'A'] = 2;
    base_code['G' - 'A'] = 3;
    base_code['T' - 'A'] = 4;
    base_code['U' - 'A'] = 4;

    std::fill(pair_code.data(), pair_code.data() + pair_code.num_elements(), -1);
    pair_code[1][4] = 0;  // AU
    pair_code[2][3] = 1;  // CG
    pair_code[3][2] = 2;  // GC
    pair_code[4][1] = 3;  // UA
    pair_code[3][4] = 4;  // GU
    pair_code[4][3] = 5;  // UG
}

// The lookup ignores case, so 'u' and 'T' both give 4; digits, gaps and any other non-letter give
// 0.
template <class PF_TYPE>
int Nupack<PF_TYPE>::base(char c) const {
    if (c >= 'a' && c <= 'z') return base_code[c - 'a'];
    if (c >= 'A' && c <= 'Z') return base_code[c - 'A'];
    return 0;
}

// The length is not checked here; inside_pass refuses a sequence longer than max_length before it
// sizes any table.
template <class PF_TYPE>
void Nupack<PF_TYPE>::load_sequence(const std::string& s) {
    N = static_cast<int>(s.size());
    seq.resize(s.size());
    for (int k = 0; k < N; ++k) seq[k] = base(s[k]);
}

// For n from 1 to 30 the value is table[n - 1]. A longer loop extends entry 29 logarithmically;
// for n = 60 it is table[29] + loop_greater30 * ln 2, about table[29] + 0.748. n must be at least
// 1, or the read falls before the table.
template <class PF_TYPE>
energy_t Nupack<PF_TYPE>::length_term(const energy_t* table, int n) const {
    if (n <= 30) return table[n - 1];
    const long double ratio = static_cast<double>(n) / 30.0;
    return static_cast<energy_t>(static_cast<long double>(table[29]) +
                                 static_cast<long double>(loop_greater30) * std::log(ratio));
}

template <class PF_TYPE>
energy_t Nupack<PF_TYPE>::score_hairpin(int i, int j) const {
    // size counts the unpaired letters between i and j; all_c holds when each of them has code 2,
    // and it also holds when there are none.
    const int size = j - i - 1;
    bool all_c = true;
    for (int k = i + 1; k < j; ++k)
        if (seq[k] != 2) all_c = false;
    assert(size>=3);
    assert(allow_paired(i,j));

    energy_t e = length_term(hairpin37, size);
    // For a triloop the five positions i..i+2, j-1 and j cover the whole loop, because j - 1 == i
    // + 3; the GGG test reads the three loop letters.
    if (size == 3) {
        e += score_at_penalty(i, j);
        e += triloop37[pair_type(i)][pair_type(i + 1)][pair_type(i + 2)][pair_type(j - 1)]
                      [pair_type(j)];
        if (all_c) e += polyC_penalty;
        if (seq[i + 1] == 3 && seq[i + 2] == 3 && seq[i + 3] == 3) e += hairpin_GGG;
    } else {
        // A four-letter loop adds a whole-loop bonus from six positions, and every loop of four or
        // more adds the mismatch term. An all-C loop of size 5 adds 5 * polyC_slope + polyC_int.
        if (size == 4)
            e += tloop37[pair_type(i)][pair_type(i + 1)][pair_type(i + 2)][pair_type(j - 2)]
                        [pair_type(j - 1)][pair_type(j)];
        e += mismatch_hairpin37[pair_type(i + 1)][pair_type(j - 1)][pair_type(i, j)];
        if (all_c) e += static_cast<float>(size) * polyC_slope + polyC_int;
    }
    return e;
}

template <class PF_TYPE>
energy_t Nupack<PF_TYPE>::score_interior(int i, int d, int e, int j, bool pk) const {
    // l1 and l2 are the unpaired lengths on the left and right sides. For example, l1 = 1 and l2 =
    // 3 take the generic branch with the two-argument mismatches, while l1 = 2 and l2 = 3 (n = 5)
    // take it with the four-argument ones.
    const int l1 = d - i - 1;
    const int l2 = j - e - 1;
    const int n = l1 + l2;
    // The inner pair must lie inside the outer one.
    if (l1 < 0 || l2 < 0) assert(!"improperly classifed interior loop");

    energy_t en;
    bool stacked = false;
    if (n == 0) {
        en = stack37[pair_type(i, j)][pair_type(d, e)];
        stacked = true;
    } else if (l1 == 0 || l2 == 0) {
        // A one-letter bulge keeps the stacking energy of its two pairs, less bulge1_stack_offset;
        // longer bulges add the terminal penalties of both pairs.
        if (n == 1) {
            en = length_term(bulge37, 1);
            en += stack37[pair_type(i, j)][pair_type(d, e)];
            en -= bulge1_stack_offset;
        } else {
            en = length_term(bulge37, n);
            en += score_at_penalty(i, j);
            en += score_at_penalty(d, e);
        }
    } else if (std::abs(l1 - l2) > 1 || n > 4) {
        if (l1 == 1 || l2 == 1) {
            en = score_interior_asymmetry(l1, l2);
            en += score_interior_mismatch(e, d);
            en += score_interior_mismatch(i, j);
        } else if (l1 > 1 && l2 > 1) {
            en = score_interior_asymmetry(l1, l2);
            en += score_interior_mismatch(e, d, e + 1, d - 1);
            en += score_interior_mismatch(i, j, i + 1, j - 1);
        } else {
            assert(!"unclassified interior loop");
            en = 0;
        }
    } else if (l1 == 1 && l2 == 1) {
        en = int11_37[pair_type(i, j)][pair_type(d, e)][pair_type(i + 1)][pair_type(j - 1)];
    } else if (l1 == 1 && l2 == 2) {
        en = int21_37[pair_type(i, j)][pair_type(j - 2)][pair_type(i + 1)][pair_type(d, e)]
                     [pair_type(j - 1)];
    } else if (l1 == 2 && l2 == 1) {
        // The 1x2 entry of the same loop read from its inner pair.
        en = int21_37[pair_type(e, d)][pair_type(i + 1)][pair_type(j - 1)][pair_type(j, i)]
                     [pair_type(i + 2)];
    } else if (l1 == 2 && l2 == 2) {
        en = int22_37[pair_type(i, j)][pair_type(d, e)][pair_type(i + 1)][pair_type(j - 1)]
                     [pair_type(i + 2)][pair_type(j - 2)];
    } else {
        assert(!"error in tabulated interior loop");
        en = 0;
    }

    // Inside a pseudoknot a stack and any other interior loop are scaled by separate span factors.
    if (!pk) return en;
    const double span = stacked ? pk_stack_span : pk_interior_span;
    return static_cast<energy_t>(static_cast<double>(en) * span);
}

template <class PF_TYPE>
energy_t Nupack<PF_TYPE>::score_interior_asymmetry(int l1, int l2) const {
    energy_t e = length_term(interior37, l1 + l2);
    // The penalty row is chosen by the shorter side, capped at 4, and then multiplied by the size
    // difference. For l1 = 1 and l2 = 5 this is asymmetry_penalty[0] * 4, which is then capped at
    // max_asymmetry.
    const int shorter = std::min(4, std::min(l1, l2));
    const float asym = asymmetry_penalty[shorter - 1] * static_cast<float>(std::abs(l1 - l2));
    e += asym < max_asymmetry ? asym : max_asymmetry;
    return e;
}

template <class PF_TYPE>
energy_t Nupack<PF_TYPE>::score_dangle(int a, int b) const {
    // The stretch a..b is empty when a == b + 1, and it adds nothing then. There is no 3' dangle
    // at the sequence end and no 5' dangle at its start.
    if (a == b + 1 || b == -1) return 0;
    // The neighbours a-1 and b+1 count as paired; each takes the row of the
    // Watson-Crick pair of its own base, its real partner is never looked up.
    const energy_t d3 = b != N - 1 ? dangle3_37[3 - pair_type(b + 1)][pair_type(b)] : energy_t(0);
    const energy_t d5 = a != 0 ? dangle5_37[pair_type(a - 1)][pair_type(a)] : energy_t(0);
    // One base between two pairs dangles on one of them only.
    if (a == b && a != 0 && b != N - 1) return d5 < d3 ? d5 : d3;
    return d3 + d5;
}

namespace {

// Class of the unordered pair {a, b} of base indices: P Q R S T V W = 0..6.
int contact_class(int a, int b) {
    // The table is symmetric, so {a, b} and {b, a} fall in the same class; a and b must lie in
    // 0..3.
    static const int cls[4][4] = {
        {0, 1, 2, 3},  // {0,0} P, {0,1} Q, {0,2} R, {0,3} S
        {1, 4, 3, 4},  // {1,1} T, {1,2} S, {1,3} T
        {2, 3, 0, 5},  // {2,2} P, {2,3} V
        {3, 4, 5, 6},  // {3,3} W
    };
    return cls[a][b];
}

bool is_q(int a, int b) { return (a == 0 && b == 1) || (a == 1 && b == 0); }

}  // namespace

// If any argument lies outside 0..3, the answer is 4 when either pair is {0, 1} (class Q) and -1
// otherwise. Otherwise the symmetric 7x7 table decides; for example, (0, 2, 3, 3) gives R against
// W, which is 2.
int check_stability_and_size(int a, int b, int c, int d) {
    const auto in_range = [](int x) { return x >= 0 && x <= 3; };
    if (!in_range(a) || !in_range(b) || !in_range(c) || !in_range(d))
        return (is_q(a, b) || is_q(c, d)) ? 4 : -1;
    static const int result[7][7] = {
        // P   Q   R   S   T   V   W
        {1, 4, 1, -1, 1, 3, 3},     // P
        {4, 4, 4, 4, 4, 4, 4},      // Q
        {1, 4, 1, -1, 3, 2, 2},     // R
        {-1, 4, -1, 1, -1, 1, -1},  // S
        {1, 4, 3, -1, 1, 3, 1},     // T
        {3, 4, 2, 1, 3, 1, 2},      // V
        {3, 4, 2, -1, 1, 2, 1},     // W
    };
    return result[contact_class(a, b)][contact_class(c, d)];
}

// Only the long double engine is instantiated here, so another PF_TYPE would need its own
// instantiations of these members.
template Nupack<long double>::Nupack();
template int Nupack<long double>::base(char) const;
template void Nupack<long double>::load_sequence(const std::string&);
template energy_t Nupack<long double>::length_term(const energy_t*, int) const;
template energy_t Nupack<long double>::score_hairpin(int, int) const;
template energy_t Nupack<long double>::score_interior(int, int, int, int, bool) const;
template energy_t Nupack<long double>::score_interior_asymmetry(int, int) const;
template energy_t Nupack<long double>::score_dangle(int, int) const;
