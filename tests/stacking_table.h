// The model's stacking energies (kcal/mol), written out again here so that the
// tests recompute the first score independently of core/boip.cpp.
#ifndef ZELVRA_TESTS_STACKING_TABLE_H
#define ZELVRA_TESTS_STACKING_TABLE_H

// [outer pair type][inner pair type], codes 0 none, 1 AU, 2 CG, 3 GC, 4 GU, 5 UG, 6 UA.
inline constexpr float kStack[7][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0, -1.1f, -2.1f, -2.2f, -1.4f, -0.9f, -0.6f},
    {0, -2.1f, -2.4f, -3.3f, -2.1f, -2.1f, -1.4f},
    {0, -2.2f, -3.3f, -3.4f, -2.5f, -2.4f, -1.5f},
    {0, -1.4f, -2.1f, -2.5f, -1.3f, -1.3f, -0.5f},
    {0, -0.9f, -2.1f, -2.4f, -1.3f, -1.3f, -1.0f},
    {0, -0.6f, -1.4f, -1.5f, -0.5f, -1.0f, -0.3f},
};

#endif
