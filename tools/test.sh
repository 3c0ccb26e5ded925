#!/usr/bin/env bash
# The whole test suite on the release build in build/, then the worker pool
# and window search tests once more with ThreadSanitizer on our own code (in
# build-tsan/; the solver library is not instrumented). Run setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DZELVRA_THREAD_SANITIZER=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target solve_pool_test parallel_test
# ThreadSanitizer reserves its shadow memory up front, so a run under an
# address-space limit cannot start there: that test runs in the plain build only.
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(SolvePool|ParallelSearch|Workers)\.' -E 'TightAddressSpace'
