// Checks of the outside pass against the inside pass: the probability of a
// pair equals the share of the partition function that is lost when that one
// pair is forbidden, for every kind of pair (closing pairs, pairs of gap
// regions, the single pairs of one-pair knot halves). Plus sanity bounds on
// longer sequences and the layout of the probability export.
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/nupack.h"
#include "tests/inside_params.h"

using inside_test::Engine;

namespace {

std::string random_sequence(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (int k = 0; k < n; ++k) s += "ACGU"[rng() % 4];
    return s;
}

enum class Params {
    real,         // the built-in parameter set
    cheap_knots,  // the built-in set with pseudoknot penalties low enough to compete
    grid,         // random parameters (no symmetries to hide a swapped index)
    wide_loops,   // random parameters where large interior loops are favourable
    knotted_multiloops,  // random parameters where multiloops inside pseudoknots are cheap
};

const char* name(Params p) {
    switch (p) {
        case Params::real: return "real";
        case Params::cheap_knots: return "cheap knots";
        case Params::grid: return "grid";
        case Params::wide_loops: return "wide loops";
        case Params::knotted_multiloops: return "knotted multiloops";
    }
    return "?";
}

void load(Engine& e, Params p) {
    if (p == Params::real || p == Params::cheap_knots) {
        e.load_default_parameters();
        if (p == Params::cheap_knots) {
            e.pk_penalty = 1.0f;
            e.pk_multiloop_penalty = 2.0f;
            e.pk_pk_penalty = 2.0f;
            e.pk_paired_penalty = 0.0f;
            e.pk_unpaired_penalty = 0.0f;
        }
        return;
    }
    inside_test::load_grid_parameters(e, 5);
    if (p == Params::wide_loops) {
        // Loops of eight or more letters gain weight and the length term keeps
        // a slope, so the rolling tables carry real mass and a real factor.
        for (int k = 7; k < 30; ++k) e.interior37[k] = -2.0f + 0.125f * static_cast<float>(k - 7);
    }
    if (p == Params::knotted_multiloops) {
        // Multiloops in gap regions with branches on both sides of an inner
        // gap region need room; make them cheap enough to show on 34 letters.
        e.multiloop_penalty_pk = -1.0f;
        e.multiloop_paired_penalty_pk = -0.5f;
        e.multiloop_unpaired_penalty_pk = 0.0f;
        e.pk_penalty = 0.0f;
        e.pk_band_penalty = 0.0f;
    }
}

struct Result {
    long double q = 0;
    std::vector<float> posterior;
    std::vector<int> offset;
};

Result run_engine(Engine& e, const std::string& sequence, Params p) {
    load(e, p);
    e.load_sequence(sequence);
    Result r;
    r.q = e.calculate_partition_function();
    e.calculate_posterior();
    e.get_posterior(r.posterior, r.offset);
    return r;
}

float exported(const Result& r, int i, int j) { return r.posterior[r.offset[i + 1] + j + 1]; }

// Share of the ensemble that holds at least one pseudoknot.
double knot_share(const std::string& sequence, Params p, long double q) {
    Engine e;
    load(e, p);
    inside_test::switch_off_pseudoknots(e);
    e.load_sequence(sequence);
    return static_cast<double>(1 - e.calculate_partition_function() / q);
}

// Designed H-type knot: stem GCGGC/GCCGC crossed by stem GUCCA/UGGAC.
const std::string kHType = std::string("GCGGC") + "A" + "GUCCA" + "AA" + "GCCGC" + "AAAAA" + "UGGAC";

// ---------------------------------------------------------------------------
// 1. Constrained partition functions: P(i, j) = 1 - Q_without(i, j) / Q.

struct ConstrainedCase {
    std::string sequence;
    Params params;
    double min_knot_share;  // the pseudoknot weight the case is meant to carry
};

TEST(OutsideConstrained, PairProbabilityIsTheWeightLostByForbiddingThePair) {
    const std::vector<ConstrainedCase> cases = {
        // Shortest pseudoknot: 0.4 and 1.5 cross, and only K1 can join them.
        {"GCAACG", Params::cheap_knots, 0.2},
        // H-type knot from the examples (PKB103).
        {"CGCCGACGUGGCUGUAUAAUACGUC", Params::cheap_knots, 0.5},
        {"CGCCGACGUGGCUGUAUAAUACGUC", Params::real, 0.0},  // knots too dear here
        {kHType, Params::cheap_knots, 0.5},
        {kHType, Params::grid, 0.5},
        // Two helices that can interleave in several registers.
        {"GGCGCAUAGCUCAGUUGGUAGAGCAGCGGACUGAAGAU", Params::wide_loops, 0.2},
        {random_sequence(34, 11), Params::wide_loops, 0.1},
        {random_sequence(34, 1), Params::knotted_multiloops, 0.1},
    };
    for (const ConstrainedCase& c : cases) {
        SCOPED_TRACE(c.sequence + " with " + name(c.params) + " parameters");
        Engine e;
        const Result r = run_engine(e, c.sequence, c.params);
        EXPECT_GE(knot_share(c.sequence, c.params, r.q), c.min_knot_share);

        Engine constrained;
        load(constrained, c.params);
        constrained.load_sequence(c.sequence);
        const int n = e.N;
        int likely = 0;
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                const float p = exported(r, i, j);
                if (!e.allow_paired(i, j)) {
                    EXPECT_EQ(p, 0.0f) << i << "." << j;
                    continue;
                }
                // Every likely pair, and every seventh of the others.
                if (p <= 1e-4f && (i * n + j) % 7 != 0) continue;
                if (p > 1e-4f) ++likely;
                constrained.forbid_pair(i, j);
                const long double q_without = constrained.calculate_partition_function();
                EXPECT_NEAR(p, static_cast<double>(1 - q_without / r.q), 1e-6) << i << "." << j;
            }
        }
        EXPECT_GT(likely, 0);
    }
}

// ---------------------------------------------------------------------------
// 2. Sanity on longer sequences.

TEST(OutsideSanity, LongerSequencesGiveBoundedProbabilities) {
    struct Case {
        std::string sequence;
        Params params;
    };
    const std::vector<Case> cases = {
        // PKB342 from the examples, an 88-letter pseudoknot.
        {"GGACAACGAAAUCGGCCUCUGCAACCUCCACGUGGUGUUGUCUGGGAACCUGAUCAAAACUACCGAGUUUGAUCAGGCCAAUGCAGAG",
         Params::real},
        {random_sequence(80, 5), Params::cheap_knots},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence + " with " + name(c.params) + " parameters");
        Engine e;
        const Result r = run_engine(e, c.sequence, c.params);
        const int n = e.N;
        EXPECT_EQ(e.p_free(0, n - 1), 1.0);

        // No outside cell may be negative or not a number.
        for (const DPTable2<double>* t :
             {&e.p_free, &e.p_closed, &e.p_multi, &e.p_knot, &e.p_knot_free, &e.p_knot_pair}) {
            for (double v : t->data) ASSERT_TRUE(v >= 0 && std::isfinite(v)) << v;
        }
        for (const DPTable4<double>* t :
             {&e.p_gap, &e.p_gap_left, &e.p_gap_right, &e.p_gap_left_multi, &e.p_gap_right_multi}) {
            for (double v : t->data) ASSERT_TRUE(v >= 0 && std::isfinite(v)) << v;
        }

        double largest = 0;
        for (int i = 0; i < n; ++i) {
            double row = 0;  // the engine's own values; the export rounds to float
            for (int k = 0; k < n; ++k) {
                if (k == i) continue;
                const int a = std::min(i, k), b = std::max(i, k);
                const double p = e.p_closed(a, b) + e.p_knot_pair(a, b);
                row += p;
                const float x = exported(r, a, b);
                ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << a << "." << b << " " << x;
                ASSERT_EQ(x, static_cast<float>(p));
            }
            EXPECT_LE(row, 1 + 1e-9) << "position " << i;
            largest = std::max(largest, row);
        }
        EXPECT_GT(largest, 0.5);  // the sequences do fold
    }
}

// ---------------------------------------------------------------------------
// 3. Export layout.

TEST(OutsideExport, OffsetsAndIndicesOfTheUpperTriangle) {
    for (int n : {1, 2, 5, 9}) {
        SCOPED_TRACE(n);
        Engine e;
        const Result r = run_engine(e, std::string("GGGAAACCC").substr(0, n), Params::real);
        ASSERT_EQ(r.posterior.size(), static_cast<std::size_t>((n + 1) * (n + 2) / 2));
        ASSERT_EQ(r.offset.size(), static_cast<std::size_t>(n + 1));
        for (int row = 0; row <= n; ++row) EXPECT_EQ(r.offset[row], row * (2 * n + 1 - row) / 2);

        // Mark every pair's entry; every other entry must be 0.
        std::vector<bool> pair_entry(r.posterior.size(), false);
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                const int k = r.offset[i + 1] + j + 1;
                ASSERT_LT(k, static_cast<int>(r.posterior.size()));
                EXPECT_FALSE(pair_entry[k]);
                pair_entry[k] = true;
                EXPECT_EQ(r.posterior[k], static_cast<float>(e.p_knot_pair(i, j) + e.p_closed(i, j)));
            }
        }
        for (std::size_t k = 0; k < r.posterior.size(); ++k) {
            if (!pair_entry[k]) {
                EXPECT_EQ(r.posterior[k], 0.0f) << k;
            }
        }
    }
    // Two letters: offsets [0, 2, 3], the one pair at index 4.
    Engine e;
    const Result r = run_engine(e, "GC", Params::real);
    EXPECT_EQ(r.offset, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(r.offset[0 + 1] + 1 + 1, 4);
}

TEST(OutsideExport, SplitFormKeepsTheTwoRolesApart) {
    Engine e;
    const Result r = run_engine(e, kHType, Params::grid);
    std::vector<float> closed, knot_pair;
    std::vector<int> offset;
    e.get_posterior(closed, knot_pair, offset);
    EXPECT_EQ(offset, r.offset);
    ASSERT_EQ(closed.size(), r.posterior.size());
    ASSERT_EQ(knot_pair.size(), r.posterior.size());
    bool closed_seen = false, knot_pair_seen = false;
    for (int i = 0; i < e.N; ++i) {
        for (int j = i + 1; j < e.N; ++j) {
            const int k = offset[i + 1] + j + 1;
            EXPECT_EQ(closed[k], static_cast<float>(e.p_closed(i, j)));
            EXPECT_EQ(knot_pair[k], static_cast<float>(e.p_knot_pair(i, j)));
            closed_seen = closed_seen || closed[k] > 0.01f;
            knot_pair_seen = knot_pair_seen || knot_pair[k] > 0.01f;
        }
    }
    EXPECT_TRUE(closed_seen && knot_pair_seen);  // the fixture exercises both tables
}

// ---------------------------------------------------------------------------
// Edge cases of the pass.

TEST(OutsideEdges, NoPairPossibleLeavesOnlyTheSeed) {
    for (const char* s : {"", "G", "GGCC", "AAAAAAAAAAAA"}) {
        SCOPED_TRACE(s);
        Engine e;
        const Result r = run_engine(e, s, Params::real);
        const int n = e.N;
        for (const DPTable2<double>* t :
             {&e.p_free, &e.p_closed, &e.p_multi, &e.p_knot, &e.p_knot_free, &e.p_knot_pair}) {
            for (int k = 0; k < static_cast<int>(t->data.size()); ++k) {
                const bool seed = t == &e.p_free && k == e.p_free.index(0, n - 1);
                EXPECT_EQ(t->data[k], seed ? 1.0 : 0.0) << k;
            }
        }
        for (float x : r.posterior) EXPECT_EQ(x, 0.0f);
    }
}

TEST(OutsideEdges, SecondCallGivesTheSameTables) {
    Engine e;
    run_engine(e, random_sequence(30, 7), Params::cheap_knots);
    const std::vector<double> closed = e.p_closed.data, knot_pair = e.p_knot_pair.data,
                              gap = e.p_gap.data;
    e.calculate_posterior();
    EXPECT_TRUE(e.p_closed.data == closed);
    EXPECT_TRUE(e.p_knot_pair.data == knot_pair);
    EXPECT_TRUE(e.p_gap.data == gap);
}

TEST(OutsideEdges, RefusesTooLongSequencesBeforeSizingTables) {
    Engine e;
    e.load_default_parameters();
    e.load_sequence(std::string(Engine::max_length + 1, 'A'));
    EXPECT_THROW(e.calculate_posterior(), std::length_error);
    EXPECT_TRUE(e.p_gap.data.empty());
    EXPECT_TRUE(e.p_free.data.empty());
}

}  // namespace
