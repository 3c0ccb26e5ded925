#ifndef ZELVRA_CORE_PARAMETER_FILE_H
#define ZELVRA_CORE_PARAMETER_FILE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/nupack.h"

// The energy parameter file every run reads.
extern const char* const PARAMETER_FILE_NAME;

// Where a build puts its shipped copy of the parameter file, fixed when it
// is configured.
struct BuildLocations {
    std::string source_dir;      // the repository root the program was built from
    std::string bin_dir;         // the install rule's bin folder, as configured (mostly relative)
    std::string data_dir;        // the install rule's data folder, as configured (mostly relative)
    std::string full_data_dir;   // the data folder under the configured install prefix
};

// The locations this program was built with.
BuildLocations this_build();

// Where the parameter file is looked for, in order: the working directory
// (so that a user's own file wins); the copy that belongs with `program`
// where it stands now (PREFIX/DATADIR/zelvra when it is PREFIX/BINDIR/zelvra,
// else the parent of its folder, the repository root of build/zelvra); then
// the build root and the configured install's data folder. Paths that repeat
// an earlier one are left out.
std::vector<std::string> parameter_file_candidates(const std::string& program,
                                                   const BuildLocations& built);

// The same for the running program.
std::vector<std::string> parameter_file_candidates();

// Loads the first candidate that exists into the engine and returns its
// path; the built-in set when none is usable, with an empty path.
// The first candidate is the user's own choice: if it exists (a link to
// nothing included) but cannot be read, is not a regular file or does not
// follow the format, RunError names it. A later one that cannot be read, is
// not a regular file or a link to nothing, is owned by someone other than
// root, the user or the program's owner, or may be written by every user is
// passed over with one line on `note`, since it may belong to another user
// or a removed build; one that was read and does not follow the format still
// throws, so that a broken file is never silently replaced. Using a later
// candidate, or the built-in set, is noted in one line on `note` too. A file
// is read only up to its last section (or its first fault).
std::string load_energy_parameters(Nupack<long double>& engine,
                                   const std::vector<std::string>& candidates,
                                   std::ostream& note);

#endif
