#ifndef ZELVRA_CORE_SOLUTION_H
#define ZELVRA_CORE_SOLUTION_H

#include <string>
#include <utility>
#include <vector>

// Tolerance within which two scores count as equal; shared by the main unit,
// the solution record and the bi-objective model.
inline constexpr double PRECISION = 1e-4;

// One structure found by the bi-objective model, with its two scores.
// Level 0 pairs print as "(" ")", level 1 pairs as "[" "]".
class Solution {
public:
    Solution();
    Solution(double obj1, double obj2, double obj2M, std::vector<std::vector<double>> var,
             std::vector<std::pair<int, int>> coord, int pk_level, int l, int n);
    Solution(double obj1, double obj2, double obj2M, std::vector<std::vector<double>> var,
             std::vector<std::pair<int, int>> coord, int pk_level, int n);

    double get_obj1_() const { return obj1; }
    double get_obj2_() const { return obj2; }
    double get_obj2M_() const { return obj2M; }
    std::vector<std::vector<double>> get_var_() const { return var; }
    std::vector<std::pair<int, int>> get_coord_() const { return coord; }
    int get_pk_level_() const { return pk_level; }
    int get_l_() const { return l; }
    int get_n_() const { return n; }
    // No range check: callers keep to level < pk_level and k < coord size.
    double get_value(int level, int k) const { return var[level][k]; }

    // Scores are kept exactly representable in single precision.
    void set_obj1_(float v) { obj1 = v; }
    void set_obj2_(float v) { obj2 = v; }
    void set_obj2M_(float v) { obj2M = v; }
    void set_var_(std::vector<std::vector<double>> v) { var = std::move(v); }
    void set_coord_(std::vector<std::pair<int, int>> c) { coord = std::move(c); }
    void set_pk_level_(int v) { pk_level = v; }
    void set_l_(int v) { l = v; }
    void set_n_(int v) { n = v; }

    // Dot-bracket text of n characters.
    std::string convToDP() const;
    // Text line: structure, tab, first score, tab, second score ("%.6f"), no line break.
    std::string to_string() const;
    // JSON object with "seq", "obj1", "obj2" ("%.2f", as strings), followed by a comma.
    std::string to_Json() const;
    // 1 when this solution is no worse in both scores (within PRECISION)
    // and strictly better in at least one; 0 otherwise.
    int dominate(Solution other) const;

private:
    double obj1;
    double obj2;
    double obj2M;
    std::vector<std::vector<double>> var;
    std::vector<std::pair<int, int>> coord;
    int pk_level;
    int l;
    int n;
};

#endif
