/*
 * Unit checks for three dynamic-programming table layouts and for the memory estimate built on
 * them. Each table turns its index tuple into an offset in one flat data vector. The tests walk
 * the tuples in lexicographic order and require consecutive offsets, fix sizes with worked counts,
 * and check fill, resize and swap on the vector. A two-index table holds every segment i<=j and
 * then one empty segment (i,i-1) per start. A four-index table ranks ascending quadruples, and a
 * rolling table is keyed by start, slot and two inner positions for a given width.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/dptable.h"
#include "engine/nupack.h"

namespace {

TEST(DPTable2, SizesAndIndices) {
    // With N of zero only the empty segment (0,-1) exists, so there is one cell.
    DPTable2<double> empty;
    empty.resize(0);
    EXPECT_EQ(empty.data.size(), 1u);
    EXPECT_EQ(empty.index(0, -1), 0);

    DPTable2<long double> t;
    // For N=5 there are 15 segments i<=j plus 6 empty segments (0,-1) to (5,4), 21 cells in all.
    // (1,1) lands at 5 because row 0 holds j=0..4, and (0,-1) comes at 15, right after the last
    // segment (4,4).
    t.resize(5);
    EXPECT_EQ(t.data.size(), 21u);
    struct Case { int i, j, cell; };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 4, 4}, Case{1, 1, 5}, Case{4, 4, 14},
                          Case{0, -1, 15}, Case{5, 4, 20}})
        EXPECT_EQ(t.index(c.i, c.j), c.cell) << c.i << "," << c.j;
}

// Every segment, then every empty segment, takes the next cell.
TEST(DPTable2, DenseRowByRowOrder) {
    // For n=9: 45 segments, then 10 empty segments, 55 cells.
    const int n = 9;
    DPTable2<double> t;
    t.resize(n);
    int expected = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) ASSERT_EQ(t.index(i, j), expected++);
    for (int i = 0; i <= n; ++i) ASSERT_EQ(t.index(i, i - 1), expected++);
    EXPECT_EQ(static_cast<int>(t.data.size()), expected);
}

TEST(DPTable4, SizesAndIndices) {
    DPTable4<double> t;
    // 70 is C(8,4), one cell per ascending quadruple. (0,1,2,7) is 4 because s runs from 3 to 7
    // before m moves, and (0,1,3,4) follows at 5.
    t.resize(8);
    EXPECT_EQ(t.data.size(), 70u);
    struct Case { int h, r, m, s, cell; };
    // (2,2,5,5), with h==r and m==s, maps to the final cell 69, the same cell as the last
    // quadruple (4,5,6,7).
    for (const Case& c : {Case{0, 1, 2, 3, 0}, Case{0, 1, 2, 4, 1}, Case{0, 1, 2, 7, 4},
                          Case{0, 1, 3, 4, 5}, Case{4, 5, 6, 7, 69}, Case{2, 2, 5, 5, 69}})
        EXPECT_EQ(t.index(c.h, c.r, c.m, c.s), c.cell);
    // Fewer than four positions leave no ascending quadruple, so no storage.
    for (int n = 0; n < 4; ++n) {
        t.resize(n);
        EXPECT_TRUE(t.data.empty()) << n;
    }
}

// Lexicographic walk over all quadruples: every index distinct, in range and
// consecutive.
TEST(DPTable4, LexicographicRoundTrip) {
    // n=11 gives C(11,4)=330 quadruples, which must also be the vector size.
    const int n = 11;
    DPTable4<int> t;
    t.resize(n);
    int expected = 0;
    for (int h = 0; h < n; ++h)
        for (int r = h + 1; r < n; ++r)
            for (int m = r + 1; m < n; ++m)
                for (int s = m + 1; s < n; ++s) ASSERT_EQ(t.index(h, r, m, s), expected++);
    EXPECT_EQ(static_cast<int>(t.data.size()), expected);
}

TEST(DPTable4, OnePairRegionsShareOneCell) {
    DPTable4<double> t;
    t.resize(12);
    // Any index with h==r and m==s reads and writes the last cell, so one write shows through
    // every such region.
    t.fill(0);
    t(1, 1, 6, 6) = 3.5;
    EXPECT_EQ(t(0, 0, 11, 11), 3.5);
    EXPECT_EQ(t(4, 4, 5, 5), 3.5);
    EXPECT_EQ(t.index(4, 4, 5, 5), static_cast<int>(t.data.size()) - 1);
}

// At the longest allowed sequence the index must agree with the exact rank,
// here evaluated from the expanded polynomial in 64-bit arithmetic.
TEST(DPTable4, NoOverflowAtLengthLimit) {
    const int n = Nupack<long double>::max_length;
    DPTable4<char> t;
    t.N_ = n;  // the index needs N_ only; 88 million cells are not allocated
    const std::int64_t N = n;
    // The numerator is 24 times the lexicographic rank of (h,r,m,s), summed in 64-bit so that no
    // term wraps.
    auto rank = [N](std::int64_t h, std::int64_t r, std::int64_t m, std::int64_t s) {
        const std::int64_t num = -h * h * h * h - 10 * h * h * h - 35 * h * h - 50 * h - 24 +
                                 4 * h * h * h * N + 30 * h * h * N + 70 * h * N + 12 * N -
                                 6 * h * h * N * N - 30 * h * N * N - 12 * N * N +
                                 4 * h * N * N * N + 4 * r * r * r + 24 * r * r + 44 * r -
                                 12 * N * r * r - 48 * N * r + 12 * N * N * r - 12 * m * m -
                                 36 * m + 24 * m * N + 24 * s;
        return num / 24;
    };
    // cells is C(n,4). Both the last ascending quadruple and the one-pair region (0,0,n-1,n-1)
    // must land at cells-1.
    const std::int64_t cells = N * (N - 1) * (N - 2) * (N - 3) / 24;
    EXPECT_EQ(cells, 88201170);
    EXPECT_EQ(DPTable4<char>::cells(n), 88201170);
    EXPECT_EQ(t.index(n - 4, n - 3, n - 2, n - 1), cells - 1);
    EXPECT_EQ(t.index(0, 0, n - 1, n - 1), cells - 1);
    // Picks gather at both ends of the range; only strictly ascending combinations are compared
    // with the closed form.
    const int picks[] = {0, 1, 2, 50, 107, 153, 154, 200, 212, 213, 214, 215};
    for (int h : picks)
        for (int r : picks)
            for (int m : picks)
                for (int s : picks)
                    if (h < r && r < m && m < s) {
                        ASSERT_EQ(t.index(h, r, m, s), rank(h, r, m, s));
                    }
}

TEST(DPTable4, RefusesCountsBeyondAnInt) {
    DPTable4<char> t;
    t.resize(5);
    // C(500,4) is about 2.57 billion. resize must throw before it changes anything, so N_ and the
    // C(5,4)=5 cells stay as they were.
    EXPECT_THROW(t.resize(500), std::length_error);  // C(500, 4) > 2^31
    EXPECT_EQ(t.N_, 5);  // unchanged
    EXPECT_EQ(t.data.size(), 5u);
}

TEST(DPTableX, SizesAndIndices) {
    DPTableX<double> t;
    // Storage is sized for width d+2 while indices use width d: (20-12)(12-5)(12-1)(12-2)/2 =
    // 3080. Offsets nest i, slot, h1, h2. h1=1 spans h2=2..9, so (0,2,3,0) is 8. One slot holds
    // C(9,2)=36 cells, and one start holds five slots, 180 cells.
    t.resize(10, 20);
    EXPECT_EQ(t.data.size(), 3080u);
    struct Case { int i, h1, h2, s, cell; };
    for (const Case& c : {Case{0, 1, 2, 0, 0}, Case{0, 1, 3, 0, 1}, Case{0, 2, 3, 0, 8},
                          Case{0, 1, 2, 1, 36}, Case{1, 2, 3, 0, 180}})
        EXPECT_EQ(t.index(c.i, c.h1, c.h2, c.s), c.cell);

    // With d equal to N no start i satisfies i+d<N, and the storage stays empty.
    for (int n = 4; n < 30; ++n) {
        t.resize(n, n);
        EXPECT_TRUE(t.data.empty()) << n;
    }
    t.resize(4, 20);  // no index passes the slot check, but d + 2 = 6 has cells
    // (20-6)*1*5*4/2 gives 140 cells, the count for width 6.
    EXPECT_EQ(t.data.size(), static_cast<std::size_t>((20 - 6) * 1 * 5 * 4 / 2));
}

// Lexicographic (i, slot, h1, h2) walk reaches the first (N-d)(d-5)(d-1)(d-2)/2
// cells in order.
TEST(DPTableX, LexicographicRoundTrip) {
    // d=10 and n=20 give ten starts, five slots and 36 inner pairs, 1800 cells, fewer than the
    // 3080 allocated.
    const int n = 20, d = 10;
    DPTableX<int> t;
    t.resize(d, n);
    int expected = 0;
    for (int i = 0; i + d < n; ++i)
        for (int s = 0; s <= d - 6; ++s)
            for (int h1 = i + 1; h1 < i + d; ++h1)
                for (int h2 = h1 + 1; h2 < i + d; ++h2) ASSERT_EQ(t.index(i, h1, h2, s), expected++);
    EXPECT_EQ(expected, 1800);
}

// The largest rolling table at the lengths of the memory table.
TEST(DPTableX, LargestTable) {
    struct Case { int n, cells; };
    for (const Case& c : {Case{50, 263736}, Case{100, 4728600}, Case{150, 24839136},
                          Case{200, 79945950}, Case{216, 109205334}}) {
        int largest = 0;
        // Every width from 0 to n is tried, and the largest cell count is kept.
        for (int d = 0; d <= c.n; ++d) largest = std::max(largest, DPTableX<char>::cells(d, c.n));
        EXPECT_EQ(largest, c.cells) << c.n;
    }
}

TEST(DPTables, FillReachesEveryCell) {
    DPTable2<double> t2;
    t2.resize(6);
    // (0,-1) and (6,5) are the first and last empty segments, so fill must reach beyond the
    // segment cells.
    t2.fill(2.5);
    EXPECT_EQ(t2(0, -1), 2.5);
    EXPECT_EQ(t2(6, 5), 2.5);
    EXPECT_TRUE(std::all_of(t2.data.begin(), t2.data.end(), [](double v) { return v == 2.5; }));

    DPTable4<long double> t4;
    t4.resize(9);
    t4.fill(-1);
    // (3,3,7,7) is the shared one-pair cell at the end of the vector.
    EXPECT_EQ(t4(3, 3, 7, 7), -1);
    EXPECT_TRUE(std::all_of(t4.data.begin(), t4.data.end(), [](long double v) { return v == -1; }));

    DPTableX<double> tx;
    tx.resize(8, 20);
    tx.fill(4);
    EXPECT_TRUE(std::all_of(tx.data.begin(), tx.data.end(), [](double v) { return v == 4; }));
}

TEST(DPTables, ResizeKeepsOldCellsAndZeroesNewOnes) {
    DPTable2<double> t;
    t.resize(3);
    t.fill(7);
    // Only the vector is checked: the first cell keeps 7, and the cells appended when growing from
    // 10 to 21 start at zero.
    t.resize(5);
    EXPECT_EQ(t.data[0], 7);
    EXPECT_EQ(t.data.back(), 0);
}

TEST(DPTableX, SwapExchangesCellsAndShape) {
    DPTableX<double> a, b;
    a.resize(9, 20);
    a.fill(1);
    b.resize(12, 30);
    b.fill(2);
    const std::size_t a_cells = a.data.size(), b_cells = b.data.size();
    const double* a_storage = a.data.data();
    // swap exchanges width, length and storage; the data pointer shows that a's buffer moved to b
    // rather than being copied.
    a.swap(b);
    EXPECT_EQ(a.d, 12);
    EXPECT_EQ(a.N_, 30);
    EXPECT_EQ(a.data.size(), b_cells);
    EXPECT_EQ(a.data[0], 2);
    EXPECT_EQ(b.d, 9);
    EXPECT_EQ(b.N_, 20);
    EXPECT_EQ(b.data.size(), a_cells);
    EXPECT_EQ(b.data.data(), a_storage);  // moved, not copied
}

// Memory of one run: five and six segment tables, ten quadruple tables and six
// rolling tables of the largest size.
TEST(TableBytes, MatchesTheTables) {
    // 5151 is the two-index count at 100 (5050 segments plus 101 empty ones), 3921225 is C(100,4),
    // and 4728600 is the largest rolling table from the test above.
    EXPECT_EQ(Nupack<long double>::table_bytes(100),
              5151u * (5 * 16 + 6 * 8) + 3921225u * (5 * 16 + 5 * 8) + 4728600u * (3 * 16 + 3 * 8));
    // 64-bit: beyond the length limit it keeps growing instead of wrapping.
    EXPECT_GT(Nupack<long double>::table_bytes(216), 10ull << 30);
    EXPECT_GT(Nupack<long double>::table_bytes(1000), Nupack<long double>::table_bytes(500));
    EXPECT_GT(Nupack<long double>::table_bytes(1000), 1ull << 40);
}

#ifndef NDEBUG
TEST(DPTablesDeathTest, ChecksNameTheirCondition) {
    DPTable2<double> t2;
    t2.resize(5);
    // Each call breaks one precondition of index, and the abort message must name it.
    EXPECT_DEATH(t2.index(0, 6), "j<=N_");
    DPTable4<double> t4;
    t4.resize(8);
    EXPECT_DEATH(t4.index(3, 2, 4, 5), "h<=r");
    EXPECT_DEATH(t4.index(1, 5, 4, 6), "r<=m");
    EXPECT_DEATH(t4.index(1, 2, 6, 5), "m<=s");
    EXPECT_DEATH(t4.index(1, 2, 3, 9), "s<=N_");
    DPTableX<double> tx;
    tx.resize(10, 20);
    // EXPECT_DEATH reads the message as a regular expression, hence the escaped plus.
    EXPECT_DEATH(tx.index(10, 11, 12, 0), "i\\+d<N_");
    EXPECT_DEATH(tx.index(0, 1, 2, 5), "d-6>=s");
    EXPECT_DEATH(tx.index(3, 3, 5, 0), "i<h1");
}
#endif

}  // namespace
