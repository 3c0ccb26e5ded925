// The worker pool with a stand-in for the solver that answers by key and
// can be told to wait, fail or throw: every caller gets the right answer,
// nothing aborts and nothing hangs, whatever the workers are doing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/solve_pool.h"
#include "ip/ip.h"
#include "tests/run_program.h"

namespace {

using namespace std::chrono_literals;

const double kLo = -10.0;

ProgramKey key(double hi, double lo = kLo) { return ProgramKey{lo, hi, {}}; }

// Answers [lo, hi] with one structure of second score hi - 10 (so a chain
// steps down by about 10), or "no structure" when hi - 10 lies below lo.
// Programs with hi below `gate_below` wait until the gate opens (or the pool
// stops them); `fail_first` and `throw_first` make the first solves of a
// program end with the memory limit or throw. With `fail_beside_others`, a
// solve that another solve ran beside (as if they took the memory it
// needed) ends with the memory limit; `hold` keeps each solve busy for a
// while, so that solves meet. With `fail_beside_followups`, a solve that a
// held continuation ran beside ends with the memory limit. `on_solve` runs
// first in every solve.
struct FakeSolver {
    std::mutex m;
    std::condition_variable cv;
    double gate_below = -1e9;
    bool open = false;
    std::map<double, int> fail_first, throw_first, solves;
    int gated_running = 0;
    int most_gated_running = 0;
    bool fail_beside_others = false;
    std::chrono::microseconds hold{0};
    int active = 0;
    long long started = 0;
    int crowded_failures = 0;
    // A continuation held by `hold_followup` until `release_followups`.
    int followups_held = 0;
    bool followups_open = false;
    int followups_running = 0;
    bool fail_beside_followups = false;
    std::function<void(const ProgramKey&)> on_solve;

    ProgramResult solve(const ProgramKey& k, const std::atomic<bool>& halt)
    {
        if (on_solve)
            on_solve(k);
        std::unique_lock<std::mutex> lock(m);
        const bool beside_followup = followups_running > 0;
        const int n = ++solves[k.hi];
        const long long mine = ++started;
        bool crowded = ++active > 1;
        struct Leave {
            int& active;
            ~Leave() { --active; }
        } leave{active};
        cv.notify_all();
        if (hold.count() > 0)
            cv.wait_for(lock, hold, [&] { return halt.load(); });
        if (k.hi < gate_below) {
            ++gated_running;
            most_gated_running = std::max(most_gated_running, gated_running);
            cv.notify_all();
            while (!open && !halt)
                cv.wait_for(lock, 2ms);
            --gated_running;
            if (!open)
                return failed(IP::memory_limit_status());  // stopped by the pool
        }
        crowded = crowded || started != mine;
        if (fail_beside_followups && (beside_followup || followups_running > 0))
            return failed(IP::memory_limit_status());
        if (fail_beside_others && crowded) {
            ++crowded_failures;
            return failed(IP::memory_limit_status());
        }
        if (n <= throw_first[k.hi])
            throw std::bad_alloc();
        if (n <= fail_first[k.hi])
            return failed(IP::memory_limit_status());
        return answer(k);
    }

    static ProgramResult failed(int status)
    {
        ProgramResult r;
        r.status = status;
        return r;
    }

    static ProgramResult answer(const ProgramKey& k)
    {
        if (k.hi - 10.0 < k.lo)
            return failed(IP::infeasible_status());
        ProgramResult r;
        r.status = 0;
        r.chosen = {true, false};
        r.obj1 = static_cast<float>(-k.hi);
        r.obj2 = static_cast<float>(k.hi - 10.0);
        r.tenths = std::lround(-k.hi * 10.0);
        r.accuracy = k.hi - 10.0;
        return r;
    }

    int solved(double hi)
    {
        std::lock_guard<std::mutex> lock(m);
        return solves[hi];
    }

    // Waits until `done` holds (checked under the lock), at most 20 s.
    bool wait_until(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, done);
    }

    void open_gate()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }

    void hold_followup()
    {
        std::unique_lock<std::mutex> lock(m);
        ++followups_held;
        ++followups_running;
        cv.notify_all();
        cv.wait(lock, [this] { return followups_open; });
        --followups_running;
    }

    void release_followups()
    {
        std::lock_guard<std::mutex> lock(m);
        followups_open = true;
        cv.notify_all();
    }
};

SolvePool::Solver solver_of(const std::shared_ptr<FakeSolver>& fake)
{
    return [fake](const ProgramKey& k, const std::atomic<bool>& halt) { return fake->solve(k, halt); };
}

void expect_answer(const ProgramResult& r, const ProgramKey& k)
{
    const ProgramResult want = FakeSolver::answer(k);
    EXPECT_EQ(r.status, want.status) << "[" << k.lo << ", " << k.hi << "]";
    EXPECT_EQ(r.obj2, want.obj2);
    EXPECT_EQ(r.tenths, want.tenths);
    EXPECT_EQ(r.chosen, want.chosen);
}

// Ends the whole test program when a scenario hangs, rather than waiting
// for it for ever.
class Watchdog {
public:
    explicit Watchdog(std::string what)
        : thread([this, what] {
              std::unique_lock<std::mutex> lock(m);
              if (!cv.wait_for(lock, 60s, [this] { return done; })) {
                  std::fprintf(stderr, "hangs: %s\n", what.c_str());
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

struct Scenario {
    std::string name;
    int workers;
    std::function<void(SolvePool&, FakeSolver&)> run;
};

// The pool's own solver, and its continuations, asking the pool for an
// answer: refused, never a wait for the worker they hold.
void ask_from_inside(SolvePool& pool, FakeSolver& fake)
{
    std::atomic<int> refused{0};
    const auto ask = [&pool, &fake, &refused](double hi) {
        try {
            pool.get(key(hi));
        } catch (const std::logic_error&) {
            std::lock_guard<std::mutex> lock(fake.m);
            ++refused;
            fake.cv.notify_all();
        }
    };
    fake.on_solve = [&ask](const ProgramKey& k) {
        if (k.hi == 7)
            ask(8);
    };
    expect_answer(pool.get(key(7)), key(7));
    EXPECT_EQ(refused, 1) << "the solver was answered";
    fake.on_solve = nullptr;
    if (pool.workers() == 1)
        return;  // nothing runs a continuation
    pool.prefetch(key(9), {1, 0}, [&ask](const ProgramResult&) { ask(10); });
    ASSERT_TRUE(fake.wait_until([&] { return refused == 2; })) << "the continuation was answered";
}

TEST(SolvePool, ScenariosAnswerRightNeverAbortNorHang)
{
    const std::vector<Scenario> scenarios = {
        {"all workers but one busy ahead of need while somebody asks", 4,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.gate_below = 100.0;
             for (int h = 1; h <= 10; ++h)
                 pool.prefetch(key(h), {1, h});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 3; }));
             std::this_thread::sleep_for(50ms);
             EXPECT_EQ(fake.most_gated_running, 3) << "work ahead took the last free worker";
             fake.gate_below = -1e9;  // programs from now on run at once
             expect_answer(pool.get(key(200)), key(200));
             fake.open_gate();
             expect_answer(pool.get(key(5)), key(5));
         }},
        {"a chain asked for goes on as work ahead of need", 3,
         [](SolvePool& pool, FakeSolver& fake) {
             // Each head answers at once; what its chain queues next waits.
             fake.gate_below = 0.0;
             const double floor = -100.0;
             for (const double h : {5.0, 6.0, 7.0}) {
                 pool.prefetch(key(h, -100.0), {1, 0}, &floor);
                 expect_answer(pool.get(key(h, -100.0)), key(h, -100.0));
             }
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 2; }));
             std::this_thread::sleep_for(50ms);
             EXPECT_EQ(fake.most_gated_running, 2) << "a chain took the last free worker";
             expect_answer(pool.get(key(300, -100.0)), key(300, -100.0));
             fake.open_gate();
         }},
        {"a program cancelled, then asked for", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.gate_below = 2.0;  // the one worker for work ahead waits on hi = 1
             pool.prefetch(key(1), {1, 0});
             pool.prefetch(key(2), {1, 1});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 1; }));
             const std::size_t before = pool.known();
             pool.cancel(key(2));
             EXPECT_EQ(pool.known(), before - 1);
             expect_answer(pool.get(key(2)), key(2));
             EXPECT_EQ(fake.solved(2), 1);
             fake.open_gate();
         }},
        {"work ahead that threw is solved again when asked for", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.throw_first[3] = 1;
             pool.prefetch(key(3), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.solves[3] == 1; }));
             expect_answer(pool.get(key(3)), key(3));
             EXPECT_EQ(fake.solved(3), 2);
         }},
        {"work ahead that failed is never read as an empty window", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.fail_first[3] = 1;
             pool.prefetch(key(3), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.solves[3] == 1; }));
             std::this_thread::sleep_for(20ms);
             expect_answer(pool.get(key(3)), key(3));
             EXPECT_EQ(fake.solved(3), 2);
         }},
        {"work ahead fails while somebody waits for it", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.gate_below = 4.0;
             fake.fail_first[3] = 1;
             pool.prefetch(key(3), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 1; }));
             auto waiting = std::async(std::launch::async, [&] { return pool.get(key(3)); });
             std::this_thread::sleep_for(20ms);
             fake.open_gate();
             expect_answer(waiting.get(), key(3));
             EXPECT_EQ(fake.solved(3), 2);
         }},
        {"a waited-for failure goes to the caller and is not kept", 3,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.fail_first[4] = 1;
             fake.throw_first[6] = 1;
             EXPECT_EQ(pool.get(key(4)).status, IP::memory_limit_status());
             EXPECT_THROW(pool.get(key(6)), std::bad_alloc);
             expect_answer(pool.get(key(4)), key(4));
             expect_answer(pool.get(key(6)), key(6));
         }},
        {"the same on the caller's thread", 1,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.fail_first[4] = 1;
             fake.throw_first[6] = 1;
             pool.prefetch(key(4), {1, 0});
             EXPECT_EQ(pool.get(key(4)).status, IP::memory_limit_status());
             EXPECT_THROW(pool.get(key(6)), std::bad_alloc);
             expect_answer(pool.get(key(4)), key(4));
             expect_answer(pool.get(key(6)), key(6));
             expect_answer(pool.get(key(-5)), key(-5));  // no structure: kept as such
             EXPECT_EQ(pool.get(key(-5)).status, IP::infeasible_status());
             EXPECT_EQ(fake.solved(-5), 1);
         }},
        {"windows passed are forgotten and not queued again", 2,
         [](SolvePool& pool, FakeSolver&) {
             for (const double lo : {-10.0, -5.0, 0.0})
                 pool.get(key(lo + 20, lo));
             EXPECT_EQ(pool.known(), 3u);
             pool.pass(-5.0);
             EXPECT_EQ(pool.known(), 1u);
             pool.prefetch(key(10, -7.0), {1, 0});
             EXPECT_EQ(pool.known(), 1u);
             expect_answer(pool.get(key(20, 0.0)), key(20, 0.0));
         }},
        {"a waited-for program that fails beside work ahead is solved alone", 3,
         [](SolvePool& pool, FakeSolver& fake) {
             // Work ahead waits at the gate for ever; the asked program fails
             // beside it, and can only succeed once that work gives way.
             fake.fail_beside_others = true;
             fake.gate_below = 100.0;
             pool.prefetch(key(1), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 1; }));
             expect_answer(pool.get(key(200)), key(200));
             EXPECT_EQ(fake.solved(200), 2);
             fake.open_gate();
             expect_answer(pool.get(key(1)), key(1));
         }},
        {"a failure that repeats alone goes to the caller", 3,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.gate_below = 100.0;
             fake.fail_first[200] = 2;
             fake.throw_first[300] = 2;
             pool.prefetch(key(1), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 1; }));
             EXPECT_EQ(pool.get(key(200)).status, IP::memory_limit_status());
             EXPECT_EQ(fake.solved(200), 2);
             pool.prefetch(key(2), {1, 0});
             ASSERT_TRUE(fake.wait_until([&] { return fake.gated_running == 1; }));
             EXPECT_THROW(pool.get(key(300)), std::bad_alloc);
             EXPECT_EQ(fake.solved(300), 2);
             fake.open_gate();
         }},
        {"solves that fail beside others answer as on one worker", 4,
         [](SolvePool& pool, FakeSolver& fake) {
             fake.fail_beside_others = true;
             fake.hold = 300us;
             const double floor = -100.0;
             for (int h = 1; h <= 24; ++h)
                 pool.prefetch(key(h * 7, -100.0), {1, h % 5}, h % 4 == 0 ? &floor : nullptr);
             for (int h = 24; h >= 1; --h) {
                 pool.prefetch(key(h * 7 + 3, -100.0), {0, h});
                 expect_answer(pool.get(key(h * 7, -100.0)), key(h * 7, -100.0));
                 expect_answer(pool.get(key(h * 5 + 200, -100.0)), key(h * 5 + 200, -100.0));
             }
         }},
        {"a continuation held at a gate keeps no waited-for program waiting", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             // The one worker free for work ahead runs the continuation;
             // the programs queued ahead wait for it, the asked one does not.
             fake.gate_below = 100.0;
             pool.prefetch(key(150), {1, 0}, [&fake](const ProgramResult&) { fake.hold_followup(); });
             pool.prefetch(key(60), {1, 1});
             pool.prefetch(key(70), {1, 2});
             ASSERT_TRUE(fake.wait_until([&] { return fake.followups_held == 1; }));
             std::this_thread::sleep_for(50ms);
             auto asked = std::async(std::launch::async, [&] { return pool.get(key(200)); });
             const bool answered = asked.wait_for(10s) == std::future_status::ready;
             fake.release_followups();
             fake.open_gate();
             EXPECT_TRUE(answered) << "a waited-for program waited for a worker";
             expect_answer(asked.get(), key(200));
         }},
        {"a waited-for program that fails beside a continuation is solved alone", 2,
         [](SolvePool& pool, FakeSolver& fake) {
             // The continuation takes the worker free for work ahead; the
             // asked program fails beside it, as if it had taken the memory.
             fake.fail_beside_followups = true;
             pool.prefetch(key(150), {1, 0}, [&fake](const ProgramResult&) { fake.hold_followup(); });
             ASSERT_TRUE(fake.wait_until([&] { return fake.followups_held == 1; }));
             auto asked = std::async(std::launch::async, [&] { return pool.get(key(200)); });
             ASSERT_TRUE(fake.wait_until([&] { return fake.solves[200] == 1; }));
             std::this_thread::sleep_for(20ms);
             fake.release_followups();
             expect_answer(asked.get(), key(200));
             EXPECT_EQ(fake.solved(200), 2);
         }},
        {"the solver and continuations cannot wait for the pool", 3, ask_from_inside},
        {"the solver cannot wait for the pool on the caller's thread", 1, ask_from_inside},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Watchdog dog(s.name);
        auto fake = std::make_shared<FakeSolver>();
        {
            SolvePool pool(solver_of(fake), s.workers);
            s.run(pool, *fake);
        }
        fake->open_gate();
    }
}

// Work that a continuation queues while the pool goes is dropped, and the
// pool still stops.
TEST(SolvePool, GoesWhileAContinuationQueuesWork)
{
    Watchdog dog("destruction during a continuation");
    auto fake = std::make_shared<FakeSolver>();
    std::atomic<int> queued{0};
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_unique<SolvePool>(solver_of(fake), 4);
        SolvePool* p = pool.get();
        p->prefetch(key(50), {1, 0}, [p, &queued](const ProgramResult&) {
            for (int k = 0; k < 200; ++k) {
                p->prefetch(key(60 + k), {2, k});
                ++queued;
                std::this_thread::sleep_for(50us);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        pool.reset();
    }
    SUCCEED() << queued.load() << " programs queued by continuations";
}

// A process that cannot start all the threads it wants keeps those that
// started, or solves on its own thread: it never aborts.
TEST(SolvePool, ThreadsThatCannotStartLeaveAWorkingPool)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Each thread reserves its stack (8 MiB here): a few fit, 64 do not.
        if (!limit_address_space_to_use_plus(48ull << 20))
            _exit(2);
        auto fake = std::make_shared<FakeSolver>();
        int wrong = 0;
        int workers = 0;
        try {
            SolvePool pool(solver_of(fake), 64);
            workers = pool.workers();
            for (int h = 1; h <= 20; ++h) {
                pool.prefetch(key(h + 100), {1, h});
                const ProgramResult r = pool.get(key(h));
                wrong += r.status != 0 || r.obj2 != static_cast<float>(h - 10.0);
            }
        } catch (const std::bad_alloc&) {
            _exit(4);  // a clean report of the lack of memory is fine too
        }
        _exit(wrong != 0 ? 1 : workers < 64 ? 0 : 5);
    }
    const int status = wait_for(pid, 60);
    EXPECT_TRUE(status == 0 || status == 4) << "exit " << status;
}

} // namespace
