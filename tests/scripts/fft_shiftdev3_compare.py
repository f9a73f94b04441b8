#!/usr/bin/python3
"""shiftdev3-fft against a numpy direct sum (and shiftdev3 when it is built)
on random stacks.

Stacks hold images of different sizes, each with its own base and step from a
name file, or are listed from their directory. Ranges: default, explicit, all
negative, all positive, single displacements; some axes have transform length
2 (one image per stack, one column or one row). The FFT tool must print the
same displacements in the same order, values within a tolerance that scales
with the data, never "nan", and 0.000000 where a small-valued stack meets an
exact copy.
Usage: fft_shiftdev3_compare.py BIN_DIR
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import tifffile


def run(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit(f"{program} {args} failed: {done.returncode} {done.stderr}")
    return done.stdout


def parse(text):
    lines = []
    for line in text.splitlines():
        x, y, z, v = line.split("\t")
        lines.append(((int(x), int(y), int(z)), v))
    return lines


def make_stack(rng, work, name, count, max_w, max_h, small):
    """Writes count images; returns (NBS argument, volume of values)."""
    folder = os.path.join(work, name)
    os.mkdir(folder)
    images, mappings = [], []
    with_mapping = rng.random() < 0.6
    for k in range(count):
        w = max_w if k == 0 or rng.random() < 0.5 else rng.randint(1, max_w)
        h = max_h if k == 0 or rng.random() < 0.5 else rng.randint(1, max_h)
        if small:
            samples = np.array([[rng.randint(0, 15) for _ in range(w)] for _ in range(h)],
                               dtype=np.uint8)
        else:
            dtype = rng.choice([np.uint8, np.uint16])
            top = 255 if dtype == np.uint8 else 4000
            samples = np.array([[rng.randint(0, top) for _ in range(w)] for _ in range(h)],
                               dtype=dtype)
        tifffile.imwrite(os.path.join(folder, f"im{k:03d}.tif"), samples)
        base, step = (rng.choice([0.0, -3.5, 12.25]), rng.choice([1.0, 0.5, 2.0])) \
            if with_mapping and not small else (0.0, 1.0)
        images.append(samples)
        mappings.append((base, step))
    volume = np.zeros((count, max_h, max_w))
    for k, (samples, (base, step)) in enumerate(zip(images, mappings)):
        volume[k, :, :] = base
        h, w = samples.shape
        volume[k, :h, :w] = samples.astype(np.float64) * step + base
    if with_mapping:
        names = os.path.join(work, name + ".txt")
        with open(names, "w") as f:
            for k, (base, step) in enumerate(mappings):
                f.write(f"im{k:03d}.tif {base!r} {step!r}\n")
        return names, volume
    return "-", volume


def direct(v1, v2, ranges):
    (x1, x2), (y1, y2), (z1, z2) = ranges
    n1, n2 = v1.shape, v2.shape
    result = []

    def overlap(axis, d):
        s1, s2 = max(d, 0), max(-d, 0)
        return s1, s2, min(n1[axis], n2[axis] + d) - s1

    for dz in range(z1, z2 + 1):
        a1, a2, la = overlap(0, dz)
        for dy in range(y1, y2 + 1):
            b1, b2, lb = overlap(1, dy)
            for dx in range(x1, x2 + 1):
                c1, c2, lc = overlap(2, dx)
                diff = v1[a1:a1 + la, b1:b1 + lb, c1:c1 + lc] - v2[a2:a2 + la, b2:b2 + lb, c2:c2 + lc]
                result.append(((dx, dy, dz), math.sqrt(float(np.sum(diff * diff)) / diff.size)))
    return result


def pick_range(rng, kind, n1, n2):
    lo, hi = 1 - n2, n1 - 1
    if kind == "negative" and lo <= -1:
        return tuple(sorted(rng.randint(lo, -1) for _ in range(2)))
    if kind == "positive" and hi >= 1:
        return tuple(sorted(rng.randint(1, hi) for _ in range(2)))
    if kind == "single":
        d = rng.randint(lo, hi)
        return d, d
    if kind == "default":
        return lo, hi
    return tuple(sorted(rng.randint(lo, hi) for _ in range(2)))


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    has_direct_tool = os.path.exists(os.path.join(bin_dir, "shiftdev3"))
    rng = random.Random(4711)
    failures = compared = zeros = 0
    for case in range(36):
        with tempfile.TemporaryDirectory() as work:
            small = case % 4 == 0
            sizes1 = [rng.choice([1, 2, 5, 9]), rng.choice([1, 3, 6, 8]), rng.choice([1, 2, 4])]
            sizes2 = [rng.choice([1, 2, 4, 7]), rng.choice([1, 2, 5]), rng.choice([1, 3])]
            nbs1, v1 = make_stack(rng, work, "one", sizes1[2], sizes1[0], sizes1[1], small)
            if small:   # the second stack is an exact part of the first
                k, j, i = (rng.randint(0, v1.shape[a] - 1) for a in range(3))
                part = v1[k:k + 3, j:j + 4, i:i + 5]
                folder = os.path.join(work, "two")
                os.mkdir(folder)
                for n in range(part.shape[0]):
                    tifffile.imwrite(os.path.join(folder, f"im{n:03d}.tif"),
                                     part[n].astype(np.uint8))
                nbs2, v2 = "-", part.copy()
            else:
                nbs2, v2 = make_stack(rng, work, "two", sizes2[2], sizes2[0], sizes2[1], False)
            n1 = (v1.shape[2], v1.shape[1], v1.shape[0])
            n2 = (v2.shape[2], v2.shape[1], v2.shape[0])
            kind = rng.choice(["default", "explicit", "negative", "positive", "single"])
            ranges = [pick_range(rng, kind, n1[a], n2[a]) for a in range(3)]
            args = ["one", nbs1, "two", nbs2]
            if kind != "default" or rng.random() < 0.3:
                args += [str(r[0]) for r in ranges] + [str(r[1]) for r in ranges]
            got = parse(run(bin_dir, "shiftdev3-fft", args, work))
            expected = direct(v1, v2, ranges)
            if has_direct_tool:
                reference = parse(run(bin_dir, "shiftdev3", args, work))
                if [d for d, _ in reference] != [d for d, _ in got]:
                    print(f"case {case}: displacements differ from shiftdev3")
                    failures += 1
                else:
                    expected_texts = [v for _, v in reference]
            if [d for d, _ in got] != [d for d, _ in expected]:
                print(f"case {case}: displacements differ from the direct sums")
                failures += 1
                continue
            size = max(1.0, float(np.max(np.abs(v1))), float(np.max(np.abs(v2))))
            for index, ((d, text), (_, value)) in enumerate(zip(got, expected)):
                if "nan" in text:
                    print(f"case {case}: {d} printed {text}")
                    failures += 1
                    continue
                v = float(text)
                compared += 1
                zeros += value == 0.0
                if abs(v * v - value * value) > 1e-10 * size * size + 2e-6 * (v + value) + 1e-12:
                    print(f"case {case}: {d} got {text} expected {value:.6f}")
                    failures += 1
                if has_direct_tool:
                    r = float(expected_texts[index])
                    if abs(v * v - r * r) > 1e-10 * size * size + 4e-6 * (v + r) + 1e-12:
                        print(f"case {case}: {d} got {text}, shiftdev3 {expected_texts[index]}")
                        failures += 1
                if value == 0.0 and small and text != "0.000000":
                    print(f"case {case}: {d} exact 0 printed {text}")
                    failures += 1
    if failures:
        raise SystemExit(f"{failures} mismatches")
    print(f"ok: {compared} lines, {zeros} exact zeros")


if __name__ == "__main__":
    main()
