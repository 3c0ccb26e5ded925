#!/usr/bin/env bash
# The whole test suite on the release build in build/, then the code that
# runs on several threads once more under ThreadSanitizer (in build-tsan/:
# the solver layer, the core, the program and the pool and search tests are
# instrumented; the engine and the solver library are not). Run setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage() { printf '\n== %s (%s s so far)\n' "$1" "$SECONDS"; }

stage "whole suite"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "ThreadSanitizer build"
# Ninja builds the units of several targets side by side; make waits for
# each library before the next target starts.
generator="Unix Makefiles"
command -v ninja >/dev/null && generator=Ninja
if [ -f build-tsan/CMakeCache.txt ] &&
   ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" build-tsan/CMakeCache.txt; then
  rm -rf build-tsan
fi
cmake -S . -B build-tsan -G "$generator" -DCMAKE_BUILD_TYPE=Release -DZELVRA_THREAD_SANITIZER=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target solve_pool_test parallel_test

stage "pool and search under ThreadSanitizer"
# Every pool scenario; of the whole runs, the case that asks the pool for the
# most windows and programs in the least time, and the injected solver
# faults. Every case also runs in the plain stage above. ThreadSanitizer
# reserves its shadow memory up front, so the run under an address-space
# limit stays in the plain stage.
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(SolvePool\.|Workers\.|ParallelSearch/SameOutput\..*/hairpins_3_json$|ParallelSearch/SolverFault\.)' \
  -E '/no_fault$'

stage "done"
