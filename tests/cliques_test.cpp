// The clique cover of the candidates' conflict graph, checked against the
// conflict rule written out on its own: two pairs conflict when they cross
// or share a position.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/cliques.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Reference rule kept apart from the library. Fewer than four distinct positions means the two
// pairs share one, which is a conflict unless they are the same pair. Otherwise they conflict only
// when they interleave: (0,5) and (2,8) give 0<2<5<8, a crossing, while nested (0,9) and (1,8) do
// not conflict.
bool conflict(std::pair<int, int> a, std::pair<int, int> b)
{
    const std::set<int> positions = {a.first, a.second, b.first, b.second};
    if (positions.size() < 4)
        return a != b;
    return (a.first < b.first && b.first < a.second && a.second < b.second)
        || (b.first < a.first && a.first < b.second && b.second < a.second);
}

// Every clique conflicts two by two, is ascending and maximal; every
// conflicting couple lies in some clique.
void expect_cover(const Pairs& c, const std::string& what)
{
    const int n = static_cast<int>(c.size());
    const auto cliques = conflict_cliques(c);
    // covered[a][b] records which couples sit together in some clique; the last loop compares it
    // with the rule for every couple.
    std::vector<std::vector<bool>> covered(n, std::vector<bool>(n, false));
    for (const auto& q : cliques) {
        ASSERT_GE(q.size(), 2u) << what;
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(q[i - 1], q[i]) << what;
            }
            for (std::size_t j = i + 1; j < q.size(); ++j) {
                EXPECT_TRUE(conflict(c[q[i]], c[q[j]]))
                    << what << ": " << q[i] << " and " << q[j] << " share a clique";
                covered[q[i]][q[j]] = covered[q[j]][q[i]] = true;
            }
        }
        // Maximality: no index may conflict with every member. Members pass on their own, because
        // a pair never conflicts with itself, so with_all is false for them.
        for (int v = 0; v < n; ++v) {
            bool with_all = true;
            for (const int u : q)
                with_all = with_all && conflict(c[u], c[v]);
            EXPECT_FALSE(with_all) << what << ": clique could take " << v;
        }
    }
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            EXPECT_EQ(covered[a][b], conflict(c[a], c[b])) << what << ": " << a << ", " << b;
            // Also requires the library's pairwise test to agree with the reference rule on every
            // couple.
            EXPECT_EQ(pairs_conflict(c[a], c[b]), conflict(c[a], c[b])) << what;
        }
}

TEST(ConflictCliques, CoverEveryConflictAndNothingElse)
{
    // In the H-type knot each triple is nested within itself, while every pair across the triples
    // crosses, so the maximal cliques are the nine crossing couples. The triangle of shared ends
    // must come back as one clique of three.
    const std::vector<std::pair<std::string, Pairs>> table = {
        {"none", {}},
        {"one pair", {{0, 9}}},
        {"nested", {{0, 9}, {1, 8}, {2, 7}}},
        {"disjoint", {{0, 4}, {5, 9}}},
        {"two crossing", {{0, 5}, {2, 8}}},
        {"share an end", {{0, 5}, {0, 8}, {5, 9}}},
        {"triangle of shared ends", {{0, 5}, {5, 10}, {0, 10}}},
        {"H-type knot", {{0, 12}, {1, 11}, {2, 10}, {6, 18}, {7, 17}, {8, 16}}},
        {"fan crossing one pair", {{0, 10}, {2, 12}, {3, 13}, {4, 14}, {11, 20}}},
        {"chain of crossings", {{0, 4}, {2, 6}, {5, 8}, {7, 10}, {9, 12}}},
    };
    for (const auto& row : table)
        expect_cover(row.second, row.first);
}

// Random candidate lists of RNA-like size, in the model's lexicographic order.
TEST(ConflictCliques, CoverRandomCandidateSets)
{
    // The fixed seed keeps every round reproducible; n grows from 12 to 50 in steps of two.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const int n = 12 + round * 2;
        // The set drops repeated draws and hands the pairs out in ascending lexicographic order;
        // only spans of at least four are kept.
        std::set<std::pair<int, int>> chosen;
        std::uniform_int_distribution<int> pos(0, n - 1);
        for (int t = 0; t < 3 * n; ++t) {
            int i = pos(rng), j = pos(rng);
            if (i > j)
                std::swap(i, j);
            if (j - i >= 4)
                chosen.emplace(i, j);
        }
        const Pairs c(chosen.begin(), chosen.end());
        expect_cover(c, "round " + std::to_string(round));
        // Two calls on the same input must return identical cliques in the same order.
        EXPECT_EQ(conflict_cliques(c), conflict_cliques(c)) << "not deterministic";
    }
}

} // namespace
