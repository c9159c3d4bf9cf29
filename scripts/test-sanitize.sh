#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# directory of its own and runs them all, but the checks of the installed tree and the
# package (labelled packaging): a package of sanitized programs tells nothing.
#
#   scripts/test-sanitize.sh [BUILD_DIR] [JOBS] [extra cmake flags...]
# TEST_JOBS (twice JOBS) tests run at once.
#
# Leak reports from inside third-party libraries (Qt, fontconfig, ...) are suppressed by
# scripts/lsan.supp; a leak in our own code still fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-sanitize}
jobs=${2:-2}
shift 2 || shift $# || true

# Line tables (-g1) give a sanitizer report its functions, files and lines, and the tests'
# own code and the option parsing go unoptimized: together they take a third off the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTAVIK_GLUE_OPTIMIZATION=-O0 \
    -DTAVIK_SANITIZE=ON -DTAVIK_WITH_BENCH=OFF "$@"
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "${TEST_JOBS:-$((2 * jobs))}" --label-exclude packaging
