#!/usr/bin/env bash
# The main job on a small built-in example: two series, the second a piece of
# the first that begins at index 7; shiftdev1 prints the RMS deviation at every
# displacement and the smallest one marks where the second series fits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}

"$bin/shiftdev1" "$here/series1.txt" "$here/series2.txt" > "${TMPDIR:-/tmp}/shiftdev1-example.txt"
cat "${TMPDIR:-/tmp}/shiftdev1-example.txt"
sort -t$'\t' -k2,2g "${TMPDIR:-/tmp}/shiftdev1-example.txt" | head -n 1 |
  awk -F'\t' '{ printf "best displacement: %s (RMS deviation %s)\n", $1, $2 }'
