#!/usr/bin/python3
"""How placesolve's time grows with the pairs it drops.

A 100 x 100 grid of tiles 100 voxels apart (10,000 tiles), true offsets up
to 3 voxels off the nominal ones, pairs to the right, down and both
diagonals (39,402 pairs) measured with 0.05 voxel of noise per axis, weights
from 1000 to 100000. Three problems: 5 % and 30 % of the pairs off by 3 to 8
voxels in a random direction, and every pair with 1 voxel of noise per axis
(most residuals above the threshold of 1). Each placesolve given is timed
as a whole process (wall seconds, the least of RUNS runs) on each problem;
also printed: the pairs dropped and the tiles placed away from their true
offsets.

Usage: placesolve_scale.py [--runs RUNS] PLACESOLVE [PLACESOLVE ...]
(for example the placesolve of two builds, before and after a change).
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

SIDE = 100
SPACING = 100


def problem(folder, name, bad, noise, seed):
    rng = np.random.default_rng(seed)
    count = SIDE * SIDE
    nominal = np.array([[SPACING * (t % SIDE), SPACING * (t // SIDE), 0] for t in range(count)])
    truth = nominal + rng.integers(-3, 4, size=(count, 3))
    truth[0] = nominal[0]
    lines = []
    for t in range(count):
        column, row = t % SIDE, t // SIDE
        for dx, dy in ((1, 0), (0, 1), (1, 1), (-1, 1)):
            c, r = column + dx, row + dy
            if not (0 <= c < SIDE and r < SIDE):
                continue
            u = r * SIDE + c
            d = truth[u] - truth[t] + rng.normal(0.0, noise, 3)
            if rng.random() < bad:
                direction = rng.normal(size=3)
                d = d + direction / np.linalg.norm(direction) * rng.uniform(3, 8)
            weight = int(rng.integers(1000, 100000))
            lines.append(f"{t}\t{u}\t{d[0]:.6f}\t{d[1]:.6f}\t{d[2]:.6f}\t{weight}\n")
    tiles = os.path.join(folder, "tiles.txt")
    with open(tiles, "w") as f:
        f.write("".join(f"t{t} - {x} {y} {z}\n" for t, (x, y, z) in enumerate(nominal)))
    pairs = os.path.join(folder, f"{name}.txt")
    with open(pairs, "w") as f:
        f.write("".join(lines))
    return tiles, pairs, truth, len(lines)


def run(program, tiles, pairs, runs):
    best = None
    for _ in range(runs):
        with open(pairs, "rb") as stdin:
            start = time.perf_counter()
            done = subprocess.run([program, tiles, "1"], stdin=stdin, capture_output=True)
            wall = time.perf_counter() - start
        best = wall if best is None else min(best, wall)
    return best, done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="placesolve-scale-") as folder:
        for name, bad, noise in (("5 % off", 0.05, 0.05), ("30 % off", 0.30, 0.05),
                                 ("noise 1", 0.0, 1.0)):
            tiles, pairs, truth, count = problem(folder, name.replace(" ", ""), bad, noise, 29006)
            print(f"{name}: {SIDE * SIDE} tiles, {count} pairs")
            for program in args.programs:
                wall, done = run(os.path.abspath(program), tiles, pairs, args.runs)
                if done.returncode != 0:
                    print(f"  {program}: status {done.returncode}, {done.stderr.decode()[-200:]}")
                    continue
                drops = done.stderr.decode().count(" : dropped, ")
                placed = np.array([[int(v) for v in line.split("\t")[2:5]]
                                   for line in done.stdout.decode().splitlines()])
                wrong = int(np.sum(np.any(placed != truth, axis=1)))
                print(f"  {program}: {wall:.2f} s, {drops} pairs dropped, {wrong} tiles misplaced")


if __name__ == "__main__":
    main()
