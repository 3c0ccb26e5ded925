// Independent checks of the inside pass: exhaustive enumeration of the
// pseudoknot-free structures and of the chains of loops in gap regions, a
// slow direct sum in place of the rolling interior-loop tables, the stretch,
// closed-pair and pseudoknot cells against direct sums over their parts,
// pseudoknots weighed by hand, and the bounds between the partition functions
// with and without pseudoknots. Exact comparisons use random parameters on a
// grid of 1/8 kcal/mol with RT = 1, on which every energy sum is exact.
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/nupack.h"
#include "tests/inside_enumerate.h"
#include "tests/inside_params.h"

using inside_test::Engine;

namespace {

const char* const kParameterFile = "rna1999.dG";  // tests run in the repository root

double relative(long double a, long double b) {
    if (a == b) return 0;
    return static_cast<double>(std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b)));
}

std::string random_sequence(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (int k = 0; k < n; ++k) s += "ACGU"[rng() % 4];
    return s;
}

void load_real(Engine& e) { ASSERT_TRUE(e.load_parameters(kParameterFile)); }

// ---------------------------------------------------------------------------
// 1. Exhaustive enumeration, pseudoknots switched off.

const char* const kShortSequences[] = {
    "GGGAAACCCGGGAAACCC",  // two hairpins, or a multiloop closed by 0.17
    "GCGCGGCCGCGCGGCC",    // GC-rich
    "AUUAAAUAUUUAAUAUAU",  // AU-rich
    "GUGUCGUUGAGUGCAUG",   // GU-rich, wobble pairs inside loops only
    "GGCAAAGCGCAAAGCC",    // multiloops with short branches
    "ACGUAGCUAGGCUAACGU",  // mixed
    "CCCCAAAAGGGG",        // twelve letters
    "GGAGUCCAGACUCC",      // stacks with bulges and interior loops
};

TEST(InsideEnumeration, MatchesEverySequenceOnTheExactGrid) {
    for (const char* s : kShortSequences) {
        SCOPED_TRACE(s);
        for (unsigned seed : {1u, 2u}) {
            Engine e;
            inside_test::load_grid_parameters(e, seed);
            inside_test::switch_off_pseudoknots(e);
            e.load_sequence(s);
            const inside_test::Enumeration ref = inside_test::enumerate_pseudoknot_free(e);
            ASSERT_GT(ref.structures, 1);
            EXPECT_LT(relative(e.calculate_partition_function(), ref.Q), 1e-9)
                << ref.structures << " structures";
        }
    }
}

TEST(InsideEnumeration, MatchesWithTheParameterFile) {
    // Real energies are not on a grid, so a structure's energy summed in
    // another order differs in the last bits of single precision.
    for (const char* s : kShortSequences) {
        SCOPED_TRACE(s);
        Engine e;
        load_real(e);
        inside_test::switch_off_pseudoknots(e);
        e.load_sequence(s);
        const inside_test::Enumeration ref = inside_test::enumerate_pseudoknot_free(e);
        EXPECT_LT(relative(e.calculate_partition_function(), ref.Q), 1e-5);
    }
}

TEST(InsideEnumeration, WobblePairsNeverStandInTheExteriorLoopOrAMultiloop) {
    // Only wobble pairs can form here, so the lone empty structure weighs in;
    // with one C-G pair outside, the wobble pairs may stack inside it.
    Engine e;
    inside_test::load_grid_parameters(e, 3);
    inside_test::switch_off_pseudoknots(e);
    e.load_sequence("GGGGGGUUUUUU");
    EXPECT_EQ(e.calculate_partition_function(), 1.0L);

    Engine f;
    inside_test::load_grid_parameters(f, 3);
    inside_test::switch_off_pseudoknots(f);
    f.load_sequence("CGGGGGGUUUUUUG");
    const inside_test::Enumeration ref = inside_test::enumerate_pseudoknot_free(f);
    const long double q = f.calculate_partition_function();
    EXPECT_GT(q, 1.0L);
    EXPECT_LT(relative(q, ref.Q), 1e-9);
}

TEST(InsideEdges, ShortAndEmptySequences) {
    // Four letters leave no room for three unpaired letters inside a pair.
    for (const char* s : {"G", "GC", "GAC", "GGCC"}) {
        SCOPED_TRACE(s);
        Engine e;
        load_real(e);
        e.load_sequence(s);
        EXPECT_EQ(e.calculate_partition_function(), 1.0L);
    }
    Engine e;
    load_real(e);
    e.load_sequence("GAAAC");
    EXPECT_GT(e.calculate_partition_function(), 1.0L);
    Engine empty;
    load_real(empty);
    empty.load_sequence("");
    EXPECT_EQ(empty.calculate_partition_function(), 0.0L);
}

TEST(InsideEdges, RefusesTooLongSequencesBeforeSizingTables) {
    Engine e;
    load_real(e);
    e.load_sequence(std::string(Engine::max_length + 1, 'A'));
    EXPECT_THROW(e.calculate_partition_function(), std::length_error);
    EXPECT_TRUE(e.q_gap.data.empty());
    EXPECT_TRUE(e.q_free.data.empty());
}

// ---------------------------------------------------------------------------
// 2. Slow reference for the interior loops of gap regions.

void expect_same_tables(const Engine& fast, const Engine& slow, double tolerance) {
    const std::vector<const DPTable4<long double>*> four_fast = {
        &fast.q_gap, &fast.q_gap_left, &fast.q_gap_right, &fast.q_gap_left_multi,
        &fast.q_gap_right_multi};
    const std::vector<const DPTable4<long double>*> four_slow = {
        &slow.q_gap, &slow.q_gap_left, &slow.q_gap_right, &slow.q_gap_left_multi,
        &slow.q_gap_right_multi};
    for (std::size_t t = 0; t < four_fast.size(); ++t) {
        const std::vector<long double>& a = four_fast[t]->data;
        const std::vector<long double>& b = four_slow[t]->data;
        ASSERT_EQ(a.size(), b.size());
        std::size_t worst = 0;
        double worst_error = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            const double r = relative(a[k], b[k]);
            if (r > worst_error) {
                worst_error = r;
                worst = k;
            }
        }
        EXPECT_LT(worst_error, tolerance) << "table " << t << ", cell " << worst;
    }
}

TEST(InsideGapLoops, RollingTablesMatchTheDirectSum) {
    struct Case {
        int length;
        unsigned seed;
    };
    for (const Case c : {Case{20, 11}, Case{27, 12}, Case{34, 13}, Case{45, 14}}) {
        const std::string s = random_sequence(c.length, c.seed);
        SCOPED_TRACE(s);
        Engine fast, slow;
        inside_test::load_grid_parameters(fast, c.seed);
        inside_test::load_grid_parameters(slow, c.seed);
        fast.load_sequence(s);
        slow.load_sequence(s);
        const long double q = fast.calculate_partition_function();
        const long double q_direct = slow.calculate_partition_function_direct();
        EXPECT_LT(relative(q, q_direct), 1e-9);
        expect_same_tables(fast, slow, 1e-9);
    }
}

TEST(InsideGapLoops, GapCellsMatchEnumeratedChainsOfLoops) {
    // With pseudoknots switched off and the multiloop penalties of gap regions
    // equal to the plain ones, q_gap(i, d, e, j) weighs every chain of loops
    // from i.j to d.e with nested structures hanging off its multiloops: the
    // enumerated structures inside i.j in which d.e closes a hairpin.
    // The last sequence has a multiloop 0.18 with branches on both sides of a
    // chain 6.12 -> 7.11.
    for (const char* s : {"GGGAAACCCGGGAAACCC", "GGCAAAGCGCAAAGCC", "ACGUAGCUAGGCUAACGU",
                          "GCGCGGCCGCGCGGCC", "GCAAAGGCAAAGCCAAAGC"}) {
        SCOPED_TRACE(s);
        Engine e;
        inside_test::load_grid_parameters(e, 4);
        inside_test::switch_off_pseudoknots(e);
        e.multiloop_penalty_pk = e.multiloop_penalty;
        e.multiloop_paired_penalty_pk = e.multiloop_paired_penalty;
        e.multiloop_unpaired_penalty_pk = e.multiloop_unpaired_penalty;
        e.load_sequence(s);
        e.calculate_partition_function();
        const inside_test::GapSums ref = inside_test::enumerate_gap_regions(e);
        int cells = 0;
        for (int i = 0; i < e.N; ++i)
            for (int j = i + 4; j < e.N; ++j)
                for (int d = i + 1; d < j; ++d)
                    for (int f = d + 4; f < j; ++f) {
                        if (!e.allow_paired(i, j) || !e.allow_paired(d, f)) continue;
                        const auto it = ref.find({i, d, f, j});
                        const long double expected = it == ref.end() ? 0 : it->second;
                        EXPECT_LT(relative(e.q_gap(i, d, f, j), expected), 1e-9)
                            << "(" << i << ", " << d << ", " << f << ", " << j << ")";
                        cells += expected > 0;
                    }
        EXPECT_EQ(cells, static_cast<int>(ref.size()));
    }
}

TEST(InsideGapLoops, RollingTablesMatchTheDirectSumWithTheParameterFile) {
    // Beyond 30 unpaired letters the loop term is logarithmic; real energies
    // are grouped differently by the two sums, hence the looser bound.
    const std::string s = "GGGCAUACGGAUCCGAAGCUUAGCAUGCCGAUAGGCUACGGAUGC";
    Engine fast, slow;
    load_real(fast);
    load_real(slow);
    fast.load_sequence(s);
    slow.load_sequence(s);
    const long double q = fast.calculate_partition_function();
    EXPECT_LT(relative(q, slow.calculate_partition_function_direct()), 1e-5);
    expect_same_tables(fast, slow, 1e-5);
}

// ---------------------------------------------------------------------------
// Stretches and pseudoknots one level at a time: each cell against a direct
// sum over its parts, the parts weighed by the engine's own cells.

// A sequence rich in crossing Watson-Crick pairs, long enough for a
// pseudoknot to stand in a multiloop and inside the stretch of another.
const char* const kKnotSequence = "GCAAAGCGGACAUCCGGUAAAGUCC";

TEST(InsideStretches, CellsMatchEnumeratedArrangements) {
    Engine e;
    inside_test::load_grid_parameters(e, 6);
    e.load_sequence(kKnotSequence);
    e.calculate_partition_function();
    auto B = [&](energy_t E) { return e.boltzmann(E); };
    using inside_test::Context;
    using inside_test::Item;
    int knots_in_loops = 0;
    for (int i = 0; i < e.N; ++i)
        for (int j = i; j < e.N; ++j) {
            SCOPED_TRACE(std::to_string(i) + ".." + std::to_string(j));
            const bool inner = i != 0 && j != e.N - 1;
            long double free_sum = 0, multi_sum = 0, knot_sum = 0;
            std::vector<Item> items;
            auto visit = [&](const std::vector<Item>& its) {
                long double product;
                const energy_t ext =
                    inside_test::arrangement_energy(e, i, j, its, Context::exterior, product);
                free_sum += product * B(ext);
                if (!inner) return;
                const energy_t in_knot =
                    inside_test::arrangement_energy(e, i, j, its, Context::pseudoknot, product);
                knot_sum += product * B(in_knot);
                if (its.empty()) return;
                const energy_t in_multi =
                    inside_test::arrangement_energy(e, i, j, its, Context::multiloop, product);
                multi_sum += product * B(in_multi);
                for (const Item& it : its) knots_in_loops += it.knot;
            };
            inside_test::for_each_arrangement(e, i, j, items, visit);
            EXPECT_LT(relative(e.q_free(i, j), free_sum), 1e-12);
            EXPECT_LT(relative(e.q_multi(i, j), multi_sum), 1e-12);
            EXPECT_LT(relative(e.q_knot_free(i, j), knot_sum), 1e-12);

            if (!e.allow_paired(i, j)) {
                EXPECT_EQ(e.q_closed(i, j), 0.0L);
                continue;
            }
            // A pair closes a hairpin, an interior loop, or a multiloop of at
            // least two branches or of one pseudoknot.
            long double closed_sum = B(e.score_hairpin(i, j));
            for (int d = i + 1; d < j; ++d)
                for (int f = d + 4; f < j; ++f)
                    if (e.allow_paired(d, f))
                        closed_sum += e.q_closed(d, f) * B(e.score_interior(i, d, f, j, false));
            auto multiloop = [&](const std::vector<Item>& its) {
                if (its.empty() || (its.size() == 1 && !its[0].knot)) return;
                long double product;
                energy_t E = e.score_multiloop(false) + e.score_multiloop_paired(1, false) +
                             e.score_at_penalty(i, j);
                E += inside_test::arrangement_energy(e, i + 1, j - 1, its, Context::multiloop,
                                                     product);
                closed_sum += product * B(E);
            };
            if (e.wc_pair(i, j)) inside_test::for_each_arrangement(e, i + 1, j - 1, items, multiloop);
            EXPECT_LT(relative(e.q_closed(i, j), closed_sum), 1e-12);
        }
    EXPECT_GT(knots_in_loops, 0);
}

TEST(InsideStretches, KnotCellsMatchTheirHalvesAndStretches) {
    // A pseudoknot over p..q: a left half from p.x to its inner pair la.le, a
    // right half from b.q to ra.re (a half of one pair has inner = outer),
    // la < b <= ra < le <= x < re, and three stretches inside the knot.
    Engine e;
    inside_test::load_grid_parameters(e, 8);
    e.load_sequence(kKnotSequence);
    e.calculate_partition_function();
    auto B = [&](energy_t E) { return e.boltzmann(E); };
    auto pair_ok = [&](int x, int y) { return e.allow_paired(x, y) && e.wc_pair(x, y); };
    struct Half {
        int in1, in2;    // inner pair
        long double w;   // chain of loops with its inner pair closed off
        energy_t E;      // penalties of the outer pair
    };
    int longer_halves = 0;
    for (int p = 0; p < e.N; ++p)
        for (int q = p + 1; q < e.N; ++q) {
            long double ref = 0;
            for (int b = p + 1; b < q; ++b) {
                if (!pair_ok(b, q)) continue;
                for (int x = b + 1; x < q; ++x) {
                    if (!pair_ok(p, x)) continue;
                    std::vector<Half> left = {
                        {p, x, 1, e.score_pk_paired(1) + e.score_at_penalty(p, x) +
                                      e.score_at_penalty(p, x)}};
                    for (int la = p + 1; la < b; ++la)
                        for (int le = std::max(la + 4, b + 1); le < x; ++le)
                            if (pair_ok(la, le))
                                left.push_back({la, le,
                                                e.q_gap(p, la, le, x) *
                                                    B(e.score_pk_paired(1) +
                                                      e.score_at_penalty(la, le)),
                                                e.score_at_penalty(p, x)});
                    for (const Half& l : left) {
                        std::vector<Half> right = {
                            {b, q, 1, e.score_pk_paired(1) + e.score_at_penalty(b, q) +
                                          e.score_at_penalty(b, q)}};
                        for (int ra = b + 1; ra < l.in2; ++ra)
                            for (int re = std::max(ra + 4, x + 1); re < q; ++re)
                                if (pair_ok(ra, re))
                                    right.push_back({ra, re,
                                                     e.q_gap(b, ra, re, q) *
                                                         B(e.score_pk_paired(1) +
                                                           e.score_at_penalty(ra, re)),
                                                     e.score_at_penalty(b, q)});
                        for (const Half& r : right) {
                            if (!(r.in1 < l.in2 && x < r.in2)) continue;
                            const long double term =
                                l.w * r.w * e.q_knot_free(l.in1 + 1, b - 1) *
                                e.q_knot_free(r.in1 + 1, l.in2 - 1) *
                                e.q_knot_free(x + 1, r.in2 - 1) *
                                B(e.score_pk_band(2) + l.E + r.E);
                            ref += term;
                            longer_halves += term > 0 && (l.in1 != p || r.in1 != b);
                        }
                    }
                }
            }
            EXPECT_LT(relative(e.q_knot(p, q), ref), 1e-12) << p << ".." << q;
        }
    EXPECT_GT(longer_halves, 0);
}

// ---------------------------------------------------------------------------
// 3. Pseudoknots by hand.

TEST(InsideKnots, SixLetterKnotByHand) {
    Engine e;
    inside_test::load_grid_parameters(e, 5);
    e.load_sequence("AAGGUU");  // 0.4 and 1.5 cross; 0.5 alone is the third pair
    const long double q = e.calculate_partition_function();

    auto B = [&](energy_t E) { return e.boltzmann(E); };
    // The stretch 2..3 between the two pairs, inside the pseudoknot.
    const long double stretch = B(e.score_dangle(2, 3) + e.score_pk_unpaired(2));
    const energy_t at04 = e.score_at_penalty(0, 4), at15 = e.score_at_penalty(1, 5);
    const long double knot =
        stretch * B(e.score_pk_paired(2) + e.score_pk_band(2) + at04 + at15 + at04 + at15);
    EXPECT_LT(relative(e.q_knot(0, 5), knot), 1e-15);

    const long double by_hand = 1 + B(e.score_hairpin(0, 4)) * B(at04 + e.score_dangle(5, 5)) +
                                B(e.score_hairpin(0, 5)) * B(e.score_at_penalty(0, 5)) +
                                B(e.score_dangle(0, 0)) * B(e.score_hairpin(1, 5)) * B(at15) +
                                knot * B(e.score_pk());
    EXPECT_LT(relative(q, by_hand), 1e-15);
}

TEST(InsideKnots, OuterPairsOfBothHalvesMustBeWatsonCrick) {
    struct Case {
        const char* sequence;
        bool knot;
    };
    // 0.4 and 1.5 are the two halves of the only possible pseudoknot.
    for (const Case c : {Case{"GGAACC", true}, Case{"AAGGUU", true}, Case{"GGAAUC", false},
                         Case{"GGAACU", false}, Case{"UGAAGC", false}, Case{"GAAAAC", false}}) {
        SCOPED_TRACE(c.sequence);
        Engine e;
        load_real(e);
        e.load_sequence(c.sequence);
        e.calculate_partition_function();
        EXPECT_EQ(e.q_knot(0, 5) > 0, c.knot);
    }
}

TEST(InsideKnots, NoKnotSpansFiveLettersOrFewer) {
    Engine e;
    load_real(e);
    const std::string s = random_sequence(40, 21);
    e.load_sequence(s);
    e.calculate_partition_function();
    int knots = 0;
    for (int i = 0; i < e.N; ++i)
        for (int j = i; j < e.N; ++j) {
            if (j - i <= 4) {
                EXPECT_EQ(e.q_knot(i, j), 0.0L) << i << ", " << j;
            }
            knots += e.q_knot(i, j) > 0;
        }
    EXPECT_GT(knots, 0);
}

TEST(InsideKnots, SecondCallGivesTheSameTables) {
    Engine e;
    load_real(e);
    e.load_sequence(random_sequence(36, 31));
    const long double q = e.calculate_partition_function();
    const std::vector<long double> gap = e.q_gap.data, knot = e.q_knot.data;
    EXPECT_EQ(e.calculate_partition_function(), q);
    EXPECT_TRUE(e.q_gap.data == gap);
    EXPECT_TRUE(e.q_knot.data == knot);
}

// ---------------------------------------------------------------------------
// 4. Pseudoknots only add weight.

TEST(InsideKnots, PseudoknotsAddWeightOnlyWhereOneCanForm) {
    struct Case {
        std::string sequence;
        bool knot_possible;
    };
    const std::vector<Case> cases = {
        {random_sequence(30, 41), true},
        {random_sequence(44, 42), true},
        {"GGGAAACCCGGGAAACCC", true},
        // Every Watson-Crick pair holds position 0, so no two of them cross.
        {"CUUUUUGGGGGGUUG", false},
        {"GAAAAAAAAAAC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        for (bool grid : {false, true}) {
            Engine with, without;
            if (grid) {
                inside_test::load_grid_parameters(with, 9);
                inside_test::load_grid_parameters(without, 9);
            } else {
                load_real(with);
                load_real(without);
            }
            inside_test::switch_off_pseudoknots(without);
            with.load_sequence(c.sequence);
            without.load_sequence(c.sequence);
            const long double q = with.calculate_partition_function();
            const long double q_free = without.calculate_partition_function();
            EXPECT_GT(q_free, 1.0L);
            if (c.knot_possible)
                EXPECT_GT(q, q_free);
            else
                EXPECT_EQ(q, q_free);
        }
    }
}

}  // namespace
