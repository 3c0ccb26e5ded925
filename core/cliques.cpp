/*
 * Builds the conflict graph as one bitset row per candidate, then covers its edges with cliques.
 * The adjacent rows stay fixed, while uncovered starts as a copy and loses each couple once some
 * clique holds it. So a couple seeds a new clique only while it is still uncovered, and growth is
 * steered by couples not yet covered.
 */
#include "core/cliques.h"

#include <algorithm>
#include <cstdint>

namespace {

// A set of candidate indices, one bit each.
class Bits {
public:
    explicit Bits(int n = 0) : words((n + 63) / 64, 0) {}
    void set(int i) { words[i >> 6] |= std::uint64_t{1} << (i & 63); }
    void reset(int i) { words[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }
    bool test(int i) const { return (words[i >> 6] >> (i & 63)) & 1u; }
    void intersect(const Bits& o)
    {
        for (std::size_t w = 0; w < words.size(); ++w)
            words[w] &= o.words[w];
    }
    // Calls f(i) for every member, in ascending order.
    template <typename F>
    void for_each(F f) const
    {
        // b &= b - 1 clears the lowest set bit, and ctz gives its position, so word 1 with bits 0
        // and 3 yields 64, then 67.
        for (std::size_t w = 0; w < words.size(); ++w)
            for (std::uint64_t b = words[w]; b != 0; b &= b - 1)
                f(static_cast<int>(w * 64 + __builtin_ctzll(b)));
    }

private:
    std::vector<std::uint64_t> words;
};

} // namespace

bool pairs_conflict(std::pair<int, int> a, std::pair<int, int> b)
{
    // A pair never conflicts with itself. (1,5) and (3,8) interleave as 1 < 3 < 5 < 8 and
    // conflict, while nested (1,5) and (2,4) do not.
    if (a == b)
        return false;
    const bool share = a.first == b.first || a.first == b.second || a.second == b.first
        || a.second == b.second;
    const bool cross = (a.first < b.first && b.first < a.second && a.second < b.second)
        || (b.first < a.first && a.first < b.second && b.second < a.second);
    return share || cross;
}

std::vector<std::vector<int>> conflict_cliques(const std::vector<std::pair<int, int>>& coord)
{
    const int n = static_cast<int>(coord.size());
    std::vector<Bits> adjacent(n, Bits(n));
    std::vector<Bits> uncovered(n, Bits(n));
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (pairs_conflict(coord[a], coord[b])) {
                adjacent[a].set(b);
                adjacent[b].set(a);
                uncovered[a].set(b);
                uncovered[b].set(a);
            }

    std::vector<std::vector<int>> cliques;
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            if (!uncovered[a].test(b))
                continue;
            std::vector<int> clique = {a, b};
            // No row holds its own index, so common excludes a and b, and intersecting with the
            // chosen vertex's row drops it, which ends the loop.
            Bits common = adjacent[a];
            common.intersect(adjacent[b]);
            while (true) {
                int best = -1;
                // Starting below 0 lets a neighbour that covers nothing new still join, so the
                // clique grows to maximal; strict > over ascending visits keeps the lowest index
                // on a tie.
                int best_gain = -1;
                common.for_each([&](int v) {
                    int gain = 0;
                    for (int u : clique)
                        gain += uncovered[u].test(v);
                    if (gain > best_gain) {
                        best_gain = gain;
                        best = v;
                    }
                });
                if (best < 0)
                    break;
                clique.push_back(best);
                common.intersect(adjacent[best]);
            }
            for (std::size_t i = 0; i < clique.size(); ++i)
                for (std::size_t j = i + 1; j < clique.size(); ++j) {
                    uncovered[clique[i]].reset(clique[j]);
                    uncovered[clique[j]].reset(clique[i]);
                }
            std::sort(clique.begin(), clique.end());
            cliques.push_back(std::move(clique));
        }
    }
    return cliques;
}
