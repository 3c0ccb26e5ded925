#include "core/workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "core/boip.h"

namespace {

// What one solver instance holds while it works on a program, measured on
// the programs of 45- to 110-letter molecules and rounded up about two-fold:
// a fixed part and a part per coefficient of the program.
const std::uint64_t SOLVER_BASE_BYTES = 64ull << 20;
const std::uint64_t SOLVER_BYTES_PER_NONZERO = 1024;

// glibc gives each thread that allocates an arena of its own, reserved as
// one heap of twice the largest mmap threshold (64 MiB on 64-bit systems).
const std::uint64_t ARENA_BYTES = 2ull * 4 * 1024 * 1024 * sizeof(long);

// The stack and guard page of a thread started with the default attributes,
// as std::thread starts them (glibc derives the size from the stack limit).
std::uint64_t thread_stack_bytes()
{
    std::uint64_t bytes = 8ull << 20;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        std::size_t stack = 0, guard = 0;
        if (pthread_attr_getstacksize(&attr, &stack) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0)
            bytes = stack + guard;
        pthread_attr_destroy(&attr);
    }
    return bytes;
}

// How many of something costing `each` fit in `room`; no bound when either
// is unstated or free.
std::uint64_t fitting(std::optional<std::uint64_t> room, std::uint64_t each)
{
    if (!room || each == 0)
        return UINT64_MAX;
    return *room / each;
}

} // namespace

int usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

WorkerCost worker_cost(const Rna& rna)
{
    const double B = rna.get_nBP_();
    const Boip widest(rna, 1, 0, 2, -B, B, 0.0, 1);
    const std::uint64_t solver =
        SOLVER_BASE_BYTES + SOLVER_BYTES_PER_NONZERO * static_cast<std::uint64_t>(widest.nonzeros());
    return {solver, thread_stack_bytes(), ARENA_BYTES};
}

int workers_within(int cores, const MemoryRoom& room, const WorkerCost& cost)
{
    if (cores <= 1)
        return 1;
    std::uint64_t fit = static_cast<std::uint64_t>(cores);
    fit = std::min(fit, fitting(room.physical, cost.solver));
    fit = std::min(fit, fitting(room.address, cost.solver + cost.stack + cost.arena));
    fit = std::min(fit, fitting(room.data, cost.solver + cost.stack));
    // A single worker is the caller's own thread.
    return fit < 2 ? 1 : static_cast<int>(fit);
}

int workers_for(const Rna& rna, int cores)
{
    if (cores <= 1)
        return 1;
    return workers_within(cores, memory_room(), worker_cost(rna));
}
