// The solution record: dot-bracket text, both output forms, single-precision
// scores and the dominance test with its tolerance.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/solution.h"

namespace {

using Var = std::vector<std::vector<double>>;
using Coord = std::vector<std::pair<int, int>>;

// ((....)) on level 0, from candidates (0,7) and (1,6); (2,5) is unchosen.
Solution hairpin() {
    Solution s;
    s.set_obj1_(-1.5);
    s.set_obj2_(-0.75);
    s.set_obj2M_(-0.5);
    // Row 0 holds the first level's values and row 1 the second's, one per candidate in coord
    // order; here only candidates 0 and 1 are set on the first level, so the text has round
    // brackets and no square ones.
    s.set_var_({{1.0, 1.0, 0.0}, {0.0, 0.0, 0.0}});
    s.set_coord_({{0, 7}, {1, 6}, {2, 5}});
    s.set_pk_level_(2);
    // n is the length of the dot-bracket text, so positions 0 to 7 give the eight characters of
    // ((....)).
    s.set_n_(8);
    return s;
}

// Builds a record that carries only the two scores that dominate compares, with empty levels and
// no candidates.
Solution scored(double o1, double o2) { return Solution(o1, o2, 0.0, Var{{}, {}}, Coord{}, 2, 0); }

TEST(Solution, DefaultIsSetOneAndEmpty) {
    Solution s;
    EXPECT_EQ(s.get_l_(), 1);
    EXPECT_TRUE(s.get_var_().empty());
    EXPECT_TRUE(s.get_coord_().empty());
    EXPECT_EQ(s.convToDP(), "");
}

TEST(Solution, ConstructorsAndCopiesKeepEveryField) {
    // The eight-argument form takes the set number (3) before the length, while the seven-argument
    // form below leaves it at 1, as a default record does.
    const Solution a(-2.0, -0.5, -0.25, Var{{1.0}, {0.0}}, Coord{{0, 5}}, 2, 3, 6);
    const Solution b(-2.0, -0.5, -0.25, Var{{1.0}, {0.0}}, Coord{{0, 5}}, 2, 6);
    EXPECT_EQ(a.get_l_(), 3);
    EXPECT_EQ(b.get_l_(), 1);

    // A copy and an assignment must each carry every field, including the derived dot-bracket
    // text.
    Solution c(a);
    Solution d;
    d = a;
    for (const Solution* s : {&c, &d}) {
        EXPECT_EQ(s->get_obj1_(), -2.0);
        EXPECT_EQ(s->get_obj2_(), -0.5);
        EXPECT_EQ(s->get_obj2M_(), -0.25);
        EXPECT_EQ(s->get_var_(), (Var{{1.0}, {0.0}}));
        EXPECT_EQ(s->get_coord_(), (Coord{{0, 5}}));
        EXPECT_EQ(s->get_pk_level_(), 2);
        EXPECT_EQ(s->get_l_(), 3);
        EXPECT_EQ(s->get_n_(), 6);
        EXPECT_EQ(s->get_value(0, 0), 1.0);
        // Candidate (0,5) is chosen on level 0 of a six-character text, giving brackets at 0 and 5
        // with four dots between.
        EXPECT_EQ(s->convToDP(), "(....)");
    }
    // Changing the copy's set number leaves the source at 3, so the two records share no set
    // number.
    c.set_l_(7);
    EXPECT_EQ(a.get_l_(), 3);
}

TEST(Solution, DotBracketText) {
    struct Case {
        const char* what;
        Var var;
        Coord coord;
        int n;
        std::string expected;
    };
    // A value counts as chosen only above 0.5, so 0.51 marks (1,4) while 0.5 marks nothing; in the
    // last case, pair (0,4) is chosen on both levels and comes out as square brackets.
    const std::vector<Case> cases = {
        {"no chosen pair gives n dots", {{0.0, 0.0}, {0.0, 0.0}}, {{0, 5}, {1, 4}}, 7, "......."},
        {"exactly 0.5 is not chosen", {{0.5, 0.51}, {0.5, 0.0}}, {{0, 5}, {1, 4}}, 6, ".(..)."},
        {"second level in square brackets",
         {{1.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 1.0}},
         {{0, 9}, {1, 8}, {5, 13}, {6, 12}},
         14,
         "((...[[.))..]]"},
        {"the second level is written after the first", {{1.0}, {1.0}}, {{0, 4}}, 5, "[...]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Solution s(0.0, 0.0, 0.0, c.var, c.coord, 2, c.n);
        EXPECT_EQ(s.convToDP(), c.expected);
    }
}

TEST(Solution, ScoresPassThroughSinglePrecision) {
    Solution s = hairpin();
    s.set_obj2_(-0.1);
    // The score is kept as a float, so -0.1 reads back widened to -0.10000000149011612.
    EXPECT_EQ(s.get_obj2_(), -0.10000000149011612);
    EXPECT_EQ(s.get_obj2_(), static_cast<double>(-0.1f));
    s.set_obj1_(-3.4);
    // The text line uses six decimals separated by tabs; the JSON object uses two decimals padded
    // to width, as in " -3.40".
    EXPECT_EQ(s.to_string(), "((....))\t-3.400000\t-0.100000");
    EXPECT_EQ(s.to_Json(), "{\"seq\":\"((....))\", \"obj1\":\" -3.40\",\"obj2\":\" -0.10\"},");
}

TEST(Solution, TextLineAndJsonObject) {
    const Solution s = hairpin();
    EXPECT_EQ(s.to_string(), "((....))\t-1.500000\t-0.750000");
    EXPECT_EQ(s.to_Json(), "{\"seq\":\"((....))\", \"obj1\":\" -1.50\",\"obj2\":\" -0.75\"},");
}

TEST(Solution, Dominance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double a1, a2, b1, b2;
        int aDominatesB;
    };
    // A dominates B when it is lower or equal in both scores and lower in one; differences under
    // 1e-4 count as equal, so -4.99995 against -5.0 ties on the first score and the lower second
    // score decides.
    const std::vector<Case> cases = {
        {"equal scores", -5.0, -1.0, -5.0, -1.0, 0},
        {"better in both", -6.0, -2.0, -5.0, -1.0, 1},
        {"worse in both", -5.0, -1.0, -6.0, -2.0, 0},
        {"better first, same second", -6.0, -1.0, -5.0, -1.0, 1},
        {"better first, worse second", -6.0, -1.0, -5.0, -2.0, 0},
        {"first lower by less than 1e-4, second equal", -5.00005, -1.0, -5.0, -1.0, 1},
        {"first higher by less than 1e-4, second equal", -5.0, -1.0, -5.00005, -1.0, 0},
        {"first higher by less than 1e-4, second lower", -4.99995, -2.0, -5.0, -1.0, 1},
        {"first higher by 2e-4, second lower", -4.9998, -2.0, -5.0, -1.0, 0},
        {"second higher by less than 1e-4, first lower", -6.0, -0.99995, -5.0, -1.0, 1},
        {"NaN first score", nan, -2.0, -5.0, -1.0, 0},
        {"NaN in the other", -6.0, -2.0, nan, -1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // dominate returns 1 when this record dominates the argument and 0 otherwise, including
        // whenever either score is NaN.
        EXPECT_EQ(scored(c.a1, c.a2).dominate(scored(c.b1, c.b2)), c.aDominatesB);
    }
}

}  // namespace
