// Probability export: the pair probabilities as the upper triangle of an
// (N + 1) x (N + 1) matrix, with row offsets; the pair (i, j) is the cell
// (i + 1, j + 1). Row 0 and the diagonal belong to no pair and are not written.
#include "engine/nupack.h"

namespace {

// Sizes the two vectors and writes offset[r] = r(2N + 1 - r) / 2.
void size_export(int n, std::vector<float>& posterior, std::vector<int>& offset) {
    posterior.resize(static_cast<std::size_t>((n + 1) * (n + 2) / 2));
    offset.resize(static_cast<std::size_t>(n + 1));
    for (int r = 0; r <= n; ++r) offset[r] = r * (2 * n + 1 - r) / 2;
}

}  // namespace

template <class PF_TYPE>
void Nupack<PF_TYPE>::get_posterior(std::vector<float>& posterior, std::vector<int>& offset) const {
    size_export(N, posterior, offset);
    for (int i = 0; i + 1 < N; ++i)
        for (int j = i + 1; j < N; ++j)
            posterior[offset[i + 1] + j + 1] = static_cast<float>(p_knot_pair(i, j) + p_closed(i, j));
}

template <class PF_TYPE>
void Nupack<PF_TYPE>::get_posterior(std::vector<float>& closed, std::vector<float>& knot_pair,
                                    std::vector<int>& offset) const {
    size_export(N, closed, offset);
    knot_pair.resize(closed.size());
    for (int i = 0; i + 1 < N; ++i) {
        for (int j = i + 1; j < N; ++j) {
            const int k = offset[i + 1] + j + 1;
            closed[k] = static_cast<float>(p_closed(i, j));
            knot_pair[k] = static_cast<float>(p_knot_pair(i, j));
        }
    }
}

template void Nupack<long double>::get_posterior(std::vector<float>&, std::vector<int>&) const;
template void Nupack<long double>::get_posterior(std::vector<float>&, std::vector<float>&,
                                                 std::vector<int>&) const;
