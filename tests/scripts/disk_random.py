#!/usr/bin/python3
"""shiftdev3-disk on random stacks against a numpy brute force (and against
shiftdev3-fft and shiftdev3 when they are built): the same lines in the same
order, values within a tolerance that scales with the data and the transform
size. Every run also checks the temporary files (names, sizes, both families in
one directory or in two, the lock file) and that their total equals what shiftdev3-disk-mem
prints for the same sizes and range."""
import os
import random
import re
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

LOCK = ".shiftdev3-disk.lock"  # the run's empty lock file in each folder


def power_of_two_at_least(n):
    length = 1
    while length < n:
        length *= 2
    return length


def write_stack(rng, folder, count, largest=(9, 10)):
    """Images of differing sizes and depths with their own base and step.
    Returns the values as an array (count, height, width), base beyond each
    image."""
    os.makedirs(folder)
    shapes = [(rng.randint(1, largest[0]), rng.randint(1, largest[1])) for _ in range(count)]
    height = max(h for h, _ in shapes)
    width = max(w for _, w in shapes)
    values = np.zeros((count, height, width))
    lines = []
    for z, (h, w) in enumerate(shapes):
        dtype = rng.choice([np.uint8, np.uint16])
        top = 255 if dtype == np.uint8 else 4000
        samples = np.array([[rng.randint(0, top) for _ in range(w)] for _ in range(h)],
                           dtype=dtype)
        name = "img%02d.tif" % z
        tifffile.imwrite(os.path.join(folder, name), samples)
        base = round(rng.uniform(-50, 50), 3)
        step = round(rng.uniform(0.1, 3.0), 3)
        lines.append("%s %r %r\n" % (name, base, step))
        values[z, :, :] = base
        values[z, :h, :w] = base + step * samples.astype(np.float64)
    names = folder + ".txt"
    with open(names, "w") as f:
        f.writelines(lines)
    return values


def brute_force(first, second, ranges):
    """Lines (dx, dy, dz, rms) by direct sums, z outermost, x fastest."""
    lines = []
    (x1, x2), (y1, y2), (z1, z2) = ranges
    n1 = first.shape[::-1]
    n2 = second.shape[::-1]

    def overlap(a, b, d):
        s1, s2 = max(d, 0), max(-d, 0)
        return s1, s2, min(a, b + d) - s1

    for dz in range(z1, z2 + 1):
        sz1, sz2, lz = overlap(n1[2], n2[2], dz)
        for dy in range(y1, y2 + 1):
            sy1, sy2, ly = overlap(n1[1], n2[1], dy)
            for dx in range(x1, x2 + 1):
                sx1, sx2, lx = overlap(n1[0], n2[0], dx)
                a = first[sz1:sz1 + lz, sy1:sy1 + ly, sx1:sx1 + lx]
                b = second[sz2:sz2 + lz, sy2:sy2 + ly, sx2:sx2 + lx]
                lines.append((dx, dy, dz, float(np.sqrt(np.mean((a - b) ** 2)))))
    return lines


def transform_lengths(first, second, ranges):
    lengths = []
    for n1, n2, (d1, d2) in zip(first.shape[::-1], second.shape[::-1], ranges):
        f1, e1 = max(d1, 0), min(n1, n2 + d2)
        f2, e2 = max(-d2, 0), min(n2, n1 - d1)
        s = f1 - f2
        lengths.append(power_of_two_at_least(max(e1 - f1, e2 - f2) + max(d2 - s, s - d1) + 1))
    return lengths


def parse(text):
    result = []
    for line in text.splitlines():
        dx, dy, dz, value = line.split("\t")
        result.append((int(dx), int(dy), int(dz), float(value)))
    return result


def compare(label, got, want, tolerance):
    """Number of disagreeing lines, printing the first few."""
    if len(got) != len(want):
        print(label, "line count", len(got), "expected", len(want))
        return 1
    bad = 0
    for g, w in zip(got, want):
        if g[:3] != w[:3] or abs(g[3] ** 2 - w[3] ** 2) > tolerance + 3e-6 * (g[3] + w[3]):
            bad += 1
            if bad <= 3:
                print(label, "got", g, "expected", w)
    return bad


def check_plane_files(label, tmp1, tmp2, lengths, mem_line):
    lx, ly, lz = lengths
    width = len(str(lz - 1))
    expected = {}
    for digit, folder in (("1", tmp1), ("2", tmp2)):
        expected.setdefault(folder, {LOCK})
        for p in range(lz):
            expected[folder].add(digit + str(p).zfill(width))
    total = 0
    problems = 0
    for folder, names in expected.items():
        present = set(os.listdir(folder))
        if present != names:
            print(label, "plane files in", folder, sorted(present), "expected", sorted(names))
            problems += 1
        if LOCK in present and os.path.getsize(os.path.join(folder, LOCK)) != 0:
            print(label, "lock file in", folder, "is not empty")
            problems += 1
        for name in present - {LOCK}:
            size = os.path.getsize(os.path.join(folder, name))
            total += size
            if size != lx * ly * 16:
                print(label, "plane file", name, "has", size, "bytes")
                problems += 1
    match = re.fullmatch(r"4\*(\d+)\*(\d+)\*(\d+)\*8/\(1024\*1024\)=([0-9.]+)\n", mem_line)
    if not match:
        print(label, "shiftdev3-disk-mem printed", repr(mem_line))
        return problems + 1
    terms = [int(match.group(i)) for i in (1, 2, 3)]
    if terms != list(lengths) or 4 * terms[0] * terms[1] * terms[2] * 8 != total:
        print(label, "shiftdev3-disk-mem", mem_line.strip(), "but files hold", total, "bytes")
        problems += 1
    if match.group(4) != "%f" % (total / 1048576):
        print(label, "megabytes", match.group(4), "for", total, "bytes")
        problems += 1
    return problems


def random_range(rng, n1, n2):
    d1 = rng.randint(1 - n2, n1 - 1)
    return d1, rng.randint(d1, n1 - 1)


def run_trial(rng, bin_dir, work, trial):
    # Every fifth trial has larger stacks (and then an explicit range).
    large = trial % 5 == 4
    largest = (30, 40) if large else (9, 10)
    first = write_stack(rng, os.path.join(work, "a"), rng.randint(1, 9 if large else 5), largest)
    second = write_stack(rng, os.path.join(work, "b"), rng.randint(1, 4), largest)
    sizes = list(zip(first.shape[::-1], second.shape[::-1]))
    explicit = trial % 3 != 0 or large
    ranges = ([random_range(rng, n1, n2) for n1, n2 in sizes] if explicit
              else [(1 - n2, n1 - 1) for n1, n2 in sizes])
    range_args = [str(r[0]) for r in ranges] + [str(r[1]) for r in ranges] if explicit else []
    two_folders = trial % 2 == 1
    tmp1 = os.path.join(work, "t%d%s%%1" if trial % 4 == 1 else "t1")
    tmp2 = os.path.join(work, "t2") if two_folders else tmp1
    os.makedirs(tmp1)
    if two_folders:
        os.makedirs(tmp2)
    stacks = [os.path.join(work, "a"), os.path.join(work, "a.txt"), os.path.join(work, "b"),
              os.path.join(work, "b.txt")]
    command = [os.path.join(bin_dir, "shiftdev3-disk")] + stacks + range_args + [tmp1]
    if two_folders:
        command.append(tmp2)
    label = "trial %d %s:" % (trial, " ".join(command[1:]))
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        print(label, "status", run.returncode, run.stderr)
        return 1
    got = parse(run.stdout)
    want = brute_force(first, second, ranges)
    lengths = transform_lengths(first, second, ranges)
    scale = max(1.0, float(np.abs(first).max()), float(np.abs(second).max())) ** 2
    tolerance = 1e-13 * scale * lengths[0] * lengths[1] * lengths[2] + 1e-9
    bad = compare(label + " brute force", got, want, tolerance)

    for other in ("shiftdev3-fft", "shiftdev3"):
        program = os.path.join(bin_dir, other)
        if os.path.exists(program):
            run_other = subprocess.run([program] + stacks + range_args, capture_output=True,
                                       text=True)
            bad += compare(label + " " + other, got, parse(run_other.stdout), 2 * tolerance)

    sizes_args = [str(n1) for n1, _ in sizes] + [str(n2) for _, n2 in sizes]
    mem = subprocess.run([os.path.join(bin_dir, "shiftdev3-disk-mem")] + sizes_args +
                         [str(r[0]) for r in ranges] + [str(r[1]) for r in ranges],
                         capture_output=True, text=True)
    bad += check_plane_files(label, tmp1, tmp2, lengths, mem.stdout)
    return bad


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = random.Random(11)
    failures = 0
    trials = 40
    for trial in range(trials):
        with tempfile.TemporaryDirectory(prefix="disk-random-") as work:
            failures += 1 if run_trial(rng, bin_dir, work, trial) else 0
    print("failed trials:", failures, "of", trials)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
