#!/usr/bin/env bash
# The whole workflow on a built-in example. Two overlapping views of one
# scene are gridded into TIFF stacks by tab2vol; shiftdev3-fft (or shiftdev3
# when the FFT tool is not built) finds at which displacement the second view
# fits the first; mosaic3 composites both views at that displacement and
# imgdiff3 writes what is left of their difference over the overlap.
#
# Usage: workflow.sh [programs-folder [results-folder]]
# Without a results folder the work is done in a temporary folder that is
# removed when the script ends, however it ends; with one (made when missing)
# the stacks and images stay there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/workflow.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# The scene: a smooth pattern that changes along every axis. The first view
# sees 16 x 12 x 6 cells from the origin, the second 16 x 12 x 6 cells from
# (5, 3, 2) with a little noise of -1, 0 or +1 added.
view() {  # origin x y z, noise 0/1: one point "x y z value" per cell centre
  awk -v ox="$1" -v oy="$2" -v oz="$3" -v noise="$4" 'BEGIN {
    for (z = 0; z < 6; z++) for (y = 0; y < 12; y++) for (x = 0; x < 16; x++) {
      X = x + ox; Y = y + oy; Z = z + oz
      v = int(60 + 40 * sin(X * 0.7) * cos(Y * 0.5) + 4 * Z)
      if (noise) v += (X * 7 + Y * 3 + Z) % 3 - 1
      print x, y, z, v
    }
  }'
}
mkdir -p "$work/first" "$work/second" "$work/mosaic" "$work/residual"
# Grid: cell centres at 0, 1, 2, ... on each axis; values stored as they are
# (base 0, step 1, 8 bits); cells without a point would take 0.
view 0 0 0 0 | "$bin/tab2vol" 0 0 0 1 1 1 16 12 6 0 0 1 8 "$work/first" > /dev/null
view 5 3 2 1 | "$bin/tab2vol" 0 0 0 1 1 1 16 12 6 0 0 1 8 "$work/second" > /dev/null
echo "stacks: $work/first and $work/second (16 x 12 x 6 each)"

shiftdev=shiftdev3-fft
[ -x "$bin/shiftdev3-fft" ] || shiftdev=shiftdev3
"$bin/$shiftdev" "$work/first" - "$work/second" - 0 0 0 8 6 4 > "$work/deviations.txt"
read -r dx dy dz rms < <(sort -t$'\t' -k4,4g "$work/deviations.txt" | head -n 1)
echo "$shiftdev: $(wc -l < "$work/deviations.txt") displacements tried," \
  "smallest RMS deviation $rms at displacement $dx $dy $dz (the views were 5 3 2 apart)"

echo "mosaic3 at that displacement, 0 where neither view reaches" \
  "(slice, smallest, largest, base, step):"
"$bin/mosaic3" "$work/first" - 0 0 0 "$work/second" - "$dx" "$dy" "$dz" 0 0 1 8 "$work/mosaic" |
  sed 's/^/  /'
echo "imgdiff3 residual over the overlap (slice, smallest, largest, base, step):"
"$bin/imgdiff3" "$work/first" - "$work/second" - "$dx" "$dy" "$dz" -1 1 2 "$work/residual" |
  sed 's/^/  /'
if [ $# -ge 2 ]; then
  echo "images written: $work/mosaic/*.tif (composite), $work/residual/*.tif (residual)"
else
  echo "images written to $work/mosaic (composite) and $work/residual (residual), removed now;" \
    "give a results folder to keep them"
fi
