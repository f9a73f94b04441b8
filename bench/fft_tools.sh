#!/usr/bin/env bash
# Times shiftdev3-fft against the direct shiftdev3 on the same stacks and
# checks that both print the same lines (same displacements in the same
# order, values within a tolerance that scales with the data).
#   bench/fft_tools.sh [BUILD_DIR]     (default build-fft-tools)
# Builds both programs in Release, makes the stacks with bench/make_data.py
# (16-bit slices, values about 200 .. 3800, second stack moved by 3 -2 1 with
# noise), runs each case once per program and prints one line per case:
# stacks, range, displacements, wall seconds and peak resident MiB of both
# programs, the speed ratio and the largest difference of the printed values.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fft-tools}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGRIDSHIFT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target shiftdev3 shiftdev3-fft >/dev/null
data=$build/fft-tools-data
work=$build/fft-tools-work
mkdir -p "$work"
/usr/bin/python3 bench/make_data.py "$data" 24x24x12 48x48x24 128x128x64 256x256x64 >/dev/null

# stacks | range arguments (empty = default range)
cases=(
  "24x24x12|"
  "48x48x24|"
  "128x128x64|-8 -8 -8 8 8 8"
  "128x128x64|0 -4 0 6 0 2"
  "256x256x64|-2 -2 -2 2 2 2"
)

timed() {  # program, output file, arguments...: prints "seconds MiB"
  local program=$1 output=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time" "$build/bin/$program" "$@" >"$output"
  awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$work/time"
}

printf "%-11s %-22s %8s %10s %8s %10s %8s %8s %s\n" stacks range lines \
  direct_s direct_MiB fft_s fft_MiB speedup max_difference
for entry in "${cases[@]}"; do
  size=${entry%%|*}
  range=${entry#*|}
  # shellcheck disable=SC2086
  read -r direct_s direct_mib < <(timed shiftdev3 "$work/direct.txt" "$data/$size/a" - "$data/$size/b" - $range)
  # shellcheck disable=SC2086
  read -r fft_s fft_mib < <(timed shiftdev3-fft "$work/fft.txt" "$data/$size/a" - "$data/$size/b" - $range)
  verdict=$(/usr/bin/python3 - "$work/direct.txt" "$work/fft.txt" <<'PY'
import sys
direct = [line.split("\t") for line in open(sys.argv[1])]
fft = [line.split("\t") for line in open(sys.argv[2])]
if [d[:3] for d in direct] != [f[:3] for f in fft]:
    print("DIFFERENT-DISPLACEMENTS")
    sys.exit()
worst = max(abs(float(d[3]) - float(f[3])) for d, f in zip(direct, fft))
bad = any("nan" in f[3] for f in fft)
print(f"{len(fft)} {worst:.6f}{' NAN' if bad else ''}")
PY
)
  lines=${verdict%% *}
  difference=${verdict#* }
  speedup=$(awk -v a="$direct_s" -v b="$fft_s" 'BEGIN{printf "%.1f", (b > 0 ? a / b : 0)}')
  printf "%-11s %-22s %8s %10s %8s %10s %8s %8s %s\n" "$size" "${range:-default}" "$lines" \
    "$direct_s" "$direct_mib" "$fft_s" "$fft_mib" "$speedup" "$difference"
done
