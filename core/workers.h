#ifndef ZELVRA_CORE_WORKERS_H
#define ZELVRA_CORE_WORKERS_H

#include <cstdint>

#include "core/memory.h"
#include "core/rna.h"

// Processors this process may run on (its affinity mask, which taskset and
// batch schedulers set), at least 1.
int usable_processors();

// What one more worker takes, in bytes.
struct WorkerCost {
    // A solver instance at work on the model's widest program: memory it
    // writes, wherever it runs.
    std::uint64_t solver;
    // A worker thread's stack with its guard page: address space reserved
    // when the thread starts, written as it goes.
    std::uint64_t stack;
    // The malloc arena a worker thread's first allocation reserves: address
    // space only, until it is used.
    std::uint64_t arena;
};

// The cost of a worker for this model on this system.
WorkerCost worker_cost(const Rna& rna);

// How many programs may be solved at once: at most `cores`, and no more
// than each budget of `room` holds. Two or more workers are threads of
// their own, each with its stack and arena besides its solver; one worker
// solves on the caller's thread and needs no thread. At least 1: a run
// that fits on one thread is never refused for want of room for more.
int workers_within(int cores, const MemoryRoom& room, const WorkerCost& cost);

// The same for this model and the room this process has now.
int workers_for(const Rna& rna, int cores);

#endif
