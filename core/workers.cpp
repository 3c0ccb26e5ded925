#include "core/workers.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>

#include "core/boip.h"
#include "core/memory.h"

namespace {

// What one solver instance holds while it works on a program, measured on
// the programs of 45- to 110-letter molecules and rounded up about two-fold:
// a fixed part and a part per coefficient of the program.
const std::uint64_t SOLVER_BASE_BYTES = 64ull << 20;
const std::uint64_t SOLVER_BYTES_PER_NONZERO = 1024;

} // namespace

int usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

int workers_for(const Rna& rna, int cores)
{
    if (cores <= 1)
        return 1;
    const double B = rna.get_nBP_();
    const Boip widest(rna, 1, 0, 2, -B, B, 0.0, 1);
    const std::uint64_t per_solver =
        SOLVER_BASE_BYTES + SOLVER_BYTES_PER_NONZERO * static_cast<std::uint64_t>(widest.nonzeros());
    const std::optional<std::uint64_t> room = available_memory();
    if (!room)
        return cores;
    const std::uint64_t fit = *room / per_solver;
    return static_cast<int>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(cores, fit)));
}
