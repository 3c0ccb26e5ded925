#ifndef ZELVRA_CORE_PARAMETER_FILE_H
#define ZELVRA_CORE_PARAMETER_FILE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/nupack.h"

// The energy parameter file every run reads.
extern const char* const PARAMETER_FILE_NAME;

// Where the parameter file is looked for, in order: the working directory
// (so that a user's own file wins), then the copy that comes with the
// program: the repository root beside the build, then the install prefix's
// share/zelvra. Paths that repeat an earlier one are left out.
std::vector<std::string> parameter_file_candidates();

// Loads the first candidate that exists into the engine and returns its
// path; the built-in set when none does, with an empty path. A candidate
// other than the first, or the built-in set, is noted in one line on `note`,
// because either can give other answers than the user's working directory
// suggests. A candidate that exists but cannot be read, is a directory or
// does not follow the format throws RunError naming it (and the line, for
// the format): a broken file is not silently replaced.
std::string load_energy_parameters(Nupack<long double>& engine,
                                   const std::vector<std::string>& candidates,
                                   std::ostream& note);

#endif
