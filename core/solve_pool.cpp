#include "core/solve_pool.h"

#include <cmath>
#include <limits>

#include "core/boip.h"

std::vector<bool> chosen_pairs(const Solution& s)
{
    std::vector<bool> chosen;
    const std::vector<std::vector<double>> var = s.get_var_();
    for (const auto& level : var)
        for (const double v : level)
            chosen.push_back(v > 0.5);
    return chosen;
}

SolvePool::SolvePool(const Rna& rna_in, double penalty_in, int workers)
    : rna(rna_in), penalty(penalty_in), nworkers(workers < 1 ? 1 : workers)
{
    if (nworkers > 1)
        for (int w = 0; w < nworkers; ++w)
            threads.emplace_back([this] { work(); });
}

SolvePool::~SolvePool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    halt = true;
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
}

ProgramResult SolvePool::solve(const ProgramKey& key) const
{
    // One solver thread per program: the workers are the parallelism, and
    // every solver instance of the process then keeps the same setting.
    Boip model(rna, 1, 0, 2, key.lo, key.hi, penalty, 1);
    model.set_stop(&halt);
    const int N = static_cast<int>(rna.get_coord_().size());
    for (const Cut& cut : key.cuts) {
        Solution excluded;
        std::vector<std::vector<double>> var(2, std::vector<double>(N, 0.0));
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < N; ++k)
                var[l][k] = cut.chosen[static_cast<std::size_t>(l) * N + k] ? 1.0 : 0.0;
        excluded.set_var_(var);
        if (cut.mirrored)
            model.add_bj_ct_M(excluded);
        else
            model.add_bj_ct(excluded);
    }
    ProgramResult r;
    r.status = model.solve(r.solution);
    if (r.status == 0) {
        r.tenths = std::lround(r.solution.get_obj1_() * 10.0);
        r.accuracy = model.get_model_obj2_();
    }
    return r;
}

std::map<ProgramKey, SolvePool::Entry>::iterator SolvePool::next_queued()
{
    auto best = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.state != Entry::Queued)
            continue;
        if (best == entries.end() || it->second.priority < best->second.priority
            || (it->second.priority == best->second.priority && it->second.serial < best->second.serial))
            best = it;
    }
    // Work ahead of need leaves one worker free, so that a program the
    // search waits for never waits for a worker.
    if (best != entries.end() && best->second.priority.first != ASKED && running_ahead >= nworkers - 1)
        return entries.end();
    return best;
}

void SolvePool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        auto it = next_queued();
        if (stopping)
            return;
        if (it == entries.end()) {
            changed.wait(lock);
            continue;
        }
        it->second.state = Entry::Running;
        const bool ahead = it->second.priority.first != ASKED;
        running_ahead += ahead;
        const ProgramKey key = it->first;
        lock.unlock();
        ProgramResult r;
        try {
            r = solve(key);
        } catch (...) {
            r.error = std::current_exception();
        }
        lock.lock();
        // Entries are never erased once running, so `it` still stands.
        it->second.result = std::move(r);
        it->second.state = Entry::Done;
        running_ahead -= ahead;
        const ProgramResult& done = it->second.result;
        if (it->second.chain && done.status == 0 && !done.error) {
            const ProgramKey next{key.lo, done.solution.get_obj2_() - 0.001, {}};
            if (next.hi > next.lo && next.hi >= it->second.floor && entries.find(next) == entries.end()) {
                Entry e;
                e.priority = {it->second.priority.first, it->second.priority.second + 1};
                e.serial = serials++;
                e.chain = true;
                e.floor = it->second.floor;
                entries.emplace(next, std::move(e));
            }
        }
        changed.notify_all();
        if (it->second.then && !done.error) {
            const auto then = std::move(it->second.then);
            const ProgramResult copy = done;
            lock.unlock();
            // Only work ahead of need: if it fails, nothing is lost.
            try {
                then(copy);
            } catch (...) {
            }
            lock.lock();
        }
    }
}

void SolvePool::enqueue(const ProgramKey& key, Priority priority, const double* chain_floor,
                        std::function<void(const ProgramResult&)> then)
{
    if (nworkers == 1)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(key);
    if (it != entries.end()) {
        if (it->second.state == Entry::Queued && priority < it->second.priority)
            it->second.priority = priority;
        return;
    }
    Entry e;
    e.priority = priority;
    e.serial = serials++;
    e.chain = chain_floor != nullptr;
    e.floor = e.chain ? *chain_floor : 0.0;
    e.then = std::move(then);
    entries.emplace(key, std::move(e));
    changed.notify_one();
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
    if (it != entries.end() && it->second.state == Entry::Queued)
        entries.erase(it);
}

ProgramResult SolvePool::get(const ProgramKey& key)
{
    if (nworkers == 1) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = entries.find(key);
            if (it != entries.end())
                return it->second.result;
        }
        ProgramResult r = solve(key);
        std::lock_guard<std::mutex> lock(mutex);
        Entry e;
        e.state = Entry::Done;
        e.result = r;
        entries.emplace(key, std::move(e));
        return r;
    }
    std::unique_lock<std::mutex> lock(mutex);
    auto it = entries.find(key);
    if (it == entries.end()) {
        Entry e;
        e.serial = serials++;
        it = entries.emplace(key, std::move(e)).first;
    }
    // Whatever waits for an answer goes before all background work.
    const Priority first{ASKED, 0};
    if (it->second.state == Entry::Queued)
        it->second.priority = first;
    changed.notify_all();
    changed.wait(lock, [&] { return it->second.state == Entry::Done; });
    if (it->second.result.error)
        std::rethrow_exception(it->second.result.error);
    return it->second.result;
}
