#!/usr/bin/python3
"""shiftdev3-mask-fft against shiftdev3-mask (the direct sums it replaces) and
beside shiftdev3-fft (the unmasked transforms it builds on): wall time and
peak memory on the same stacks and ranges.

Stacks: 128x128x64 with 20 % zero samples (no data) at +-2, +-4, +-8 and
+-16, and 64x64x32 over the default range. The second stack is the first
moved by (3, -2, 1) with noise; the zero samples of each are drawn
independently. Every figure is the median of RUNS runs (GNU time: elapsed
seconds and peak resident size); the programs run alternately.
usage: mask_fft_compare.py BIN_DIR [--quick]
"""
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

ZERO_FRACTION = 0.2
SHIFT = (3, -2, 1)


def make_pair(work, name, w, h, d, rng):
    field = rng.integers(1, 4000, (d + 2, h + 4, w + 4)).astype(np.float64)
    first = field[:d, :h, :w]
    second = field[SHIFT[2]:SHIFT[2] + d, 2 + SHIFT[1]:2 + SHIFT[1] + h, SHIFT[0]:SHIFT[0] + w]
    second = second[:d, :h, :w] + rng.normal(0, 12, (d, h, w))
    folders = []
    for part, volume in (("a", first), ("b", second)):
        folder = os.path.join(work, f"{name}-{part}")
        os.mkdir(folder)
        samples = np.clip(np.rint(volume), 1, 65535).astype(np.uint16)
        samples[rng.random(samples.shape) < ZERO_FRACTION] = 0
        for z in range(d):
            tifffile.imwrite(os.path.join(folder, f"z{z:03d}.tif"), samples[z])
        folders.append(folder)
    return folders


def measure(command):
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{command} failed: {done.stderr}")
    seconds, kb = done.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kb) / 1024.0


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    runs = 1 if quick else 3
    rng = np.random.default_rng(20261215)
    programs = ["shiftdev3-mask-fft", "shiftdev3-fft", "shiftdev3-mask"]
    print("stacks      range    " + "".join(f"{p:>26}" for p in programs) +
          "   mask-fft/fft time, memory   mask/mask-fft time")
    with tempfile.TemporaryDirectory() as work:
        large = make_pair(work, "large", 128, 128, 64, rng)
        small = make_pair(work, "small", 64, 64, 32, rng)
        cases = [("128x128x64", large, f"+-{r}", [str(v) for v in (-r,) * 3 + (r,) * 3])
                 for r in (2, 4, 8, 16)]
        cases.append(("64x64x32", small, "default", []))
        for label, (a, b), range_label, range_args in cases:
            figures = {p: [] for p in programs}
            for _ in range(runs):
                for p in programs:
                    # The direct sums over the widest ranges take minutes: once is enough.
                    if p == "shiftdev3-mask" and figures[p] and range_label in ("+-16", "default"):
                        continue
                    figures[p].append(measure([os.path.join(bin_dir, p), a, "-", b, "-"] +
                                              range_args))
            med = {p: (statistics.median(t for t, _ in f), statistics.median(m for _, m in f))
                   for p, f in figures.items()}
            cells = "".join(f"{f'{t:.2f} s {m:.1f} MiB':>26}" for t, m in med.values())
            mf, ff, direct = med["shiftdev3-mask-fft"], med["shiftdev3-fft"], med["shiftdev3-mask"]
            print(f"{label:<12}{range_label:<9}{cells}   {mf[0] / ff[0]:>6.2f}x  {mf[1] / ff[1]:>5.2f}x"
                  f"   {direct[0] / mf[0]:>10.1f}x", flush=True)


if __name__ == "__main__":
    main()
