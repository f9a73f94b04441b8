#!/usr/bin/env bash
# Builds the suite with its tests and runs every test. Installs the Debian
# packages of the build and the tests first when they are missing
# (tests/install-missing.sh: as root; otherwise it names them and fails).
#   tests/run-tests.sh              build-tests/ (RelWithDebInfo)
#   tests/run-tests.sh --sanitize   build-sanitize/ (AddressSanitizer + UBSan)
#   tests/run-tests.sh --tsan       build-tsan/ (ThreadSanitizer, clang++): the
#                                   threaded programs' cases and the random
#                                   comparison of their thread counts only
# Each form has a build folder of its own, so a user's build/ (whatever it was
# configured with) is neither used nor changed, and the tests are always on.
# A run that finds no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tests/install-missing.sh tests

build=build-tests
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDSHIFT_TESTS=ON -DGRIDSHIFT_WERROR=ON)
if [ "${1:-}" = --sanitize ]; then
  build=build-sanitize
  options+=(-DGRIDSHIFT_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
if [ "${1:-}" = --tsan ]; then
  # Three threads whatever the machine has, so that every threaded part runs
  # in parallel; a race ends the program with status 66 and its report.
  mapfile -t threaded < tests/threaded-programs.txt
  export GRIDSHIFT_THREADS=3 GRIDSHIFT_CHECK_CASES=5
  # No pause at exit for the idle workers (ThreadSanitizer waits a second
  # whenever other threads are alive then).
  export TSAN_OPTIONS=halt_on_error=1:exitcode=66:atexit_sleep_ms=0
  cmake -S . -B build-tsan "${options[@]}" -DGRIDSHIFT_TSAN=ON -DCMAKE_CXX_COMPILER=clang++ \
    >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target "${threaded[@]}"
  pattern="^($(IFS='|'; echo "${threaded[*]}"))/|^script/threads_same_bytes$"
  ctest --test-dir build-tsan -j"$(nproc)" --output-on-failure --no-tests=error -R "$pattern"
  exit
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --no-tests=error
