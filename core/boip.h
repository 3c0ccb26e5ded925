#ifndef ZELVRA_CORE_BOIP_H
#define ZELVRA_CORE_BOIP_H

#include <atomic>
#include <vector>

#include "core/rna.h"

class IP;
class Solution;

// The 0/1 program of one window of the second score. Minimises
//   w1 * (stacking energy) + w2 * (expected-accuracy score)
// subject to lo <= accuracy score <= hi and the structural rows. The program
// is stated in a fixed order of columns, rows and coefficients; the solver
// sees it in exactly that order.
//
// Owns its IP (and with it the solver environment); never copied.
class Boip {
public:
    Boip(Rna rna, int w1, int w2, int pk_level, double lo, double hi,
         double penalty, int threads);
    ~Boip();
    Boip(const Boip&) = delete;
    Boip& operator=(const Boip&) = delete;

    // Row forbidding the stored structure (all pair variables as in s).
    void add_bj_ct(Solution s);
    // Row forbidding the stored structure with its two levels swapped.
    void add_bj_ct_M(Solution s);
    // Solves once. 0 when solved and s filled; otherwise the solver status,
    // with s untouched.
    int solve(Solution& s);

    // The model's own second score of the last structure solved: what the
    // window rows bound (it counts the indicator with its tolerance, which
    // the second score stored in the solution does not).
    double get_model_obj2_() const { return model_obj2; }

    // Once the flag is true, a solve in progress gives up (non-zero status).
    void set_stop(const std::atomic<bool>* flag);

    // Size of the program and the work of its solve, for benchmarks.
    long long rows() const;
    long long nonzeros() const;
    long long nodes() const;

    // Read access for tests: the column handles of the variables.
    const std::vector<std::vector<int>>& get_xcol_() const { return xcol; }
    const std::vector<std::vector<int>>& get_ycol_() const { return ycol; }
    int get_zcol_() const { return zcol; }

private:
    void add_cut(const Solution& s, bool mirrored);
    // The accuracy program's relaxation bound is its optimum, but the solver
    // can take long to meet an integer point that reaches it. The same
    // program over the pairs that carry weight and their stacking neighbours
    // is small and usually holds an optimal structure: hand it over as the
    // start.
    void offer_start_from_supported_pairs();

    Rna rna;
    int w1;
    int w2;
    int pk_level;
    float inv_level;
    double lo;
    double hi;
    double penalty;
    std::vector<std::vector<int>> xcol;
    std::vector<std::vector<int>> ycol;
    int zcol;
    std::vector<double> cost;  // plain objective coefficient of every column
    double model_obj2 = 0.0;
    IP* ip;
    float theta[2];
    float stack[7][7];
};

#endif
