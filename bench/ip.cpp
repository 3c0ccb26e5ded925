// Solve time and peak memory of the integer-programming layer on a hard 0/1
// program shaped like the structure model of one RNA: binary pair columns
// on two levels, pairwise conflict rows for crossing pairs, weighted "both
// chosen" indicator columns for stacked pairs, and the rows that tie them.
//
// usage: bench_ip [letters=70] [seed=8] [thread counts... (default: 1 and
// every online processor)]; the defaults give about 1.65k columns and 82k
// rows, the size of a 70-letter model.
// Each configuration runs in its own child process, so that its peak
// memory and processor time are its own.

#include "ip/ip.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Pair {
  int i, j, type;
};

// Canonical pair codes: AU, CG, GC, UA, GU, UG -> 0..5, none -> -1.
int pair_type(char a, char b) {
  const std::string p{a, b};
  const char* names[] = {"AU", "CG", "GC", "UA", "GU", "UG"};
  for (int t = 0; t < 6; ++t)
    if (p == names[t]) return t;
  return -1;
}

struct Shape {
  int n = 0;
  std::vector<Pair> cand;
  std::vector<int> inner;  // index of the candidate directly inside, or -1
  std::vector<double> prob;
  double stack[6][6];
};

Shape make_shape(int n, unsigned seed) {
  std::mt19937 rng(seed);
  Shape s;
  s.n = n;
  std::string seq(n, 'A');
  for (char& c : seq) c = "ACGU"[rng() % 4];
  std::uniform_real_distribution<double> energy(-3.4, -0.5);
  for (auto& row : s.stack)
    for (double& e : row) e = std::round(energy(rng) * 100) / 100;

  std::vector<std::vector<int>> type(n, std::vector<int>(n, -1));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) type[i][j] = pair_type(seq[i], seq[j]);
  std::vector<std::vector<int>> index(n, std::vector<int>(n, -1));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (type[i][j] < 0) continue;
      const bool in = i + 1 < j - 1 && type[i + 1][j - 1] >= 0;
      const bool out = i > 0 && j < n - 1 && type[i - 1][j + 1] >= 0;
      if (!in && !out) continue;
      index[i][j] = static_cast<int>(s.cand.size());
      s.cand.push_back({i, j, type[i][j]});
    }
  std::uniform_real_distribution<double> p(0.0, 1.0);
  for (const Pair& c : s.cand) {
    s.inner.push_back(c.i + 1 < c.j - 1 ? index[c.i + 1][c.j - 1] : -1);
    const double u = p(rng);
    s.prob.push_back(u * u * u);
  }
  return s;
}

bool cross(const Pair& a, const Pair& b) { return a.i < b.i && b.i < a.j && a.j < b.j; }

struct Built {
  int cols = 0, rows = 0;
  long coefs = 0;
};

// Minimise the stacking energy over the widest window of the second score.
Built build(IP& ip, const Shape& s) {
  const int levels = 2;
  const int N = static_cast<int>(s.cand.size());
  Built b;
  auto col = [&](double c) {
    ++b.cols;
    return ip.make_variable(c);
  };
  auto row = [&](IP::BoundType t, double a, double bb) {
    ++b.rows;
    return ip.make_constraint(t, a, bb);
  };
  std::vector<std::vector<int>> x(levels, std::vector<int>(N)), y(levels, std::vector<int>(N, -1));
  for (int l = 0; l < levels; ++l)
    for (int k = 0; k < N; ++k) {
      if (s.inner[k] >= 0) y[l][k] = col(s.stack[s.cand[k].type][s.cand[s.inner[k]].type]);
      x[l][k] = col(0.0);
    }
  ip.update();
  auto add = [&](int row, int col, double v) {
    ip.add_constraint(row, col, v);
    ++b.coefs;
  };
  const double bound = 1e6;
  const int lo = row(IP::Lower, -bound, bound);
  const int hi = row(IP::Upper, -bound, bound);
  for (int l = 0; l < levels; ++l) {
    for (int k = 0; k < N; ++k) {
      const Pair& c = s.cand[k];
      if (s.inner[k] >= 0) {  // y may be 1 only when both pairs are chosen
        const int r = row(IP::Upper, 0, 0);
        add(r, y[l][k], 1);
        add(r, x[l][k], -0.5);
        add(r, x[l][s.inner[k]], -0.5);
      }
      int order = -1;
      if (l + 1 < levels) order = row(IP::Lower, 0, 0);
      for (int k2 = 0; k2 < N; ++k2) {
        if (cross(c, s.cand[k2])) {  // conflict: never both on one level
          const int r = row(IP::Upper, 0, 1);
          add(r, x[l][k], 1);
          add(r, x[l][k2], 1);
        }
        if (order >= 0 && (cross(c, s.cand[k2]) || cross(s.cand[k2], c))) add(order, x[l][k2], 1);
      }
      if (order >= 0) add(order, x[l + 1][k], -1);
      if (c.j - c.i < 4) {
        const int r = row(IP::Fixed, 0, 0);
        add(r, x[l][k], 1);
      }
      add(lo, x[l][k], -s.prob[k] / levels);
      add(hi, x[l][k], -s.prob[k] / levels);
    }
    for (int i = 0; i < s.n; ++i) {  // no lonely pairs
      const int open = row(IP::Lower, 0, 0);
      const int close = row(IP::Lower, 0, 0);
      for (int k = 0; k < N; ++k) {
        const Pair& c = s.cand[k];
        if (c.i == i - 1 || c.i == i + 1) add(open, x[l][k], 1);
        if (c.i == i) add(open, x[l][k], -1);
        if (c.j == i - 1 || c.j == i + 1) add(close, x[l][k], 1);
        if (c.j == i) add(close, x[l][k], -1);
      }
    }
  }
  for (int i = 0; i < s.n; ++i) {  // one partner per position
    const int r = row(IP::Upper, 0, 1);
    for (int l = 0; l < levels; ++l)
      for (int k = 0; k < N; ++k)
        if (s.cand[k].i == i || s.cand[k].j == i) add(r, x[l][k], 1);
  }
  return b;
}

// Heap bytes in use, in KiB: unlike the resident size, it drops when the
// solver frees its copy of the program (glibc keeps freed pages for reuse).
long heap_kib() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

struct Result {
  int status;
  double obj, build_s, solve_s;
  long heap_built, heap_solved;
  Built size;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void run_child(int fd, int letters, unsigned seed, int threads) {
  Result r{};
  const auto t0 = std::chrono::steady_clock::now();
  const Shape s = make_shape(letters, seed);
  IP ip(IP::Minimize, threads);
  r.size = build(ip, s);
  r.build_s = seconds_since(t0);
  r.heap_built = heap_kib();
  const auto t1 = std::chrono::steady_clock::now();
  r.status = ip.solve();
  r.solve_s = seconds_since(t1);
  r.obj = r.status == 0 ? ip.get_obj() : 0.0;
  r.heap_solved = heap_kib();
  if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int letters = argc > 1 ? std::atoi(argv[1]) : 70;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 8u;
  std::vector<int> thread_counts;
  for (int a = 3; a < argc; ++a) thread_counts.push_back(std::atoi(argv[a]));
  if (thread_counts.empty()) {
    thread_counts.push_back(1);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 1) thread_counts.push_back(static_cast<int>(online));
  }

  std::printf("letters %d, seed %u\n", letters, seed);
  std::printf("%7s %6s %7s %9s %8s %8s %8s %10s %11s %11s %14s\n", "threads", "cols", "rows",
              "coefs", "build_s", "solve_s", "cpu_s", "peak_MiB", "heap_built", "heap_after",
              "objective");
  for (int threads : thread_counts) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      run_child(fds[1], letters, seed, threads);
    }
    close(fds[1]);
    Result r{};
    const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fds[0]);
    int wstatus = 0;
    struct rusage ru {};
    wait4(pid, &wstatus, 0, &ru);
    if (!got) {
      std::printf("%7d child failed\n", threads);
      continue;
    }
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                       ru.ru_stime.tv_usec * 1e-6;
    std::printf("%7d %6d %7d %9ld %8.2f %8.2f %8.2f %10.1f %11.1f %11.1f ", threads, r.size.cols,
                r.size.rows, r.size.coefs, r.build_s, r.solve_s, cpu, ru.ru_maxrss / 1024.0,
                r.heap_built / 1024.0, r.heap_solved / 1024.0);
    if (r.status == 0)
      std::printf("%14.6f\n", r.obj);
    else
      std::printf("%14s\n", ("status " + std::to_string(r.status)).c_str());
  }
  return 0;
}
