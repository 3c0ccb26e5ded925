#ifndef ZELVRA_CORE_SOLVE_POOL_H
#define ZELVRA_CORE_SOLVE_POOL_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/rna.h"
#include "core/solution.h"

// One exclusion cut, by the structure it excludes: every pair variable's
// choice (level by level, candidate by candidate) and whether the levels are
// swapped.
struct Cut {
    std::vector<bool> chosen;
    bool mirrored = false;

    bool operator<(const Cut& o) const
    {
        return mirrored != o.mirrored ? mirrored < o.mirrored : chosen < o.chosen;
    }
    bool operator==(const Cut& o) const { return mirrored == o.mirrored && chosen == o.chosen; }
};

// Everything that makes one energy program of the window search: its window
// of the second score and its cuts, in the order they are added. Two equal
// keys state the same program row for row, so the solver answers both alike.
struct ProgramKey {
    double lo = 0.0;
    double hi = 0.0;
    std::vector<Cut> cuts;

    bool operator<(const ProgramKey& o) const
    {
        if (lo != o.lo)
            return lo < o.lo;
        if (hi != o.hi)
            return hi < o.hi;
        return cuts < o.cuts;
    }
    bool operator==(const ProgramKey& o) const { return lo == o.lo && hi == o.hi && cuts == o.cuts; }
};

// The answer of one program.
struct ProgramResult {
    int status = -1;       // 0 when solved
    Solution solution;     // the structure, when solved
    long long tenths = 0;  // its energy in whole tenths of kcal/mol
    double accuracy = 0.0; // the model's second score: what the window rows bound
    std::exception_ptr error;  // what solving it threw, handed on to whoever reads it
};

// The pair choices of a solution, level by level.
std::vector<bool> chosen_pairs(const Solution& s);

// Solves energy programs (energy alone, with the run's penalty) of one RNA
// model, on a fixed number of worker threads, and keeps every answer by its
// key. Answers are functions of their keys alone, so which worker solved a
// program, and when, never shows in what a caller reads.
//
// With one worker nothing runs in the background: `get` solves on the
// caller's thread and `prefetch` does nothing.
class SolvePool {
public:
    // Order of background work: lower first.
    using Priority = std::pair<int, long long>;
    // The class of programs somebody waits for, ahead of all others.
    static constexpr int ASKED = std::numeric_limits<int>::min();

    SolvePool(const Rna& rna, double penalty, int workers);
    ~SolvePool();
    SolvePool(const SolvePool&) = delete;
    SolvePool& operator=(const SolvePool&) = delete;

    // Queues the program unless it is known already. A chain program (one
    // given a floor), once solved, queues the next program of its chain: the
    // same window below its answer's second score less 0.001, without cuts,
    // one step later, as long as that bound is not below the floor.
    void prefetch(const ProgramKey& key, Priority priority, const double* chain_floor = nullptr);
    // The same, and once a worker has solved it, `then` runs on that worker
    // with the answer (to queue what that answer leads to).
    void prefetch(const ProgramKey& key, Priority priority,
                  std::function<void(const ProgramResult&)> then);
    // Drops a queued program that nobody waits for; one already running
    // finishes.
    void cancel(const ProgramKey& key);
    // The answer, solving it first (ahead of all background work) if needed.
    ProgramResult get(const ProgramKey& key);

    int workers() const { return nworkers; }

private:
    struct Entry {
        enum State { Queued, Running, Done } state = Queued;
        Priority priority;
        long long serial = 0;
        bool chain = false;
        double floor = 0.0;
        std::function<void(const ProgramResult&)> then;
        ProgramResult result;
    };

    void enqueue(const ProgramKey& key, Priority priority, const double* chain_floor,
                 std::function<void(const ProgramResult&)> then);
    ProgramResult solve(const ProgramKey& key) const;
    void work();
    // The queued entry to run next, or the end of the map.
    std::map<ProgramKey, Entry>::iterator next_queued();

    const Rna rna;
    const double penalty;
    const int nworkers;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<ProgramKey, Entry> entries;
    long long serials = 0;
    int running_ahead = 0;  // workers on programs nobody waits for yet
    bool stopping = false;
    std::atomic<bool> halt{false};  // stops solves in progress when the pool goes
    std::vector<std::thread> threads;
};

#endif
