#!/usr/bin/python3
"""shiftdev3-mask-fft and shiftdev2-mask-fft on data in which every sample
holds data, and the same data with one sample of no data.

Where every sample of both windows holds data the masked tools take
shiftdev3-fft's path (summed tables of the squares, one cross transform): the
pair count of every displacement of the range must be the overlap of the
data sets (every displacement of a range overlaps, so every one prints a
line), the values must agree with the direct tools' (shiftdev3-mask,
shiftdev2-mask) within mask_fft_random.py's tolerance, and for unsigned
16-bit stacks, which shiftdev3-fft reads too, the printed deviation must be
shiftdev3-fft's, digit for digit. Then one sample of one data set is made a
sample of no data (0, or NaN in a floating-point image): the counts must drop
by one exactly at the displacements where that sample meets the other data
set, the values again within the tolerance of the direct tools'.
Usage: mask_fft_full_windows.py BIN_DIR
"""
import itertools
import os
import random
import sys
import tempfile

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mask_fft_random import (IMAGE_VALUE_LIMIT, STACK_VALUE_LIMIT, compare,  # noqa: E402
                             parse, range_arguments, run, write_stack, write_stack_plain)

CASES = 30
KINDS = [None, np.int8, np.int16, np.int32, np.float32, np.float64]


def full_samples(rng, w, h, top, kind):
    """Samples none of which is 0 or NaN: unsigned up to top, or of a wider
    kind, signed integers or floats with fractions of either sign."""
    if kind is None:
        dtype = np.uint8 if top <= 255 else np.uint16
        return np.array([[rng.randint(1, top) for _ in range(w)] for _ in range(h)], dtype=dtype)
    if np.dtype(kind).kind == "f":
        values = [[rng.choice([-1, 1]) * rng.uniform(0.5, top) for _ in range(w)]
                  for _ in range(h)]
        return np.array(values, dtype=kind)
    high = min(top, int(np.iinfo(kind).max))
    values = [[rng.choice([-1, 1]) * rng.randint(1, high) for _ in range(w)] for _ in range(h)]
    return np.array(values, dtype=kind)


def range_displacements(sizes1, sizes2, ranges):
    """The displacements of the range arguments in line order (z slowest, x
    fastest)."""
    axes = len(sizes1)
    lows = [int(v) for v in ranges[:axes]] if ranges else [1 - n for n in sizes2]
    highs = [int(v) for v in ranges[axes:]] if ranges else [n - 1 for n in sizes1]
    order = [range(lows[a], highs[a] + 1) for a in reversed(range(axes))]
    return [tuple(reversed(d)) for d in itertools.product(*order)]


def overlap_pairs(sizes1, sizes2, d):
    pairs = 1
    for n1, n2, e in zip(sizes1, sizes2, d):
        pairs *= max(0, min(n1, n2 + e) - max(0, e))
    return pairs


def gap_pairs(sizes1, sizes2, d, set_, at):
    """The pairs at d with the sample at `at` of data set set_ (0 or 1) of no
    data: one fewer where its partner lies within the other data set."""
    partner = [a - e for a, e in zip(at, d)] if set_ == 0 else [a + e for a, e in zip(at, d)]
    other = sizes2 if set_ == 0 else sizes1
    meets = all(0 <= p < n for p, n in zip(partner, other))
    return overlap_pairs(sizes1, sizes2, d) - meets


def check_counts(case, got, displacements, expected_count):
    """One line per displacement of the range with pairs, with the expected
    counts."""
    shown = [tuple(int(v) for v in d) for d, _, _ in got]
    displacements = [d for d in displacements if expected_count(d) >= 1]
    if shown != displacements:
        print(f"case {case}: not one line per displacement of the range with pairs")
        return 1
    failures = 0
    for (_, count, _), d in zip(got, displacements):
        if int(count) != expected_count(d):
            print(f"case {case}: {d} counts {count}, expected {expected_count(d)}")
            failures += 1
    return failures


def every_displacement_shown(case, got, displacements):
    """Without samples of no data every displacement of a range has pairs."""
    if len(got) != len(displacements):
        print(f"case {case}: {len(got)} lines for {len(displacements)} displacements")
        return 1
    return 0


def check_lines(name, got, reference, scale, exact_copy, displacements, sizes, gap):
    """The FFT tool's lines against the direct tool's and the expected pair
    counts: the overlaps of the data sets of `sizes`, or, with gap = (data
    set, position) of a sample of no data, one fewer where it meets the
    other data set."""
    failures = compare(name, got, reference, scale, exact_copy)
    if gap is not None:
        return failures + check_counts(name, got, displacements,
                                       lambda d: gap_pairs(*sizes, d, *gap))
    failures += check_counts(name, got, displacements, lambda d: overlap_pairs(*sizes, d))
    return failures + every_displacement_shown(name, got, displacements)


def make_gap(rng, images, sizes):
    """One sample of the images made one of no data; returns its position."""
    at = tuple(rng.randrange(n) for n in sizes)
    image = images[at[2]] if len(sizes) == 3 else images[0]
    floating = np.dtype(image.dtype).kind == "f"
    image[at[1], at[0]] = np.nan if floating and rng.random() < 0.5 else 0
    return at


def stack_case(rng, bin_dir, case, work):
    kind = rng.choice(KINDS)
    top = rng.choice([15, 255, 4000])
    exact_copy = case % 5 == 0 and kind is None
    n1 = (rng.choice([1, 2, 5, 9]), rng.choice([1, 3, 6, 8]), rng.choice([1, 2, 4]))
    images1 = [full_samples(rng, n1[0], n1[1], top, kind) for _ in range(n1[2])]
    if exact_copy:  # the second stack a part of the first, listed without mapping
        k, j, i = (rng.randint(0, s - 1) for s in (n1[2], n1[1], n1[0]))
        images2 = [im[j:j + 4, i:i + 5].copy() for im in images1[k:k + 3]]
    else:
        n2 = (rng.choice([1, 2, 4, 7]), rng.choice([1, 2, 5]), rng.choice([1, 3]))
        images2 = [full_samples(rng, n2[0], n2[1], top, kind) for _ in range(n2[2])]
    n2 = (images2[0].shape[1], images2[0].shape[0], len(images2))
    kinds = ["default", "explicit", "negative", "positive", "single"]
    ranges = range_arguments(rng, rng.choice(kinds), n1, n2)
    displacements = range_displacements(n1, n2, ranges)
    mapping_seed = rng.randrange(1 << 30)
    failures = 0
    gap = None
    for run_number in range(2):
        if run_number == 1:  # one sample of no data
            set_ = rng.randrange(2)
            gap = (set_, make_gap(rng, (images1, images2)[set_], (n1, n2)[set_]))
        folder = os.path.join(work, "gap" if gap else "full")
        os.mkdir(folder)
        if exact_copy:
            write_stack_plain(folder, "one", images1)
            write_stack_plain(folder, "two", images2)
            nbs = ["-", "-"]
        else:
            mappings = random.Random(mapping_seed)  # the same in both runs
            nbs = [write_stack(mappings, folder, "one", images1),
                   write_stack(mappings, folder, "two", images2)]
        args = ["one", nbs[0], "two", nbs[1]] + ranges
        name = f"3d {case}{' gap' if gap else ''}"
        got = parse(run(bin_dir, "shiftdev3-mask-fft", args, folder))
        reference = parse(run(bin_dir, "shiftdev3-mask", args, folder))
        failures += check_lines(name, got, reference, STACK_VALUE_LIMIT, exact_copy,
                                displacements, (n1, n2), gap)
        if gap is None and kind is None:  # stacks that shiftdev3-fft reads: its very digits
            plain = [line.split("\t") for line in
                     run(bin_dir, "shiftdev3-fft", args, folder).splitlines()]
            if [(d, v) for d, _, v in got] != [(tuple(f[:3]), f[3]) for f in plain]:
                print(f"case {name}: the deviations differ from shiftdev3-fft's")
                failures += 1
    return failures


def image_case(rng, bin_dir, case, work):
    kinds = [rng.choice(KINDS), rng.choice(KINDS)]
    top = rng.choice([15, 255, 4000])
    first = full_samples(rng, rng.randint(1, 17), rng.randint(1, 13), top, kinds[0])
    second = full_samples(rng, rng.randint(1, 15), rng.randint(1, 11), top, kinds[1])
    n1, n2 = (first.shape[1], first.shape[0]), (second.shape[1], second.shape[0])
    ranges = range_arguments(rng, rng.choice(["default", "explicit", "negative", "positive",
                                              "single"]), n1, n2)
    mappings = [rng.choice(["0", "-3.5", "12.25", "1e3"]), rng.choice(["1", "0.5", "-2"]),
                rng.choice(["0", "-3.5", "7"]), rng.choice(["1", "0.25"])]
    args = ["a.tif", mappings[0], mappings[1], "b.tif", mappings[2], mappings[3]] + ranges
    displacements = range_displacements(n1, n2, ranges)
    failures = 0
    gap = None
    for run_number in range(2):
        if run_number == 1:  # one sample of no data
            set_ = rng.randrange(2)
            gap = (set_, make_gap(rng, [(first, second)[set_]], (n1, n2)[set_]))
        tifffile.imwrite(os.path.join(work, "a.tif"), first)
        tifffile.imwrite(os.path.join(work, "b.tif"), second)
        name = f"2d {case}{' gap' if gap else ''}"
        got = parse(run(bin_dir, "shiftdev2-mask-fft", args, work))
        reference = parse(run(bin_dir, "shiftdev2-mask", args, work))
        failures += check_lines(name, got, reference, IMAGE_VALUE_LIMIT, False, displacements,
                                (n1, n2), gap)
    return failures


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = random.Random(1618)
    failures = 0
    for case in range(CASES):
        for one_case in (stack_case, image_case):
            with tempfile.TemporaryDirectory() as work:
                failures += one_case(rng, bin_dir, case, work)
    if failures:
        raise SystemExit(f"{failures} mismatches")
    print(f"ok: {2 * CASES} pairs, each without and with one sample of no data")


if __name__ == "__main__":
    main()
