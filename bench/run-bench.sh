#!/usr/bin/env bash
# Builds the suite in Release with the benchmarks, makes the benchmark stacks,
# times shiftdev3-fft on real-sized stacks against the FFTW peer and scipy
# (bench/real_stacks.py), the shift-deviation tools against each other and against the
# numpy/scipy peers (stacks and text series), then runs the series reader
# against fscanf and numpy, each threaded tool with one thread and with all
# threads (and shiftdev3-fft against the C++/FFTW peer), the image writing
# tools with one thread and two, the FFTW and libtiff comparisons, the cost of
# printing result lines and shiftbest's reading
# speed (MB/s); shiftdev3-mask-fft against shiftdev3-mask and shiftdev3-fft,
# a 512 x 512 x 256 volume in one file against the same as a directory,
# shiftdev3-fft-mem against measured peaks, the speed-up of the threaded
# tools with the number of processors, and stitch3 on realistic tile scenes
# (placement, seams, a wide radius) against a scikit-image pipeline.
#   bench/run-bench.sh            everything (about 10 minutes on 2 cores)
#   bench/run-bench.sh --quick    two runs per case, short microbenchmarks
# Build, data and results go to build-bench/ (or $GRIDSHIFT_BENCH_DIR); the
# summary is also written to build-bench/bench-results.txt.
# Needs libbenchmark-dev, libfftw3-dev, libtiff-dev, libtiff-tools, time (GNU
# time, for peak memory), python3-numpy, python3-scipy, python3-tifffile,
# python3-skimage (the stitching peer) and GNU parallel (stitch3).
set -euo pipefail
cd "$(dirname "$0")/.."
tests/install-missing.sh cmake g++ libbenchmark-dev libdeflate-dev libfftw3-dev libtiff-dev libtiff-tools time \
  python3 python3-numpy python3-scipy python3-tifffile python3-skimage parallel

quick=()
min_time=0.5
scaling_runs=3
if [ "${1:-}" = --quick ]; then
  quick=(--quick)
  min_time=0.1
  scaling_runs=1
fi
build=${GRIDSHIFT_BENCH_DIR:-build-bench}
results=$build/bench-results.txt
mkdir -p "$build"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGRIDSHIFT_BENCH=ON -DGRIDSHIFT_TESTS=OFF >/dev/null
# Programs and benchmarks one by one, so that one that does not build (yet)
# leaves the others measured; its cases are reported as skipped.
for target in shiftdev1-fft shiftdev3 shiftdev3-fft shiftdev3-disk shiftdev3-mask \
  shiftdev3-mask-fft shiftdev3-fft-mem mosaic3 mosaic3-mask imgdiff3 tab2vol mosaic2-all imgdiff2 \
  fftw_compare_bench lzw_compare_bench format_bench series_read_bench placement_bench \
  shiftbest_bench stitch3; do
  cmake --build "$build" -j2 --target "$target" >"$build/build-$target.log" 2>&1 ||
    echo "not built: $target (see $build/build-$target.log)"
done

/usr/bin/python3 bench/make_data.py "$build/bench-data"
# The stacks of the image writing tools, apart, so that the shift tools' cases
# (compare_builds.py --bench-data) do not take them up.
/usr/bin/python3 bench/make_data.py "$build/bench-data/imagemath" 1000x1000x20

# The C++/FFTW yardstick of the thread cases (not part of the suite), when its
# source is at hand: GRIDSHIFT_FFTW_PEER_SOURCE, or the shared bench folder.
peer_source=${GRIDSHIFT_FFTW_PEER_SOURCE:-}
for candidate in ../shared/bench/fftw_peer.cpp ../../shared/bench/fftw_peer.cpp; do
  if [ -z "$peer_source" ] && [ -f "$candidate" ]; then peer_source=$candidate; fi
done
if [ -n "$peer_source" ]; then
  g++ -O3 -march=x86-64-v2 -o "$build/fftw_peer" "$peer_source" -lfftw3_threads -lfftw3 -lm \
    -pthread && export GRIDSHIFT_FFTW_PEER=$PWD/$build/fftw_peer
fi

{
  echo "== tools against each other and against the numpy/scipy peer"
  /usr/bin/python3 bench/compare_tools.py "$build/bin" "$build/bench-data" "$build/bench-work" \
    "${quick[@]}"
  echo
  echo "== real stacks: shiftdev3-fft against the FFTW peer (default lengths, --boxsum) and scipy,"
  echo "   2 pinned processors and all of them; shiftdev1-fft against the scipy series peer"
  /usr/bin/python3 bench/real_stacks.py "$build/bin" "$build/bench-data" "$build/bench-work" \
    --runs "$([ ${#quick[@]} -gt 0 ] && echo 2 || echo 5)"
  echo
  echo "== shiftdev3-mask-fft against shiftdev3-mask and beside shiftdev3-fft (wall time, peak memory)"
  /usr/bin/python3 bench/mask_fft_compare.py "$build/bin" "${quick[@]}"
  echo
  echo "== a volume in one file of pages against the same volume as a directory (shiftdev3-fft, reading)"
  /usr/bin/python3 bench/volume_file_bench.py "$build/bin" "$build/bench-data" "${quick[@]}"
  echo
  echo "== shiftdev3-fft-mem against shiftdev3-fft's measured peak above its baseline"
  /usr/bin/python3 bench/fft_mem_table.py "$build/bin"
  echo
  echo "== speed-up with the number of processors, against Amdahl's law from one and two threads"
  /usr/bin/python3 bench/thread_scaling.py "$build/bin" "$build/bench-data" "$build/bench-work" \
    --runs "$scaling_runs"
  # The series files that compare_tools.py made: the suite's reader against
  # fscanf, then numpy, on the same bytes.
  series=("$build/bench-data/series/1048576-1.txt")
  if [ -x "$build/bin/series_read_bench" ] && [ -f "${series[0]}" ]; then
    echo
    echo "== series reading: read_text_series against fscanf (MB/s from CPU time)"
    "$build/bin/series_read_bench" --benchmark_min_time="$min_time" "${series[@]}" 2>/dev/null
    echo "   numpy on the same files (MB/s from wall time, best of 3)"
    /usr/bin/python3 bench/series_read_numpy.py "${series[@]}"
  fi
  if [ -x "$build/bin/stitch3" ]; then
    echo
    echo "== stitch3 on tile scenes with their own brightness; against a scikit-image pipeline"
    /usr/bin/python3 bench/stitch3_scenes.py "$build/bin" "$([ ${#quick[@]} -gt 0 ] && echo 2 || echo 5)"
  fi
  for bench in fftw_compare_bench lzw_compare_bench format_bench placement_bench shiftbest_bench; do
    if [ -x "$build/bin/$bench" ]; then
      echo
      echo "== $bench (rates and sec_per_elem from CPU time)"
      "$build/bin/$bench" --benchmark_min_time="$min_time" 2>/dev/null
    fi
  done
} | tee "$results"
echo "results: $results"
