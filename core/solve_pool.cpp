#include "core/solve_pool.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The pool whose solver or continuation runs on this thread, if any: such
// code must not wait for that pool's answers, which may need this very
// thread.
thread_local const SolvePool* running_for = nullptr;

// Marks this thread as running for `pool` while it lives.
struct RunningFor {
    const SolvePool* before;
    explicit RunningFor(const SolvePool* pool) : before(running_for) { running_for = pool; }
    ~RunningFor() { running_for = before; }
    RunningFor(const RunningFor&) = delete;
    RunningFor& operator=(const RunningFor&) = delete;
};

} // namespace

SolvePool::SolvePool(Solver solver_in, int workers) : solver(std::move(solver_in)), nworkers(1)
{
    start_workers(workers);
}

SolvePool::~SolvePool() { stop_workers(); }

void SolvePool::start_workers(int wanted)
{
    if (wanted < 2)
        return;
    // Starting a thread can fail (address space, process limits): the pool
    // goes on with those that started, since answers never depend on their
    // number. A thread object left joinable by an exception would abort.
    try {
        stops.reset(new std::atomic<bool>[static_cast<std::size_t>(wanted)]());
        current.assign(static_cast<std::size_t>(wanted), entries.end());
        threads.reserve(static_cast<std::size_t>(wanted));
        for (int w = 0; w < wanted; ++w)
            threads.emplace_back([this, w] { work(w); });
    } catch (...) {
    }
    if (threads.size() < 2) {
        // One background worker would only ever serve the caller, which can
        // solve on its own thread instead.
        stop_workers();
        threads.clear();
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        halt = false;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    nworkers = static_cast<int>(threads.size());
}

void SolvePool::stop_workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (std::size_t w = 0; w < threads.size(); ++w)
            stops[w] = true;
    }
    halt = true;
    work_ready.notify_all();
    answer_ready.notify_all();
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
}

bool SolvePool::keeps(const ProgramResult& r) { return r.status == 0 || holds_no_structure(r.status); }

std::size_t SolvePool::known() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

void SolvePool::erase(Entries::iterator it)
{
    Entry& e = it->second;
    if (e.state == Entry::Queued && e.waiting == 0)
        ahead.erase(Slot{e.priority, e.serial, it});
    entries.erase(it);
}

SolvePool::Task SolvePool::take_next(Entries::iterator& it, Followup& f)
{
    if (alone_running)
        return Task::none;
    bool is_ahead = false;
    if (!retry_alone.empty()) {
        // Nothing starts before the retry, and it starts once nothing runs.
        if (busy > 0)
            return Task::none;
        it = retry_alone.front();
        retry_alone.pop_front();
        alone_running = true;
    } else if (!asked.empty()) {
        it = asked.front();
        asked.pop_front();
    } else if (running_ahead >= nworkers - 1) {
        // Work ahead of need leaves one worker free, so that a program
        // somebody waits for never waits for a worker.
        return Task::none;
    } else if (!followups.empty()) {
        // Cheap, and what they queue may be asked for soon: before the
        // programs queued ahead.
        f = std::move(followups.front());
        followups.pop_front();
        ++running_ahead;
        return Task::followup;
    } else if (!ahead.empty()) {
        it = ahead.begin()->entry;
        ahead.erase(ahead.begin());
        is_ahead = true;
    } else {
        return Task::none;
    }
    Entry& e = it->second;
    e.state = Entry::Running;
    e.started_ahead = is_ahead;
    e.counted_ahead = is_ahead;
    running_ahead += is_ahead;
    return Task::program;
}

void SolvePool::work(int worker)
{
    const RunningFor mark(this);
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        Entries::iterator it;
        Followup f;
        switch (take_next(it, f)) {
        case Task::none:
            work_ready.wait(lock);
            break;
        case Task::program:
            run_program(worker, it, lock);
            break;
        case Task::followup:
            run_followup(f, lock);
            break;
        }
    }
}

void SolvePool::run_program(int worker, Entries::iterator it, std::unique_lock<std::mutex>& lock)
{
    const std::size_t w = static_cast<std::size_t>(worker);
    Entry& e = it->second;
    // Crowded: another solve or continuation ran at its start, or started
    // while it ran (either may hold the memory it lacked).
    const bool crowded_at_start = busy > 0;
    ++busy;
    const long long started = ++tasks_started;
    current[w] = it;
    stops[w] = false;
    // A running entry is never erased, so its key stays put.
    const ProgramKey& key = it->first;
    lock.unlock();
    ProgramResult r;
    std::exception_ptr error;
    try {
        r = solver(key, stops[w]);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    --busy;
    current[w] = entries.end();
    const bool crowded = crowded_at_start || tasks_started != started;
    const bool solved = !error && keeps(r) && !stopping;
    if (solved && e.then)
        queue_followup(std::move(e.then), r);
    finish(it, std::move(r), error, solved, crowded);
}

void SolvePool::run_followup(Followup& f, std::unique_lock<std::mutex>& lock)
{
    ++busy;
    ++tasks_started;
    lock.unlock();
    // Work ahead of need: if it fails, nothing is lost.
    try {
        f.then(f.answer);
    } catch (...) {
    }
    f = Followup();
    lock.lock();
    --busy;
    --running_ahead;
    work_ready.notify_all();
}

void SolvePool::queue_followup(std::function<void(const ProgramResult&)>&& then,
                               const ProgramResult& r) noexcept
{
    if (stopping)
        return;
    try {
        followups.push_back(Followup{std::move(then), r});
        work_ready.notify_all();
    } catch (...) {
        // Ahead of need: dropping it loses nothing.
    }
}

void SolvePool::interrupt_work_ahead()
{
    for (std::size_t w = 0; w < current.size(); ++w)
        if (current[w] != entries.end() && current[w]->second.waiting == 0)
            stops[w] = true;
}

void SolvePool::finish(Entries::iterator it, ProgramResult&& r, std::exception_ptr error, bool solved,
                       bool crowded)
{
    Entry& e = it->second;
    if (e.counted_ahead) {
        e.counted_ahead = false;
        --running_ahead;
    }
    // While a retry alone runs nothing else does: this is that retry.
    const bool was_alone = alone_running;
    alone_running = false;
    work_ready.notify_all();  // a worker may take work again
    if (!solved && e.waiting == 0) {
        // Nobody needs it now; whoever asks later solves it again.
        entries.erase(it);
        return;
    }
    if (!solved && !stopping && !was_alone && (e.started_ahead || crowded)) {
        // A failure of the moment is no answer. Solved ahead of need: solve
        // it again now that somebody waits. Waited-for but beside other
        // work (memory it held, say): once more with nothing else
        // running; only a failure that repeats then is the answer.
        try {
            if (e.started_ahead) {
                asked.push_back(it);
            } else {
                retry_alone.push_back(it);
                interrupt_work_ahead();
            }
            e.state = Entry::Queued;
            e.started_ahead = false;
            return;
        } catch (...) {
            error = std::current_exception();  // hand the lack of memory to the waiter
        }
    }
    e.state = Entry::Done;
    e.result = std::move(r);
    e.error = error;
    answer_ready.notify_all();
    if (solved && e.chain)
        queue_chain_next(it);
    if (e.waiting == 0 && it->first.lo <= passed)
        entries.erase(it);
}

void SolvePool::queue_chain_next(Entries::iterator it) noexcept
{
    const Entry& done = it->second;
    if (done.result.status != 0)
        return;
    try {
        ProgramKey next{it->first.lo, top_below(done.result.obj2), {}};
        if (!(next.hi > next.lo) || next.hi < done.floor || next.lo <= passed
            || entries.count(next) != 0)
            return;
        Entry e;
        // The chain keeps its class: it is work ahead of need until somebody
        // asks for one of its programs.
        e.priority = {done.priority.first, done.priority.second + 1};
        e.serial = serials++;
        e.chain = true;
        e.floor = done.floor;
        const Entries::iterator added = entries.emplace(std::move(next), std::move(e)).first;
        try {
            ahead.insert(Slot{added->second.priority, added->second.serial, added});
        } catch (...) {
            entries.erase(added);
            return;
        }
        work_ready.notify_all();
    } catch (...) {
        // Ahead of need: dropping it loses nothing.
    }
}

void SolvePool::enqueue(const ProgramKey& key, Priority priority, const double* chain_floor,
                        std::function<void(const ProgramResult&)> then)
{
    if (nworkers == 1)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || key.lo <= passed)
        return;
    auto it = entries.find(key);
    if (it != entries.end()) {
        Entry& e = it->second;
        if (e.state == Entry::Queued && e.waiting == 0 && priority < e.priority) {
            ahead.insert(Slot{priority, e.serial, it});
            ahead.erase(Slot{e.priority, e.serial, it});
            e.priority = priority;
        }
        return;
    }
    Entry e;
    e.priority = priority;
    e.serial = serials++;
    e.chain = chain_floor != nullptr;
    e.floor = e.chain ? *chain_floor : 0.0;
    e.then = std::move(then);
    it = entries.emplace(key, std::move(e)).first;
    try {
        ahead.insert(Slot{priority, it->second.serial, it});
    } catch (...) {
        entries.erase(it);
        throw;
    }
    work_ready.notify_all();
}

void SolvePool::prefetch(const ProgramKey& key, Priority priority, const double* chain_floor)
{
    enqueue(key, priority, chain_floor, nullptr);
}

void SolvePool::prefetch(const ProgramKey& key, Priority priority,
                         std::function<void(const ProgramResult&)> then)
{
    enqueue(key, priority, nullptr, std::move(then));
}

void SolvePool::cancel(const ProgramKey& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(key);
    if (it != entries.end() && it->second.state == Entry::Queued && it->second.waiting == 0)
        erase(it);
}

void SolvePool::pass(double hi)
{
    std::lock_guard<std::mutex> lock(mutex);
    passed = std::max(passed, hi);
    // Keys are ordered by the window's lower bound first.
    for (auto it = entries.begin(); it != entries.end() && it->first.lo <= passed;) {
        const Entry& e = it->second;
        const auto next = std::next(it);
        if (e.waiting == 0 && e.state != Entry::Running)
            erase(it);
        it = next;
    }
}

ProgramResult SolvePool::get_here(const ProgramKey& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = entries.find(key);
        if (it != entries.end())
            return it->second.result;
    }
    ProgramResult r;
    {
        const RunningFor mark(this);
        r = solver(key, halt);
    }
    if (keeps(r)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (key.lo > passed) {
            Entry e;
            e.state = Entry::Done;
            e.result = r;
            entries.emplace(key, std::move(e));
        }
    }
    return r;
}

ProgramResult SolvePool::hand_out(Entries::iterator it)
{
    Entry& e = it->second;
    --e.waiting;
    const std::exception_ptr error = e.error;
    if (error || !keeps(e.result)) {
        // A failure is no answer to keep: whoever asks again solves again.
        const ProgramResult failed = e.result;  // holds no pairs: copying allocates nothing
        if (e.waiting == 0)
            entries.erase(it);
        if (error)
            std::rethrow_exception(error);
        return failed;
    }
    return e.result;
}

ProgramResult SolvePool::get(const ProgramKey& key)
{
    if (running_for == this)
        throw std::logic_error("the worker pool's own solver or continuation asked it for an answer");
    if (nworkers == 1)
        return get_here(key);
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping)
        throw std::runtime_error("the worker pool has stopped");
    auto it = entries.find(key);
    if (it == entries.end()) {
        Entry e;
        e.serial = serials++;
        it = entries.emplace(key, std::move(e)).first;
        try {
            asked.push_back(it);
        } catch (...) {
            entries.erase(it);
            throw;
        }
    } else if (it->second.state == Entry::Queued && it->second.waiting == 0) {
        // Taken off the work ahead of need; its place there (its class) is
        // kept for nothing else.
        asked.push_back(it);
        ahead.erase(Slot{it->second.priority, it->second.serial, it});
    }
    Entry& e = it->second;
    ++e.waiting;
    if (e.counted_ahead) {
        // Running ahead of need, now needed: it no longer holds a worker
        // back from the work ahead.
        e.counted_ahead = false;
        --running_ahead;
    }
    work_ready.notify_all();
    answer_ready.wait(lock, [&] { return e.state == Entry::Done || stopping; });
    if (e.state != Entry::Done) {
        --e.waiting;
        throw std::runtime_error("the worker pool has stopped");
    }
    return hand_out(it);
}
