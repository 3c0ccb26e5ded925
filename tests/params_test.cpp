/*
 * Tests how the engine reads a parameter file and what it holds afterwards. make_fixture builds a
 * file whose every number encodes its own table indices; the LoadParameters tests write it, or a
 * copy with one line changed, to a temporary file, load it into a fresh engine, and check where
 * each value lands or which line the reader reports as faulty. The Turner1999File and
 * BuiltInParameters tests load the bundled file or the built-in set and check loop energies and
 * listed values. The DumpParameters tests read dump_parameters output back through listing, one
 * name=value pair per line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/nupack.h"

namespace {

typedef Nupack<long double> Engine;

// The engine object holds its whole parameter block; keep it off the stack.
std::unique_ptr<Engine> make_engine() { return std::unique_ptr<Engine>(new Engine()); }

// The value an integer file entry should hold once read: the number over 100, rounded to float, so
// 340 becomes 3.4f, as the multiloop check expects.
float hundredths(int v) { return static_cast<float>(v / 100.0); }

// ---------------------------------------------------------------------------
// A parameter file whose every entry encodes its own indices, written from the
// layout of the format (section by section, block by block), so that reading
// it back checks where each number lands.

int stack_value(int r, int c) { return 10 * r + c + 1; }
// Distinct for every (x, y, p) within one table, since x and y stay below 4 and p below 6, so each
// digit shows one index: base 1000 with x = 2, y = 3, p = 5 gives 1235.
int mm_value(int base, int x, int y, int p) { return base + 100 * x + 10 * y + p; }
// p below 6 and b below 4 keep the entries distinct: base 3000 with p = 5, b = 3 gives 3053.
int dangle_value(int base, int p, int b) { return base + 10 * p + b; }
// A mixed-radix index over p, q (6 each) and r, c (4 each) runs 0..575, so the entries run
// 5000..5575 and none repeats.
int int11_value(int p, int q, int r, int c) { return 5000 + ((p * 6 + q) * 4 + r) * 4 + c; }
// Flat index over 6*6*4*4*4*4 = 9216 cells, giving 10000..19215; the top cell (5, 5, 3, 3, 3, 3)
// is 9215.
int int22_value(int p, int q, int w, int x, int y, int z) {
    return 10000 + ((((p * 6 + q) * 4 + w) * 4 + x) * 4 + y) * 4 + z;
}
// The arguments follow the member's index order [p][x][y][q][z], not the order the fixture writes
// its loops in (p, q, y, then rows x and columns z); entries run 20000..22303.
int int21_value(int p, int x, int y, int q, int z) {
    return 20000 + (((p * 4 + x) * 4 + y) * 6 + q) * 4 + z;
}

// Each number is preceded by a space, so every data line starts with a blank, which the reader
// must skip.
std::string ints(const std::vector<int>& v) {
    std::ostringstream out;
    for (int x : v) out << ' ' << x;
    return out.str();
}

// The file as lines without their breaks; each index below is 0-based, so the reader's 1-based
// report for a line is the index plus one.
struct Fixture {
    std::vector<std::string> lines;
    // Line numbers of lines that tests change.
    int first_stack = 0, dropped = 0, hairpin = 0, bulge = 0, first_triloop = 0,
        first_tloop = 0, multiloop = 0, pk = 0, last = 0;
};

// Sections follow the order the reader expects. Each recorded index is taken before the push, so
// it points at the line pushed next.
Fixture make_fixture() {
    Fixture f;
    std::vector<std::string>& L = f.lines;
    L.push_back(">test parameters");
    L.push_back(">stacking");
    f.first_stack = static_cast<int>(L.size());
    for (int r = 0; r < 6; ++r) {
        std::vector<int> row;
        for (int c = 0; c < 6; ++c) row.push_back(stack_value(r, c));
        L.push_back(ints(row));
    }
    f.dropped = static_cast<int>(L.size());
    L.push_back("999 999 999 999 999 999");  // never parsed, even though it holds numbers
    L.push_back(">hairpin");
    f.hairpin = static_cast<int>(L.size());
    // Only three hairpin lengths are given; expect_fixture_values checks that the remaining
    // entries up to index 29 are extrapolated from the third.
    L.push_back("100 200 300");
    L.push_back(">bulge");
    std::vector<int> v;
    // Thirty bulge values, 400..429; the interior section below uses 500..529 in the same way.
    for (int k = 0; k < 30; ++k) v.push_back(400 + k);
    f.bulge = static_cast<int>(L.size());
    L.push_back(ints(v));
    L.push_back(">interior");
    // A second comment line after a section header must be skipped as well.
    L.push_back(">(a second comment line)");
    v.clear();
    for (int k = 0; k < 30; ++k) v.push_back(500 + k);
    L.push_back(ints(v));
    L.push_back(">asymmetry");
    // Four asymmetry penalties, then the maximum: 300 is read as 3.0.
    L.push_back("11 12 13 14 300");
    L.push_back(">triloops");
    f.first_triloop = static_cast<int>(L.size());
    // Lowercase letters are accepted and t is read as U; with A, C, G, U as 0..3 this entry lands
    // at triloop37[0][0][0][0][3], and CCCCG at [1][1][1][1][2].
    L.push_back("aaaat 123");
    L.push_back("CCCCG 45");
    L.push_back(">tetraloops");
    f.first_tloop = static_cast<int>(L.size());
    L.push_back("GGGGAC -300");
    L.push_back("cuucgg -150");
    L.push_back("CUUCGG -170");  // named twice: the later value holds
    // Sixteen lines, one per (x, y), each with six values, one per p.
    L.push_back(">hairpin mismatch");
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            v.clear();
            for (int p = 0; p < 6; ++p) v.push_back(mm_value(1000, x, y, p));
            L.push_back(ints(v));
        }
    L.push_back(">interior mismatch");
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            v.clear();
            for (int p = 0; p < 6; ++p) v.push_back(mm_value(2000, x, y, p));
            L.push_back(ints(v));
        }
    // Six lines, one per p, of four values, one per b; dangle3 below repeats the layout with base
    // 4000.
    L.push_back(">dangle5");
    for (int p = 0; p < 6; ++p) {
        v.clear();
        for (int b = 0; b < 4; ++b) v.push_back(dangle_value(3000, p, b));
        L.push_back(ints(v));
    }
    L.push_back(">dangle3");
    for (int p = 0; p < 6; ++p) {
        v.clear();
        for (int b = 0; b < 4; ++b) v.push_back(dangle_value(4000, p, b));
        L.push_back(ints(v));
    }
    // Read as 3.4, 0.4 and 0.07.
    L.push_back(">multiloop");
    f.multiloop = static_cast<int>(L.size());
    L.push_back("340 40 7");
    L.push_back(">terminal AU");
    L.push_back("50");
    L.push_back(">1x1");
    // For each of the 36 pair combinations, one label line that is dropped, then four rows of four
    // values.
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q) {
            L.push_back("block label");
            for (int r = 0; r < 4; ++r) {
                v.clear();
                for (int c = 0; c < 4; ++c) v.push_back(int11_value(p, q, r, c));
                L.push_back(ints(v));
            }
        }
    L.push_back(">2x2");
    // 576 blocks, each a label line then four rows; row z, column x, stored as
    // int22_37[p][q][w][x][y][z].
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            for (int w = 0; w < 4; ++w)
                for (int y = 0; y < 4; ++y) {
                    // The line ahead of a block is dropped whatever it holds;
                    // only the first one must not look like a comment.
                    L.push_back(p + q + w + y == 0 ? "2x2 block" : ">dropped all the same");
                    for (int z = 0; z < 4; ++z) {
                        v.clear();
                        for (int x = 0; x < 4; ++x) v.push_back(int22_value(p, q, w, x, y, z));
                        L.push_back(ints(v));
                    }
                }
    L.push_back(">1x2");
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            for (int y = 0; y < 4; ++y) {
                // Here the line dropped ahead of each block is empty; rows are x, columns z,
                // stored as int21_37[p][x][y][q][z].
                L.push_back("");
                for (int x = 0; x < 4; ++x) {
                    v.clear();
                    for (int z = 0; z < 4; ++z) v.push_back(int21_value(p, x, y, q, z));
                    L.push_back(ints(v));
                }
            }
    L.push_back(">poly-C");
    L.push_back("140 30 160");
    L.push_back(">pseudoknot");
    f.pk = static_cast<int>(L.size());
    // Five values: 9.6, 0.1, 0.1, 15.0 and 15.0; pk_band_penalty and the two spans checked later
    // come from no number in the file.
    L.push_back("960 10 10 1500 1500");
    L.push_back(">intermolecular");
    f.last = static_cast<int>(L.size());
    // The last value the reader needs (4.09); the line after it is never read as data.
    L.push_back("409");
    L.push_back("anything after the last value is ignored");
    return f;
}

// Every test writes under the gtest temporary folder with this prefix; a name used again
// overwrites the earlier file.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "zelvra_params_" + name; }

// Binary mode keeps eol as given, so the "\r\n" passed by the carriage-return test reaches the
// file unchanged.
std::string write_file(const std::vector<std::string>& lines, const std::string& name,
                       const char* eol = "\n") {
    const std::string path = temp_path(name);
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : lines) out << l << eol;
    return path;
}

std::string write_text(const std::string& text, const std::string& name) {
    const std::string path = temp_path(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

// A line break follows every line, the last included; the truncation test cuts at these breaks.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// ASSERT inside the loops returns from this helper at the first mismatch, so one wrong table does
// not flood the output with thousands of failures.
void expect_fixture_values(const Engine& e) {
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) ASSERT_EQ(e.stack37[r][c], hundredths(stack_value(r, c)));
    // 100 200 300, then 3 + 1.079 ln((m + 1) / 3).
    EXPECT_FLOAT_EQ(e.hairpin37[0], 1.0f);
    EXPECT_FLOAT_EQ(e.hairpin37[2], 3.0f);
    // Index 3: ln(4 / 3) = 0.28768, times 1.079 is 0.31041, plus 3 gives 3.31041.
    EXPECT_NEAR(e.hairpin37[3], 3.31041, 1e-5);
    EXPECT_NEAR(e.hairpin37[4], 3.55118, 1e-5);
    // Index 29: ln(30 / 3) = 2.302585, times 1.079 is 2.48449, plus 3 gives 5.48449.
    EXPECT_NEAR(e.hairpin37[29], 5.48449, 1e-5);
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(e.bulge37[k], hundredths(400 + k));
        ASSERT_EQ(e.interior37[k], hundredths(500 + k));
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e.asymmetry_penalty[k], hundredths(11 + k));
    EXPECT_EQ(e.max_asymmetry, 3.0f);
    EXPECT_EQ(e.triloop37[0][0][0][0][3], 1.23f);  // aaaat is AAAAU
    EXPECT_EQ(e.triloop37[1][1][1][1][2], 0.45f);
    EXPECT_EQ(e.tloop37[2][2][2][2][0][1], -3.0f);
    // CUUCGG is [1][3][3][1][2][2]; the later -170 replaced the -150 from the lowercase line.
    EXPECT_EQ(e.tloop37[1][3][3][1][2][2], -1.7f);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int p = 0; p < 6; ++p) {
                ASSERT_EQ(e.mismatch_hairpin37[x][y][p], hundredths(mm_value(1000, x, y, p)));
                ASSERT_EQ(e.mismatch_interior37[x][y][p], hundredths(mm_value(2000, x, y, p)));
            }
    for (int p = 0; p < 6; ++p)
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(e.dangle5_37[p][b], hundredths(dangle_value(3000, p, b)));
            ASSERT_EQ(e.dangle3_37[p][b], hundredths(dangle_value(4000, p, b)));
        }
    EXPECT_EQ(e.multiloop_penalty, 3.4f);
    EXPECT_EQ(e.multiloop_paired_penalty, 0.4f);
    EXPECT_EQ(e.multiloop_unpaired_penalty, 0.07f);
    EXPECT_EQ(e.at_penalty, 0.5f);
    // One loop nest covers all three tables: a and b are the 1x1 row and column, and c, d extend
    // them to the int21 and int22 indices.
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    ASSERT_EQ(e.int11_37[p][q][a][b], hundredths(int11_value(p, q, a, b)));
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_EQ(e.int21_37[p][a][b][q][c], hundredths(int21_value(p, a, b, q, c)));
                        for (int d = 0; d < 4; ++d)
                            ASSERT_EQ(e.int22_37[p][q][a][b][c][d],
                                      hundredths(int22_value(p, q, a, b, c, d)));
                    }
                }
    EXPECT_EQ(e.polyC_penalty, 1.4f);
    EXPECT_EQ(e.polyC_slope, 0.3f);
    EXPECT_EQ(e.polyC_int, 1.6f);
    EXPECT_EQ(e.pk_penalty, 9.6f);
    EXPECT_EQ(e.pk_paired_penalty, 0.1f);
    EXPECT_EQ(e.pk_unpaired_penalty, 0.1f);
    EXPECT_EQ(e.pk_multiloop_penalty, 15.0f);
    EXPECT_EQ(e.pk_pk_penalty, 15.0f);
    EXPECT_EQ(e.pk_band_penalty, 0.0f);
    EXPECT_EQ(e.pk_stack_span, 1.0f);
    EXPECT_EQ(e.pk_interior_span, 1.0f);
    // The fixture has no separate pseudoknot multiloop values; these must equal the plain
    // multiloop ones.
    EXPECT_EQ(e.multiloop_penalty_pk, e.multiloop_penalty);
    EXPECT_EQ(e.multiloop_paired_penalty_pk, e.multiloop_paired_penalty);
    EXPECT_EQ(e.multiloop_unpaired_penalty_pk, e.multiloop_unpaired_penalty);
    EXPECT_EQ(e.intermolecular_initiation, 4.09f);
    // No section sets these three; they keep the values a fresh engine has
    // (MissingFileChangesNothing checks them before any load).
    EXPECT_EQ(e.bulge1_stack_offset, 0.0f);
    EXPECT_EQ(e.loop_greater30, 1.079f);
    EXPECT_EQ(e.hairpin_GGG, 0.0f);
}

// Walks triloop37 as 4^5 = 1024 contiguous entries and tloop37 as 4^6 = 4096. !(t == 0) counts NaN
// as set.
int count_nonzero_loops(const Engine& e) {
    int n = 0;
    const energy_t* t = &e.triloop37[0][0][0][0][0];
    for (int k = 0; k < 1024; ++k) n += !(t[k] == 0);
    t = &e.tloop37[0][0][0][0][0][0];
    for (int k = 0; k < 4096; ++k) n += !(t[k] == 0);
    return n;
}

TEST(LoadParameters, EveryEntryLandsWhereTheFormatSays) {
    const Fixture f = make_fixture();
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "full").c_str()));
    expect_fixture_values(*e);
    // aaaat, CCCCG, GGGGAC and CUUCGG; the tetraloop named twice takes a single entry.
    EXPECT_EQ(count_nonzero_loops(*e), 4);
}

TEST(LoadParameters, CarriageReturnsAreWhiteSpace) {
    const Fixture f = make_fixture();
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "crlf", "\r\n").c_str()));
    expect_fixture_values(*e);
}

// Variants of single lines that the reader must take in its stride.
TEST(LoadParameters, AcceptedVariants) {
    // The line is a pointer to a Fixture index member, so each case replaces that line wherever
    // make_fixture put it.
    struct Case {
        const char* what;
        int Fixture::*line;
        std::vector<std::string> replacement;
    };
    const std::vector<Case> cases = {
        {"extra numbers on a stacking line", &Fixture::first_stack, {" 1 2 3 4 5 6 777"}},
        {"a comment as the dropped line", &Fixture::dropped, {">comment"}},
        {"a blank dropped line", &Fixture::dropped, {""}},
        {"several comments before a section", &Fixture::hairpin, {">a", ">b", ">c", "100 200 300"}},
        {"leading blanks and signs", &Fixture::multiloop, {"  +340\t40 7"}},
    };
    for (const Case& c : cases) {
        Fixture f = make_fixture();
        const int at = f.*(c.line);
        // Erase then insert, since a replacement may be several lines; later recorded indices
        // shift but are not used afterwards.
        f.lines.erase(f.lines.begin() + at);
        f.lines.insert(f.lines.begin() + at, c.replacement.begin(), c.replacement.end());
        auto e = make_engine();
        ASSERT_TRUE(e->load_parameters(write_file(f.lines, "variant").c_str())) << c.what;
        // Row 0 must still be 1..6 hundredths, so the seventh number on the line is not taken into
        // it.
        if (c.line == &Fixture::first_stack) {
            EXPECT_EQ(e->stack37[0][0], 0.01f) << c.what;
            EXPECT_EQ(e->stack37[0][5], 0.06f) << c.what;
        } else {
            expect_fixture_values(*e);
        }
    }
}

// With 31 hairpin values the first 30 are stored as given (6.00..6.29), with no extrapolation.
TEST(LoadParameters, ThirtyOrMoreLengthsAreTakenAsTheyStand) {
    Fixture f = make_fixture();
    std::vector<int> v;
    for (int k = 0; k < 31; ++k) v.push_back(600 + k);
    f.lines[f.hairpin] = ints(v);
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "thirty").c_str()));
    for (int k = 0; k < 30; ++k) EXPECT_EQ(e->hairpin37[k], hundredths(600 + k));
}

// A second load must replace the loop tables rather than add to them, so the first file's bonuses
// are gone.
TEST(LoadParameters, LoopTablesAreClearedOnEveryLoad) {
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(make_fixture().lines, "first").c_str()));
    Fixture f = make_fixture();
    // GAAAC lands at [2][0][0][0][1] and 10 becomes 0.1; GAAAAC at [2][0][0][0][0][1] becomes 0.2.
    f.lines[f.first_triloop] = "GAAAC 10";
    f.lines[f.first_tloop] = "GAAAAC 20";
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "second").c_str()));
    EXPECT_EQ(e->triloop37[0][0][0][0][3], 0.0f);  // AAAAU of the first load
    EXPECT_EQ(e->tloop37[2][2][2][2][0][1], 0.0f);  // GGGGAC of the first load
    EXPECT_EQ(e->triloop37[2][0][0][0][1], 0.1f);
    EXPECT_EQ(e->tloop37[2][0][0][0][0][1], 0.2f);
}

// A 200000-letter name whose leading letters are AAAAU is accepted, and its value lands on AAAAU.
TEST(LoadParameters, LongLoopNamesAreReadSafely) {
    Fixture f = make_fixture();
    f.lines[f.first_triloop] = "AAAAU" + std::string(200000, 'G') + " 77";
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "long").c_str()));
    EXPECT_EQ(e->triloop37[0][0][0][0][3], 0.77f);
}

// A failed load leaves the engine as it was: first a fresh engine's values, then those of the last
// good load.
TEST(LoadParameters, MissingFileChangesNothing) {
    auto e = make_engine();
    EXPECT_FALSE(e->load_parameters(temp_path("does_not_exist").c_str()));
    EXPECT_EQ(e->bulge1_stack_offset, 0.0f);
    EXPECT_EQ(e->loop_greater30, 1.079f);
    EXPECT_EQ(e->hairpin_GGG, 0.0f);
    ASSERT_TRUE(e->load_parameters(write_file(make_fixture().lines, "kept").c_str()));
    EXPECT_FALSE(e->load_parameters(temp_path("does_not_exist").c_str()));
    expect_fixture_values(*e);
}

// A file that ends early, anywhere, is refused, and the reader never waits or
// loops at the end of the file (this test would time out).
TEST(LoadParameters, TruncatedFilesAreRefused) {
    const Fixture f = make_fixture();
    const std::string text = join(f.lines);
    // Cut after whole lines: within comments, inside a loop list, between
    // blocks, ... up to the missing last value.
    std::vector<std::size_t> cuts;
    std::size_t pos = 0;
    for (int line = 0; line <= f.last; ++line) {
        if (line % 7 == 0 || line < 40 || line >= f.last - 12) cuts.push_back(pos);
        pos = text.find('\n', pos) + 1;
    }
    cuts.push_back(text.find(">intermolecular"));
    auto e = make_engine();
    for (std::size_t cut : cuts)
        ASSERT_FALSE(e->load_parameters(write_text(text.substr(0, cut), "cut").c_str()))
            << "cut at byte " << cut;
    // The complete file without a final line break is fine.
    const std::string whole = text.substr(0, text.find("anything after") - 1);
    EXPECT_TRUE(e->load_parameters(write_text(whole, "nobreak").c_str()));
}

// A malformed line is refused, and the status names it (1-based) so that the
// user can find it. A number token with anything after its digits counts as
// malformed, also in a column whose neighbours would read it as a shorter
// number.
TEST(LoadParameters, MalformedLinesAreRefused) {
    struct Case {
        const char* what;
        int Fixture::*line;
        const char* replacement;
        // In "a missing last value" the 409 becomes the comment ">", so the fault shows on the
        // next line, the ignored text, at index f.last + 1, reported as f.last + 2.
        int reported_later;  // the fault shows this many lines after the change
    };
    const Case cases[] = {
        {"five numbers on a stacking line", &Fixture::first_stack, "1 2 3 4 5", 0},
        {"a letter inside a number", &Fixture::first_stack, "1 2 3 4 5O 6", 0},
        {"no number on a loop-length line", &Fixture::hairpin, "INF INF 570", 0},
        {"text after a short loop-length line", &Fixture::bulge, "380 280 3z0", 0},
        {"an empty line where a section begins", &Fixture::hairpin, "", 0},
        {"a loop entry without its value", &Fixture::first_triloop, "AAAAU", 0},
        {"a loop entry of another letter", &Fixture::first_triloop, "AANAU 10", 0},
        {"a loop name too short", &Fixture::first_tloop, "GGGAC -300", 0},
        {"a short pseudoknot line", &Fixture::pk, "960 10 10", 0},
        {"a missing last value", &Fixture::last, ">", 1},
        {"a fraction in the last column", &Fixture::first_stack, "1 2 3 4 5 6.5", 0},
        {"a fraction in the first column", &Fixture::first_stack, "0.5 2 3 4 5 6", 0},
        {"an exponent", &Fixture::pk, "960 10 10 1500 1e308", 0},
        {"a number beyond int", &Fixture::multiloop, "340 40 99999999999", 0},
        {"letters after the digits", &Fixture::last, "409kcal", 0},
        {"a fraction on a loop-length line", &Fixture::hairpin, "100 200 300.5", 0},
        {"a fraction as a loop value", &Fixture::first_tloop, "GGGGAC -3.5", 0},
    };
    for (const Case& c : cases) {
        Fixture f = make_fixture();
        f.lines[f.*(c.line)] = c.replacement;
        const std::string path = write_file(f.lines, "bad");
        auto e = make_engine();
        EXPECT_FALSE(e->load_parameters(path.c_str())) << c.what;
        // read_parameter_file gives the outcome and the 1-based line; load_parameters only says
        // whether loading worked.
        const ParameterFileStatus st = e->read_parameter_file(path.c_str());
        EXPECT_EQ(st.outcome, ParameterFileStatus::malformed) << c.what;
        EXPECT_EQ(st.line, f.*(c.line) + 1 + c.reported_later) << c.what;
    }
}

TEST(LoadParameters, StatusTellsTruncatedFromMissingAndLoaded) {
    const Fixture f = make_fixture();
    auto e = make_engine();
    ParameterFileStatus st = e->read_parameter_file(write_file(f.lines, "whole").c_str());
    EXPECT_EQ(st.outcome, ParameterFileStatus::loaded);

    // Cut right before the pseudoknot line: the file ends at the comment ahead of it.
    const std::vector<std::string> cut(f.lines.begin(), f.lines.begin() + f.pk);
    st = e->read_parameter_file(write_file(cut, "truncated").c_str());
    EXPECT_EQ(st.outcome, ParameterFileStatus::truncated);
    EXPECT_EQ(st.line, f.pk + 1);

    st = e->read_parameter_file(temp_path("does_not_exist").c_str());
    EXPECT_EQ(st.outcome, ParameterFileStatus::cannot_open);
}

// ---------------------------------------------------------------------------
// The bundled Turner 1999 parameter file.

std::string source_path(const char* name) { return std::string(ZELVRA_SOURCE_DIR) + "/" + name; }

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The listing as name -> value, one entry per line.
std::map<std::string, std::string> listing(const Engine& e, int* lines) {
    std::ostringstream out;
    e.dump_parameters(out);
    std::istringstream in(out.str());
    std::map<std::string, std::string> m;
    std::string line;
    *lines = 0;
    while (std::getline(in, line)) {
        ++*lines;
        const std::size_t eq = line.find('=');
        m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// Every listed value must parse, be finite and stay under 20 in magnitude; the second check keeps
// the examples copy identical to the bundled file.
TEST(Turner1999File, LoadsWithFiniteValues) {
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(source_path("rna1999.dG").c_str()));
    int lines = 0;
    for (const auto& kv : listing(*e, &lines)) {
        const double v = std::stod(kv.second);
        ASSERT_TRUE(std::isfinite(v)) << kv.first;
        ASSERT_LT(std::fabs(v), 20.0) << kv.first;
    }
    EXPECT_EQ(lines, 12488 + 30);  // ViennaRNA's 30 tetraloops, the triloop is 0
    EXPECT_EQ(read_all(source_path("rna1999.dG")), read_all(source_path("examples/rna1999.dG")));
}

// A stack or tabulated interior loop read from its inner pair is the same loop:
// rotate the sequence so that the strand e..j comes first, making (e, d) the
// outer and (j, i) the inner pair.
TEST(Turner1999File, LoopsReadFromEitherPairAgree) {
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(source_path("rna1999.dG").c_str()));
    const char* pairs[6] = {"AU", "CG", "GC", "UA", "GU", "UG"};
    const char* bases = "ACGU";
    // Unpaired lengths on the two sides: 0x0 is a plain stack, then 1x1, 1x2, 2x1 and 2x2.
    const int sides[5][2] = {{0, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}};
    int checked = 0;
    for (const auto& side : sides) {
        const int l1 = side[0], l2 = side[1];
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                for (int code = 0; code < (1 << (2 * (l1 + l2))); ++code) {
                    std::string left, right;
                    for (int k = 0; k < l1; ++k) left += bases[(code >> (2 * k)) & 3];
                    for (int k = 0; k < l2; ++k) right += bases[(code >> (2 * (l1 + k))) & 3];
                    const std::string outer = pairs[a], inner = pairs[b];
                    const std::string seq = outer.substr(0, 1) + left + inner.substr(0, 1) +
                                            "AAAA" + inner.substr(1) + right + outer.substr(1);
                    // d is the inner pair's first base and en its second, five places later past
                    // AAAA. With l1 = 1, l2 = 2, CG outside, AU inside and code 0, seq is
                    // CAAAAAAUAAG: d = 2 (A), en = 7 (U), j = 10.
                    const int d = l1 + 1, en = d + 5, j = static_cast<int>(seq.size()) - 1;
                    e->load_sequence(seq);
                    const energy_t forward = e->score_interior(0, d, en, j, false);
                    const std::string rotated = inner.substr(1) + right + outer.substr(1) + "AAAA" +
                                                outer.substr(0, 1) + left + inner.substr(0, 1);
                    e->load_sequence(rotated);
                    const energy_t backward = e->score_interior(0, l2 + 1, l2 + 6, j, false);
                    ASSERT_EQ(forward, backward) << seq;
                    ++checked;
                }
    }
    // 36 pair combinations times 1 + 16 + 64 + 64 + 256 fillings is 14436 loops.
    EXPECT_EQ(checked, 36 * (1 + 16 + 64 + 64 + 256));
}

// Loop energies checked by hand against the Turner 1999 tables.
TEST(Turner1999File, HandCheckedLoopEnergies) {
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(source_path("rna1999.dG").c_str()));
    // i and j are the outer pair's positions, d and en the inner pair's.
    struct Interior { const char* what; const char* seq; int i, d, en, j; float energy; };
    const Interior loops[] = {
        {"stack 5'GC/3'CG", "GCAAAAGC", 0, 1, 6, 7, -3.40f},
        {"stack 5'CG/3'GC", "CGAAAACG", 0, 1, 6, 7, -2.40f},
        {"1x1 G.G mismatch, CG closing, AU inside", "CGUAAAAGG", 0, 2, 6, 8, -1.00f},
        {"1x2 5'CAG/3'GAGC", "CAGAAAACGAG", 0, 2, 7, 10, 1.00f},
        {"2x2 5'GAUA/3'CGCU", "GAUACCCUCGC", 0, 3, 7, 10, 1.40f},
        {"bulge of 1 with its stack 5'GC/3'CG", "GACAAAAGC", 0, 2, 7, 8, 3.80f - 3.40f},
        {"bulge of 3 with one AU end", "ACCCGAAAACU", 0, 4, 9, 10, 3.20f + 0.50f},
        {"2x3 with two GA first mismatches", "CGGGAAAACAAAG", 0, 3, 8, 12,
         1.80f + 0.50f - 1.10f - 1.10f},
    };
    for (const Interior& l : loops) {
        // For "GCAAAAGC" the outer pair is G0-C7 and the inner pair C1-G6, with AAAA closed
        // inside.
        e->load_sequence(l.seq);
        EXPECT_NEAR(e->score_interior(l.i, l.d, l.en, l.j, false), l.energy, 1e-6) << l.what;
    }
    // Tetraloop GGGGAC: initiation 5.6, mismatch -2.4 (G.A on GC), bonus -3.0.
    e->load_sequence("GGGGAC");
    EXPECT_NEAR(e->score_hairpin(0, 5), 0.20, 1e-6);
    // Hairpin of five closed by CG with the first mismatch G.A: 5.6 - 2.2.
    e->load_sequence("CGAAAAG");
    EXPECT_NEAR(e->score_hairpin(0, 6), 3.40, 1e-6);
    // Triloop closed by AU: initiation 5.7 and the terminal penalty 0.5.
    e->load_sequence("AAAAU");
    EXPECT_NEAR(e->score_hairpin(0, 4), 6.20, 1e-6);
    // A 3' dangling A on CG, and a 5' dangling A on CG.
    e->load_sequence("CAAAGA");
    EXPECT_NEAR(e->score_dangle(5, 5), -1.10, 1e-6);
    e->load_sequence("ACAAAG");
    EXPECT_NEAR(e->score_dangle(0, 0), -0.50, 1e-6);
}

// These are the values in which the built-in set differs from the Turner 1999 file;
// AreTheTurner1999FileElsewhere skips them by name.
TEST(BuiltInParameters, HoldTheTellingValues) {
    auto e = make_engine();
    e->load_default_parameters();
    const float stack_au[6] = {-0.90f, -2.10f, -1.70f, -0.90f, -0.50f, -1.00f};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(e->stack37[0][c], stack_au[c]);
    const float hairpin[5] = {0, 0, 4.10f, 4.90f, 4.40f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(e->hairpin37[k], hairpin[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e->asymmetry_penalty[k], 0.30f);
    EXPECT_EQ(e->max_asymmetry, 3.00f);
    EXPECT_EQ(e->multiloop_penalty, 4.60f);
    EXPECT_EQ(e->multiloop_paired_penalty, 0.10f);
    EXPECT_EQ(e->multiloop_unpaired_penalty, 0.40f);
    EXPECT_EQ(e->at_penalty, 0.0f);
    EXPECT_EQ(e->polyC_penalty, 0.0f);
    EXPECT_EQ(e->polyC_slope, 0.0f);
    EXPECT_EQ(e->polyC_int, 0.0f);
    EXPECT_EQ(e->pk_penalty, 9.60f);
    EXPECT_EQ(e->pk_paired_penalty, 0.10f);
    EXPECT_EQ(e->pk_unpaired_penalty, 0.10f);
    EXPECT_EQ(e->pk_multiloop_penalty, 15.0f);
    EXPECT_EQ(e->pk_pk_penalty, 15.0f);
    EXPECT_EQ(e->pk_band_penalty, 0.0f);
    EXPECT_EQ(e->pk_stack_span, 1.0f);
    EXPECT_EQ(e->multiloop_unpaired_penalty_pk, 0.40f);
    EXPECT_EQ(e->intermolecular_initiation, 4.09f);
    EXPECT_EQ(e->triloop37[0][0][0][0][3], 0.0f);  // AAAAU 0
    int tetraloops = 0;
    const energy_t* t = &e->tloop37[0][0][0][0][0][0];
    for (int k = 0; k < 4096; ++k)
        if (t[k] != 0) {
            ++tetraloops;
            EXPECT_EQ(t[k], -2.0f);
        }
    // Every tetraloop bonus in the built-in set is -2.0, and there are 78 of them.
    EXPECT_EQ(tetraloops, 78);
    EXPECT_EQ(e->tloop37[3][3][3][3][0][2], -2.0f);  // UUUUAG, the last one
    EXPECT_EQ(e->tloop37[0][0][3][3][3][3], -2.0f);  // AAUUUU, the first one
    EXPECT_EQ(e->loop_greater30, 1.079f);
}

// Apart from its telling values the built-in set is the Turner 1999 file.
TEST(BuiltInParameters, AreTheTurner1999FileElsewhere) {
    // Only names in the file's listing are walked; skipped are those starting with a telling
    // prefix, so "multiloop" also skips the _pk values and "polyC" all three poly-C values.
    auto file = make_engine(), builtin = make_engine();
    ASSERT_TRUE(file->load_parameters(source_path("rna1999.dG").c_str()));
    builtin->load_default_parameters();
    int file_lines = 0, builtin_lines = 0;
    const auto a = listing(*file, &file_lines), b = listing(*builtin, &builtin_lines);
    const char* telling[] = {"stack37[0]", "hairpin37[0]", "hairpin37[1]", "hairpin37[2]",
                             "hairpin37[3]", "hairpin37[4]", "asymmetry_penalty", "multiloop",
                             "at_penalty", "polyC", "intermolecular", "triloop37", "tloop37"};
    int compared = 0;
    for (const auto& kv : a) {
        bool skip = false;
        for (const char* t : telling) skip = skip || kv.first.compare(0, std::strlen(t), t) == 0;
        if (skip) continue;
        ASSERT_TRUE(b.count(kv.first)) << kv.first;
        EXPECT_EQ(kv.second, b.at(kv.first)) << kv.first;
        ++compared;
    }
    // Nearly all of the 12488 fixed entries must have been compared, not just a few that survived
    // the prefix filter.
    EXPECT_GT(compared, 12400);
}

TEST(DumpParameters, OneLinePerValueAndPerLoopBonus) {
    auto e = make_engine();
    e->load_default_parameters();
    int lines = 0;
    const auto m = listing(*e, &lines);
    // 12488 fixed values plus one line per built-in tetraloop bonus.
    EXPECT_EQ(lines, 12488 + 78);  // the triloop entry is 0
    EXPECT_EQ(m.at("stack37[0][1]"), "-2.1");
    EXPECT_EQ(m.count("bulge1_stack_offset"), 0u);
    EXPECT_EQ(m.at("loop_greater30"), "1.079");
    // A NaN entry is listed, a negative zero is not.
    e->triloop37[1][2][3][0][1] = std::nanf("");
    // This -0.0 replaces the -2.0 at AAUUUU, so one bonus line goes while the NaN adds one, and
    // the count is unchanged.
    e->tloop37[0][0][3][3][3][3] = -0.0f;
    listing(*e, &lines);
    EXPECT_EQ(lines, 12488 + 78 + 1 - 1);
    // Loop tables all 0: no line for either.
    Fixture f = make_fixture();
    f.lines[f.first_triloop] = "AAAAA 0";
    f.lines[f.first_triloop + 1] = "AAAAA 0";
    f.lines[f.first_tloop] = "AAAAAA 0";
    f.lines[f.first_tloop + 1] = "AAAAAA 0";
    f.lines[f.first_tloop + 2] = "AAAAAA 0";
    // The load clears the loop tables, NaN included, and every loop entry it reads is 0, leaving
    // only the fixed values.
    ASSERT_TRUE(e->load_parameters(write_file(f.lines, "zero_loops").c_str()));
    listing(*e, &lines);
    EXPECT_EQ(lines, 12488);
}

// The listing writes int22 and int21 in the file's order (the brackets still
// give the member's own indices).
TEST(DumpParameters, InteriorTablesInTheFilesOrder) {
    auto e = make_engine();
    ASSERT_TRUE(e->load_parameters(write_file(make_fixture().lines, "order").c_str()));
    std::ostringstream out;
    e->dump_parameters(out);
    const std::string s = out.str();
    const std::size_t i22 = s.find("int22_37[");
    std::istringstream in(s.substr(i22));
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_EQ(l1.substr(0, l1.find('=')), "int22_37[0][0][0][0][0][0]");
    // The second line moves the fourth index, x, first, as the fixture's columns do within each
    // row.
    EXPECT_EQ(l2.substr(0, l2.find('=')), "int22_37[0][0][0][1][0][0]");
    const std::size_t i21 = s.find("int21_37[");
    std::istringstream in21(s.substr(i21));
    for (int k = 0; k < 5; ++k) std::getline(in21, l3);
    // The first four int21 lines vary z; the fifth moves x, the file's row index, to 1.
    EXPECT_EQ(l3.substr(0, l3.find('=')), "int21_37[0][1][0][0][0]");
}

}  // namespace
