#!/usr/bin/env bash
# Makes the example data set of README.md and the manual pages with the
# suite's own tab2vol and tab2img, into this folder. The files it writes are
# committed, so a user runs the examples right after building; run this again
# only to change them.
#
# Usage: examples/make-examples.sh [programs-folder]   (default: build/bin)
#
# One smooth scene seen twice:
#   stack1/0.tif .. 5.tif   16 x 12 x 6 cells from the origin, 8-bit samples
#                           that are the values (base 0, step 1)
#   stack2/0.tif .. 5.tif   16 x 12 x 6 cells from (5, 3, 2) with noise of
#                           -1, 0 or +1, stored as value = 10 + 0.5 x sample;
#                           cells x 13..15, y 0..2, z 4..5 hold no data
#                           (sample 0); they lie outside stack1 at (5, 3, 2)
#   names2.txt              stack2's images with that base and step
#   image1.tif              24 x 16 pixels from the origin, 8 bits, base 0 step 1
#   image2.tif              20 x 12 pixels from (6, 2) with noise, 16 bits,
#                           value = 0.25 x sample; pixels x 16..19, y 0..3
#                           hold no data (sample 0)
#   series1.txt, series2.txt  two text series, the second equal to the
#                           first's values 7 to 26 (not made here)
#   tiles/t0 .. t3          a 2 x 2 grid of tiles of 20 x 16 x 6 cells of
#                           another scene, whose structure changes along z
#                           too, each recorded with a gain and an offset of
#                           its own (8-bit samples, base 0 step 1)
#   tiles.txt               their nominal offsets, 14 apart in x and 10 in y,
#                           which are up to 1 off the true ones
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}

# "x y z value" for every cell of a 16 x 12 x 6 view whose cell (0, 0, 0) is
# scene cell (ox, oy, oz); noise 1 adds -1, 0 or +1; hole 1 leaves out the
# no-data block.
view3() {
  awk -v ox="$1" -v oy="$2" -v oz="$3" -v noise="$4" -v hole="$5" 'BEGIN {
    for (z = 0; z < 6; z++) for (y = 0; y < 12; y++) for (x = 0; x < 16; x++) {
      if (hole && x >= 13 && y <= 2 && z >= 4) continue
      X = x + ox; Y = y + oy; Z = z + oz
      v = int(50 + 35 * sin(X * 0.7) * cos(Y * 0.5) + 1.5 * X + 3 * Z)
      if (noise) v += (X * 7 + Y * 3 + Z) % 3 - 1
      print x, y, z, v
    }
  }'
}

# "x y z value" for every cell of a 20 x 16 x 6 tile whose cell (0, 0, 0) is
# scene cell (ox, oy, oz), recorded as gain x value + offset.
tile3() {
  awk -v ox="$1" -v oy="$2" -v oz="$3" -v gain="$4" -v offset="$5" 'BEGIN {
    for (z = 0; z < 6; z++) for (y = 0; y < 16; y++) for (x = 0; x < 20; x++) {
      X = x + ox; Y = y + oy; Z = z + oz
      v = 60 + 30 * sin(0.5 * X + 0.4 * Z) * cos(0.45 * Y - 0.3 * Z)
      v += 15 * sin(0.23 * X * Y / 7 + 0.9 * Z) + (X * 7 + Y * 3 + Z * 5) % 3 - 1
      print x, y, z, int(gain * v + offset + 0.5)
    }
  }'
}

# "x y value" for every pixel of a w x h view from (ox, oy); noise and hole as
# above, the hole being x 16..19, y 0..3.
view2() {
  awk -v w="$1" -v h="$2" -v ox="$3" -v oy="$4" -v noise="$5" -v hole="$6" 'BEGIN {
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      if (hole && x >= 16 && y <= 3) continue
      X = x + ox; Y = y + oy
      v = int(100 + 60 * sin(X * 0.45) * cos(Y * 0.35))
      if (noise) v += (X * 5 + Y * 2) % 3 - 1
      print x, y, v
    }
  }'
}

rm -rf "$here/stack1" "$here/stack2"
mkdir "$here/stack1" "$here/stack2"
view3 0 0 0 0 0 | "$bin/tab2vol" 0 0 0 1 1 1 16 12 6 0 0 1 8 "$here/stack1" > /dev/null
view3 5 3 2 1 1 | "$bin/tab2vol" 0 0 0 1 1 1 16 12 6 0 10 0.5 8 "$here/stack2" > /dev/null
for z in 0 1 2 3 4 5; do echo "$z.tif 10 0.5"; done > "$here/names2.txt"
view2 24 16 0 0 0 0 | "$bin/tab2img" 0 0 1 1 24 16 0 0 1 8 "$here/image1.tif" > /dev/null
view2 20 12 6 2 1 1 | "$bin/tab2img" 0 0 1 1 20 12 0 0 0.25 16 "$here/image2.tif" > /dev/null
rm -rf "$here/tiles"
k=0
for tile in "0 0 0 1 0" "15 0 0 1.2 -10" "0 11 -1 0.85 15" "14 11 0 1.1 8"; do
  mkdir -p "$here/tiles/t$k"
  tile3 $tile | "$bin/tab2vol" 0 0 0 1 1 1 20 16 6 0 0 1 8 "$here/tiles/t$k" > /dev/null
  k=$((k + 1))
done
printf 'examples/tiles/t%d - %d %d 0\n' 0 0 0 1 14 0 2 0 10 3 14 10 > "$here/tiles.txt"
