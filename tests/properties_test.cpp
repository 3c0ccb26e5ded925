// Properties of every structure the program reports on real sequences, checked
// from its text output against an independent reading of the pairs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/stacking_table.h"

#include "tests/run_program.h"

#include "core/rna.h"
#include "core/solution.h"

namespace {

struct Reported {
    std::string dp;
    double obj1, obj2;
    int set;
};

std::vector<Reported> parse_output(const std::string& out) {
    std::vector<Reported> all;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // header
    int set = 1;
    const std::regex re(R"(([.()\[\]]+)\t(\S+)\t(\S+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.empty())
            ++set;
        else if (std::regex_match(line, m, re))
            all.push_back({m[1], std::stod(m[2]), std::stod(m[3]), set});
        else
            ADD_FAILURE() << "bad line " << line;
    }
    return all;
}

using Pair = std::pair<int, int>;

// Pairs of one bracket kind; false when the brackets do not balance.
bool read_level(const std::string& dp, char open, char close, std::vector<Pair>& pairs) {
    std::vector<int> stack;
    for (int i = 0; i < static_cast<int>(dp.size()); ++i) {
        if (dp[i] == open) stack.push_back(i);
        if (dp[i] == close) {
            if (stack.empty()) return false;
            pairs.emplace_back(stack.back(), i);
            stack.pop_back();
        }
    }
    return stack.empty();
}

bool cross(const Pair& a, const Pair& b) {
    return (a.first < b.first && b.first < a.second && a.second < b.second) ||
           (b.first < a.first && a.first < b.second && b.second < a.second);
}

std::string swap_levels(std::string dp) {
    for (char& c : dp) {
        const char* from = "()[]";
        const char* to = "[]()";
        for (int k = 0; k < 4; ++k)
            if (c == from[k]) {
                c = to[k];
                break;
            }
    }
    return dp;
}

int pair_code(char a, char b) {
    static const std::map<std::string, int> codes = {{"AU", 1}, {"CG", 2}, {"GC", 3},
                                                     {"GU", 4}, {"UG", 5}, {"UA", 6}};
    const auto it = codes.find(std::string{a, b});
    return it == codes.end() ? 0 : it->second;
}

void check_sequence(const std::string& fasta, const std::string& seq, int nSets) {
    const Outcome r = run({"-i", fasta, "-n", std::to_string(nSets)});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Reported> found = parse_output(r.out);
    ASSERT_FALSE(found.empty());

    // The program's own probabilities, for the second score, from the same
    // parameter file as the run.
    ASSERT_EQ(chdir(ZELVRA_SOURCE_DIR), 0);
    const Rna rna("check", seq);
    ASSERT_EQ(rna.get_err_(), 0);
    const float theta[2] = {1.0f / 3.0f, 0.2f};
    const int n = static_cast<int>(seq.size());

    // The penalty is minus the best second score: the search reaches the
    // bottom of the widest window, where no poorly supported pair is worth it.
    double best = 0.0;
    for (const Reported& s : found) best = std::min(best, s.obj2);
    const double penalty = -best;
    for (const Reported& s : found) {
        SCOPED_TRACE(s.dp);
        ASSERT_EQ(static_cast<int>(s.dp.size()), n);
        std::vector<Pair> level[2];
        ASSERT_TRUE(read_level(s.dp, '(', ')', level[0]));
        ASSERT_TRUE(read_level(s.dp, '[', ']', level[1]));

        double energy = 0.0, accuracy = 0.0;
        bool poor = false;
        for (int l = 0; l < 2; ++l) {
            for (const Pair& p : level[l]) {
                const int i = p.first, j = p.second;
                const int code = pair_code(seq[i], seq[j]);
                EXPECT_GT(code, 0) << "pair type " << i << "," << j;
                EXPECT_NE(rna.find_coord(p), -1) << "not a candidate " << i << "," << j;
                EXPECT_GE(j - i, 4) << "loop under three letters " << i << "," << j;

                // No lonely pair: a neighbour opens next to i and one closes next to j.
                bool opens = false, closes = false;
                for (const Pair& q : level[l]) {
                    opens |= std::abs(q.first - i) == 1;
                    closes |= std::abs(q.second - j) == 1;
                }
                EXPECT_TRUE(opens && closes) << "lonely pair " << i << "," << j;

                if (l == 1) {
                    bool crossesFirst = false;
                    for (const Pair& q : level[0]) crossesFirst |= cross(p, q);
                    EXPECT_TRUE(crossesFirst) << "second-level pair crosses nothing " << i << "," << j;
                }
                for (const Pair& q : level[l])
                    if (q.first == i + 1 && q.second == j - 1)
                        energy += kStack[code][pair_code(seq[i + 1], seq[j - 1])];

                const float prob = rna.get_pij(i, j);
                if (prob > theta[l])
                    accuracy += static_cast<double>(prob) * -0.5;
                else
                    poor = true;
            }
        }
        EXPECT_NEAR(s.obj1, energy, 2e-5 + 1e-5 * std::fabs(energy));
        const double base = static_cast<float>(accuracy);
        if (!poor) {
            EXPECT_NEAR(s.obj2, base, 2e-6);
        } else {
            EXPECT_NEAR(s.obj2 - base, penalty, 1e-5);
        }
    }

    // Set 1 holds no member that another member dominates.
    for (const Reported& a : found) {
        for (const Reported& b : found) {
            if (a.set != 1 || b.set != 1) continue;
            const Solution sa(a.obj1, a.obj2, 0.0, {}, {}, 2, 0), sb(b.obj1, b.obj2, 0.0, {}, {}, 2, 0);
            EXPECT_EQ(sa.dominate(sb), 0) << a.dp << " dominates " << b.dp;
        }
    }

    // The exclusion cuts keep every structure, and its copy with the two levels
    // swapped, from being found a second time.
    for (std::size_t a = 0; a < found.size(); ++a) {
        for (std::size_t b = 0; b < found.size(); ++b) {
            if (a == b) continue;
            EXPECT_NE(found[a].dp, found[b].dp) << "reported twice";
            EXPECT_NE(found[a].dp, swap_levels(found[b].dp)) << "level swap of " << found[b].dp;
        }
    }

    // No set beyond those asked for is printed.
    for (const Reported& s : found) EXPECT_LE(s.set, nSets);
}

TEST(ReportedStructures, PseudoknotExample) {
    check_sequence("examples/PKB103.fa", "CGCCGACGUGGCUGUAUAAUACGUC", 3);
}

TEST(ReportedStructures, LongHairpin) {
    // Letters 49-78 of the PKB342 example: one long stem, first level only.
    check_sequence("tests/data/pkb342_hairpin.fa", "CCUGAUCAAAACUACCGAGUUUGAUCAGGC", 2);
}

}  // namespace
