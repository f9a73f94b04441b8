#!/usr/bin/env bash
# Builds the suite and runs every test. Installs the test dependencies first
# when they are missing and this runs as root.
#   tests/run-tests.sh              normal build in build/
#   tests/run-tests.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

tests/install-missing.sh cmake g++ clang libgtest-dev libtiff-tools python3 python3-numpy \
  python3-scipy python3-tifffile

# The tests' interpreter must import numpy and tifffile: Debian's python3 does,
# a python3 that comes first on PATH (pyenv, a virtual environment) may not.
python=
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [ -x "$candidate" ] && "$candidate" -c "import numpy, tifffile" 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "run-tests.sh: no python3 that imports numpy and tifffile" >&2
  exit 1
fi

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDSHIFT_WERROR=ON -DPython3_EXECUTABLE="$python")
if [ "${1:-}" = --sanitize ]; then
  build=build-sanitize
  options+=(-DGRIDSHIFT_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure
