// The bi-objective 0/1 model, its exclusion cuts and its solve, checked
// against exhaustive enumeration of the structures of small sequences and
// against hand-worked answers at the thresholds.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/stacking_table.h"

#include "core/boip.h"
#include "core/rna.h"
#include "core/solution.h"

namespace {

using Matrix = std::vector<std::vector<float>>;
// Level of every candidate in a structure: -1 unpaired, 0 or 1.
using Assign = std::vector<int>;

const float THETA[2] = {1.0f / 3.0f, 0.2f};

// A model whose candidate (i, j) gets the probability listed for it, and 0
// when none is listed.
Rna with_probs(const std::string& seq, const std::vector<std::pair<std::pair<int, int>, float>>& probs)
{
    const std::size_t n = seq.size();
    Matrix p(n, std::vector<float>(n, 0.0f));
    for (const auto& e : probs)
        p[e.first.first][e.first.second] = e.second;
    return Rna::with_probabilities("t", seq, p);
}

Assign levels_of(const Solution& s, int N)
{
    Assign a(N, -1);
    for (int k = 0; k < N; ++k) {
        if (s.get_value(0, k) > 0.5)
            a[k] = 0;
        if (s.get_value(1, k) > 0.5)
            a[k] = a[k] == -1 ? 1 : 2;  // 2: chosen on both levels, never valid
    }
    return a;
}

bool crosses(std::pair<int, int> a, std::pair<int, int> b)
{
    return (a.first < b.first && b.first < a.second && a.second < b.second)
        || (b.first < a.first && a.first < b.second && b.second < a.second);
}

// The structure rules, stated on their own: each position in one pair at
// most, hairpins of three or more, no crossing within a level, each
// second-level pair crossing a first-level pair, and no lonely pair: a pair
// needs a pair of its level opening next to its opening position and one
// closing next to its closing position.
bool valid(const Rna& r, const Assign& a)
{
    const auto c = r.get_coord_();
    const int N = static_cast<int>(c.size());
    std::vector<int> used(r.get_n_(), 0);
    for (int k = 0; k < N; ++k) {
        if (a[k] == -1)
            continue;
        if (a[k] > 1 || c[k].second - c[k].first < 4)
            return false;
        if (used[c[k].first]++ || used[c[k].second]++)
            return false;
        bool open_nb = false, close_nb = false, crosses_level0 = false;
        for (int m = 0; m < N; ++m) {
            if (a[m] == a[k] && m != k && crosses(c[k], c[m]))
                return false;
            if (a[m] == 0 && crosses(c[k], c[m]))
                crosses_level0 = true;
            if (a[m] == a[k] && std::abs(c[m].first - c[k].first) == 1)
                open_nb = true;
            if (a[m] == a[k] && std::abs(c[m].second - c[k].second) == 1)
                close_nb = true;
        }
        if (!open_nb || !close_nb || (a[k] == 1 && !crosses_level0))
            return false;
    }
    return true;
}

double stacking_energy(const Rna& r, const Assign& a)
{
    const auto c = r.get_coord_();
    double e = 0.0;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (a[k] == -1)
            continue;
        const int m = r.find_coord({c[k].first + 1, c[k].second - 1});
        if (m != -1 && a[m] == a[k])
            e += kStack[r.get_type(c[k].first, c[k].second)][r.get_type(c[m].first, c[m].second)];
    }
    return e;
}

// Expected-accuracy score. `margin` 0 is the strict test of the reported
// score; the model's indicator also counts pairs just above the threshold.
double accuracy(const Rna& r, const Assign& a, double penalty, double margin)
{
    double e = 0.0;
    bool poor = false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] == -1)
            continue;
        const float p = r.get_pij(static_cast<int>(k));
        if (p > THETA[a[k]])
            e -= 0.5 * p;
        if (margin > 0 ? p - THETA[a[k]] < margin : !(p > THETA[a[k]]))
            poor = true;
    }
    return e + (poor ? penalty : 0.0);
}

Assign mirrored(Assign a)
{
    for (int& v : a)
        if (v != -1)
            v = 1 - v;
    return a;
}

struct Problem {
    int w1, w2;
    double lo, hi, penalty;
};

// Every valid structure of the model, by enumeration of all level choices.
std::vector<Assign> all_structures(const Rna& r)
{
    const int N = static_cast<int>(r.get_coord_().size());
    std::vector<Assign> out;
    Assign a(N, -1);
    while (true) {
        if (valid(r, a))
            out.push_back(a);
        int k = 0;
        while (k < N && a[k] == 1)
            a[k++] = -1;
        if (k == N)
            break;
        ++a[k];
    }
    return out;
}

// Optimum by enumeration, skipping the excluded structures; empty when
// nothing lies in the window. `ambiguous` is set when a structure's model
// score lies too close to a bound for the comparison to be meaningful.
std::optional<double> brute_optimum(const Rna& r, const std::vector<Assign>& structures, const Problem& pb,
                                    const std::vector<Assign>& excluded, bool& ambiguous)
{
    std::optional<double> best;
    for (const Assign& a : structures) {
        bool cut = false;
        for (const Assign& e : excluded)
            cut = cut || e == a;
        if (cut)
            continue;
        const double e2 = accuracy(r, a, pb.penalty, PRECISION);
        for (double bound : {pb.lo, pb.hi})
            if (e2 != bound && std::abs(e2 - bound) < 1e-5)
                ambiguous = true;
        if (e2 < pb.lo || e2 > pb.hi)
            continue;
        const double v = pb.w1 * stacking_energy(r, a) + pb.w2 * e2;
        if (!best || v < *best)
            best = v;
    }
    return best;
}

// Checks what solve reports about its structure: a valid structure, the first
// score is the objective, the second and mirrored scores are recomputed
// strictly, and everything is stored in single precision.
void expect_consistent(const Rna& r, const Solution& s, const Problem& pb)
{
    const int N = static_cast<int>(r.get_coord_().size());
    const Assign a = levels_of(s, N);
    EXPECT_TRUE(valid(r, a)) << s.convToDP();
    const double model = pb.w1 * stacking_energy(r, a) + pb.w2 * accuracy(r, a, pb.penalty, PRECISION);
    EXPECT_NEAR(s.get_obj1_(), model, 1e-5) << s.convToDP();
    EXPECT_NEAR(s.get_obj2_(), accuracy(r, a, pb.penalty, 0.0), 1e-6) << s.convToDP();
    EXPECT_NEAR(s.get_obj2M_(), accuracy(r, mirrored(a), pb.penalty, 0.0), 1e-6) << s.convToDP();
    EXPECT_EQ(s.get_obj2_(), static_cast<double>(static_cast<float>(s.get_obj2_())));
    EXPECT_EQ(s.get_obj1_(), static_cast<double>(static_cast<float>(s.get_obj1_())));
    EXPECT_EQ(s.get_coord_(), r.get_coord_());
    EXPECT_EQ(s.get_pk_level_(), 2);
    EXPECT_EQ(s.get_n_(), r.get_n_());
}

// Two fixtures: a hairpin with three stacked G-C pairs, and a sequence whose
// two helices can form an H-type pseudoknot. Probabilities straddle both
// thresholds, none within reach of one.
Rna hairpin()
{
    return with_probs("GGGAAACCC", {{{0, 8}, 0.62f}, {{1, 7}, 0.9f}, {{2, 6}, 0.27f},
                                    {{0, 7}, 0.15f}, {{1, 6}, 0.41f}, {{1, 8}, 0.05f}, {{2, 7}, 0.3f}});
}

Rna knot()
{
    // Candidates: (0,5) (0,8) (1,4) (1,7) (4,13) (5,12) (7,13) (8,12).
    return with_probs("GGAACCACCAAAGG", {{{0, 5}, 0.15f}, {{0, 8}, 0.8f}, {{1, 4}, 0.25f},
                                         {{1, 7}, 0.7f}, {{4, 13}, 0.6f}, {{5, 12}, 0.45f},
                                         {{7, 13}, 0.3f}, {{8, 12}, 0.05f}});
}

// Mixed pair types: G-U, U-A, A-U, C-G and G-C stacks.
Rna mixed()
{
    // Candidates: (0,8) (0,12) (1,7) (1,11) (2,6) (6,13) (7,12) (8,11).
    return with_probs("GUCAAAGAUAAAUC", {{{0, 8}, 0.55f}, {{0, 12}, 0.22f}, {{1, 7}, 0.48f},
                                         {{1, 11}, 0.1f}, {{2, 6}, 0.36f}, {{6, 13}, 0.7f},
                                         {{7, 12}, 0.65f}, {{8, 11}, 0.28f}});
}

TEST(Boip, ColumnsFollowTheCandidateOrder)
{
    const Rna r = hairpin();
    // Candidates (0,7) (0,8) (1,6) (1,7) (1,8) (2,6) (2,7); the first, second,
    // fourth and fifth have their inner neighbour among the candidates.
    const int N = 7, Ns = 4;
    Boip b(r, 1, 0, 2, -9, 9, 0.0, 1);
    EXPECT_EQ(b.get_zcol_() + 1, 2 * (N + Ns) + 1);
    const std::vector<std::vector<int>> x = {{1, 3, 4, 6, 8, 9, 10}, {12, 14, 15, 17, 19, 20, 21}};
    const std::vector<std::vector<int>> y = {{0, 2, 5, 7}, {11, 13, 16, 18}};
    EXPECT_EQ(b.get_xcol_(), x);
    EXPECT_EQ(b.get_ycol_(), y);
    EXPECT_EQ(b.get_zcol_(), 22);
}

// Optimum and feasibility against enumeration, over windows whose upper bound
// is positive, zero and negative, for both objectives, with and without
// penalty.
TEST(Boip, OptimumMatchesEnumeration)
{
    for (const Rna& r : {hairpin(), knot(), mixed()}) {
        const std::vector<Assign> structures = all_structures(r);
        const double B = r.get_nBP_();
        const std::vector<std::pair<double, double>> windows = {
            {-B, B}, {-B, -0.4321}, {-B, 0.0}, {-0.4321, 0.0}, {-1.0123, -0.2345}, {0.1234, B},
            {-0.6789, -0.5432}, {-0.2345, 0.4567}, {-B, -5.0}, {-0.05, 0.05}, {0.4567, 0.7654}};
        for (const auto& w : windows)
            for (const auto& weights : {std::make_tuple(1, 0, 0.7), std::make_tuple(0, 1, 0.0),
                                        std::make_tuple(0, 1, 0.7), std::make_tuple(1, 0, 0.0)}) {
                const Problem pb{std::get<0>(weights), std::get<1>(weights), w.first, w.second,
                                 std::get<2>(weights)};
                bool ambiguous = false;
                const auto expected = brute_optimum(r, structures, pb, {}, ambiguous);
                ASSERT_FALSE(ambiguous) << "fixture score on a window bound";
                Boip b(r, pb.w1, pb.w2, 2, pb.lo, pb.hi, pb.penalty, 1);
                Solution s;
                const int status = b.solve(s);
                const std::string what = r.get_seq_() + " [" + std::to_string(pb.lo) + ", "
                    + std::to_string(pb.hi) + "] w1=" + std::to_string(pb.w1)
                    + " penalty=" + std::to_string(pb.penalty);
                if (!expected) {
                    EXPECT_NE(status, 0) << what;
                    continue;
                }
                ASSERT_EQ(status, 0) << what;
                EXPECT_NEAR(s.get_obj1_(), *expected, 1e-5) << what;
                expect_consistent(r, s, pb);
            }
    }
}

// Repeatedly solving with the plain and mirrored cuts of everything found so
// far walks through the structures in order of the objective.
TEST(Boip, CutsExcludeExactlyTheStoredStructures)
{
    const Rna r = knot();
    const std::vector<Assign> structures = all_structures(r);
    const int N = static_cast<int>(r.get_coord_().size());
    const Problem pb{1, 0, -14, 14, 0.7};
    std::vector<Solution> found;
    std::vector<Assign> excluded;
    for (int round = 0; round < 8; ++round) {
        bool ambiguous = false;
        const auto expected = brute_optimum(r, structures, pb, excluded, ambiguous);
        Boip b(r, pb.w1, pb.w2, 2, pb.lo, pb.hi, pb.penalty, 1);
        for (const Solution& f : found) {
            b.add_bj_ct(f);
            b.add_bj_ct_M(f);
        }
        Solution s;
        const int status = b.solve(s);
        if (!expected) {
            EXPECT_NE(status, 0);
            break;
        }
        ASSERT_EQ(status, 0) << "round " << round;
        EXPECT_NEAR(s.get_obj1_(), *expected, 1e-5) << "round " << round;
        expect_consistent(r, s, pb);
        found.push_back(s);
        excluded.push_back(levels_of(s, N));
        excluded.push_back(mirrored(levels_of(s, N)));
    }
    EXPECT_GE(found.size(), 4u);
}

// The pseudoknot of the knot fixture: one helix per level. The plain cut
// leaves its mirror image; the mirrored cut removes it too.
TEST(Boip, MirroredCutActsOnTheOtherLevel)
{
    const Rna r = knot();
    const Problem pb{0, 1, -14, 14, 0.0};
    Solution first;
    {
        Boip b(r, 0, 1, 2, pb.lo, pb.hi, pb.penalty, 1);
        ASSERT_EQ(b.solve(first), 0);
    }
    const std::string dp = first.convToDP();
    ASSERT_TRUE(dp == "((..[[.))...]]" || dp == "[[..((.]]...))") << dp;
    EXPECT_NEAR(first.get_obj1_(), -0.5 * (0.8 + 0.7 + 0.6 + 0.45), 1e-6);

    Solution second;
    {
        Boip b(r, 0, 1, 2, pb.lo, pb.hi, pb.penalty, 1);
        b.add_bj_ct(first);
        ASSERT_EQ(b.solve(second), 0);
    }
    EXPECT_EQ(second.get_obj1_(), first.get_obj1_());
    const std::string swapped = dp[0] == '(' ? "[[..((.]]...))" : "((..[[.))...]]";
    EXPECT_EQ(second.convToDP(), swapped);

    Solution third;
    Boip b(r, 0, 1, 2, pb.lo, pb.hi, pb.penalty, 1);
    b.add_bj_ct(first);
    b.add_bj_ct_M(first);
    ASSERT_EQ(b.solve(third), 0);
    EXPECT_GT(third.get_obj1_(), first.get_obj1_() + 1e-3);
}

TEST(Boip, CutOfTheEmptyStructureDemandsAPair)
{
    // Without candidates the only structure is the empty one, and its cut
    // (no coefficient, bound -1) leaves nothing.
    const Rna none = with_probs("GAAAC", {});
    {
        Boip b(none, 1, 0, 2, -5, 5, 0.0, 1);
        Solution s;
        ASSERT_EQ(b.solve(s), 0);
        EXPECT_EQ(s.convToDP(), ".....");
        EXPECT_EQ(s.get_obj1_(), 0.0);
        EXPECT_EQ(s.get_obj2_(), 0.0);
        EXPECT_EQ(s.get_obj2M_(), 0.0);

        Boip c(none, 1, 0, 2, -5, 5, 0.0, 1);
        c.add_bj_ct(s);
        Solution t;
        EXPECT_NE(c.solve(t), 0);
    }
    // With accuracy as the objective the empty structure is all that a
    // low-probability helix beats; cutting it forces the helix.
    const Rna r = with_probs("GGAAACC", {{{0, 6}, 0.1f}, {{1, 5}, 0.1f}});
    Solution empty;
    {
        Boip b(r, 0, 1, 2, -7, 7, 0.5, 1);
        ASSERT_EQ(b.solve(empty), 0);
        EXPECT_EQ(empty.convToDP(), ".......");
    }
    Boip b(r, 0, 1, 2, -7, 7, 0.5, 1);
    b.add_bj_ct(empty);
    Solution s;
    ASSERT_EQ(b.solve(s), 0);
    EXPECT_EQ(s.convToDP(), "((...))");
    EXPECT_EQ(s.get_obj1_(), 0.5);
}

TEST(Boip, StructureOneStackAwaySatisfiesTheCut)
{
    // The three-pair helix, cut, leaves its two-pair parts.
    const Rna r = with_probs("GGGAAACCC", {{{0, 8}, 0.9f}, {{1, 7}, 0.9f}, {{2, 6}, 0.9f}});
    Solution full;
    {
        Boip b(r, 1, 0, 2, -9, 9, 0.0, 1);
        ASSERT_EQ(b.solve(full), 0);
    }
    EXPECT_EQ(full.convToDP(), "(((...)))");
    EXPECT_EQ(full.get_obj1_(), static_cast<double>(-3.4f - 3.4f));
    Boip b(r, 1, 0, 2, -9, 9, 0.0, 1);
    b.add_bj_ct(full);
    b.add_bj_ct_M(full);
    Solution s;
    ASSERT_EQ(b.solve(s), 0);
    EXPECT_EQ(s.get_obj1_(), static_cast<double>(-3.4f));
}

TEST(Boip, ShortPairsAreNeverChosen)
{
    // (1,4) encloses two positions, so GGAACC has no structure but the empty
    // one; one more A makes the helix possible.
    const struct {
        const char* seq;
        const char* best;
        float energy;
    } cases[] = {{"GGAACC", "......", 0.0f}, {"GGAAACC", "((...))", -3.4f}, {"GGCC", "....", 0.0f}};
    for (const auto& c : cases) {
        const Rna r = Rna::with_probabilities("t", c.seq, Matrix(std::string(c.seq).size(),
                                                                 std::vector<float>(std::string(c.seq).size(), 0.9f)));
        Boip b(r, 1, 0, 2, -9, 9, 0.0, 1);
        Solution s;
        ASSERT_EQ(b.solve(s), 0) << c.seq;
        EXPECT_EQ(s.convToDP(), c.best) << c.seq;
        EXPECT_EQ(s.get_obj1_(), c.energy) << c.seq;
    }
}

TEST(Boip, APositionPairsOnceOverBothLevels)
{
    // Helices (0,7)/(1,6) and (5,12)/(6,11) cross and share position 6; so do
    // (0,6)/(1,5) and (6,12)/(7,11). Sharing, two helices would stack twice;
    // only one helix can be chosen.
    const std::size_t n = 13;
    const Rna r = Rna::with_probabilities("t", "GGAAACCCAAAGG", Matrix(n, std::vector<float>(n, 0.9f)));
    Boip b(r, 1, 0, 2, -13, 13, 0.0, 1);
    Solution s;
    ASSERT_EQ(b.solve(s), 0);
    EXPECT_EQ(s.get_obj1_(), static_cast<double>(-3.4f)) << s.convToDP();
}

TEST(Boip, LonelyPairIsNotChosenForItsProbability)
{
    // Accuracy alone: (0,6) is worth 0.45, but only with its stacking partner,
    // which costs the penalty of 0.3; alone it would score -0.45.
    const Rna r = with_probs("GGAAACC", {{{0, 6}, 0.9f}, {{1, 5}, 0.01f}});
    Boip b(r, 0, 1, 2, -7, 7, 0.3, 1);
    Solution s;
    ASSERT_EQ(b.solve(s), 0);
    EXPECT_EQ(s.convToDP(), "((...))");
    EXPECT_NEAR(s.get_obj1_(), -0.15, 1e-6);
}

// The helix of GGGAAACCC with its three pairs at, just above and well above
// the first level's threshold; every other candidate is poorly supported.
// Energy alone, penalty 1.
TEST(Boip, IndicatorAtAndJustAboveTheThreshold)
{
    const float at = 1.0f / 3.0f;
    const float just_above = std::nextafter(at, 1.0f);
    const float above = at + 0.01f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        float p;
        double lo, hi;
        double energy;  // NaN: no structure in the window
        double obj2;
    } cases[] = {
        // At the threshold the helix is poorly supported: score 1.
        {at, 0.9, 1.1, -6.8, 1.0},
        {at, 0.4, 0.6, nan, 0},
        // Just above, the model's indicator still fires (score -0.5 + 1), but
        // the reported score counts the pairs as well supported.
        {just_above, 0.4, 0.6, -6.8, -1.5 * just_above},
        {just_above, 0.9, 1.1, -3.4, 1.0},
        {just_above, -0.6, -0.4, nan, 0},
        // Well above, no penalty.
        {above, -0.6, -0.4, -6.8, -1.5 * above},
        {above, 0.4, 0.6, nan, 0},
    };
    for (const auto& c : cases) {
        const Rna r = with_probs("GGGAAACCC", {{{0, 8}, c.p}, {{1, 7}, c.p}, {{2, 6}, c.p},
                                               {{0, 7}, 0.05f}, {{1, 6}, 0.05f}, {{1, 8}, 0.05f},
                                               {{2, 7}, 0.05f}});
        Boip b(r, 1, 0, 2, c.lo, c.hi, 1.0, 1);
        Solution s;
        const int status = b.solve(s);
        const std::string what = std::to_string(c.p) + " [" + std::to_string(c.lo) + ", " + std::to_string(c.hi) + "]";
        if (std::isnan(c.energy)) {
            EXPECT_NE(status, 0) << what;
            continue;
        }
        ASSERT_EQ(status, 0) << what;
        EXPECT_NEAR(s.get_obj1_(), c.energy, 1e-5) << what;
        EXPECT_EQ(s.get_obj2_(), static_cast<double>(static_cast<float>(c.obj2))) << what;
    }
}

TEST(Boip, MirroredScoreJudgesEachLevelByTheOther)
{
    // 0.25 is below the first level's threshold and above the second's.
    const Rna r = with_probs("GGAAACC", {{{0, 6}, 0.25f}, {{1, 5}, 0.25f}});
    Boip b(r, 1, 0, 2, -7, 7, 1.0, 1);
    Solution s;
    ASSERT_EQ(b.solve(s), 0);
    EXPECT_EQ(s.convToDP(), "((...))");
    EXPECT_EQ(s.get_obj2_(), 1.0);
    EXPECT_EQ(s.get_obj2M_(), -0.25);
}

TEST(Boip, FailedSolveLeavesTheSolutionAlone)
{
    const Rna r = with_probs("GAAAC", {});
    Boip b(r, 1, 0, 2, 0.5, 5, 0.0, 1);
    Solution s;
    s.set_l_(3);
    s.set_obj1_(7.0f);
    EXPECT_NE(b.solve(s), 0);
    EXPECT_EQ(s.get_l_(), 3);
    EXPECT_EQ(s.get_obj1_(), 7.0);
    EXPECT_TRUE(s.get_var_().empty());
}

} // namespace

// The knot fixture's two helices with one of them supported on the second
// level only: the structure and its level-swapped mirror have the same
// energy, and only the one with that helix on the second level has the
// lower second score.
Rna knot_supported_on_level(bool first_helix_weak)
{
    const float weak[2] = {0.3f, 0.25f};
    const float strong[2] = {0.6f, 0.45f};
    const float* h1 = first_helix_weak ? weak : strong;
    const float* h2 = first_helix_weak ? strong : weak;
    return with_probs("GGAACCACCAAAGG", {{{0, 5}, 0.15f}, {{0, 8}, h1[0]}, {{1, 4}, 0.25f},
                                         {{1, 7}, h1[1]}, {{4, 13}, h2[0]}, {{5, 12}, h2[1]},
                                         {{7, 13}, 0.1f}, {{8, 12}, 0.05f}});
}

// Among the structures of lowest energy in the window, energy alone returns
// one of lowest second score, whichever the solver would meet first.
TEST(Boip, EnergyTiesGoToTheLowestSecondScore)
{
    const std::vector<std::pair<Rna, std::string>> mirrors = {
        {knot_supported_on_level(true), "[[..((.]]...))"},
        {knot_supported_on_level(false), "((..[[.))...]]"}};
    for (const auto& m : mirrors)
        for (const double penalty : {0.0, 0.7}) {
            Boip b(m.first, 1, 0, 2, -14, 14, penalty, 1);
            Solution s;
            ASSERT_EQ(b.solve(s), 0);
            EXPECT_EQ(s.convToDP(), m.second) << "penalty " << penalty;
        }

    std::vector<Rna> fixtures = {hairpin(), knot(), mixed(), knot_supported_on_level(true),
                                 knot_supported_on_level(false)};
    for (const Rna& r : fixtures) {
        const std::vector<Assign> structures = all_structures(r);
        const int N = static_cast<int>(r.get_coord_().size());
        for (const double penalty : {0.0, 0.7})
            for (const auto& w : std::vector<std::pair<double, double>>{
                     {-14, 14}, {-14, -0.4321}, {-0.6789, 0.0}, {0.1234, 14}}) {
                std::optional<double> energy, second;
                for (const Assign& a : structures) {
                    const double e2 = accuracy(r, a, penalty, PRECISION);
                    if (e2 < w.first || e2 > w.second)
                        continue;
                    const double e1 = stacking_energy(r, a);
                    if (!energy || e1 < *energy - 0.05) {
                        energy = e1;
                        second = e2;
                    } else if (std::abs(e1 - *energy) < 0.05 && e2 < *second) {
                        second = e2;
                    }
                }
                Boip b(r, 1, 0, 2, w.first, w.second, penalty, 1);
                Solution s;
                const int status = b.solve(s);
                const std::string what = r.get_seq_() + " [" + std::to_string(w.first) + ", "
                    + std::to_string(w.second) + "] penalty " + std::to_string(penalty);
                if (!energy) {
                    EXPECT_NE(status, 0) << what;
                    continue;
                }
                ASSERT_EQ(status, 0) << what;
                EXPECT_NEAR(s.get_obj1_(), *energy, 1e-5) << what;
                EXPECT_NEAR(accuracy(r, levels_of(s, N), penalty, PRECISION), *second, 1e-6) << what;
            }
    }
}
