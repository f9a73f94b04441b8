#!/usr/bin/env bash
# Configures build-fuzz/ with clang++ and -DGRIDSHIFT_FUZZ=ON, builds the fuzz
# targets (tests/fuzz/CMakeLists.txt) and runs each in turn, seeded with the
# TIFF fixtures and the program cases' inputs:
#   tiff_reader      the TIFF reader, header-only and full
#   name_file        the image lists' name-file reader
#   explicit_list    the image lists' NBS argument (explicit lists, sort options)
#   placement        the compositing tools' placement readers
#   placement_files  placesolve's and tilepairs' placements files and pair
#                    lines, and placesolve's solver
#   point_table      the converters' point-table reader
#   text_series      the text series reader
#   shiftbest_reader shiftbest's line reader and search (file against stream)
#
#   tests/fuzz/run-fuzz.sh [SECONDS [TARGET ...]]
# SECONDS (default 120) is the whole budget: the TIFF reader gets a third, the
# other targets share the rest equally (with TARGET names given, they share it
# all). Exits non-zero on any crash, hang (10 s for one input), leak or
# sanitizer report; the log of each target is build-fuzz/<target>.log.
# With GRIDSHIFT_FUZZ_RUNS=N each target instead runs N inputs (the TIFF
# reader 3 N) from a fixed seed, the same inputs on any machine however fast
# (continuous integration runs so); one input then counts as hung only after
# 300 s, a guard against a loop, not a measure of speed.
#
# In this build fatal throws (tests/fuzz/fatal_throws.cpp) and every
# allocation of the TIFF reader above 64 MiB counts as failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
seconds="${1:-120}"
shift $(($# > 0 ? 1 : 0))
# The targets, as tests/fuzz/CMakeLists.txt declares them.
mapfile -t all_targets < <(sed -n 's/^add_fuzz_target(\([a-z_]*\) .*/\1/p' "$root/tests/fuzz/CMakeLists.txt")
targets=("${@:-${all_targets[@]}}")

is_target() {
  [[ " ${all_targets[*]} " == *" $1 "* ]] || { echo "run-fuzz.sh: unknown target $1" >&2; exit 2; }
}

# The seed corpus of a target, copied into $out/seeds/<target>/.
gather_seeds() {
  local target=$1 seeds="$out/seeds/$1" cases="$root/tests/cases"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  case "$target" in
    tiff_reader) cp "$root"/tests/fixtures/tiff/*.tif "$seeds/" ;;
    name_file)
      find "$cases" -name '*.txt' ! -path '*/shiftdev1*' |
        while read -r f; do cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)"; done ;;
    explicit_list)
      # The NBS arguments of the cases' command lines, less their leading "-".
      python3 - "$cases" "$seeds" <<'EOF'
import glob, os, shlex, sys
cases, seeds = sys.argv[1:]
found = {"a.tif b.tif", "", "-r", "-n", "-rn", "-x"}
for cmd in glob.glob(os.path.join(cases, "*", "*", "cmd")):
    for word in shlex.split(open(cmd).read())[1:]:
        if word.startswith("-") and not word[1:2].isdigit() and word[1:2] != ".":
            found.add(word[1:])
for i, text in enumerate(sorted(found)):
    with open(os.path.join(seeds, f"nbs{i}"), "w") as f:
        f.write(text)
EOF
      ;;
    placement)
      for f in "$cases"/mosaic*/*/stdin; do cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)"; done ;;
    placement_files)
      for f in "$cases"/placesolve/*/{stdin,tiles.txt} "$cases"/tilepairs/*/tiles.txt; do
        [ -f "$f" ] && cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)"
      done ;;
    point_table)
      for f in "$cases"/tab2*/*/stdin; do cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)"; done ;;
    text_series)
      find "$cases"/shiftdev1* "$root/examples" -type f \( -name '*.txt' -o -name stdin \) |
        while read -r f; do cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)"; done ;;
    shiftbest_reader)
      # Four leading bytes choose the form, count, pair count, block and window.
      for f in "$cases"/shiftbest/*/stdin; do
        { printf '\001\003\021\002'; cat "$f"; } >"$seeds/$(basename "$(dirname "$f")")"
      done ;;
  esac
}

build_targets() {
  cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DGRIDSHIFT_FUZZ=ON -DGRIDSHIFT_TESTS=OFF \
    -DGRIDSHIFT_WERROR=ON >/dev/null
  cmake --build "$out" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"
}

run_target() {
  local target=$1 time=$2 status=0 fuzzer budget
  budget=(-max_total_time="$time" -timeout=10)
  if [ -n "${GRIDSHIFT_FUZZ_RUNS:-}" ]; then
    local runs=$GRIDSHIFT_FUZZ_RUNS
    [ "$target" = tiff_reader ] && runs=$((3 * runs))
    budget=(-runs="$runs" -seed=1 -timeout=300)
    rm -rf "$out/corpus/$target"  # what earlier runs found would change the inputs
  fi
  mkdir -p "$out/corpus/$target"
  cd "$out"
  "./${target}_fuzz" "${budget[@]}" -rss_limit_mb=2048 \
    -artifact_prefix="$out/${target}-" -print_final_stats=1 \
    "corpus/$target" "seeds/$target" 2> "$target.log" &
  fuzzer=$!
  wait "$fuzzer" || status=$?
  # The files the targets write for their inputs, named after the process.
  rm -rf /dev/shm/gridshift-*-fuzz-"$fuzzer"* /tmp/gridshift-*-fuzz-"$fuzzer"*
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$target.log"
    echo "run-fuzz.sh: $target failed (status $status); log in $out/$target.log" >&2
    return 1
  fi
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|Done )" "$target.log" || true
  if [ -n "${GRIDSHIFT_FUZZ_RUNS:-}" ]; then
    echo "run-fuzz.sh: $target, no crash"
  else
    echo "run-fuzz.sh: $target, no crash in $time s"
  fi
}

mkdir -p "$out"
for target in "${targets[@]}"; do
  is_target "$target"
  gather_seeds "$target"
done
build_targets

others=$((${#targets[@]}))
tiff_time=0
if [[ " ${targets[*]} " == *" tiff_reader "* ]]; then
  others=$((others - 1))
  tiff_time=$((others > 0 ? seconds / 3 : seconds))
fi
other_time=$((others > 0 ? (seconds - tiff_time) / others : 0))
[ "$other_time" -ge 1 ] || other_time=1
failed=0
for target in "${targets[@]}"; do
  time=$other_time
  [ "$target" = tiff_reader ] && time=$tiff_time
  run_target "$target" "$time" || failed=1
done
exit "$failed"
