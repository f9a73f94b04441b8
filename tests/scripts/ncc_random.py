#!/usr/bin/python3
"""shiftncc3 and shiftncc3-mask against a direct numpy reference on random
stacks.

The reference takes every displacement of the range on its own: the overlap
of the two stacks' values (base + step x sample per slice, images narrower
or shorter than their stack padded with sample 0), unmasked every position
pair, masked those where neither sample is 0; the pair count; and the
zero-mean normalised cross-correlation sum((u - mean u)(v - mean v)) /
sqrt(sum (u - mean u)^2 sum (v - mean v)^2), 0 where either data set's
values are all equal over the overlap.

Samples from small ranges (so that overlaps whose values are all equal
occur often), 0 to 50 % zero samples, images of different sizes in a stack,
each image with its own base and step (large bases, negative steps);
default, explicit, one-sided and single-displacement ranges; and pairs whose
second stack is a part of the first with another gain and offset, where the
correlation must be 1 at that displacement. Every line must name the
reference's displacements in the same order with the same pair count and a
correlation within 2e-6 of the reference's.

Usage: ncc_random.py BIN_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mask_fft_random import pick_range  # noqa: E402  (the same kinds of ranges)

CASES = 150


def run(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or done.stderr:
        raise SystemExit(f"{program} {args} failed: {done.returncode} {done.stderr}")
    return done.stdout


class Stack:
    """Images of samples, the stack's value volume [z][y][x] and its data
    mask (sample != 0), padded to the largest image with sample 0."""

    def __init__(self, images, mappings):
        self.images, self.mappings = images, mappings
        self.shape = (len(images), max(i.shape[0] for i in images), max(i.shape[1] for i in images))
        samples = np.zeros(self.shape, dtype=np.float64)
        for k, image in enumerate(images):
            samples[k, :image.shape[0], :image.shape[1]] = image
        bases = np.array([m[0] for m in mappings])[:, None, None]
        steps = np.array([m[1] for m in mappings])[:, None, None]
        self.values = samples * steps + bases
        self.data = samples != 0

    def write(self, work, name, rng):
        """The images and, with own mappings, a name file; returns the NBS."""
        folder = os.path.join(work, name)
        os.mkdir(folder)
        for k, samples in enumerate(self.images):
            tifffile.imwrite(os.path.join(folder, f"im{k:03d}.tif"), samples)
        if all(m == (0.0, 1.0) for m in self.mappings) and rng.random() < 0.5:
            return "-"
        names = os.path.join(work, name + ".txt")
        with open(names, "w") as f:
            for k, (base, step) in enumerate(self.mappings):
                f.write(f"im{k:03d}.tif {base!r} {step!r}\n")
        return names


def random_images(rng, count, width, height, top, zeros):
    images = []
    for k in range(count):
        w = width if k == 0 or rng.random() < 0.6 else rng.randint(1, width)
        h = height if k == 0 or rng.random() < 0.6 else rng.randint(1, height)
        samples = np.array([[rng.randint(1, top) for _ in range(w)] for _ in range(h)],
                           dtype=np.uint16)
        samples[np.array([[rng.random() < zeros for _ in range(w)] for _ in range(h)],
                         dtype=bool)] = 0
        images.append(samples)
    return images


def random_mappings(rng, count):
    if rng.random() < 0.3:
        return [(0.0, 1.0)] * count
    return [(rng.choice([0.0, -3.5, 12.25, 3e4]), rng.choice([1.0, 0.5, 2.0, -0.75, 40.0]))
            for _ in range(count)]


def overlap(n1, n2, d):
    """start1, start2, length of one axis (the sign convention of the tools)."""
    return max(d, 0), max(-d, 0), min(n1, n2 + d) - max(d, 0)


def reference_lines(first, second, ranges, masked):
    lines = []
    (x1, x2), (y1, y2), (z1, z2) = ranges
    for dz in range(z1, z2 + 1):
        for dy in range(y1, y2 + 1):
            for dx in range(x1, x2 + 1):
                a1, a2, parts = [], [], []
                for axis, d in zip((2, 1, 0), (dx, dy, dz)):
                    s1, s2, length = overlap(first.shape[axis], second.shape[axis], d)
                    a1.append(slice(s1, s1 + length))
                    a2.append(slice(s2, s2 + length))
                box1 = (a1[2], a1[1], a1[0])
                box2 = (a2[2], a2[1], a2[0])
                u, v = first.values[box1], second.values[box2]
                if masked:
                    keep = first.data[box1] & second.data[box2]
                    u, v = u[keep], v[keep]
                else:
                    u, v = u.ravel(), v.ravel()
                if u.size == 0:
                    continue
                if u.min() == u.max() or v.min() == v.max():
                    ncc = 0.0
                else:
                    cu, cv = u - u.mean(), v - v.mean()
                    ncc = float((cu * cv).sum() / np.sqrt((cu * cu).sum() * (cv * cv).sum()))
                lines.append(((dx, dy, dz), u.size, ncc))
    return lines


def parse(text):
    lines = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) != 5:
            raise SystemExit(f"bad line {line!r}")
        lines.append((tuple(int(f) for f in fields[:3]), int(fields[3]), float(fields[4])))
    return lines


def one_case(rng, bin_dir, case, work):
    masked = case % 2 == 1
    program = "shiftncc3-mask" if masked else "shiftncc3"
    zeros = rng.uniform(0.0, 0.5) if masked or rng.random() < 0.5 else 0.0
    top = rng.choice([3, 15, 4000])
    count1, w1, h1 = rng.choice([1, 2, 4]), rng.choice([1, 3, 6, 9]), rng.choice([1, 2, 5, 8])
    first = Stack(random_images(rng, count1, w1, h1, top, zeros), random_mappings(rng, count1))
    copy = case % 5 == 0
    if copy:
        # A part of the first stack, from image k, row j, column i on, with
        # another gain and offset: correlation 1 there.
        k, j, i = rng.randint(0, count1 - 1), rng.randint(0, h1 - 1), rng.randint(0, w1 - 1)
        images = [np.ascontiguousarray(im[j:j + 5, i:i + 6]) for im in first.images[k:k + 3]]
        images = [im if im.size else np.zeros((1, 1), np.uint16) for im in images]
        gain, offset = rng.choice([0.5, 3.0]), rng.choice([-100.0, 7.25])
        mappings = [(b * gain + offset, s * gain) for b, s in first.mappings[k:k + 3]]
        second = Stack(images, mappings)
    else:
        count2, w2, h2 = rng.choice([1, 3]), rng.choice([1, 2, 4, 7]), rng.choice([1, 2, 5])
        second = Stack(random_images(rng, count2, w2, h2, top, zeros),
                       random_mappings(rng, count2))
    nbs1 = first.write(work, "one", rng)
    nbs2 = second.write(work, "two", rng)
    n1 = first.shape[::-1]
    n2 = second.shape[::-1]
    kind = "default" if copy else rng.choice(["default", "explicit", "negative", "positive",
                                              "single"])
    ranges = [pick_range(rng, kind, a, b) for a, b in zip(n1, n2)]
    tail = [] if kind == "default" and rng.random() < 0.7 else \
        [str(r[0]) for r in ranges] + [str(r[1]) for r in ranges]
    got = parse(run(bin_dir, program, ["one", nbs1, "two", nbs2] + tail, work))
    expected = reference_lines(first, second, ranges, masked)
    if [(d, n) for d, n, _ in got] != [(d, n) for d, n, _ in expected]:
        print(f"case {case} ({program}): displacements or pair counts differ")
        return 1, len(got)
    failures = 0
    for (d, _, value), (_, _, reference) in zip(got, expected):
        if not abs(value - reference) <= 2e-6:
            print(f"case {case} ({program}): {d} got {value}, reference {reference:.9f}")
            failures += 1
    if copy:
        at = (i, j, k)
        match = [value for d, _, value in got if d == at]
        varied = [r for d, _, r in expected if d == at and r != 0.0]
        if varied and match != [1.0]:
            print(f"case {case} ({program}): the copy at {at} gives {match}")
            failures += 1
    return failures, len(got)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = random.Random(1927)
    failures = lines = 0
    for case in range(CASES):
        with tempfile.TemporaryDirectory() as work:
            f, n = one_case(rng, bin_dir, case, work)
            failures += f
            lines += n
    if failures:
        raise SystemExit(f"{failures} mismatches")
    print(f"ok: {CASES} pairs, {lines} lines")


if __name__ == "__main__":
    main()
