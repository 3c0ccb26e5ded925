#ifndef ZELVRA_IP_IP_H
#define ZELVRA_IP_IP_H

// One 0/1 (or integer) linear program, stated through integer handles and
// solved by the MIP solver. No solver type is visible outside ip.cpp.

#include <atomic>
#include <string>
#include <vector>

class IPimpl;

class IP {
 public:
  // Which of the two values a and b bound a row.
  enum BoundType : int {
    Free = 0,   // no bound at all
    Lower = 1,  // row >= a
    Upper = 2,  // row <= b
    Range = 3,  // a <= row <= b
    Fixed = 4   // row == a
  };

  // Objective sense; every value other than 0 maximises.
  enum DirType : int { Minimize = 0, Maximize = 1 };

  IP();  // holds no program; only destruction is meaningful
  // The solver runs on `threads` threads (at least 1). Throws
  // std::runtime_error when the solver cannot be started.
  IP(DirType dir, int threads);
  ~IP();

  IP(const IP&) = delete;
  IP& operator=(const IP&) = delete;

  // Binary column with objective coefficient c; returns its handle.
  int make_variable(double c);
  // General-integer column with bounds [lb, ub]; returns its handle.
  int make_variable(double c, int lb, int ub);
  // Gives every column made so far its coefficient list; call before
  // add_constraint touches a newly made column.
  void update();

  // Appends a row bounded as t says; returns its handle.
  int make_constraint(BoundType t, double a, double b);
  // Rewrites a row's bounds; a range is kept unless t writes one.
  void chg_constraint(int row, BoundType t, double a, double b);
  // Appends coefficient `coef` of column `col` in row `row`.
  void add_constraint(int row, int col, double coef);

  // A feasible point (one value per column) that the next solve starts
  // from; the solver ignores it when it breaks a row. It only saves time.
  void set_start(std::vector<double> values);

  // Solves the program: 0 when an optimum and every column's value were
  // read, non-zero otherwise (infeasible, unbounded, any solver failure).
  int solve();
  // Whether a non-zero status of solve() proves that the program has no
  // feasible point (for a bounded 0/1 program "infeasible or unbounded"
  // means infeasible). Every other non-zero status is a failure of the
  // solver: a limit, an interrupt, an error.
  static bool infeasible(int status);
  // The solver's outcome behind a status, in a few words ("infeasible",
  // "memory limit reached", ...).
  static std::string status_text(int status);
  // Two statuses as solve() returns them, for stand-ins of the solver in
  // tests: no feasible point, and the solver out of memory.
  static int infeasible_status();
  static int memory_limit_status();

  // Value of a column / the objective in the last solution read.
  double get_value(int col) const;
  double get_obj() const;

  // Whether the solver simplifies the program before its search (on by
  // default). Tight programs solve faster without: the simplification finds
  // little and its restarts cost more than they save.
  void set_presolve(bool on);

  // A flag that, once true, makes a solve in progress give up (with a
  // non-zero status), so that work nobody needs any more can be stopped.
  void set_stop(const std::atomic<bool>* flag);

  // Size of the program and the work of its last solve, for benchmarks.
  struct Stats {
    long long rows = 0;
    long long columns = 0;
    long long nonzeros = 0;
    long long nodes = 0;  // branch-and-bound nodes of the last solve
  };
  Stats stats() const;

  IPimpl* impl;
};

#endif
