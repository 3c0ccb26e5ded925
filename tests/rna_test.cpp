// The RNA model: sequence check and normalisation, pair types, candidate
// pairs, and the probabilities it takes over from the engine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/rna.h"
#include "engine/nupack.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Structure-only model: no engine run, all probabilities 0.
Rna model(const std::string& seq)
{
    // The matrix is n by n so that every index the tests pass stays in range, and
    // with_probabilities takes it in place of an engine run.
    const std::size_t n = seq.size();
    return Rna::with_probabilities("r", seq, std::vector<std::vector<float>>(n, std::vector<float>(n, 0.0f)));
}

TEST(Rna, NormalisesThymineToUracil)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"ACGT", "ACGU"}, {"TTTT", "UUUU"}, {"GAUC", "GAUC"}};
    for (const auto& c : cases) {
        Rna r = model(c.in);
        EXPECT_EQ(r.get_err_(), 0) << c.in;
        EXPECT_EQ(r.get_seq_(), c.out) << c.in;
        EXPECT_EQ(r.get_name_(), "r");
        EXPECT_EQ(r.get_n_(), 4);
        // Every case has four letters, so n is 4 and nBP is expected to equal it.
        EXPECT_EQ(r.get_nBP_(), r.get_n_());
    }
}

TEST(Rna, RejectsAnythingButUpperCaseBases)
{
    // Each string fails for one reason: lower case, an N, a space, a trailing carriage return, or
    // a dash.
    for (const char* bad : {"acgu", "ACGN", "AC GU", "ACGU\r", "ACG-U"}) {
        EXPECT_FALSE(Rna::check_seq(bad)) << bad;
        // The real constructor stops before any engine work.
        Rna r("name", bad);
        // A refused sequence leaves err_ at 1 and every other field empty, so nothing is built
        // from half-checked input.
        EXPECT_EQ(r.get_err_(), 1) << bad;
        EXPECT_EQ(r.get_name_(), "") << bad;
        EXPECT_EQ(r.get_seq_(), "") << bad;
        EXPECT_TRUE(r.get_coord_().empty()) << bad;
        EXPECT_TRUE(r.get_pij_().empty()) << bad;
    }
    // The empty string passes the check, and T passes alongside the other four letters because it
    // is normalised to U later.
    EXPECT_TRUE(Rna::check_seq(""));
    EXPECT_TRUE(Rna::check_seq("ACGUT"));
}

TEST(Rna, DefaultIsEmpty)
{
    Rna r;
    EXPECT_EQ(r.get_n_(), 0);
    EXPECT_EQ(r.get_nBP_(), 0);
    EXPECT_EQ(r.get_err_(), 0);
    EXPECT_TRUE(r.get_coord_().empty());
}

// All 16 ordered letter pairs are tried; any pair not in the table of six is expected to give code
// 0.
TEST(Rna, PairTypeOfEveryLetterPair)
{
    const std::string letters = "ACGU";
    const std::vector<std::pair<std::string, int>> expected = {
        {"AU", 1}, {"CG", 2}, {"GC", 3}, {"GU", 4}, {"UG", 5}, {"UA", 6}};
    for (char a : letters)
        for (char b : letters) {
            const std::string two{a, b};
            int code = 0;
            for (const auto& e : expected)
                if (e.first == two)
                    code = e.second;
            Rna r = model(two);
            EXPECT_EQ(r.get_type(0, 1), code) << two;
            // Reversed order and a position paired with itself both give 0, so get_type(i, j)
            // codes a pair only when i < j.
            EXPECT_EQ(r.get_type(1, 0), 0) << two;
            EXPECT_EQ(r.get_type(0, 0), 0) << two;
        }
    // T counts as U in pair types.
    EXPECT_EQ(model("GT").get_type(0, 1), 4);
}

// The candidates keep a pair only when a stacking neighbour (i+1, j-1) or (i-1, j+1) can also
// pair, and no minimum loop length is applied.
TEST(Rna, CandidatePairs)
{
    const struct {
        const char* seq;
        Pairs expected;
    } cases[] = {
        // (0,5) and (1,6) are G-C pairs without a paired neighbour.
        {"GGAAACC", {{0, 6}, {1, 5}}},
        // (1,2) encloses nothing but stacks under (0,3).
        {"GGCC", {{0, 3}, {1, 2}}},
        // The only pair has neither neighbour.
        {"GAAAC", {}},
        // Outer neighbours stop at the ends; G-U pairs count.
        {"GGGAAACCC", {{0, 7}, {0, 8}, {1, 6}, {1, 7}, {1, 8}, {2, 6}, {2, 7}}},
        {"GUAAAUG", {{0, 5}, {1, 4}, {1, 6}, {2, 5}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // No engine runs here, so the candidates depend on the sequence letters alone.
        Rna r = model(c.seq);
        EXPECT_EQ(r.get_coord_(), c.expected) << c.seq;
    }
}

TEST(Rna, CandidateAccessorsAndFindCoord)
{
    const std::size_t n = 9;
    std::vector<std::vector<float>> p(n, std::vector<float>(n, 0.0f));
    // Only these two upper-triangle entries are nonzero, so any other candidate must report 0.
    p[1][7] = 0.75f;
    p[2][6] = 0.125f;
    Rna r = Rna::with_probabilities("r", "GGGAAACCC", p);
    const Pairs coord = r.get_coord_();
    // These are the same seven candidates that CandidatePairs lists for GGGAAACCC.
    ASSERT_EQ(coord.size(), 7u);
    for (int k = 0; k < static_cast<int>(coord.size()); ++k) {
        // find_coord inverts indexing into coord, and the per-index accessors agree with the pair
        // stored there.
        EXPECT_EQ(r.find_coord(coord[k]), k);
        EXPECT_EQ(r.get_coord(k), coord[k]);
        EXPECT_EQ(r.get_coordF(k), coord[k].first);
        EXPECT_EQ(r.get_coordS(k), coord[k].second);
        EXPECT_EQ(r.get_type(k), 3);  // every candidate here is G-C
    }
    EXPECT_EQ(r.get_pij(r.find_coord({1, 7})), 0.75f);
    EXPECT_EQ(r.get_pij(r.find_coord({2, 6})), 0.125f);
    EXPECT_EQ(r.get_pij(r.find_coord({0, 8})), 0.0f);
    // (0,6) is G-C but has no stacking neighbour, (7,1) is reversed, (3,5) is A-A, and (-1,9) is
    // out of range, so each must give -1.
    for (std::pair<int, int> absent : {std::make_pair(0, 6), std::make_pair(7, 1), std::make_pair(3, 5),
                                       std::make_pair(-1, 9)})
        EXPECT_EQ(r.find_coord(absent), -1);
}

TEST(Rna, SizeCheckRefusesOverlongSequences)
{
    // An empty message means the length is accepted, 0 included.
    EXPECT_EQ(Rna::size_error(25), "");
    EXPECT_EQ(Rna::size_error(0), "");
    EXPECT_NE(Rna::size_error(217), "");
    EXPECT_NE(Rna::size_error(100000), "");
    // The refusal message names both the length given and 216.
    EXPECT_NE(Rna::size_error(217).find("217"), std::string::npos);
    EXPECT_NE(Rna::size_error(217).find("216"), std::string::npos);
}

TEST(RnaParameters, ReadsTheParameterFileOfTheWorkingDirectory)
{
    // The working directory is saved and restored before any expectation, so later tests run from
    // the same place even when these checks fail.
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    ASSERT_EQ(chdir(ZELVRA_SOURCE_DIR), 0);  // holds rna1999.dG
    // Both streams are captured so the test can require that finding the parameter file prints
    // nothing at all.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Rna r("x", "GGGGAAACCCC");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(buf), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.get_err_(), 0);
}

// Runs the engine in a scratch directory, so that the parameter file of the
// working directory is not found.
class RnaEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        home = buf;
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, and it
        // yields a new empty directory with no parameter file.
        char tmpl[] = "/tmp/zelvra_rna_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        ASSERT_EQ(chdir(scratch.c_str()), 0);
    }
    void TearDown() override
    {
        // The test returns home before removing the scratch directory, and rmdir removes it only
        // while it is empty.
        ASSERT_EQ(chdir(home.c_str()), 0);
        rmdir(scratch.c_str());
    }
    std::string home;
    std::string scratch;
};

TEST_F(RnaEngine, MissingParameterFileFallsBackWithOneLineOnStderr)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Rna r("x", "GGGGAAACCCC");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    ASSERT_FALSE(err.empty());
    // The only newline is the last character, so the warning is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("rna1999.dG"), std::string::npos) << err;

    // The built-in set still yields a real probability matrix.
    const int n = r.get_n_();
    float best = 0.0f;
    // Only the upper triangle is scanned, where the model keeps its probabilities.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            best = std::max(best, r.get_pij(i, j));
    EXPECT_GT(best, 0.5f);
}

TEST_F(RnaEngine, ProbabilitiesAreTheEnginesExportInTheUpperTriangle)
{
    const std::string seq = "GGGAAAUCCCAGCUUCGGCUGG";
    testing::internal::CaptureStderr();
    Rna r("x", seq);
    // The missing-file warning is captured and discarded so it does not clutter the test output.
    testing::internal::GetCapturedStderr();

    // Away from the working directory's file the model takes the shipped copy.
    Nupack<long double> engine;
    ASSERT_TRUE(engine.load_parameters(ZELVRA_SOURCE_DIR "/rna1999.dG"));
    engine.load_sequence(seq);
    engine.calculate_partition_function();
    engine.calculate_posterior();
    std::vector<float> posterior;
    std::vector<int> offset;
    // get_posterior fills one flat array, with offset giving where each row starts.
    engine.get_posterior(posterior, offset);

    const int n = r.get_n_();
    const std::vector<std::vector<float>> pij = r.get_pij_();
    ASSERT_EQ(static_cast<int>(pij.size()), n);
    for (int i = 0; i < n; ++i) {
        double row = 0.0;
        for (int j = 0; j < n; ++j) {
            if (i < j) {
                // The engine counts positions from 1, so pair (i, j) sits at row i+1 and column
                // j+1; for i=0, j=5 this reads posterior[offset[1] + 6].
                EXPECT_EQ(pij[i][j], posterior[offset[i + 1] + j + 1]) << i << "," << j;
                row += pij[i][j];
            } else {
                EXPECT_EQ(pij[i][j], 0.0f) << i << "," << j;
                // For j < i the mirrored entry is added, so the row totals the probability that i
                // pairs at either end.
                row += pij[j][i];
            }
        }
        // A position pairs with at most one partner.
        EXPECT_LE(row, 1.0 + 1e-5) << "position " << i;
    }
    // The probability looked up by candidate index must match the matrix entry at that candidate's
    // coordinates.
    for (int k = 0; k < static_cast<int>(r.get_coord_().size()); ++k)
        EXPECT_EQ(r.get_pij(k), pij[r.get_coordF(k)][r.get_coordS(k)]);
}

} // namespace
