#!/usr/bin/python3
"""shiftdev1-fft against shiftdev1 and a numpy direct sum on random series.

Ranges: default, explicit, all negative, all positive, single displacements,
with series lengths from 1 up; the FFT tool must print the same displacements
in the same order, values within a tolerance that scales with the data, and
never "nan".
Usage: fft_shiftdev1_compare.py BIN_DIR
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np


def run(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"{program} {args} failed: {done.returncode} {done.stderr}")
    return done.stdout


def parse(text):
    lines = []
    for line in text.splitlines():
        d, v = line.split("\t")
        lines.append((int(d), v))
    return lines


def direct(f, g, d1, d2):
    result = []
    for d in range(d1, d2 + 1):
        s1, s2 = max(d, 0), max(-d, 0)
        n = min(len(f), len(g) + d) - s1
        diff = f[s1:s1 + n] - g[s2:s2 + n]
        result.append((d, math.sqrt(float(np.sum(diff * diff)) / n)))
    return result


def pick_range(rng, n1, n2):
    kind = rng.choice(["default", "explicit", "negative", "positive", "single"])
    lo, hi = 1 - n2, n1 - 1
    if kind == "default":
        return None, (lo, hi)
    if kind == "negative" and lo <= -1:
        a, b = sorted(rng.randint(lo, -1) for _ in range(2))
    elif kind == "positive" and hi >= 1:
        a, b = sorted(rng.randint(1, hi) for _ in range(2))
    elif kind == "single":
        a = b = rng.randint(lo, hi)
    else:
        a, b = sorted(rng.randint(lo, hi) for _ in range(2))
    return (a, b), (a, b)


def write_series(path, values):
    with open(path, "w") as f:
        f.write(f"{len(values)}\n")
        f.write(" ".join(repr(float(v)) for v in values))
        f.write("\n")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    has_direct_tool = os.path.exists(os.path.join(bin_dir, "shiftdev1"))
    rng = random.Random(20240)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for case in range(120):
            n1 = rng.choice([1, 2, 3, 5, 8, 13, 40, 100, 257])
            n2 = rng.choice([1, 2, 3, 4, 7, 16, 33, 100])
            scale = rng.choice([1.0, 1000.0, 1e-3])
            offset = rng.choice([0.0, 50.0, -7.5])
            f = np.array([offset + scale * rng.uniform(-1, 1) for _ in range(n1)])
            g = np.array([offset + scale * rng.uniform(-1, 1) for _ in range(n2)])
            if case % 5 == 0 and n1 >= n2:   # exact match somewhere: RMS 0
                k = rng.randint(0, n1 - n2)
                g = f[k:k + n2].copy()
            write_series(os.path.join(work, "a.txt"), f)
            write_series(os.path.join(work, "b.txt"), g)
            given, (d1, d2) = pick_range(rng, n1, n2)
            args = ["a.txt", "b.txt"] + ([str(given[0]), str(given[1])] if given else [])
            got = parse(run(bin_dir, "shiftdev1-fft", args, work))
            expected = direct(f, g, d1, d2)
            if has_direct_tool:
                reference = parse(run(bin_dir, "shiftdev1", args, work))
                if [d for d, _ in reference] != [d for d, _ in got]:
                    print(f"case {case}: displacements differ from shiftdev1")
                    failures += 1
            if [d for d, _ in got] != [d for d, _ in expected]:
                print(f"case {case}: displacements {[d for d, _ in got][:5]}... expected "
                      f"{[d for d, _ in expected][:5]}...")
                failures += 1
                continue
            size = max(1.0, float(np.max(np.abs(np.concatenate([f, g])))))
            for (d, text), (_, value) in zip(got, expected):
                if "nan" in text:
                    print(f"case {case}: d={d} printed {text}")
                    failures += 1
                    continue
                v = float(text)
                if abs(v * v - value * value) > 1e-10 * size * size + 2e-6 * (v + value) + 1e-12:
                    print(f"case {case} n1={n1} n2={n2}: d={d} got {text} expected {value:.6f}")
                    failures += 1
                if value == 0.0 and size <= 100.0 and text != "0.000000":
                    print(f"case {case}: d={d} exact 0 printed {text}")
                    failures += 1
    if failures:
        raise SystemExit(f"{failures} mismatches")
    print("ok")


if __name__ == "__main__":
    main()
