#include "ip/ip.h"

#include <Highs.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Non-zero statuses of solve() are HiGHS model statuses; these two cover
// failures that have no status of their own.
const int kLoadRefused = static_cast<int>(HighsModelStatus::kModelError);
const int kSolverFailed = static_cast<int>(HighsModelStatus::kSolveError);

// A B&B gap of zero, relative, and 1e-6, absolute: the optimum is proven to
// within the solver's feasibility tolerance, far inside the 1e-4 at which
// callers compare scores.
const double kMipRelGap = 0.0;
const double kMipAbsGap = 1e-6;

// HiGHS keeps one task scheduler per calling thread, sized by the first run;
// a later run asking for another size fails unless the scheduler is reset.
// Only this layer drives HiGHS, so it tracks the size it last asked for.
thread_local int scheduler_threads = 0;

void use_scheduler_of(int threads) {
  if (scheduler_threads != 0 && scheduler_threads != threads)
    Highs::resetGlobalScheduler(true);
  scheduler_threads = threads;
}

template <typename T>
void set_option(Highs& h, const std::string& name, T value) {
  if (h.setOptionValue(name, value) != HighsStatus::kOk)
    throw std::runtime_error("cannot start the MIP solver (HiGHS): option " + name +
                             " rejected");
}

// A silent solver instance running on `threads` threads.
std::unique_ptr<Highs> open_solver(int threads) {
  std::unique_ptr<Highs> h;
  try {
    h = std::make_unique<Highs>();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot start the MIP solver (HiGHS): ") + e.what());
  }
  // Output off first, so that nothing after it can print.
  set_option(*h, "output_flag", false);
  set_option(*h, "log_to_console", false);
  set_option(*h, "threads", threads);
  set_option(*h, "mip_rel_gap", kMipRelGap);
  set_option(*h, "mip_abs_gap", kMipAbsGap);
  return h;
}

// Row bounds [lower, upper] of a stored row.
void row_bounds(char sense, double rhs, double rng, double& lower, double& upper) {
  switch (sense) {
    case 'G': lower = rhs; upper = kHighsInf; break;
    case 'L': lower = -kHighsInf; upper = rhs; break;
    case 'E': lower = upper = rhs; break;
    case 'R':
      lower = rng >= 0 ? rhs : rhs + rng;
      upper = rng >= 0 ? rhs + rng : rhs;
      break;
    default: lower = -kHighsInf; upper = kHighsInf; break;  // free row
  }
}

}  // namespace

class IPimpl {
 public:
  IPimpl(IP::DirType d, int t) : dir(d), threads(t < 1 ? 1 : t) {}

  std::unique_ptr<Highs> env;  // solver instance; gone once a solve has been read
  int dir;
  int threads;
  std::vector<char> ctype;
  std::vector<double> obj;
  std::vector<double> lb;
  std::vector<double> ub;
  std::vector<char> sense;
  std::vector<double> rhs;
  std::vector<double> rngval;
  std::vector<std::vector<std::pair<int, double>>> cols;
  std::vector<double> x;
  double objval = 0.0;
  bool presolve = true;
  std::vector<double> start;
  const std::atomic<bool>* stop = nullptr;
  long long nodes = 0;

  void set_row(int row, IP::BoundType t, double a, double b);
  int solve_without_columns();
  int load();
};

void IPimpl::set_row(int row, IP::BoundType t, double a, double b) {
  switch (t) {
    case IP::Lower: sense[row] = 'G'; rhs[row] = a; break;
    case IP::Upper: sense[row] = 'L'; rhs[row] = b; break;
    case IP::Range: sense[row] = 'R'; rhs[row] = a; rngval[row] = b - a; break;
    case IP::Fixed: sense[row] = 'E'; rhs[row] = a; break;
    default: sense[row] = 'N'; rhs[row] = 0.0; break;  // Free: no bound
  }
}

// HiGHS calls a program without columns empty and reports no optimum; its
// answer is plain: the zero vector, feasible when every row admits 0.
int IPimpl::solve_without_columns() {
  for (std::size_t r = 0; r < sense.size(); ++r) {
    double lower, upper;
    row_bounds(sense[r], rhs[r], rngval[r], lower, upper);
    if (lower > 0.0 || upper < 0.0) return static_cast<int>(HighsModelStatus::kInfeasible);
  }
  x.clear();
  objval = 0.0;
  return 0;
}

// Hands the whole program to the solver in one column-wise call; the
// arrays built here move into the solver and live only as long as it does.
int IPimpl::load() {
  const std::size_t ncols = ctype.size();
  const std::size_t nrows = sense.size();
  std::size_t nnz = 0;
  for (const auto& list : cols) nnz += list.size();
  if (ncols > INT_MAX || nrows > INT_MAX || nnz > INT_MAX) return kLoadRefused;

  HighsLp lp;
  lp.num_col_ = static_cast<HighsInt>(ncols);
  lp.num_row_ = static_cast<HighsInt>(nrows);
  lp.sense_ = dir == IP::Minimize ? ObjSense::kMinimize : ObjSense::kMaximize;
  lp.col_cost_ = obj;
  lp.col_lower_ = lb;
  lp.col_upper_ = ub;
  lp.integrality_.resize(ncols);
  for (std::size_t c = 0; c < ncols; ++c)
    lp.integrality_[c] = ctype[c] == 'B' || ctype[c] == 'I' ? HighsVarType::kInteger
                                                            : HighsVarType::kContinuous;
  lp.row_lower_.resize(nrows);
  lp.row_upper_.resize(nrows);
  for (std::size_t r = 0; r < nrows; ++r)
    row_bounds(sense[r], rhs[r], rngval[r], lp.row_lower_[r], lp.row_upper_[r]);

  HighsSparseMatrix& a = lp.a_matrix_;
  a.format_ = MatrixFormat::kColwise;
  a.num_col_ = lp.num_col_;
  a.num_row_ = lp.num_row_;
  a.start_.assign(ncols + 1, 0);
  a.index_.reserve(nnz);
  a.value_.reserve(nnz);
  // Columns made after the last update() have no list yet: they are empty.
  for (std::size_t c = 0; c < ncols; ++c) {
    if (c < cols.size()) {
      for (const auto& entry : cols[c]) {
        a.index_.push_back(entry.first);
        a.value_.push_back(entry.second);
      }
    }
    a.start_[c + 1] = static_cast<HighsInt>(a.index_.size());
  }

  if (env->passModel(std::move(lp)) == HighsStatus::kError) return kLoadRefused;
  return 0;
}

IP::IP() : impl(nullptr) {}

IP::IP(DirType dir, int threads) : impl(nullptr) {
  auto p = std::make_unique<IPimpl>(dir, threads);
  p->env = open_solver(p->threads);
  impl = p.release();
}

IP::~IP() { delete impl; }

int IP::make_variable(double c) {
  impl->ctype.push_back('B');
  impl->obj.push_back(c);
  impl->lb.push_back(0.0);
  impl->ub.push_back(1.0);
  return static_cast<int>(impl->ctype.size()) - 1;
}

int IP::make_variable(double c, int lb, int ub) {
  impl->ctype.push_back('I');
  impl->obj.push_back(c);
  impl->lb.push_back(static_cast<double>(lb));
  impl->ub.push_back(static_cast<double>(ub));
  return static_cast<int>(impl->ctype.size()) - 1;
}

void IP::update() { impl->cols.resize(impl->ctype.size()); }

int IP::make_constraint(BoundType t, double a, double b) {
  const int row = static_cast<int>(impl->sense.size());
  impl->sense.push_back(0);
  impl->rhs.push_back(0.0);
  impl->rngval.push_back(0.0);
  impl->set_row(row, t, a, b);
  return row;
}

void IP::chg_constraint(int row, BoundType t, double a, double b) { impl->set_row(row, t, a, b); }

void IP::add_constraint(int row, int col, double coef) {
  impl->cols[col].emplace_back(row, coef);
}

int IP::solve() {
  IPimpl& p = *impl;
  if (!p.env) p.env = open_solver(p.threads);  // a second solve of the same program

  int status = 0;
  if (p.ctype.empty()) {
    status = p.solve_without_columns();
  } else if ((status = p.load()) == 0) {
    use_scheduler_of(p.threads);
    set_option(*p.env, "presolve", std::string(p.presolve ? "on" : "off"));
    if (p.start.size() == p.ctype.size()) {
      HighsSolution hint;
      hint.col_value = p.start;
      hint.value_valid = true;
      p.env->setSolution(hint);
    }
    if (p.stop != nullptr) {
      const std::atomic<bool>* flag = p.stop;
      p.env->setCallback(
          [flag](int, const std::string&, const HighsCallbackDataOut*, HighsCallbackDataIn* in,
                 void*) {
            if (in != nullptr && flag->load(std::memory_order_relaxed)) in->user_interrupt = 1;
          },
          nullptr);
      p.env->startCallback(kCallbackMipInterrupt);
      p.env->startCallback(kCallbackSimplexInterrupt);
    }
    p.env->run();
    p.nodes = p.env->getInfo().mip_node_count;
    const HighsModelStatus model = p.env->getModelStatus();
    const HighsSolution& sol = p.env->getSolution();
    if (model == HighsModelStatus::kOptimal && sol.value_valid &&
        sol.col_value.size() == p.ctype.size()) {
      p.objval = p.env->getInfo().objective_function_value;
      p.x = sol.col_value;
    } else {
      status = model == HighsModelStatus::kNotset || model == HighsModelStatus::kOptimal
                   ? kSolverFailed
                   : static_cast<int>(model);
    }
  }
  // Nothing reads the solver's copy of the program after this point: free it
  // and all working memory now rather than when the IP goes, since callers
  // keep many solved programs alive at once.
  p.env.reset();
  return status;
}

bool IP::infeasible(int status) {
  return status == static_cast<int>(HighsModelStatus::kInfeasible) ||
         status == static_cast<int>(HighsModelStatus::kUnboundedOrInfeasible);
}

int IP::infeasible_status() { return static_cast<int>(HighsModelStatus::kInfeasible); }

int IP::memory_limit_status() { return static_cast<int>(HighsModelStatus::kMemoryLimit); }

std::string IP::status_text(int status) {
  switch (static_cast<HighsModelStatus>(status)) {
    case HighsModelStatus::kNotset: return "no status";
    case HighsModelStatus::kLoadError: return "load error";
    case HighsModelStatus::kModelError: return "model error";
    case HighsModelStatus::kPresolveError: return "presolve error";
    case HighsModelStatus::kSolveError: return "solve error";
    case HighsModelStatus::kPostsolveError: return "postsolve error";
    case HighsModelStatus::kModelEmpty: return "empty model";
    case HighsModelStatus::kOptimal: return "optimal";
    case HighsModelStatus::kInfeasible: return "infeasible";
    case HighsModelStatus::kUnboundedOrInfeasible: return "infeasible or unbounded";
    case HighsModelStatus::kUnbounded: return "unbounded";
    case HighsModelStatus::kObjectiveBound: return "objective bound reached";
    case HighsModelStatus::kObjectiveTarget: return "objective target reached";
    case HighsModelStatus::kTimeLimit: return "time limit reached";
    case HighsModelStatus::kIterationLimit: return "iteration limit reached";
    case HighsModelStatus::kUnknown: return "unknown outcome";
    case HighsModelStatus::kSolutionLimit: return "solution limit reached";
    case HighsModelStatus::kInterrupt: return "interrupted";
    case HighsModelStatus::kMemoryLimit: return "memory limit reached";
  }
  return "status " + std::to_string(status);
}

double IP::get_value(int col) const { return impl->x[col]; }

double IP::get_obj() const { return impl->objval; }

void IP::set_start(std::vector<double> values) { impl->start = std::move(values); }

void IP::set_stop(const std::atomic<bool>* flag) { impl->stop = flag; }

void IP::set_presolve(bool on) { impl->presolve = on; }

IP::Stats IP::stats() const {
  Stats s;
  s.rows = static_cast<long long>(impl->sense.size());
  s.columns = static_cast<long long>(impl->ctype.size());
  for (const auto& list : impl->cols) s.nonzeros += static_cast<long long>(list.size());
  s.nodes = impl->nodes;
  return s;
}
