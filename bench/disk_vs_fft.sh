#!/bin/bash
# shiftdev3-disk against shiftdev3-fft on the same random stacks: wall time,
# peak resident memory, and the disk tool's working memory by its formula
# (rows, lines, tables, slice buffer) beside its temporary files.
# Usage: bench/disk_vs_fft.sh BIN_DIR [WORK_DIR]
# BIN_DIR holds a Release build of the programs; sizes below are W H N of the
# first stack (the second is the first's upper-left part of half the size).
set -euo pipefail
bin=$(cd "$1" && pwd)
work=${2:-$(mktemp -d /tmp/disk-bench.XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
sizes=("64 64 32" "128 128 32" "256 256 16" "256 256 64" "512 512 16")

peak_kib() { grep 'Maximum resident set size' "$1" | awk '{print $NF}'; }
wall() { grep 'Elapsed (wall clock)' "$1" | awk '{print $NF}'; }

# Peak memory of a run on two 1×1 stacks: program, libraries and stdio.
mkdir -p "$work/one" "$work/t"
/usr/bin/python3 "$here/disk_stacks.py" "$work/one" 1 1 1 3
/usr/bin/time -v "$bin/shiftdev3-disk" "$work/one" - "$work/one" - "$work/t" >/dev/null 2>"$work/one.time"
printf 'baseline (1x1x1 stacks): %.1f MiB\n' "$(echo "$(peak_kib "$work/one.time") / 1024" | bc -l)"

printf 'stack1\t\tstack2\t\tL\t\tfft time\tfft MiB\tdisk time\tdisk MiB\tformula MiB\ttmp MiB\tmax diff\n'
for size in "${sizes[@]}"; do
  read -r w h n <<<"$size"
  rm -rf "$work/a" "$work/b" "$work/t" "$work/one"
  mkdir -p "$work/t"
  /usr/bin/python3 "$here/disk_stacks.py" "$work/a" "$w" "$h" "$n" 1
  /usr/bin/python3 "$here/disk_stacks.py" "$work/b" $((w / 2)) $((h / 2)) $((n / 2)) 2
  range=(-4 -4 -2 4 4 2)
  /usr/bin/time -v "$bin/shiftdev3-fft" "$work/a" - "$work/b" - "${range[@]}" \
    >"$work/fft.out" 2>"$work/fft.time"
  /usr/bin/time -v "$bin/shiftdev3-disk" "$work/a" - "$work/b" - "${range[@]}" "$work/t" \
    >"$work/disk.out" 2>"$work/disk.time"
  lengths=$("$bin/shiftdev3-disk-mem" "$w" "$h" "$n" $((w / 2)) $((h / 2)) $((n / 2)) "${range[@]}" |
            sed -E 's/^4\*([0-9]+)\*([0-9]+)\*([0-9]+)\*.*/\1 \2 \3/')
  read -r lx ly lz <<<"$lengths"
  # Windows: the range reaches the whole second stack and its size plus 4 of the first.
  slice_w=$(( w / 2 + 4 < w ? w / 2 + 4 : w ))
  slice_h=$(( h / 2 + 4 < h ? h / 2 + 4 : h ))
  formula=$(/usr/bin/python3 "$here/disk_memory.py" "$lx" "$ly" "$lz" "$slice_w" "$slice_h")
  tmp_bytes=$(du -sb "$work/t" | awk '{print $1}')
  diff=$(paste "$work/fft.out" "$work/disk.out" |
         awk '{d = $4 - $8; if (d < 0) d = -d; if (d > m) m = d} END {printf "%g", m}')
  printf '%sx%sx%s\t%sx%sx%s\t%sx%sx%s\t%s\t%.1f\t%s\t%.1f\t%.1f\t\t%.1f\t%s\n' \
    "$w" "$h" "$n" $((w / 2)) $((h / 2)) $((n / 2)) "$lx" "$ly" "$lz" \
    "$(wall "$work/fft.time")" "$(echo "$(peak_kib "$work/fft.time") / 1024" | bc -l)" \
    "$(wall "$work/disk.time")" "$(echo "$(peak_kib "$work/disk.time") / 1024" | bc -l)" \
    "$(echo "$formula / 1048576" | bc -l)" "$(echo "$tmp_bytes / 1048576" | bc -l)" "$diff"
done
rm -rf "$work/a" "$work/b" "$work/t" "$work/one"
