#!/usr/bin/python3
"""The largest error of shiftdev3-fft against exact sums, for one or more
builds, on the benchmark stacks (bench/make_data.py).

The stacks' samples are integers, so for displacement d the sum of squared
deviations over the overlap is an exact integer (numpy int64); the RMS
deviation is that sum's mean square root in long double. The tools read the
stacks through a name file of base 0 and step S (default 1000, so that the
transforms' rounding shows in the six printed decimals). For a sample of
displacements of each case (the corners and centre of the range, the best
one, and random ones) the script prints per build the largest error of the
printed RMS and the largest error of its mean square relative to the mean
of the squares over the overlap (f² + g², the data's energy there).
usage: accuracy_long_double.py DATA_DIR BIN_DIR [BIN_DIR ...] [--step S] [--samples N]
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

CASES = [("512x512x128", (-16, -16, -16, 16, 16, 16)),
         ("256x256x64", (-8, -8, -8, 8, 8, 8)),
         ("128x128x64", None)]


def name_file(folder, step, work, tag):
    names = sorted(os.listdir(folder))
    path = os.path.join(work, tag + ".txt")
    with open(path, "w") as f:
        for name in names:
            f.write("%s 0 %r\n" % (name, step))
    return path


def run_tool(bin_dir, size_dir, bounds, names):
    command = [os.path.join(bin_dir, "shiftdev3-fft"), os.path.join(size_dir, "a"), names[0],
               os.path.join(size_dir, "b"), names[1]] + [str(b) for b in bounds or ()]
    done = subprocess.run(command, capture_output=True, text=True, check=True, timeout=900)
    lines = {}
    for line in done.stdout.splitlines():
        dx, dy, dz, rms = line.split("\t")
        lines[(int(dx), int(dy), int(dz))] = rms
    return lines


def overlap(n1, n2, d):
    """Index ranges of the first and second data set that meet at d."""
    lo1, hi1 = max(d, 0), min(n1, n2 + d)
    return slice(lo1, hi1), slice(lo1 - d, hi1 - d)


def exact(a, b, d):
    """(rms, mean of f² + g²) over the overlap at d = (dx, dy, dz), unit step."""
    sx = overlap(a.shape[2], b.shape[2], d[0])
    sy = overlap(a.shape[1], b.shape[1], d[1])
    sz = overlap(a.shape[0], b.shape[0], d[2])
    f = a[sz[0], sy[0], sx[0]].astype(np.int64)
    g = b[sz[1], sy[1], sx[1]].astype(np.int64)
    count = f.size
    squared = int(((f - g) ** 2).sum())
    energy = int((f * f).sum()) + int((g * g).sum())
    return (np.sqrt(np.longdouble(squared) / np.longdouble(count)),
            np.longdouble(energy) / np.longdouble(count))


def sample(lines, rng, count):
    keys = sorted(lines)
    lows = [min(k[i] for k in keys) for i in range(3)]
    highs = [max(k[i] for k in keys) for i in range(3)]
    chosen = {tuple(lows), tuple(highs), (0, 0, 0) if (0, 0, 0) in lines else keys[0]}
    for corner in range(8):
        chosen.add(tuple(highs[i] if corner >> i & 1 else lows[i] for i in range(3)))
    chosen.add(min(keys, key=lambda k: float(lines[k])))
    chosen.update(rng.sample(keys, min(count, len(keys))))
    return sorted(k for k in chosen if k in lines)


def main():
    arguments = sys.argv[1:]
    step = 1000.0
    samples = 40
    if "--step" in arguments:
        i = arguments.index("--step")
        step = float(arguments[i + 1])
        del arguments[i:i + 2]
    if "--samples" in arguments:
        i = arguments.index("--samples")
        samples = int(arguments[i + 1])
        del arguments[i:i + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    data, builds = arguments[0], arguments[1:]
    rng = random.Random(3)
    print("case\tbuild\tlargest RMS error\tlargest mean-square error / energy")
    with tempfile.TemporaryDirectory(prefix="accuracy-") as work:
        for size, bounds in CASES:
            size_dir = os.path.join(data, size)
            if not os.path.isdir(size_dir):
                continue
            a = np.load(os.path.join(size_dir, "a.npy"))
            b = np.load(os.path.join(size_dir, "b.npy"))
            names = [name_file(os.path.join(size_dir, "a"), step, work, size + "a"),
                     name_file(os.path.join(size_dir, "b"), step, work, size + "b")]
            results = [run_tool(build, size_dir, bounds, names) for build in builds]
            chosen = sample(results[0], rng, samples)
            truth = {d: exact(a, b, d) for d in chosen}
            for build, lines in zip(builds, results):
                worst_rms = 0.0
                worst_relative = 0.0
                for d in chosen:
                    rms, energy = truth[d]
                    printed = np.longdouble(lines[d])
                    worst_rms = max(worst_rms, float(abs(printed - rms * np.longdouble(step))))
                    square = printed * printed / np.longdouble(step * step)
                    worst_relative = max(worst_relative, float(abs(square - rms * rms) / energy))
                label = "%s %s" % (size, " ".join(map(str, bounds)) if bounds else "default")
                print("%s\t%s\t%.3g\t%.3g" % (label, build, worst_rms, worst_relative))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
