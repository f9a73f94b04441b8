#!/usr/bin/python3
"""shiftdev3-mask-fft and shiftdev2-mask-fft against shiftdev3-mask and
shiftdev2-mask on random pairs.

Images hold 0 to 60 % zero samples (no data), stacks hold images of different
sizes (padded with sample 0, never counted), each with its own base and step
from a name file or listed from their directory; the 2D pairs have their own
base and step on the command line. Ranges: default, explicit, one-sided
(all negative, all positive) and single displacements. The FFT tools must
print the same displacements in the same order with the same pair counts, and
values within a tolerance that scales with the data; where the second data set
is an exact part of the first, 0.000000 where the direct tool prints it.
Then the same with samples of the wider kinds (signed 8, 16 and 32-bit, 32-bit
unsigned, 32- and 64-bit floating point with NaN and -0.0, no data like 0),
stacks of mixed kinds and stacks held as one file of pages.
Usage: mask_fft_random.py BIN_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

CASES = 110
WIDE_CASES = 60
# The largest value a sample can stand for (the tolerance scales with it):
# base 12.25 or 1e3, step up to 2 in size, samples up to 4000.
STACK_VALUE_LIMIT = 12.25 + 2 * 4000
IMAGE_VALUE_LIMIT = 1e3 + 2 * 4000


def run(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or done.stderr:
        raise SystemExit(f"{program} {args} failed: {done.returncode} {done.stderr}")
    return done.stdout


def parse(text):
    lines = []
    for line in text.splitlines():
        fields = line.split("\t")
        lines.append((tuple(fields[:-2]), fields[-2], fields[-1]))
    return lines


WIDE_KINDS = [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64]


def random_samples(rng, w, h, zeros, top, kind=None):
    """Samples up to top, unsigned, or of a wider kind: integers from -top
    (within the kind), floats with fractions and NaN now and then."""
    if kind is None:
        dtype = np.uint8 if top <= 255 else np.uint16
        samples = np.array([[rng.randint(1, top) for _ in range(w)] for _ in range(h)],
                           dtype=dtype)
    elif np.dtype(kind).kind == "f":
        samples = np.array([[rng.uniform(-top, top) for _ in range(w)] for _ in range(h)],
                           dtype=kind)
        samples[np.array([[rng.random() < 0.1 for _ in range(w)] for _ in range(h)],
                         dtype=bool).reshape(h, w)] = np.nan
    else:
        low = max(-top, int(np.iinfo(kind).min))
        high = min(top, int(np.iinfo(kind).max))
        samples = np.array([[rng.randint(low, high) for _ in range(w)] for _ in range(h)],
                           dtype=kind)
    samples[np.array([[rng.random() < zeros for _ in range(w)] for _ in range(h)],
                     dtype=bool).reshape(h, w)] = 0
    return samples


def write_stack(rng, work, name, images, pages=False):
    """Writes the images of a stack, as a directory, or with pages as one file
    of pages whose path is name itself; returns its NBS argument."""
    folder = os.path.join(work, name)
    if pages:
        with tifffile.TiffWriter(folder) as tif:
            for samples in images:
                tif.write(samples, photometric="minisblack")
    else:
        os.mkdir(folder)
        for k, samples in enumerate(images):
            tifffile.imwrite(os.path.join(folder, f"im{k:03d}.tif"), samples)
    if rng.random() < 0.6:
        names = os.path.join(work, name + ".txt")
        with open(names, "w") as f:
            for k in range(len(images)):
                base, step = rng.choice([0.0, -3.5, 12.25]), rng.choice([1.0, 0.5, 2.0, -0.75])
                f.write(f"{k if pages else f'im{k:03d}.tif'} {base!r} {step!r}\n")
        return names
    return "-"


def random_stack(rng, count, max_w, max_h, zeros, wide=False):
    top = rng.choice([15, 255, 4000])
    kind = rng.choice(WIDE_KINDS) if wide else None
    images = []
    for k in range(count):
        w = max_w if k == 0 or rng.random() < 0.5 else rng.randint(1, max_w)
        h = max_h if k == 0 or rng.random() < 0.5 else rng.randint(1, max_h)
        if wide and rng.random() < 0.3:
            kind = rng.choice(WIDE_KINDS)
        images.append(random_samples(rng, w, h, zeros, top, kind))
    return images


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


def range_arguments(rng, kind, n1, n2):
    ranges = [pick_range(rng, kind, a, b) for a, b in zip(n1, n2)]
    if kind == "default" and rng.random() < 0.7:
        return []
    return [str(r[0]) for r in ranges] + [str(r[1]) for r in ranges]


def compare(case, got, reference, scale, exact_copy):
    """Counts the mismatches between the lines of the FFT tool and the direct one."""
    if [(d, n) for d, n, _ in got] != [(d, n) for d, n, _ in reference]:
        print(f"case {case}: displacements or pair counts differ")
        return 1
    failures = 0
    for (d, _, text), (_, _, expected) in zip(got, reference):
        v, r = float(text), float(expected)
        if not abs(v * v - r * r) <= 1e-10 * scale * scale + 4e-6 * (v + r) + 1e-12:
            print(f"case {case}: {d} got {text}, direct tool {expected}")
            failures += 1
        elif exact_copy and expected == "0.000000" and text != expected:
            print(f"case {case}: {d} exact 0 printed {text}")
            failures += 1
    return failures


def stack_case(rng, bin_dir, case, work, wide=False):
    zeros = rng.uniform(0.0, 0.6)
    exact_copy = case % 5 == 0
    sizes1 = [rng.choice([1, 2, 5, 9]), rng.choice([1, 3, 6, 8]), rng.choice([1, 2, 4])]
    sizes2 = [rng.choice([1, 2, 4, 7]), rng.choice([1, 2, 5]), rng.choice([1, 3])]
    images1 = random_stack(rng, sizes1[2], sizes1[0], sizes1[1], zeros, wide)
    if exact_copy:   # the second stack is a part of the first, listed without mapping
        k, j, i = (rng.randint(0, s - 1) for s in (sizes1[2], sizes1[1], sizes1[0]))
        images2 = [im[j:j + 4, i:i + 5].copy() for im in images1[k:k + 3]]
        images2 = [im if im.size else np.zeros((1, 1), np.uint8) for im in images2]
        write_stack_plain(work, "one", images1)
        write_stack_plain(work, "two", images2)
        nbs1 = nbs2 = "-"
    else:
        images2 = random_stack(rng, sizes2[2], sizes2[0], sizes2[1], zeros, wide)
        nbs1 = write_stack(rng, work, "one", images1, wide and rng.random() < 0.4)
        nbs2 = write_stack(rng, work, "two", images2, wide and rng.random() < 0.4)
    n1 = (max(im.shape[1] for im in images1), max(im.shape[0] for im in images1), len(images1))
    n2 = (max(im.shape[1] for im in images2), max(im.shape[0] for im in images2), len(images2))
    kind = rng.choice(["default", "explicit", "negative", "positive", "single"])
    args = ["one", nbs1, "two", nbs2] + range_arguments(rng, kind, n1, n2)
    got = parse(run(bin_dir, "shiftdev3-mask-fft", args, work))
    reference = parse(run(bin_dir, "shiftdev3-mask", args, work))
    scale = STACK_VALUE_LIMIT
    return compare(case, got, reference, scale, exact_copy), len(got)


def write_stack_plain(work, name, images):
    folder = os.path.join(work, name)
    os.mkdir(folder)
    for k, samples in enumerate(images):
        tifffile.imwrite(os.path.join(folder, f"im{k:03d}.tif"), samples)


def image_case(rng, bin_dir, case, work, wide=False):
    zeros = rng.uniform(0.0, 0.6)
    top = rng.choice([15, 255, 4000])
    kinds = [rng.choice(WIDE_KINDS), rng.choice(WIDE_KINDS)] if wide else [None, None]
    first = random_samples(rng, rng.randint(1, 17), rng.randint(1, 13), zeros, top, kinds[0])
    if case % 5 == 0:
        j, i = rng.randint(0, first.shape[0] - 1), rng.randint(0, first.shape[1] - 1)
        second = first[j:j + 6, i:i + 7].copy()
        mappings = ["0", "1", "0", "1"]
    else:
        second = random_samples(rng, rng.randint(1, 15), rng.randint(1, 11), zeros, top,
                                kinds[1])
        mappings = [rng.choice(["0", "-3.5", "12.25", "1e3"]), rng.choice(["1", "0.5", "-2"]),
                    rng.choice(["0", "-3.5", "7"]), rng.choice(["1", "0.25", "x"])]
    tifffile.imwrite(os.path.join(work, "a.tif"), first)
    tifffile.imwrite(os.path.join(work, "b.tif"), second)
    n1, n2 = (first.shape[1], first.shape[0]), (second.shape[1], second.shape[0])
    kind = rng.choice(["default", "explicit", "negative", "positive", "single"])
    ranges = [pick_range(rng, kind, a, b) for a, b in zip(n1, n2)]
    tail = [] if kind == "default" and rng.random() < 0.7 else \
        [str(ranges[0][0]), str(ranges[1][0]), str(ranges[0][1]), str(ranges[1][1])]
    args = ["a.tif", mappings[0], mappings[1], "b.tif", mappings[2], mappings[3]] + tail
    got = parse(run(bin_dir, "shiftdev2-mask-fft", args, work))
    reference = parse(run(bin_dir, "shiftdev2-mask", args, work))
    scale = IMAGE_VALUE_LIMIT
    return compare(f"2d {case}", got, reference, scale, case % 5 == 0), len(got)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = random.Random(2718)
    failures = lines = 0
    for case in range(CASES):
        for one_case in (stack_case, image_case):
            with tempfile.TemporaryDirectory() as work:
                f, n = one_case(rng, bin_dir, case, work)
                failures += f
                lines += n
    for case in range(WIDE_CASES):
        for one_case in (stack_case, image_case):
            with tempfile.TemporaryDirectory() as work:
                f, n = one_case(rng, bin_dir, case, work, wide=True)
                failures += f
                lines += n
    if failures:
        raise SystemExit(f"{failures} mismatches")
    print(f"ok: {2 * (CASES + WIDE_CASES)} pairs, {lines} lines")


if __name__ == "__main__":
    main()
