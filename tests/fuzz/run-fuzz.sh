#!/usr/bin/env bash
# Builds the TIFF reader's fuzz target with clang++ into build-fuzz/ and runs it
# (default 70 seconds, or the number of seconds given as the first argument)
# with the TIFF fixtures as seed corpus. Exits non-zero on any crash, hang
# (10 s for one input), leak or sanitizer report.
#
# In this build fatal throws (tests/fuzz/fatal_throws.cpp) and every
# allocation of the reader above 64 MiB counts as failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
seconds="${1:-70}"
mkdir -p "$out/corpus" "$out/seeds"
cp "$root"/tests/fixtures/tiff/*.tif "$out/seeds/"

clang++ -std=c++20 -O1 -g -Wall -Wextra -Werror -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DGRIDSHIFT_ALLOCATION_CAP_BYTES='(64ull << 20)' -I"$root" \
  "$root/tests/fuzz/tiff_reader_fuzz.cpp" "$root/tests/fuzz/fatal_throws.cpp" \
  "$root/imagelib/tiff_reader.cpp" "$root"/imagelib/tiff_bytes.cpp "$root"/imagelib/codec_*.cpp \
  -o "$out/tiff_reader_fuzz"

cd "$out"
status=0
./tiff_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 corpus seeds 2> fuzz.log &
fuzzer=$!
wait "$fuzzer" || status=$?
rm -f "/dev/shm/gridshift-tiff-fuzz-$fuzzer.tif" "/tmp/gridshift-tiff-fuzz-$fuzzer.tif"
if [ "$status" -ne 0 ]; then
  tail -n 80 fuzz.log
  echo "run-fuzz.sh: the fuzz target failed (status $status); log in $out/fuzz.log" >&2
  exit 1
fi
grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|Done )" fuzz.log || true
echo "run-fuzz.sh: no crash in ${seconds} s"

# shiftbest's line reader and search, the same number of seconds, on the
# program cases' inputs as seeds.
mkdir -p "$out/shiftbest-corpus" "$out/shiftbest-seeds"
for input in "$root"/tests/cases/shiftbest/*/stdin; do
  # Four leading bytes choose the form, count, pair count, block and window.
  { printf '\001\003\021\002'; cat "$input"; } >"$out/shiftbest-seeds/$(basename "$(dirname "$input")")"
done
clang++ -std=c++20 -O1 -g -Wall -Wextra -Werror -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root" \
  "$root/tests/fuzz/shiftbest_reader_fuzz.cpp" "$root/tests/fuzz/fatal_throws.cpp" \
  "$root/shift/result_line_reader.cpp" "$root/shift/best_displacement.cpp" \
  "$root/common/result_lines.cpp" -o "$out/shiftbest_reader_fuzz"
status=0
./shiftbest_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/shiftbest-" -print_final_stats=1 shiftbest-corpus shiftbest-seeds \
  2> shiftbest-fuzz.log &
fuzzer=$!
wait "$fuzzer" || status=$?
rm -f "/dev/shm/gridshift-shiftbest-fuzz-$fuzzer.txt" "/tmp/gridshift-shiftbest-fuzz-$fuzzer.txt"
if [ "$status" -ne 0 ]; then
  tail -n 80 shiftbest-fuzz.log
  echo "run-fuzz.sh: the shiftbest fuzz target failed (status $status); log in $out/shiftbest-fuzz.log" >&2
  exit 1
fi
grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|Done )" shiftbest-fuzz.log || true
echo "run-fuzz.sh: shiftbest reader, no crash in ${seconds} s"
