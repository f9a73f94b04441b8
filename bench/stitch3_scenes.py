#!/usr/bin/python3
"""stitch3 on realistic tile scenes (tests/stitch_scene.py TissueScene): a
4 x 4 grid of 256 x 256 x 64 tiles overlapping by 32 voxels and a 6 x 6 grid
of 192 x 192 x 32 tiles overlapping by 24, their recorded offsets off by up
to 4 voxels on every axis, each tile with its own gain (1 +- 0.10 .. 0.20)
and offset (+- 90 .. 180 counts), 15 % vignetting and camera noise; five
seeds each.

Per scene: whether every tile lies within 0.5 voxel of its true offset (the
largest error of the solved offsets, in voxels), the largest step at a tile
border inside the composite (the composite's step across the border,
averaged along it, less the scene's own step there, over the local signal),
and whether RADIUS 30 (more than the overlap) gives the same placement and
the same composite, byte for byte, as RADIUS 10, or ends with status 1.

Then the time: stitch3 (RADIUS 10) against a scikit-image pipeline in one
Python process (bench/stitch_peer_skimage.py: phase correlation on the
nominal overlaps, least squares, a mean composite) on the first 4 x 4 scene,
the two run in turn on the same processors, the median wall time of RUNS
pairs (default 5) after one warm-up each, and the median of the ratios.

Usage: stitch3_scenes.py PROGRAMS [RUNS]   (PROGRAMS: a Release build's bin/)
Needs python3-skimage (bench/run-bench.sh installs it).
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

SCENES = [("4 x 4 of 256 x 256 x 64", dict(columns=4, rows=4, width=256, depth=64, overlap=32)),
          ("6 x 6 of 192 x 192 x 32", dict(columns=6, rows=6, width=192, depth=32, overlap=24))]
SEEDS = (1, 2, 3, 4, 5)


def stitch(programs, work, radius, out):
    os.mkdir(os.path.join(work, out))
    start = time.perf_counter()
    run = subprocess.run([os.path.join(programs, "stitch3"), "tiles.txt", str(radius), "1", "0",
                          "16", out], cwd=work, env=stitch_scene.stitch3_environment(work),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return run, time.perf_counter() - start


def measure(programs, root, settings, seed):
    work = os.path.join(root, f"{settings['columns']}-{seed}")
    os.mkdir(work)
    scene = stitch_scene.TissueScene(disturbance=4, seed=seed, **settings)
    scene.write(work)
    run, seconds = stitch(programs, work, 10, "out10")
    row = {"seed": seed, "status": run.returncode, "seconds": seconds, "work": work}
    placed = scene.placed(run.stderr)
    if run.returncode != 0 or None in placed:
        return row
    row["error"] = max(max(abs(p - t) for p, t in zip(place, true))
                       for place, true in zip(placed, scene.true))
    low = tuple(min(p[a] for p in placed) for a in range(3))
    values = stitch_scene.composite_values(work, run.stdout, "out10")
    row["seam"] = scene.largest_seam(values, low) if row["error"] == 0 else float("nan")
    wide, _ = stitch(programs, work, 30, "out30")
    if wide.returncode == 1:
        row["wide"] = "status 1: " + wide.stderr.strip().splitlines()[-1]
    elif wide.returncode == 0 and scene.placed(wide.stderr) == placed and \
            wide.stdout == run.stdout and stitch_scene.same_files(os.path.join(work, "out10"),
                                                     os.path.join(work, "out30")):
        row["wide"] = "same bytes"
    else:
        row["wide"] = f"OTHER (status {wide.returncode})"
    return row


def paired_times(programs, work, runs):
    """stitch3 and the peer in turn; medians and the median ratio."""
    peer = [sys.executable, os.path.join(BENCH, "stitch_peer_skimage.py"), "tiles.txt", "peer"]
    env = stitch_scene.stitch3_environment(work)
    ours, theirs = [], []
    for run in range(runs + 1):
        for name in ("out-timed", "peer"):
            subprocess.run(["rm", "-rf", os.path.join(work, name)], check=True)
            os.mkdir(os.path.join(work, name))
        start = time.perf_counter()
        subprocess.run([os.path.join(programs, "stitch3"), "tiles.txt", "10", "1", "0", "16",
                        "out-timed"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        middle = time.perf_counter()
        subprocess.run(peer, cwd=work, stdout=subprocess.DEVNULL, check=True)
        end = time.perf_counter()
        if run > 0:
            ours.append(middle - start)
            theirs.append(end - middle)
    ratios = [a / b for a, b in zip(ours, theirs)]
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    with tempfile.TemporaryDirectory(prefix="stitch3-scenes-") as root:
        first = None
        print("| scene | seed | status | largest offset error (voxels) | largest border step "
              "| RADIUS 30 against RADIUS 10 | stitch3 wall (s) |")
        print("|---|---|---|---|---|---|---|")
        for title, settings in SCENES:
            for seed in SEEDS:
                row = measure(programs, root, settings, seed)
                first = first or row["work"]
                error = row.get("error")
                seam = row.get("seam", float("nan"))
                print(f"| {title} | {seed} | {row['status']} | "
                      f"{'-' if error is None else error} | {100 * seam:.2f} % | "
                      f"{row.get('wide', '-')} | {row['seconds']:.2f} |", flush=True)
        ours, theirs, ratio = paired_times(programs, first, runs)
        print(f"\n4 x 4 scene, {os.cpu_count()} processors, median of {runs} pairs: stitch3 "
              f"{ours:.2f} s, scikit-image pipeline {theirs:.2f} s, ratio {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
