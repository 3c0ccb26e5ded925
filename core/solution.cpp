/*
 * Holds one structure with its scores. The structure can be rendered as dot-bracket text, as a
 * tab-separated line or as a JSON fragment, and dominate compares two records by their first two
 * scores.
 */
#include "core/solution.h"

#include <cmath>

#include <boost/format.hpp>

// Without variables, convToDP gives n dots.
Solution::Solution() : obj1(0.0), obj2(0.0), obj2M(0.0), pk_level(0), l(1), n(0) {}

Solution::Solution(double obj1, double obj2, double obj2M, std::vector<std::vector<double>> var,
                   std::vector<std::pair<int, int>> coord, int pk_level, int l, int n)
    : obj1(obj1), obj2(obj2), obj2M(obj2M), var(std::move(var)), coord(std::move(coord)),
      pk_level(pk_level), l(l), n(n) {}

Solution::Solution(double obj1, double obj2, double obj2M, std::vector<std::vector<double>> var,
                   std::vector<std::pair<int, int>> coord, int pk_level, int n)
    : Solution(obj1, obj2, obj2M, std::move(var), std::move(coord), pk_level, 1, n) {}

std::string Solution::convToDP() const {
    std::string dp(n, '.');
    if (var.empty()) return dp;
    // Level 1 is written after level 0, so on a position that both levels pair, the square
    // brackets win. A non-empty var must hold two rows.
    for (std::size_t k = 0; k < var[0].size(); ++k) {
        if (var[0][k] > 0.5) {
            dp[coord[k].first] = '(';
            dp[coord[k].second] = ')';
        }
        if (var[1][k] > 0.5) {
            dp[coord[k].first] = '[';
            dp[coord[k].second] = ']';
        }
    }
    return dp;
}

std::string Solution::to_string() const {
    return convToDP() + "\t" + (boost::format("%.6f") % obj1).str() + "\t" +
           (boost::format("%.6f") % obj2).str();
}

std::string Solution::to_Json() const {
    return "{\"seq\":\"" + convToDP() + "\", \"obj1\":\" " + (boost::format("%.2f") % obj1).str() +
           "\",\"obj2\":\" " + (boost::format("%.2f") % obj2).str() + "\"},";
}

int Solution::dominate(Solution other) const {
    const double o1 = other.get_obj1_();
    const double o2 = other.get_obj2_();
    // Returns 1 when each of other's scores is at least this one's, or within PRECISION, and one
    // is strictly greater. Example: this (1.0, 2.0), other (1.00005, 2.0) gives 1, even though the
    // gap is below PRECISION.
    const bool first = o1 > obj1 || std::fabs(o1 - obj1) < PRECISION;
    const bool second = o2 > obj2 || std::fabs(o2 - obj2) < PRECISION;
    const bool strict = o1 > obj1 || o2 > obj2;
    return (first && second && strict) ? 1 : 0;
}
