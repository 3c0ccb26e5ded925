#ifndef ZELVRA_CORE_CLIQUES_H
#define ZELVRA_CORE_CLIQUES_H

#include <utility>
#include <vector>

// Two candidate pairs conflict on one pair level when they cross or share a
// position: no structure chooses both on the same level.
bool pairs_conflict(std::pair<int, int> a, std::pair<int, int> b);

// A cover of the conflict graph of `coord` by cliques: every clique holds
// candidates (indices into `coord`, ascending) that conflict two by two, and
// every conflicting couple lies in at least one clique. One row "at most one
// of these" per clique states the same 0/1 set as one row per couple, with
// far fewer rows and a tighter relaxation.
//
// Greedy and deterministic: each couple not yet covered, in index order,
// grows into a maximal clique by adding, one at a time, the common neighbour
// that covers the most couples not yet covered (the lowest index on a tie).
std::vector<std::vector<int>> conflict_cliques(const std::vector<std::pair<int, int>>& coord);

#endif
