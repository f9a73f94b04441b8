#!/usr/bin/python3
"""Measures shiftdev3-fft's peak memory above its baseline over a table of
stack sizes and ranges and sets it beside shiftdev3-fft-mem's estimate.

The estimate describes one thread (further threads each add a compact-pass
scratch and a window slice of each stack), so shiftdev3-fft runs here with
GRIDSHIFT_THREADS=1. The volume blocks start on 2 MiB boundaries and only
the huge pages they fill are advised for huge pages (fft/volume.cpp), so a
block's partly used last huge page is never held whole.
The baseline is the peak of a run on two one-voxel stacks (the program, its
libraries and the C runtime); peak resident sizes come from GNU time. The
stacks hold random 16-bit samples, every image of the stack's full size.
usage: fft_mem_table.py BIN_DIR [OUT_TABLE]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

# Runs per figure, the smallest peak taken: a process's peak resident size
# varies by some 200 KB from run to run (where its libraries and stacks come
# to lie), which the smallest of many runs leaves out.
RUNS = 9

# (first sizes, second sizes, range or None for the default)
CASES = [
    ((32, 32, 16), (32, 32, 16), None),
    ((64, 64, 32), (64, 64, 32), None),
    ((64, 64, 32), (48, 40, 20), None),
    ((128, 128, 64), (128, 128, 64), None),
    ((128, 128, 64), (128, 128, 64), (-2, -2, -2, 2, 2, 2)),
    ((128, 128, 64), (128, 128, 64), (-8, -8, -8, 8, 8, 8)),
    ((128, 128, 64), (128, 128, 64), (-16, -16, -16, 16, 16, 16)),
    ((128, 128, 64), (128, 128, 64), (0, 0, 0, 20, 12, 6)),
    ((128, 128, 64), (100, 90, 30), (-30, -20, -10, 10, 5, 3)),
    ((256, 256, 64), (256, 256, 64), (-8, -8, -4, 8, 8, 4)),
    ((96, 200, 24), (96, 200, 24), None),
]


def make_stack(folder, sizes, rng):
    os.mkdir(folder)
    w, h, d = sizes
    for z in range(d):
        tifffile.imwrite(os.path.join(folder, f"z{z:03d}.tif"),
                         rng.integers(0, 4000, (h, w), dtype=np.uint16))


def peak_kb(command):
    environment = dict(os.environ, GRIDSHIFT_THREADS="1")
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True,
                          env=environment)
    if done.returncode != 0:
        raise SystemExit(f"{command} failed: {done.stderr}")
    return int(done.stderr.strip().splitlines()[-1])


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(11)
    rows = []
    with tempfile.TemporaryDirectory() as work:
        make_stack(os.path.join(work, "one"), (1, 1, 1), rng)
        baseline = min(peak_kb([os.path.join(bin_dir, "shiftdev3-fft")] + [os.path.join(work, "one"), "-"] * 2)
                       for _ in range(RUNS))
        for index, (s1, s2, r) in enumerate(CASES):
            a, b = os.path.join(work, f"a{index}"), os.path.join(work, f"b{index}")
            make_stack(a, s1, rng)
            make_stack(b, s2, rng)
            ranges = [] if r is None else [str(v) for v in r]
            peak = min(peak_kb([os.path.join(bin_dir, "shiftdev3-fft"), a, "-", b, "-"] + ranges)
                       for _ in range(RUNS))
            estimate_line = subprocess.run(
                [os.path.join(bin_dir, "shiftdev3-fft-mem")] + [str(v) for v in s1 + s2] + ranges,
                capture_output=True, text=True, check=True).stdout.strip()
            estimate = float(estimate_line.rsplit("=", 1)[1])
            measured = (peak - baseline) / 1024.0
            rows.append((s1, s2, r, measured, estimate, estimate / measured - 1.0))
    lines = [f"baseline peak {baseline} KB; MB = 1024*1024 bytes above it",
             "sizes1\tsizes2\trange\tmeasured MB\testimate MB\testimate/measured - 1"]
    for s1, s2, r, measured, estimate, error in rows:
        lines.append(f"{'x'.join(map(str, s1))}\t{'x'.join(map(str, s2))}\t"
                     f"{'default' if r is None else ' '.join(map(str, r))}\t"
                     f"{measured:.2f}\t{estimate:.2f}\t{100 * error:+.1f} %")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(text)
    worst = max(abs(e) for *_, e in rows)
    print(f"worst deviation {100 * worst:.1f} %")


if __name__ == "__main__":
    main()
