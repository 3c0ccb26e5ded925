#ifndef ZELVRA_CORE_RUN_ERROR_H
#define ZELVRA_CORE_RUN_ERROR_H

#include <stdexcept>

// A reason the run cannot go on that the user can act on (a malformed
// parameter file, parameters the engine cannot count with). Its message is
// the one complete line that main prints before it ends with status 255.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#endif
