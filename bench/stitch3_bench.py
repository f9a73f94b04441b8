#!/usr/bin/python3
"""The stitching run end to end on the 3 x 3 grid of the tests
(tests/stitch_scene.py: tiles of 64 x 64 x 16 voxels, 20 % overlap, nominal
offsets off by up to 3 voxels): stitch3 with its pair searches one at a time
(PARALLEL=-j1) against one per processor (GNU parallel's default) and two per
processor, and the time of each step run by hand, so that the share of the
pairwise searches shows:

  tilepairs        the job list (reads every tile's headers)
  searches         every pair search (stitch3's pair form) one after another,
                   in a bash loop without GNU parallel
  placesolve       the placement
  tilegains        the brightness of the tiles
  mosaic3-blend    the composite

Each figure is the median wall time of RUNS runs (default 5) after one
warm-up, in seconds. The searches run with GRIDSHIFT_THREADS=1 throughout, as
stitch3 runs them.

Usage: stitch3_bench.py PROGRAMS [RUNS]   (PROGRAMS: a Release build's bin/)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tests"))
import stitch_scene  # noqa: E402

RADIUS, THRESHOLD = "8", "1"
SEARCH_LOOP = ('while IFS=$\'\\t\' read -r -a job; do "$STITCH3" "${job[@]}" || exit 1; '
               'done < pairs.txt > measured.txt')


def timed(command, work, env, runs, stdin=None):
    """Median wall time of runs runs after one warm-up; every run must
    succeed."""
    times = []
    for run in range(runs + 1):
        source = open(os.path.join(work, stdin)) if stdin else subprocess.DEVNULL
        start = time.perf_counter()
        done = subprocess.run(command, cwd=work, env=env, stdin=source,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if stdin:
            source.close()
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)}: status {done.returncode}\n{done.stderr}")
        if run > 0:
            times.append(elapsed)
    return statistics.median(times)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    stitch3 = os.path.join(programs, "stitch3")
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="stitch3-bench-") as work:
        grid = stitch_scene.standard_grid()
        grid.write(work)
        os.mkdir(os.path.join(work, "out"))
        env = dict(os.environ, GRIDSHIFT_THREADS="1", STITCH3=stitch3,
                   PARALLEL_HOME=os.path.join(work, "parallel-home"),
                   PATH=programs + os.pathsep + os.environ["PATH"])
        env.pop("PARALLEL", None)
        whole = ["stitch3", "tiles.txt", RADIUS, THRESHOLD, "0", "16", "out"]
        rows = [("stitch3, searches one at a time (PARALLEL=-j1)",
                 timed(whole, work, dict(env, PARALLEL="-j1"), runs)),
                (f"stitch3, one search per processor ({cores})", timed(whole, work, env, runs)),
                (f"stitch3, two searches per processor ({2 * cores})",
                 timed(whole, work, dict(env, PARALLEL="-j200%"), runs))]

        with open(os.path.join(work, "pairs.txt"), "w") as pairs:
            subprocess.run(["tilepairs", "tiles.txt", RADIUS], cwd=work, env=env, stdout=pairs,
                           check=True)
        pair_count = sum(1 for _ in open(os.path.join(work, "pairs.txt")))
        steps = [("tilepairs", timed(["tilepairs", "tiles.txt", RADIUS], work, env, runs)),
                 (f"searches ({pair_count} pairs, one after another)",
                  timed(["bash", "-c", SEARCH_LOOP], work, env, runs)),
                 ("placesolve", timed(["placesolve", "tiles.txt", THRESHOLD], work, env, runs,
                                      stdin="measured.txt"))]
        with open(os.path.join(work, "placed.txt"), "w") as placed:
            subprocess.run(["placesolve", "tiles.txt", THRESHOLD], cwd=work, env=env,
                           stdin=open(os.path.join(work, "measured.txt")), stdout=placed,
                           check=True)
        os.mkdir(os.path.join(work, "names"))
        steps.append(("tilegains", timed(["tilegains", "placed.txt", "names"], work, env, runs)))
        with open(os.path.join(work, "equalised.txt"), "w") as equalised:
            subprocess.run(["tilegains", "placed.txt", "names"], cwd=work, env=env,
                           stdout=equalised, check=True)
        steps.append(("mosaic3-blend", timed(["mosaic3-blend", "0", "16", "out"], work, env, runs,
                                             stdin="equalised.txt")))

    sequential = rows[0][1]
    print(f"3 x 3 tiles of 64 x 64 x 16, RADIUS {RADIUS}; median wall seconds of {runs} runs")
    for name, seconds in rows:
        print(f"  {name:<52} {seconds:8.3f}  {sequential / seconds:5.2f}x")
    total = sum(seconds for _, seconds in steps)
    print("steps by hand, one after another")
    for name, seconds in steps:
        print(f"  {name:<52} {seconds:8.3f}  {100 * seconds / total:5.1f} %")
    print(f"  {'sum':<52} {total:8.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
