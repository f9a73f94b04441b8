#!/bin/bash
# The estimators against real runs: shiftdev3-mem beside the peak resident
# memory of shiftdev3 (over a 1×1 baseline run), and shiftdev3-disk-mem beside
# the bytes of shiftdev3-disk's temporary files, on the same sizes and range.
# Usage: bench/disk_estimators.sh BIN_DIR [WORK_DIR]
set -euo pipefail
bin=$(cd "$1" && pwd)
work=${2:-$(mktemp -d /tmp/disk-estimators.XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
sizes=("128 128 32" "256 256 32" "512 512 32" "1024 1024 16")
range=(0 0 0 1 1 1)

peak_kib() { grep 'Maximum resident set size' "$1" | awk '{print $NF}'; }
mib() { echo "$1 / 1048576" | bc -l; }

mkdir -p "$work/one" "$work/t"
/usr/bin/python3 "$here/disk_stacks.py" "$work/one" 1 1 1 3
/usr/bin/time -v "$bin/shiftdev3" "$work/one" - "$work/one" - >/dev/null 2>"$work/one.time"
baseline=$(( $(peak_kib "$work/one.time") * 1024 ))
printf 'shiftdev3 baseline (1x1x1 stacks): %.1f MiB\n' "$(mib $baseline)"
printf 'stacks\t\tshiftdev3-mem\t\t\t\t\tshiftdev3 peak-baseline MiB\tdisk-mem\t\t\t\ttmp MiB\n'
for size in "${sizes[@]}"; do
  read -r w h n <<<"$size"
  rm -rf "$work/a" "$work/t"
  mkdir -p "$work/t"
  /usr/bin/python3 "$here/disk_stacks.py" "$work/a" "$w" "$h" "$n" 1
  estimate=$("$bin/shiftdev3-mem" "$w" "$h" "$n" "${range[@]}")
  /usr/bin/time -v "$bin/shiftdev3" "$work/a" - "$work/a" - "${range[@]}" >/dev/null \
    2>"$work/direct.time"
  peak=$(( $(peak_kib "$work/direct.time") * 1024 ))
  disk_estimate=$("$bin/shiftdev3-disk-mem" "$w" "$h" "$n" "${range[@]}")
  "$bin/shiftdev3-disk" "$work/a" - "$work/a" - "${range[@]}" "$work/t" >/dev/null
  tmp_bytes=$(du -sb --apparent-size "$work/t" | awk '{print $1}')
  tmp_bytes=$(( tmp_bytes - $(stat -c %s "$work/t") ))
  printf '%sx%sx%s\t%s\t%.1f\t\t\t%s\t%.6f\n' "$w" "$h" "$n" "$estimate" \
    "$(mib $((peak - baseline)))" "$disk_estimate" "$(mib $tmp_bytes)"
done
rm -rf "$work/a" "$work/t" "$work/one"
