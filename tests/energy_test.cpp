/*
 * Unit tests for the long-double Nupack engine. They check its base and pair codes, its pairing
 * predicates, the Boltzmann factor, and each loop-scoring function against energies worked out by
 * hand. Most tests build an engine with poisoned(), which floods the loop tables with a sentinel
 * and then sets only the entries a case should read, so a read at a wrong index misses the
 * expected total by about the sentinel. The length tables hold simple linear values, so each
 * expected energy can be written as a short sum. Death tests run only when NDEBUG is unset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/nupack.h"

namespace {

typedef Nupack<long double> Engine;

// Writes v over the table as one flat run of sizeof(t)/sizeof(float) floats, so it suits only
// tables whose elements are all float, like the multi-dimensional loop tables below.
template <class Table>
void fill_table(Table& t, float v) {
    std::fill_n(reinterpret_cast<float*>(&t), sizeof(t) / sizeof(float), v);
}

// An engine whose loop tables hold a poison value everywhere except in the
// entries a test sets, so that a wrong index shows in the result.
std::unique_ptr<Engine> poisoned(const char* seq, float poison = 100) {
    std::unique_ptr<Engine> e(new Engine());
    fill_table(e->stack37, poison);
    fill_table(e->int11_37, poison);
    fill_table(e->int21_37, poison);
    fill_table(e->int22_37, poison);
    fill_table(e->dangle3_37, poison);
    fill_table(e->dangle5_37, poison);
    fill_table(e->triloop37, poison);
    fill_table(e->tloop37, poison);
    fill_table(e->mismatch_hairpin37, poison);
    fill_table(e->mismatch_interior37, poison);
    // Length terms rise by one per index, and a loop of size s reads entry s-1: a three-letter
    // hairpin adds hairpin37[2] = 6, a two-letter bulge adds bulge37[1] = 4, and a size-10
    // interior loop adds interior37[9] = 10.
    for (int k = 0; k < 30; ++k) {
        e->hairpin37[k] = 4.0f + k;
        e->bulge37[k] = 3.0f + k;
        e->interior37[k] = 1.0f + k;
    }
    // Powers of two make each asymmetry entry recognisable inside a sum, and max_asymmetry 0.75
    // lies below the largest products the cases reach, so the cap shows too.
    const float asym[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
    std::copy(asym, asym + 4, e->asymmetry_penalty);
    e->max_asymmetry = 0.75f;
    e->at_penalty = 0.5f;
    // An all-C triloop adds polyC_penalty alone (2.0), while an all-C tetraloop adds polyC_slope
    // times the size plus polyC_int, 4 * 0.25 + 1.5 = 2.5.
    e->polyC_penalty = 2.0f;
    e->polyC_slope = 0.25f;
    e->polyC_int = 1.5f;
    // With both spans at 1, a loop scored inside a pseudoknot equals the same loop outside one,
    // unless a test changes them.
    e->pk_stack_span = 1.0f;
    e->pk_interior_span = 1.0f;
    e->load_sequence(seq);
    return e;
}

TEST(Construction, CodesAndFixedValues) {
    Engine e;
    std::uint32_t bits;
    // The bit pattern is compared instead of a rounded value, so any change in the last bit of RT
    // fails here.
    std::memcpy(&bits, &e.RT, sizeof bits);
    EXPECT_EQ(bits, 0x3f1dc733u);
    EXPECT_EQ(e.base_code.size(), 26u);
    EXPECT_EQ(e.pair_code.shape()[0], 5u);
    EXPECT_EQ(e.pair_code.shape()[1], 5u);
    EXPECT_TRUE(e.seq.empty());
    EXPECT_EQ(e.bulge1_stack_offset, 0.0f);
    EXPECT_EQ(e.loop_greater30, 1.079f);
    EXPECT_EQ(e.hairpin_GGG, 0.0f);
    EXPECT_TRUE(e.q_gap.data.empty());
    EXPECT_TRUE(e.p_knot_pair.data.empty());
}

TEST(Codes, BaseOfEveryKindOfCharacter) {
    Engine e;
    struct Case { char c; int code; };
    // Both letter cases map alike and T shares U's code. Every other character maps to 0,
    // including NUL and bytes above 127, which are negative where char is signed.
    for (const Case& c : {Case{'A', 1}, Case{'a', 1}, Case{'C', 2}, Case{'c', 2}, Case{'G', 3},
                          Case{'g', 3}, Case{'U', 4}, Case{'u', 4}, Case{'T', 4}, Case{'t', 4},
                          Case{'N', 0}, Case{'z', 0}, Case{'-', 0}, Case{'\0', 0},
                          Case{static_cast<char>(200), 0}, Case{static_cast<char>(0xC3), 0}})
        EXPECT_EQ(e.base(c.c), c.code) << static_cast<int>(c.c);
}

TEST(Codes, PairTypesOfAllLetterPairs) {
    Engine e;
    e.load_sequence("ACGUN");
    // Rows: first base A C G U N; columns: second base.
    const int expected[5][5] = {{-1, -1, -1, 0, -1},
                                {-1, -1, 1, -1, -1},
                                {-1, 2, -1, 4, -1},
                                {3, -1, 5, -1, -1},
                                {-1, -1, -1, -1, -1}};
    // The expected table gives AU 0, CG 1, GC 2, UA 3, GU 4 and UG 5; N, or two letters that
    // cannot pair, gives -1.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(e.pair_type(i, j), expected[i][j]) << i << j;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(e.pair_type(k), k < 4 ? k : -1);
    EXPECT_EQ(e.N, 5);
}

TEST(Predicates, AllowPairedNeedsThreeUnpairedAndAPair) {
    Engine e;
    struct Case { const char* seq; bool allowed; };
    // The pair needs a pairing type (wobbles included) and at least three letters between. CAAG
    // has two, CAAAC and AAAAA cannot pair, and N pairs with nothing.
    for (const Case& c : {Case{"CAAAG", true}, Case{"GAAAC", true}, Case{"AAAAU", true},
                          Case{"UAAAA", true}, Case{"GAAAU", true}, Case{"UAAAG", true},
                          Case{"CAAG", false}, Case{"AAAAA", false}, Case{"CAAAC", false},
                          Case{"NAAAG", false}}) {
        e.load_sequence(c.seq);
        const int j = static_cast<int>(std::strlen(c.seq)) - 1;
        EXPECT_EQ(e.allow_paired(0, j), c.allowed) << c.seq;
    }
}

TEST(Predicates, WcPairRejectsOnlyWobbles) {
    Engine e;
    e.load_sequence("AAGUCG");
    // wc_pair is false only for GU and UG, so a caller needs allow_paired too to know a pair can
    // form.
    EXPECT_TRUE(e.wc_pair(0, 1));   // A.A cannot pair, but is no wobble
    EXPECT_FALSE(e.wc_pair(2, 3));  // GU
    EXPECT_FALSE(e.wc_pair(3, 5));  // UG
    EXPECT_TRUE(e.wc_pair(4, 5));   // CG
}

TEST(Predicates, ForbidPairExcludesThatPairOnly) {
    Engine e;
    e.load_sequence("GGAAACC");
    e.forbid_pair(0, 6);
    EXPECT_FALSE(e.allow_paired(0, 6));
    EXPECT_TRUE(e.allow_paired(0, 5));
    EXPECT_TRUE(e.allow_paired(1, 6));
    // forbid_pair holds one excluded pair, so a second call frees the first.
    e.forbid_pair(1, 6);  // replaces the earlier one
    EXPECT_TRUE(e.allow_paired(0, 6));
    EXPECT_FALSE(e.allow_paired(1, 6));
}

TEST(Boltzmann, SinglePrecisionQuotientLongDoubleExponential) {
    Engine e;
    EXPECT_EQ(e.boltzmann(0.0f), 1.0L);
    EXPECT_NEAR(static_cast<double>(e.boltzmann(1.0f)), std::exp(-1.0 / 0.616320788860321), 1e-7);
    for (float en : {-3.4f, 0.1f, 1.3f, 12.75f}) {
        // Exact equality holds only because boltzmann divides in float and widens the quotient
        // before the long-double exponential.
        const float q = (-en) / e.RT;
        EXPECT_EQ(e.boltzmann(en), std::exp(static_cast<long double>(q))) << en;
    }
}

struct Hairpin { const char* what; const char* seq; float energy; };

// Worked tetraloop CCCCCG: hairpin37[3] = 7; tloop37 at the six letters' codes less one,
// [1][1][1][1][1][2] = -1.5; mismatch_hairpin37 at the two inner neighbours and the pair type,
// [1][1][1] = -0.75; plus the poly-C term 2.5. The total is 7.25.
TEST(ScoreHairpin, HandWorkedCases) {
    const Hairpin cases[] = {
        // size 3: length term, terminal penalty, triloop entry; no mismatch
        {"AU triloop", "AAAAU", 6.0f + 0.5f + 0.125f},
        {"all-C triloop: poly-C penalty, no slope", "CCCCG", 6.0f + 0.0f + 2.0f},
        {"GGG triloop adds hairpin_GGG", "GGGGC", 6.0f + 0.0625f},
        // size 4: tetraloop entry and mismatch; no terminal penalty
        {"all-C tetraloop", "CCCCCG", 7.0f - 1.5f - 0.75f + (4 * 0.25f + 1.5f)},
        {"AU tetraloop", "ACAAAU", 7.0f - 0.5f},
        {"30 unpaired", "GAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC", 33.0f},
    };
    for (const Hairpin& c : cases) {
        auto e = poisoned(c.seq);
        // Every case gets all these entries but reads only its own; any other read hits the poison
        // 100. Triloop indices are the five letters' codes less one, so AAAAU reads
        // [0][0][0][0][3].
        e->triloop37[0][0][0][0][3] = 0.125f;
        e->triloop37[1][1][1][1][2] = 0;
        e->triloop37[2][2][2][2][1] = 0;
        e->hairpin_GGG = 0.0625f;
        e->tloop37[1][1][1][1][1][2] = -1.5f;
        e->mismatch_hairpin37[1][1][1] = -0.75f;
        e->tloop37[0][1][0][0][0][3] = 0;
        e->mismatch_hairpin37[1][0][0] = -0.5f;
        e->mismatch_hairpin37[0][0][2] = 0;
        EXPECT_FLOAT_EQ(e->score_hairpin(0, e->N - 1), c.energy) << c.what;
    }
}

TEST(ScoreHairpin, LongLoopsExtendLogarithmically) {
    auto e = poisoned("GAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC");  // 31 unpaired
    e->mismatch_hairpin37[0][0][2] = 0;
    // One letter past 30 extends entry 29 (33) by loop_greater30 * ln(31/30), which is about
    // 0.0354 with the default 1.079.
    EXPECT_NEAR(e->score_hairpin(0, 32), 33.0 + 1.079 * std::log(31.0 / 30.0), 1e-5);
    EXPECT_NEAR(e->score_hairpin(0, 32) - 33.0f, 0.0354, 1e-4);
}

#ifndef NDEBUG
TEST(ScoreHairpinDeathTest, GuardsItsArguments) {
    auto e = poisoned("GAACAAAU");
    // Positions 0 and 3 hold G and C but leave only two letters between them; positions 0 and 4
    // hold G and A, which cannot pair.
    EXPECT_DEATH(e->score_hairpin(0, 3), "size>=3");
    EXPECT_DEATH(e->score_hairpin(0, 4), "allow_paired\\(i,j\\)");
}
#endif

// An interior loop closed by outer pair i.j around inner pair d.e, with i < d < e < j.
struct Interior { const char* what; const char* seq; int i, d, e, j; float energy; };

// Sets the table entries that the cases below read.
void set_interior_entries(Engine& e) {
    e.stack37[2][1] = -3.5f;                   // GC on CG
    e.bulge1_stack_offset = 0.03125f;          // fixed at 0 in a run, but subtracted
    e.int11_37[1][3][2][2] = 0.375f;           // CG, UA, G, G
    e.int21_37[1][2][0][2][0] = 0.625f;        // CG, s(j-2) G, s(i+1) A, GC, s(j-1) A
    e.int21_37[1][0][2][2][3] = 0.875f;        // 2x1 read from the inner pair
    e.int22_37[2][0][0][2][3][1] = 1.125f;     // GC, AU, A, G, U, C
    e.mismatch_interior37[0][0][0] = -0.25f;   // column [0][0], AU
    e.mismatch_interior37[0][0][2] = 0.1875f;  // column [0][0], GC
    // Inner-pair entry for the 3x3 case: the pair 4.9 read from inside as C then G (type 1), with
    // U at 10 and U at 3, picks [3][3][1].
    e.mismatch_interior37[3][3][1] = -0.5f;
    // Outer-pair entry for the 3x3 and 2x3 cases: C.G at the ends (type 1), with G after the C and
    // A before the G, picks [2][0][1].
    e.mismatch_interior37[2][0][1] = -1.0f;
    // Inner-pair entry for the 2x3 case: C at 8 then G at 3, with A at 9 and G at 2, picks
    // [0][2][1].
    e.mismatch_interior37[0][2][1] = -0.125f;
}

// Worked 2x3: sides of two and three make size 5, so interior37[4] = 5, plus asymmetry 1 * 0.25,
// the outer mismatch -1.0 and the inner -0.125, for 4.125. A bulge of two adds at_penalty for each
// AU or UA pair and nothing for GU.
TEST(ScoreInterior, HandWorkedCases) {
    const Interior cases[] = {
        {"stacked pair", "GCAAAAGC", 0, 1, 6, 7, -3.5f},
        {"bulge of one: stack less the offset", "GACAAAAGC", 0, 2, 7, 8, 3.0f - 3.5f - 0.03125f},
        {"bulge of two between AU and UA", "AGGUAAAAAU", 0, 3, 8, 9, 4.0f + 0.5f + 0.5f},
        {"bulge of two between GU and CG", "GAACAAAAGU", 0, 3, 8, 9, 4.0f},
        {"bulge of two on the right", "GCAAAAGAAC", 0, 1, 6, 9, 4.0f},
        {"1x1", "CGUAAAAGG", 0, 2, 6, 8, 0.375f},
        {"1x2", "CAGAAAACGAG", 0, 2, 7, 10, 0.625f},
        {"2x1", "CAUGAAAACGG", 0, 3, 8, 10, 0.875f},
        {"2x2", "GAUACCCUCGC", 0, 3, 7, 10, 1.125f},
        // generic: length term + asymmetry + two mismatches
        {"1x3: capped asymmetry, column [0][0]", "AACAAAAGAAAU", 0, 2, 7, 11,
         4.0f + 0.75f + 0.1875f - 0.25f},
        {"3x3: no asymmetry, full mismatches", "CGAUGAAAACUAAG", 0, 4, 9, 13,
         6.0f + 0.0f - 0.5f - 1.0f},
        {"2x3: asymmetry of the side of two", "CGGGAAAACAAAG", 0, 3, 8, 12,
         5.0f + 0.25f - 0.125f - 1.0f},
    };
    for (const Interior& c : cases) {
        auto e = poisoned(c.seq);
        set_interior_entries(*e);
        // Each case gets a fresh engine, so entries set for one case never serve another.
        EXPECT_FLOAT_EQ(e->score_interior(c.i, c.d, c.e, c.j, false), c.energy) << c.what;
    }
}

TEST(ScoreInterior, PseudoknotSpansScaleTheLoop) {
    auto e = poisoned("GCAAAAGC");
    set_interior_entries(*e);
    e->pk_stack_span = 2.0f;
    e->pk_interior_span = 3.0f;
    // The pseudoknot flag scales the stack by pk_stack_span (-3.5 * 2) and, after the reload, the
    // 1x1 entry by pk_interior_span (0.375 * 3).
    EXPECT_FLOAT_EQ(e->score_interior(0, 1, 6, 7, true), -7.0f);
    EXPECT_FLOAT_EQ(e->score_interior(0, 1, 6, 7, false), -3.5f);
    // Reloading the sequence keeps the table entries set above, which the 1x1 check relies on.
    e->load_sequence("CGUAAAAGG");
    EXPECT_FLOAT_EQ(e->score_interior(0, 2, 6, 8, true), 1.125f);
}

TEST(ScoreInterior, AsymmetryAndLengthTerms) {
    auto e = poisoned("A");
    struct Case { int l1, l2; float energy; };
    // The expected values follow interior37[l1+l2-1] plus |l1-l2| times asymmetry_penalty at the
    // shorter side (fourth entry at most), capped at max_asymmetry. For example, 6x4 gives 10 + 2
    // * 0.0625, and 1x3 gives 4 + min(2 * 0.5, 0.75).
    for (const Case& c : {Case{1, 2, 3.0f + 0.5f}, Case{1, 3, 4.0f + 0.75f},
                          Case{2, 3, 5.0f + 0.25f}, Case{3, 4, 7.0f + 0.125f},
                          Case{6, 4, 10.0f + 0.125f}, Case{5, 5, 10.0f}, Case{1, 9, 10.0f + 0.75f}})
        EXPECT_FLOAT_EQ(e->score_interior_asymmetry(c.l1, c.l2), c.energy) << c.l1 << "x" << c.l2;
    EXPECT_FLOAT_EQ(e->score_loop(30), 30.0f);
    EXPECT_NEAR(e->score_loop(31), 30.0 + 1.079 * std::log(31.0 / 30.0), 1e-5);
    // Past 30, the term is entry 29 plus loop_greater30 * ln(n/30), so 60 adds 1.079 * ln 2.
    EXPECT_NEAR(e->score_loop(60), 30.0 + 1.079 * std::log(2.0), 1e-5);
}

#ifndef NDEBUG
TEST(ScoreInteriorDeathTest, InnerPairOutsideTheLoop) {
    auto e = poisoned("GCAAAAGCAA");
    // The inner pair ends at 9, past the outer pair's 8.
    EXPECT_DEATH(e->score_interior(0, 3, 9, 8, false), "improperly classifed interior loop");
}
#endif

TEST(ScoreDangle, EndsOfAnUnpairedSegment) {
    // C A G U A C G; a segment a..b lies between the pairs at a-1 and b+1.
    auto e = poisoned("CAGUACG", -100);
    e->dangle3_37[3][1] = -0.25f;    // C before A (row UA)
    e->dangle3_37[0][2] = -0.5f;     // G before U (row AU)
    e->dangle5_37[0][2] = -0.375f;   // G after A (row AU)
    e->dangle3_37[3][3] = -0.125f;   // U before A (row UA)
    e->dangle5_37[1][2] = -0.0625f;  // G after C (row CG)
    e->dangle5_37[3][0] = -1.0f;     // A after U (row UA)
    e->dangle3_37[2][0] = -0.75f;    // A before C (row GC)
    struct Case { int a, b; float energy; };
    // An empty segment (a > b) scores 0, and an edge of the sequence adds no term, so 0..6 scores
    // 0. A single letter between two pairs takes the lower candidate: 2..2 sees -0.5 and -0.375
    // and scores -0.5. The segment 2..3 adds one term from each side.
    for (const Case& c : {Case{3, 2, 0.0f}, Case{0, -1, 0.0f}, Case{7, 6, 0.0f},
                          Case{0, 0, -0.25f}, Case{2, 2, -0.5f}, Case{4, 4, -1.0f}, Case{2, 3, -0.125f - 0.375f},
                          Case{6, 6, -0.0625f}, Case{4, 6, -1.0f}, Case{0, 6, 0.0f}})
        EXPECT_FLOAT_EQ(e->score_dangle(c.a, c.b), c.energy) << c.a << ".." << c.b;
}

TEST(SimpleTerms, TerminalMultiloopAndPseudoknot) {
    auto e = poisoned("AUCGGUUGAA");
    struct Case { int i, j; float energy; };
    // AU, UA: the penalty; CG, GC, GU, UG and no pair: none.
    for (const Case& c : {Case{0, 1, 0.5f}, Case{1, 0, 0.5f}, Case{2, 3, 0}, Case{3, 2, 0},
                          Case{4, 5, 0}, Case{6, 7, 0}, Case{8, 9, 0}})
        EXPECT_EQ(e->score_at_penalty(c.i, c.j), c.energy) << c.i << "," << c.j;

    e->multiloop_penalty = 3.4f;
    e->multiloop_paired_penalty = 0.4f;
    e->multiloop_unpaired_penalty = 0.1f;
    e->multiloop_penalty_pk = 1.0f;
    e->multiloop_paired_penalty_pk = 2.0f;
    e->multiloop_unpaired_penalty_pk = 3.0f;
    e->pk_penalty = 9.6f;
    e->pk_multiloop_penalty = 15.0f;
    e->pk_pk_penalty = 14.0f;
    e->pk_paired_penalty = 0.1f;
    e->pk_unpaired_penalty = 0.2f;
    e->pk_band_penalty = 0.3f;
    // With the flag true, the _pk members apply: 1.0 for the loop, 3 * 2.0 for paired and 7 * 3.0
    // for unpaired.
    EXPECT_EQ(e->score_multiloop(false), 3.4f);
    EXPECT_EQ(e->score_multiloop(true), 1.0f);
    EXPECT_EQ(e->score_multiloop_paired(3, false), 3.0f * 0.4f);
    EXPECT_EQ(e->score_multiloop_paired(3, true), 6.0f);
    EXPECT_EQ(e->score_multiloop_unpaired(7, false), 7.0f * 0.1f);
    EXPECT_EQ(e->score_multiloop_unpaired(7, true), 21.0f);
    EXPECT_EQ(e->score_pk(), 9.6f);
    EXPECT_EQ(e->score_pk_multiloop(), 15.0f);
    EXPECT_EQ(e->score_pk_pk(), 14.0f);
    // Paired, unpaired and band terms scale with the count; the other pseudoknot terms are flat.
    EXPECT_EQ(e->score_pk_paired(5), 5.0f * 0.1f);
    EXPECT_EQ(e->score_pk_unpaired(5), 5.0f * 0.2f);
    EXPECT_EQ(e->score_pk_band(2), 2.0f * 0.3f);
}

TEST(CheckStabilityAndSize, TableEntriesAndSymmetries) {
    struct Case { int a, b, c, d, result; };
    for (const Case& c : {Case{0, 0, 0, 0, 1},  Case{2, 2, 0, 3, -1}, Case{0, 1, 3, 3, 4},
                          Case{3, 3, 1, 0, 4},  Case{0, 2, 1, 1, 3},  Case{2, 0, 3, 2, 2},
                          Case{0, 3, 2, 1, 1},  Case{1, 2, 3, 3, -1}, Case{1, 3, 3, 2, 3},
                          Case{3, 1, 3, 3, 1},  Case{3, 2, 2, 3, 1},  Case{2, 3, 3, 3, 2},
                          Case{0, 0, 3, 2, 3},  Case{0, 1, 7, 9, 4},  Case{5, 0, 0, 0, -1},
                          Case{-1, 2, 1, 0, 4}, Case{0, 0, 0, 4, -1}})
        EXPECT_EQ(check_stability_and_size(c.a, c.b, c.c, c.d), c.result)
            << c.a << c.b << c.c << c.d;
    // Only the unordered pairs count, and the two pairs may change places.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < 4; ++d) {
                    // Over all 256 inputs in 0..3, swapping within either pair, or swapping the
                    // two pairs, must keep the result.
                    const int r = check_stability_and_size(a, b, c, d);
                    ASSERT_EQ(check_stability_and_size(b, a, c, d), r);
                    ASSERT_EQ(check_stability_and_size(a, b, d, c), r);
                    ASSERT_EQ(check_stability_and_size(c, d, a, b), r);
                }
}

}  // namespace
