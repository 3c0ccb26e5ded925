/*
 * Tests the IP wrapper mainly by building small 0/1 programs on the test side, solving them, and
 * comparing the optimum with a brute-force pass over every assignment. A Program holds objective
 * costs and Rows, and load copies it into an IP in a fixed order: all columns, then update, then
 * each row and its coefficients. Further tests cover how each bound type and chg_constraint set a
 * row's sides, how handles are numbered, and empty programs. They also cover non-zero status on
 * failure, repeat solves, several instances with different thread counts alive at once, and solves
 * that print nothing to stdout or stderr.
 */
#include "ip/ip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A small 0/1 program kept on the test side, so that its optimum can be
// found by trying every assignment.
struct Row {
  // Selects which bound row_holds reads: Lower uses a, Upper uses b, Fixed uses a alone, Range
  // uses both.
  IP::BoundType type;
  double a, b;
  std::vector<std::pair<int, double>> coefs;  // (column, coefficient)
};
struct Program {
  std::vector<double> obj;
  std::vector<Row> rows;
};

// Sums the row over a 0/1 assignment and tests it against its bound with slack 1e-9, so float
// rounding in the sum cannot reject a row that holds exactly; any type outside the four cases,
// such as Free, always holds.
bool row_holds(const Row& r, const std::vector<int>& x) {
  double s = 0;
  for (const auto& c : r.coefs) s += c.second * x[c.first];
  const double eps = 1e-9;
  switch (r.type) {
    case IP::Lower: return s >= r.a - eps;
    case IP::Upper: return s <= r.b + eps;
    case IP::Fixed: return s >= r.a - eps && s <= r.a + eps;
    case IP::Range: return s >= r.a - eps && s <= r.b + eps;
    default: return true;
  }
}

// Every feasible objective value, best (smallest) first.
std::vector<double> feasible_objectives(const Program& p) {
  const int n = static_cast<int>(p.obj.size());
  std::vector<double> values;
  std::vector<int> x(n);
  // Bit j of mask is x[j]; for example mask 5 (binary 101) sets x0 and x2. The loop runs 2^n
  // times, 65536 for the 16-column programs used here.
  for (long mask = 0; mask < (1L << n); ++mask) {
    double z = 0;
    for (int j = 0; j < n; ++j) {
      x[j] = (mask >> j) & 1;
      z += p.obj[j] * x[j];
    }
    bool ok = true;
    for (const auto& r : p.rows) ok = ok && row_holds(r, x);
    if (ok) values.push_back(z);
  }
  // Ascending order puts the optimum of a minimised program at front and the second-best value at
  // index 1; the list is empty only if no assignment is feasible.
  std::sort(values.begin(), values.end());
  return values;
}

void load(IP& ip, const Program& p) {
  for (double c : p.obj) ip.make_variable(c);
  // update is called once all columns exist and before the first row is made, the order every test
  // here follows.
  ip.update();
  for (const auto& r : p.rows) {
    const int row = ip.make_constraint(r.type, r.a, r.b);
    for (const auto& c : r.coefs) ip.add_constraint(row, c.first, c.second);
  }
}

std::vector<int> rounded_values(const IP& ip, int n) {
  std::vector<int> x(n);
  // Rounding at 0.5 turns the solver's values into 0/1; callers then require each value to lie
  // within 1e-6 of its rounded one.
  for (int j = 0; j < n; ++j) x[j] = ip.get_value(j) > 0.5 ? 1 : 0;
  return x;
}

// Solves p (minimised) and checks the answer against enumeration.
void expect_enumerated_optimum(const Program& p, int threads) {
  // Both generators admit the all-zero assignment, since a capacity of at least 0 and packing rows
  // of at most 1 both hold at zero, so this list is never empty for them.
  const std::vector<double> all = feasible_objectives(p);
  ASSERT_FALSE(all.empty());
  IP ip(IP::Minimize, threads);
  load(ip, p);
  ASSERT_EQ(ip.solve(), 0);
  EXPECT_NEAR(ip.get_obj(), all.front(), 1e-6);
  // The values read back are an optimal feasible assignment.
  const int n = static_cast<int>(p.obj.size());
  const std::vector<int> x = rounded_values(ip, n);
  double z = 0;
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(ip.get_value(j), x[j], 1e-6);
    z += p.obj[j] * x[j];
  }
  // The rounded assignment itself must reach the enumerated optimum, not only the reported
  // objective.
  EXPECT_NEAR(z, all.front(), 1e-6);
  for (const auto& r : p.rows) EXPECT_TRUE(row_holds(r, x));
}

// Knapsack: maximise value (minimise its negative) under a weight limit.
Program knapsack(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0.1, 1.0);
  std::uniform_int_distribution<int> weight(1, 20);
  Program p;
  // An Upper row is checked only against b, so the -1e30 lower side plays no part; b is set once
  // all weights are known.
  Row cap{IP::Upper, -1e30, 0.0, {}};
  double total = 0;
  for (int j = 0; j < n; ++j) {
    p.obj.push_back(-value(rng));
    const int w = weight(rng);
    cap.coefs.push_back({j, static_cast<double>(w)});
    total += w;
  }
  // The capacity is a third of the total weight, rounded down; weights summing to 170 give 56, so
  // only some items fit.
  cap.b = std::floor(total / 3);
  p.rows.push_back(cap);
  return p;
}

// Weighted set packing: each element in at most one chosen set.
Program set_packing(unsigned seed, int nsets, int nelems) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> weight(0.01, 1.0);
  std::bernoulli_distribution member(0.3);
  Program p;
  for (int s = 0; s < nsets; ++s) p.obj.push_back(-weight(rng));
  for (int e = 0; e < nelems; ++e) {
    // Each element adds one row over the sets containing it; with membership drawn at 0.3, a row
    // can end up with no coefficients and then holds for every assignment.
    Row r{IP::Upper, 0.0, 1.0, {}};
    for (int s = 0; s < nsets; ++s)
      if (member(rng)) r.coefs.push_back({s, 1.0});
    p.rows.push_back(r);
  }
  return p;
}

TEST(IpSolve, KnapsackMatchesEnumeration) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    expect_enumerated_optimum(knapsack(seed, 16), 1);
  }
}

TEST(IpSolve, SetPackingMatchesEnumeration) {
  for (unsigned seed : {4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    expect_enumerated_optimum(set_packing(seed, 14, 10), 2);
  }
}

// Presolve off, and a start that is feasible, optimal or breaks a row: the
// optimum is the same.
TEST(IpSolve, PresolveAndStartNeverChangeTheOptimum) {
  const Program p = knapsack(11, 16);
  const std::vector<double> all = feasible_objectives(p);
  const int n = static_cast<int>(p.obj.size());
  // The three starts are no start, all zeros, which has weight 0 and is feasible, and all ones,
  // which breaks the capacity because the total weight is above a third of itself.
  const std::vector<std::vector<double>> starts = {
      {}, std::vector<double>(n, 0.0), std::vector<double>(n, 1.0)};
  for (const bool presolve : {true, false})
    for (const auto& start : starts) {
      SCOPED_TRACE(std::to_string(presolve) + " " + std::to_string(start.size()));
      IP ip(IP::Minimize, 1);
      load(ip, p);
      ip.set_presolve(presolve);
      ip.set_start(start);
      ASSERT_EQ(ip.solve(), 0);
      EXPECT_NEAR(ip.get_obj(), all.front(), 1e-6);
      // Every item has a weight of at least 1, so the capacity row holds n non-zeros and is the
      // only row.
      EXPECT_EQ(ip.stats().columns, n);
      EXPECT_EQ(ip.stats().rows, 1);
      EXPECT_EQ(ip.stats().nonzeros, n);
    }
}

TEST(IpSolve, SmallKnownOptima) {
  // Classic knapsack: values 60, 100, 120, weights 10, 20, 30, capacity 50.
  IP k(IP::Maximize, 1);
  for (double v : {60.0, 100.0, 120.0}) k.make_variable(v);
  k.update();
  const int cap = k.make_constraint(IP::Upper, 0, 50);
  k.add_constraint(cap, 0, 10);
  k.add_constraint(cap, 1, 20);
  k.add_constraint(cap, 2, 30);
  ASSERT_EQ(k.solve(), 0);
  EXPECT_NEAR(k.get_obj(), 220.0, 1e-9);
  EXPECT_NEAR(k.get_value(0), 0.0, 1e-9);
  EXPECT_NEAR(k.get_value(1), 1.0, 1e-9);
  EXPECT_NEAR(k.get_value(2), 1.0, 1e-9);
}

// The caller's exclusion cut: a row made as Lower(0, 0), filled, then turned
// into Upper with bound count - 1 removes exactly the solution found.
TEST(IpSolve, ExclusionCutGivesSecondBest) {
  const Program p = set_packing(7, 12, 9);
  const std::vector<double> all = feasible_objectives(p);
  ASSERT_GE(all.size(), 2u);
  const int n = static_cast<int>(p.obj.size());

  IP first(IP::Minimize, 1);
  load(first, p);
  ASSERT_EQ(first.solve(), 0);
  const std::vector<int> best = rounded_values(first, n);

  IP second(IP::Minimize, 1);
  load(second, p);
  // The cut takes +1 for each column set in best and -1 for each clear one, so its sum equals
  // count only at best; any other 0/1 assignment loses at least 1, e.g. best (1,0,1) against x
  // (1,1,1) gives 1.
  const int cut = second.make_constraint(IP::Lower, 0, 0);
  int count = 0;
  for (int j = 0; j < n; ++j) {
    second.add_constraint(cut, j, best[j] ? 1.0 : -1.0);
    count += best[j];
  }
  // The lowest double as the lower side is ignored once the row is Upper, so only the bound count
  // - 1 remains.
  second.chg_constraint(cut, IP::Upper, std::numeric_limits<double>::lowest(), count - 1);
  ASSERT_EQ(second.solve(), 0);
  // If two assignments tie for the optimum, all[1] equals all[0] and the second solve still
  // matches it with a different assignment.
  EXPECT_NEAR(second.get_obj(), all[1], 1e-6);
  EXPECT_NE(rounded_values(second, n), best);
}

// One general-integer column x in [0, 10] under one row; the optimum in
// each direction shows which bounds the row was given.
struct RowCase {
  const char* name;
  std::function<void(IP&, int row)> change;  // applied after the row is filled
  IP::BoundType type;
  double a, b;
  double min_x, max_x;
};

TEST(IpRows, BoundTypesTakeTheRightValue) {
  // With cost 1 on x in [0, 10], the minimum and the maximum each land on a side of the row. The
  // change cases show chg_constraint's new type alone decides which of its two values it reads:
  // Upper(8, 4) yields 0..4, and Fixed(5, 0) yields 5.
  const std::vector<RowCase> cases = {
      {"Upper takes b", nullptr, IP::Upper, 3, 7, 0, 7},
      {"Lower takes a", nullptr, IP::Lower, 3, 7, 3, 10},
      {"Fixed takes a", nullptr, IP::Fixed, 4, 9, 4, 4},
      {"Range a..b", nullptr, IP::Range, 2, 6, 2, 6},
      {"Free", nullptr, IP::Free, 2, 6, 0, 10},
      {"Lower(0,0) -> Upper(k)",
       [](IP& ip, int r) { ip.chg_constraint(r, IP::Upper, 0, 5); }, IP::Lower, 0, 0, 0, 5},
      {"Range -> Upper keeps no lower side",
       [](IP& ip, int r) { ip.chg_constraint(r, IP::Upper, 8, 4); }, IP::Range, 2, 6, 0, 4},
      {"Upper -> Range", [](IP& ip, int r) { ip.chg_constraint(r, IP::Range, 1, 3); },
       IP::Upper, 0, 9, 1, 3},
      {"Range -> Fixed", [](IP& ip, int r) { ip.chg_constraint(r, IP::Fixed, 5, 0); },
       IP::Range, 2, 6, 5, 5},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (IP::DirType dir : {IP::Minimize, IP::Maximize}) {
      IP ip(dir, 1);
      const int x = ip.make_variable(1.0, 0, 10);
      ip.update();
      const int row = ip.make_constraint(c.type, c.a, c.b);
      ip.add_constraint(row, x, 1.0);
      if (c.change) c.change(ip, row);
      ASSERT_EQ(ip.solve(), 0);
      const double want = dir == IP::Minimize ? c.min_x : c.max_x;
      EXPECT_NEAR(ip.get_value(x), want, 1e-9);
      EXPECT_NEAR(ip.get_obj(), want, 1e-9);
    }
  }
}

// Columns and rows draw handles from two counters that start at zero, so a column made after two
// rows still gets 2.
TEST(IpRows, HandlesCountFromZeroAndSeparately) {
  IP ip(IP::Minimize, 1);
  EXPECT_EQ(ip.make_variable(1.0), 0);
  EXPECT_EQ(ip.make_variable(1.0, 0, 3), 1);
  ip.update();
  EXPECT_EQ(ip.make_constraint(IP::Lower, 0, 0), 0);
  EXPECT_EQ(ip.make_constraint(IP::Upper, 0, 1), 1);
  EXPECT_EQ(ip.make_variable(1.0), 2);
  EXPECT_EQ(ip.make_constraint(IP::Fixed, 0, 0), 2);
}

TEST(IpRows, EveryNonZeroDirectionMaximises) {
  for (int d : {1, 2, -1, 7}) {
    SCOPED_TRACE(d);
    // Values 2, -1 and 7 are cast into DirType; the objective 2x0 - x1 would be -1 if minimised,
    // so 2 shows each of them maximises.
    IP ip(static_cast<IP::DirType>(d), 1);
    ip.make_variable(2.0);
    ip.make_variable(-1.0);
    ip.update();
    ASSERT_EQ(ip.solve(), 0);
    EXPECT_NEAR(ip.get_obj(), 2.0, 1e-9);
    EXPECT_NEAR(ip.get_value(0), 1.0, 1e-9);
    EXPECT_NEAR(ip.get_value(1), 0.0, 1e-9);
  }
}

// A column without coefficients between two that have some: if it shifted
// the column starts, the rows would bind the wrong columns.
TEST(IpRows, ColumnWithoutCoefficients) {
  IP ip(IP::Minimize, 1);
  for (double c : {-1.0, -5.0, -1.0, -1.0}) ip.make_variable(c);
  ip.update();
  const int r = ip.make_constraint(IP::Upper, 0, 1);  // x0 + x2 <= 1
  ip.add_constraint(r, 0, 1);
  ip.add_constraint(r, 2, 1);
  const int s = ip.make_constraint(IP::Fixed, 0, 0);  // x3 = 0
  ip.add_constraint(s, 3, 1);
  ASSERT_EQ(ip.solve(), 0);
  // The best choice is x1 at -5 plus exactly one of x0 and x2 at -1, giving -6, with x3 held at 0.
  EXPECT_NEAR(ip.get_obj(), -6.0, 1e-9);
  EXPECT_NEAR(ip.get_value(0) + ip.get_value(2), 1.0, 1e-9);
  EXPECT_NEAR(ip.get_value(1), 1.0, 1e-9);
  EXPECT_NEAR(ip.get_value(3), 0.0, 1e-9);
}

TEST(IpRows, OnlyColumnWithoutCoefficientsSolves) {
  struct Case {
    const char* name;
    double cost;
    bool update;
    int rows;
    double value;
  };
  // A negative cost drives the lone column to 1 and a positive one to 0. The last case never calls
  // update and makes its column directly.
  const std::vector<Case> cases = {
      {"no rows", -0.25, true, 0, 1.0},
      {"rows without coefficients", 0.5, true, 3, 0.0},
      {"made after update", -2.0, false, 2, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IP ip(IP::Minimize, 1);
    if (c.update) ip.update();
    ip.make_variable(c.cost);
    if (c.update) ip.update();
    for (int i = 0; i < c.rows; ++i) ip.make_constraint(IP::Upper, 0, 1);
    ASSERT_EQ(ip.solve(), 0);
    EXPECT_NEAR(ip.get_value(0), c.value, 1e-9);
    EXPECT_NEAR(ip.get_obj(), c.cost * c.value, 1e-9);
  }
}

TEST(IpRows, ProgramWithoutColumns) {
  IP empty(IP::Minimize, 1);
  empty.make_constraint(IP::Upper, 0, 1);
  EXPECT_EQ(empty.solve(), 0);
  EXPECT_EQ(empty.get_obj(), 0.0);

  IP impossible(IP::Minimize, 1);
  // A row without coefficients has activity 0, which cannot reach a lower side of 1.
  impossible.make_constraint(IP::Lower, 1, 0);
  EXPECT_NE(impossible.solve(), 0);
}

// Programs without an optimum return non-zero and leave the last answer.
TEST(IpFailures, NoOptimumReturnsNonZero) {
  // The cases are a sum of two 0/1 columns that must reach 3, one column fixed both to 1 and to 0,
  // integer bounds 3 to 2, and the same row entered twice in one column.
  const std::vector<std::pair<const char*, std::function<void(IP&)>>> cases = {
      {"infeasible rows",
       [](IP& ip) {
         ip.make_variable(1);
         ip.make_variable(1);
         ip.update();
         const int r = ip.make_constraint(IP::Lower, 3, 0);  // x0 + x1 >= 3
         ip.add_constraint(r, 0, 1);
         ip.add_constraint(r, 1, 1);
       }},
      {"conflicting rows",
       [](IP& ip) {
         ip.make_variable(0);
         ip.update();
         const int r = ip.make_constraint(IP::Fixed, 1, 0);
         ip.add_constraint(r, 0, 1);
         const int s = ip.make_constraint(IP::Fixed, 0, 0);
         ip.add_constraint(s, 0, 1);
       }},
      {"empty integer bounds",
       [](IP& ip) {
         ip.make_variable(1, 3, 2);
         ip.update();
       }},
      {"same row twice in a column (refused by the solver)",
       [](IP& ip) {
         ip.make_variable(-1);
         ip.update();
         const int r = ip.make_constraint(IP::Upper, 0, 1);
         ip.add_constraint(r, 0, 1);
         ip.add_constraint(r, 0, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    IP ip(IP::Minimize, 1);
    c.second(ip);
    int status = 0;
    // status starts at 0, so a throw also fails the next check.
    EXPECT_NO_THROW(status = ip.solve());
    EXPECT_NE(status, 0);
  }
}

TEST(IpSolve, SecondSolveOfSameProgram) {
  IP ip(IP::Maximize, 1);
  ip.make_variable(3.0);
  ip.update();
  ASSERT_EQ(ip.solve(), 0);
  ASSERT_EQ(ip.solve(), 0);
  EXPECT_NEAR(ip.get_obj(), 3.0, 1e-9);
}

// Nested models hold several programs with different thread counts at once
// and solve them one after another.
TEST(IpSolve, DifferentThreadCountsSideBySide) {
  const Program p = set_packing(8, 13, 10);
  const double best = feasible_objectives(p).front();
  std::vector<std::unique_ptr<IP>> alive;
  // Thread count 0 is among the counts; all six instances are loaded before any of them solves.
  for (int threads : {1, 4, 2, 0, 3, 1}) {
    alive.push_back(std::make_unique<IP>(IP::Minimize, threads));
    load(*alive.back(), p);
  }
  for (auto& ip : alive) {
    ASSERT_EQ(ip->solve(), 0);
    EXPECT_NEAR(ip->get_obj(), best, 1e-6);
  }
}

// Captures everything written to file descriptors 1 and 2 while f runs.
std::string captured_output(const std::function<void()>& f) {
  // Flushing first keeps text buffered before the call out of the capture, and the flush after f
  // pushes f's buffered text into the file before the descriptors are restored.
  std::fflush(stdout);
  std::fflush(stderr);
  char path[] = "/tmp/ip_test_outXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const int saved_out = dup(1), saved_err = dup(2);
  // dup2 points descriptors 1 and 2 at the temporary file; the copies saved by dup restore them
  // afterwards.
  dup2(fd, 1);
  dup2(fd, 2);
  f();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string text;
  // The duplicated descriptors share one file offset, which the writes left at the end, so the
  // file is rewound before reading.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  close(fd);
  unlink(path);
  return text;
}

TEST(IpSilence, SolvesWriteNothing) {
  std::vector<int> statuses;
  const std::string out = captured_output([&] {
    {
      IP ip(IP::Minimize, 2);
      load(ip, knapsack(9, 20));
      statuses.push_back(ip.solve());
    }
    {
      IP ip(IP::Minimize, 1);  // infeasible
      ip.make_variable(1);
      ip.update();
      const int r = ip.make_constraint(IP::Lower, 2, 0);
      ip.add_constraint(r, 0, 1);
      statuses.push_back(ip.solve());
    }
    {
      IP ip(IP::Minimize, 1);  // refused at load
      ip.make_variable(1);
      ip.update();
      const int r = ip.make_constraint(IP::Upper, 0, 1);
      ip.add_constraint(r, 0, 1);
      ip.add_constraint(r, 0, 1);
      statuses.push_back(ip.solve());
    }
    {
      // A coefficient of 1e300 leads to a failed solve.
      IP ip(IP::Minimize, 1);  // a matrix value the solver will not take
      ip.make_variable(1);
      ip.update();
      const int r = ip.make_constraint(IP::Upper, 0, 1);
      ip.add_constraint(r, 0, 1e300);
      statuses.push_back(ip.solve());
    }
  });
  // Failed solves must also stay silent, not only the successful one.
  EXPECT_EQ(out, "");
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_NE(statuses[1], 0);
  EXPECT_NE(statuses[2], 0);
  EXPECT_NE(statuses[3], 0);
}

}  // namespace
