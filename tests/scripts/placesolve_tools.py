#!/usr/bin/python3
"""placesolve between the suite's own tools, on a scene with a known answer.

A scene volume (smooth structure plus noise, 8-bit samples) is cut into a
2 x 2 grid of overlapping tiles at known true offsets; the nominal offsets
handed to the chain are off by up to 2 voxels on every axis. For every pair
of tiles, shiftdev3-fft searches the nominal displacement +- 4 on each axis (as far as
the tiles still overlap)
and the displacement of least RMS deviation is taken (here, not by a tool).
This pins the sign convention end to end: the measured displacement of tile
j relative to tile i must be true[j] - true[i], which is what placesolve
expects. placesolve must then give back the true offsets (moved as a whole
so that tile 0 keeps its nominal offset), and mosaic3, reading placesolve's
standard output, must rebuild the scene exactly over the area the tiles
cover.

Usage: placesolve_tools.py <bin-dir>
"""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_support import samples  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
RNG = np.random.default_rng(1616)
TILE = (26, 26, 6)  # x, y, z
RADIUS = 4  # nominal offsets are off by up to 2, so differences by up to 4
FAILURES = []


def fail(what):
    FAILURES.append(what)


def run(program, args, cwd, stdin=None):
    return subprocess.run([os.path.join(BIN, program)] + [str(a) for a in args], input=stdin,
                          capture_output=True, cwd=cwd)


def make_scene():
    z, y, x = np.mgrid[0:9, 0:48, 0:48].astype(float)
    smooth = (np.sin(x / 5.0) * np.cos(y / 7.0) + 0.5 * np.sin((x + 2 * y) / 9.0 + z / 3.0))
    values = 120 + 60 * smooth + RNG.normal(0.0, 12.0, smooth.shape)
    return np.clip(np.rint(values), 0, 255).astype(np.uint8)  # indexed [z, y, x]


def write_tile(work, name, scene, offset):
    x, y, z = offset
    folder = os.path.join(work, name)
    os.makedirs(folder)
    for k in range(TILE[2]):
        tifffile.imwrite(os.path.join(folder, f"{k}.tif"),
                         scene[z + k, y:y + TILE[1], x:x + TILE[0]])


def best_displacement(work, first, second, expected):
    # Every displacement of the range must leave an overlap.
    bounds = [max(e - RADIUS, 1 - size) for e, size in zip(expected, TILE)] + \
             [min(e + RADIUS, size - 1) for e, size in zip(expected, TILE)]
    result = run("shiftdev3-fft", [first, "-", second, "-"] + bounds, work)
    if result.returncode != 0 or result.stderr:
        fail(f"shiftdev3-fft {first} {second}: {result.returncode} {result.stderr!r}")
        return None
    lines = [line.split("\t") for line in result.stdout.decode().splitlines()]
    best = min(lines, key=lambda f: float(f[3]))
    return [int(v) for v in best[:3]]


def main():
    scene = make_scene()
    truth = [(1 + 18 * c + int(RNG.integers(-1, 2)), 1 + 18 * r + int(RNG.integers(-1, 2)),
              int(RNG.integers(0, 4))) for r in range(2) for c in range(2)]
    nominal = [tuple(t + int(RNG.integers(-2, 3)) for t in offset) for offset in truth]
    work = tempfile.mkdtemp(prefix="placesolve-tools-")
    try:
        names = [f"t{k}" for k in range(len(truth))]
        for name, offset in zip(names, truth):
            write_tile(work, name, scene, offset)
        with open(os.path.join(work, "placements.txt"), "w") as f:
            for name, (x, y, z) in zip(names, nominal):
                f.write(f"{name} - {x} {y} {z}\n")
        pair_lines = []
        for i, j in itertools.combinations(range(len(truth)), 2):
            expected = [nominal[j][a] - nominal[i][a] for a in range(3)]
            d = best_displacement(work, names[i], names[j], expected)
            if d is None:
                continue
            true_d = [truth[j][a] - truth[i][a] for a in range(3)]
            if d != true_d:
                fail(f"pair {i} {j}: shiftdev3-fft best at {d}, expected true[j] - true[i] = {true_d}")
            pair_lines.append(f"{i} {j} {d[0]} {d[1]} {d[2]} 1\n")

        solved = run("placesolve", ["placements.txt", 1], work, "".join(pair_lines).encode())
        if solved.returncode != 0 or solved.stderr:
            fail(f"placesolve: {solved.returncode} {solved.stderr!r}")
            return
        shift = [nominal[0][a] - truth[0][a] for a in range(3)]
        want = "".join(f"{name}\t-\t{x + shift[0]}\t{y + shift[1]}\t{z + shift[2]}\n"
                       for name, (x, y, z) in zip(names, truth))
        if solved.stdout.decode() != want:
            fail(f"placesolve printed\n{solved.stdout.decode()}expected\n{want}")

        os.makedirs(os.path.join(work, "out"))
        mosaic = run("mosaic3", [0, 0, 1, 8, "out"], work, solved.stdout)
        if mosaic.returncode != 0 or mosaic.stderr:
            fail(f"mosaic3: {mosaic.returncode} {mosaic.stderr!r}")
            return
        check_composite(work, scene, truth)
    finally:
        shutil.rmtree(work)


def check_composite(work, scene, truth):
    """The composite's box starts at the smallest true offset (moved like
    every tile); each covered cell holds the scene's sample, others 0."""
    low = np.min(truth, axis=0)
    high = np.max(truth, axis=0) + np.array(TILE) - 1
    depth = high[2] - low[2] + 1
    covered = np.zeros(scene.shape, dtype=bool)
    for x, y, z in truth:
        covered[z:z + TILE[2], y:y + TILE[1], x:x + TILE[0]] = True
    expected = np.where(covered, scene, 0)[low[2]:high[2] + 1, low[1]:high[1] + 1,
                                           low[0]:high[0] + 1]
    old = os.getcwd()
    os.chdir(work)  # samples() decompresses into its working folder
    try:
        digits = len(str(depth - 1))
        got = np.array([samples(os.path.join("out", f"{k:0{digits}d}.tif"))
                        for k in range(depth)])
    finally:
        os.chdir(old)
    if got.shape != expected.shape:
        fail(f"composite of shape {got.shape}, expected {expected.shape}")
    elif not np.array_equal(got, expected):
        fail(f"composite differs from the scene in {np.count_nonzero(got != expected)} cells")


if __name__ == "__main__":
    main()
    for failure in FAILURES:
        print(failure)
    if FAILURES:
        sys.exit(1)
    print("shiftdev3-fft, placesolve and mosaic3 rebuild the scene")
