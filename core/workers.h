#ifndef ZELVRA_CORE_WORKERS_H
#define ZELVRA_CORE_WORKERS_H

#include "core/rna.h"

// Processors this process may run on (its affinity mask, which taskset and
// batch schedulers set), at least 1.
int usable_processors();

// How many programs of this model may be solved at once: at most `cores`,
// and no more than the memory available holds solver instances of the
// model's size; at least 1.
int workers_for(const Rna& rna, int cores);

#endif
