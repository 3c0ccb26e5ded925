#ifndef ZELVRA_CORE_SOLVE_POOL_H
#define ZELVRA_CORE_SOLVE_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/program.h"

// Solves programs on a fixed number of worker threads and keeps their
// answers by key. An answer is a function of its key alone, so which worker
// solved a program, and when, never shows in what a caller reads.
//
// Two kinds of work: a program somebody waits for (`get`), and work ahead of
// need (`prefetch`, and the continuations that solved programs trigger),
// which a caller may or may not ask for later. Waited-for programs go first,
// and work ahead of need never takes the last free worker, so a waited-for
// program never waits for a worker, except around a solve alone (below).
//
// Only answers that hold for good are kept: a structure, or "the window
// holds none". Work ahead of need that fails, throws or is interrupted is
// dropped and solved again if somebody asks for it. A waited-for program
// that fails while other work ran beside it (another solve or a
// continuation, which may have held the memory it lacked) is solved once
// more alone. That solve waits until nothing runs: work ahead of need in
// progress is interrupted, while continuations and other waited-for solves
// in progress are left to end. Nothing else starts until the solve alone
// has ended: a program asked for in the meantime waits for it. Only a
// failure that repeats alone goes to whoever waits (a status, or the
// exception it threw), so that a run that succeeds on one worker succeeds
// on all.
//
// The solver and the continuations run on the pool's workers (with one
// worker, on the caller's thread). They may queue work ahead of need, but
// must not call `get`: it could wait for ever for the very worker they
// hold, so `get` refuses such a call.
//
// With one worker nothing runs in the background: `get` solves on the
// caller's thread and `prefetch` does nothing.
class SolvePool {
public:
    // Solves one program; once `halt` is true a solve in progress may give
    // up with a non-zero status.
    using Solver = std::function<ProgramResult(const ProgramKey&, const std::atomic<bool>& halt)>;
    // Order of work ahead of need: lower first.
    using Priority = std::pair<int, long long>;

    // Starts up to `workers` threads. When the system refuses a thread, the
    // pool keeps those that started (fewer than two: none, and `get` solves
    // on the caller's thread).
    SolvePool(Solver solver, int workers);
    ~SolvePool();
    SolvePool(const SolvePool&) = delete;
    SolvePool& operator=(const SolvePool&) = delete;

    // Queues the program ahead of need unless it is known already. A chain
    // program (one given a floor), once solved, queues the next program of
    // its chain with the same class, one step later: the same window below
    // its answer's second score less 0.001, without cuts, as long as that
    // bound is not below the floor.
    void prefetch(const ProgramKey& key, Priority priority, const double* chain_floor = nullptr);
    // The same, and once it is solved, `then` runs with the answer on a
    // worker, as work ahead of need (to queue what that answer leads to).
    void prefetch(const ProgramKey& key, Priority priority,
                  std::function<void(const ProgramResult&)> then);
    // Drops a queued program that nobody waits for; one already running
    // finishes.
    void cancel(const ProgramKey& key);
    // The answer, solving it first (ahead of all work ahead of need) if
    // needed. Rethrows what solving it threw. Throws std::logic_error when
    // called from this pool's solver or one of its continuations.
    ProgramResult get(const ProgramKey& key);
    // The caller will never ask again for a program whose window starts at
    // or below `hi`: such answers and queued programs are dropped, and such
    // programs are no longer queued ahead of need.
    void pass(double hi);

    int workers() const { return nworkers; }
    // Programs known to the pool (queued, running or answered), for tests.
    std::size_t known() const;

private:
    struct Entry {
        enum State { Queued, Running, Done } state = Queued;
        Priority priority;
        long long serial = 0;
        int waiting = 0;             // callers of `get` waiting for this answer
        bool started_ahead = false;  // started while nobody waited
        bool counted_ahead = false;  // counts as a worker busy ahead of need
        bool chain = false;
        double floor = 0.0;
        std::function<void(const ProgramResult&)> then;
        ProgramResult result;
        std::exception_ptr error;    // what a waited-for solve threw
    };
    using Entries = std::map<ProgramKey, Entry>;

    // A queued program ahead of need, in the order it is taken up.
    struct Slot {
        Priority priority;
        long long serial;
        Entries::iterator entry;
        bool operator<(const Slot& o) const
        {
            return priority != o.priority ? priority < o.priority : serial < o.serial;
        }
    };

    // What solved programs lead to: run by a worker under the rule of work
    // ahead of need.
    struct Followup {
        std::function<void(const ProgramResult&)> then;
        ProgramResult answer;
    };
    enum class Task { none, program, followup };

    void start_workers(int wanted);
    void stop_workers();
    void enqueue(const ProgramKey& key, Priority priority, const double* chain_floor,
                 std::function<void(const ProgramResult&)> then);
    ProgramResult get_here(const ProgramKey& key);
    void work(int worker);
    // The next task that may run now, taken off its queue: a program
    // (`it`, marked running) or a follow-up (`f`).
    Task take_next(Entries::iterator& it, Followup& f);
    // Solves `it` on `worker`, then files the answer (the lock is held
    // around, not during, the solve).
    void run_program(int worker, Entries::iterator it, std::unique_lock<std::mutex>& lock);
    void run_followup(Followup& f, std::unique_lock<std::mutex>& lock);
    // Files what solving took from `it` returned (with the lock held).
    // `solved`: the answer is one to keep; `crowded`: other work (a solve
    // or a continuation) ran beside it.
    void finish(Entries::iterator it, ProgramResult&& r, std::exception_ptr error, bool solved,
                bool crowded);
    // Queues what a solved program leads to; ahead of need, so a failure
    // loses nothing.
    void queue_followup(std::function<void(const ProgramResult&)>&& then, const ProgramResult& r) noexcept;
    // Asks the solves of work ahead of need in progress to give up.
    void interrupt_work_ahead();
    // Queues the next program of a solved chain program; ahead of need, so
    // a failure loses nothing.
    void queue_chain_next(Entries::iterator it) noexcept;
    // Answers a waiting `get` from `it` and lets go of a failure.
    ProgramResult hand_out(Entries::iterator it);
    void erase(Entries::iterator it);
    static bool keeps(const ProgramResult& r);

    const Solver solver;
    int nworkers;

    mutable std::mutex mutex;
    std::condition_variable work_ready;    // the workers wait here
    std::condition_variable answer_ready;  // callers of `get` wait here
    Entries entries;
    std::deque<Entries::iterator> asked;   // queued programs somebody waits for
    std::set<Slot> ahead;                  // queued programs nobody waits for yet
    std::deque<Followup> followups;        // queued continuations
    // Waited-for programs that failed beside other work, to be solved again
    // once nothing else runs.
    std::deque<Entries::iterator> retry_alone;
    bool alone_running = false;            // such a retry runs: nothing else does
    long long serials = 0;
    int running_ahead = 0;                 // workers busy ahead of need
    int busy = 0;                          // workers busy with a solve or a continuation
    long long tasks_started = 0;           // solves and continuations started on workers
    // Windows starting at or below this are done with.
    double passed = -std::numeric_limits<double>::infinity();
    bool stopping = false;
    std::atomic<bool> halt{false};         // stops a solve on the caller's thread when the pool goes
    // Per worker: its stop flag, and the program it solves (the end of
    // `entries` when none).
    std::unique_ptr<std::atomic<bool>[]> stops;
    std::vector<Entries::iterator> current;
    std::vector<std::thread> threads;
};

#endif
