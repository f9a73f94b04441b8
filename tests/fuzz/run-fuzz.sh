#!/usr/bin/env bash
# Builds the fuzz targets with clang++ into build-fuzz/ and runs each in turn,
# seeded with the TIFF fixtures and the program cases' inputs:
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
#
# In this build fatal throws (tests/fuzz/fatal_throws.cpp) and every
# allocation of the TIFF reader above 64 MiB counts as failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
seconds="${1:-120}"
shift $(($# > 0 ? 1 : 0))
all_targets=(tiff_reader name_file explicit_list placement placement_files point_table text_series
  shiftbest_reader)
targets=("${@:-${all_targets[@]}}")

reader_sources=("$root/imagelib/tiff_reader.cpp" "$root/imagelib/tiff_bytes.cpp" "$root"/imagelib/codec_*.cpp)
list_sources=("${reader_sources[@]}" "$root/imagelib/image_list.cpp")
mosaic_sources=("${list_sources[@]}" "$root/imagemath/mosaic.cpp" "$root/imagemath/placement_lines.cpp" "$root/imagemath/code_plane.cpp"
  "$root/imagemath/slice_names.cpp" "$root/imagelib/tiff_writer.cpp"
  "$root/imagelib/value_encoding.cpp" "$root/common/numbers.cpp" "$root/common/output.cpp"
  "$root/common/text_input.cpp" "$root/common/file_replacement.cpp" "$root/imagemath/overwrite_check.cpp"
  "$root/common/allocate.cpp" "$root/common/threads.cpp")
table_sources=("$root/converters/point_grid.cpp" "$root/imagelib/tiff_writer.cpp" "$root/imagelib/tiff_bytes.cpp" "$root"/imagelib/codec_*.cpp
  "$root/imagelib/value_encoding.cpp" "$root/common/numbers.cpp" "$root/common/text_input.cpp"
  "$root/common/file_replacement.cpp" "$root/common/allocate.cpp" "$root/common/threads.cpp")

sources_of() {
  case "$1" in
    tiff_reader) echo "${reader_sources[@]}" ;;
    name_file | explicit_list) echo "${list_sources[@]}" ;;
    placement) echo "${mosaic_sources[@]}" ;;
    placement_files) echo "$root/placement/placement_text.cpp" "$root/placement/placement_solve.cpp" \
      "$root/imagemath/placement_lines.cpp" "$root/common/text_input.cpp" ;;
    point_table) echo "${table_sources[@]}" ;;
    text_series) echo "$root/shift/text_series.cpp" ;;
    shiftbest_reader) echo "$root/shift/result_line_reader.cpp" "$root/shift/best_displacement.cpp" \
      "$root/common/result_lines.cpp" ;;
    *) echo "run-fuzz.sh: unknown target $1" >&2; exit 2 ;;
  esac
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
      /usr/bin/python3 - "$cases" "$seeds" <<'EOF'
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

build_target() {
  local target=$1
  # shellcheck disable=SC2046
  clang++ -std=c++20 -O1 -g -Wall -Wextra -Werror -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -DGRIDSHIFT_ALLOCATION_CAP_BYTES='(64ull << 20)' -I"$root" -isystem /usr/include/eigen3 \
    "$root/tests/fuzz/${target}_fuzz.cpp" "$root/tests/fuzz/fatal_throws.cpp" "$root/common/progress.cpp" \
    "$root/common/held_messages.cpp" \
    $(sources_of "$target") -o "$out/${target}_fuzz"
}

run_target() {
  local target=$1 time=$2 status=0 fuzzer
  mkdir -p "$out/corpus/$target"
  cd "$out"
  "./${target}_fuzz" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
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
  echo "run-fuzz.sh: $target, no crash in $time s"
}

mkdir -p "$out"
for target in "${targets[@]}"; do
  sources_of "$target" >/dev/null
  gather_seeds "$target"
  build_target "$target"
done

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
