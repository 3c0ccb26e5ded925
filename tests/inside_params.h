// Test-only parameter sets for the inside pass.
//
// Random parameters on a grid of 1/8 kcal/mol with RT = 1: every loop energy
// is then an exact single-precision sum whatever the order of its terms, and
// -E / RT is exact, so two ways of grouping the same loops into Boltzmann
// factors agree to long-double rounding. Random values also break the
// symmetries of real tables that would hide a swapped index.
#ifndef ZELVRA_TESTS_INSIDE_PARAMS_H
#define ZELVRA_TESTS_INSIDE_PARAMS_H

#include <cstddef>
#include <random>

#include "engine/nupack.h"

namespace inside_test {

typedef Nupack<long double> Engine;

// Fills n values with random multiples of 1/8 in [lo, hi].
inline void grid_fill(std::mt19937& rng, energy_t* v, std::size_t n, double lo, double hi) {
    std::uniform_int_distribution<int> step(0, static_cast<int>((hi - lo) * 8));
    for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<energy_t>(lo + step(rng) / 8.0);
}

template <class A>
void grid_fill(std::mt19937& rng, A& array, double lo, double hi) {
    grid_fill(rng, reinterpret_cast<energy_t*>(&array), sizeof(A) / sizeof(energy_t), lo, hi);
}

inline energy_t grid_value(std::mt19937& rng, double lo, double hi) {
    energy_t v;
    grid_fill(rng, &v, 1, lo, hi);
    return v;
}

// Every member of the parameter block on the grid. The multiloop members of
// gap regions differ from the plain ones, so a term that takes the wrong kind
// shows; the single penalties are never 0, so a term that drops one shows.
// Pseudoknot penalties are moderate, so pseudoknots weigh in.
inline void load_grid_parameters(Engine& e, unsigned seed) {
    std::mt19937 rng(seed);
    e.RT = 1.0f;
    grid_fill(rng, e.hairpin37, 2.0, 6.0);
    grid_fill(rng, e.bulge37, 1.5, 5.0);
    grid_fill(rng, e.interior37, 0.5, 4.0);
    grid_fill(rng, e.stack37, -3.5, -0.25);
    grid_fill(rng, e.int11_37, -1.0, 2.5);
    grid_fill(rng, e.int21_37, -1.0, 2.5);
    grid_fill(rng, e.int22_37, -1.0, 2.5);
    grid_fill(rng, e.dangle3_37, -1.0, 0.0);
    grid_fill(rng, e.dangle5_37, -1.0, 0.0);
    grid_fill(rng, e.triloop37, -1.5, 1.0);
    grid_fill(rng, e.tloop37, -2.0, 1.0);
    grid_fill(rng, e.mismatch_hairpin37, -1.5, 0.25);
    grid_fill(rng, e.mismatch_interior37, -1.5, 0.25);
    grid_fill(rng, e.asymmetry_penalty, 0.125, 1.0);
    e.polyC_penalty = grid_value(rng, 0.0, 1.5);
    e.polyC_slope = grid_value(rng, 0.0, 0.5);
    e.polyC_int = grid_value(rng, 0.0, 1.5);
    e.at_penalty = grid_value(rng, 0.25, 0.75);
    e.multiloop_penalty = grid_value(rng, 2.0, 4.0);
    e.multiloop_paired_penalty = grid_value(rng, 0.125, 0.5);
    e.multiloop_unpaired_penalty = grid_value(rng, 0.125, 0.5);
    e.pk_penalty = grid_value(rng, 2.0, 5.0);
    e.pk_multiloop_penalty = grid_value(rng, 2.0, 5.0);
    e.pk_pk_penalty = grid_value(rng, 2.0, 5.0);
    e.pk_paired_penalty = grid_value(rng, 0.125, 0.5);
    e.pk_unpaired_penalty = grid_value(rng, 0.125, 0.5);
    e.pk_band_penalty = grid_value(rng, 0.125, 0.5);
    e.pk_stack_span = 1;  // the rolling tables assume 1 for wide loops
    e.pk_interior_span = 1;
    e.multiloop_penalty_pk = grid_value(rng, 1.0, 3.0);
    e.multiloop_paired_penalty_pk = grid_value(rng, 0.125, 0.5);
    e.multiloop_unpaired_penalty_pk = grid_value(rng, 0.125, 0.5);
    e.max_asymmetry = grid_value(rng, 1.0, 3.0);
    e.bulge1_stack_offset = grid_value(rng, 0.125, 1.0);
    e.loop_greater30 = 0;  // keeps loops beyond 30 letters on the grid
    e.hairpin_GGG = grid_value(rng, -1.0, -0.125);
    e.intermolecular_initiation = 0;
}

// Penalties that give every pseudoknot a weight of exactly 0 (exp of about
// -2^20 underflows), wherever it is placed.
inline void switch_off_pseudoknots(Engine& e) {
    const energy_t huge = 1048576.0f;
    e.pk_penalty = huge;
    e.pk_multiloop_penalty = huge;
    e.pk_pk_penalty = huge;
}

}  // namespace inside_test

#endif
