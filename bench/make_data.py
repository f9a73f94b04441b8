#!/usr/bin/python3
"""Makes the benchmark stacks.

For every size WxHxD the folder OUT/WxHxD/ receives
  a/z000.tif ..  first stack, one 16-bit LZW TIFF per slice
  b/z000.tif ..  second stack: the first one moved by SHIFT and with noise
  a.npy, b.npy   the same samples as uint16 arrays indexed [z][y][x]
The stacks are read with the NBS argument "-" (sorted directory listing),
base 0 and step 1, so a value is its sample.

The second stack holds at (x, y, z) the field at (x + sx, y + sy, z + sz), the
first one the field at (x, y, z): their RMS deviation is smallest (the noise
level) at displacement (sx, sy, sz). SHIFT is (3, -2, 1) for every size but
the real-stack case 512x512x128, whose second stack is the first moved by
(3, 7, 5) (SHIFTS).

usage: make_data.py OUT [WxHxD ...]
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

DEFAULT_SIZES = ["64x64x32", "128x128x64", "256x256x64", "64x64x64", "512x512x128"]
SHIFT = (3, -2, 1)  # x, y, z
SHIFTS = {"512x512x128": (3, 7, 5)}
NOISE_SIGMA = 12.0
SEED = 20240611


def smooth_field(shape, rng):
    """Random field with structure at several scales, values about 200 .. 3800."""
    noise = rng.standard_normal(shape)
    spectrum = np.fft.rfftn(noise)
    frequencies = np.meshgrid(*(np.fft.fftfreq(n) for n in shape[:-1]),
                              np.fft.rfftfreq(shape[-1]), indexing="ij")
    radius2 = sum(f * f for f in frequencies)
    spectrum *= np.exp(-radius2 / (2 * 0.04 ** 2)) + 0.15 * np.exp(-radius2 / (2 * 0.15 ** 2))
    field = np.fft.irfftn(spectrum, shape)
    field -= field.min()
    field *= 3600.0 / field.max()
    return field + 200.0


def stacks(width, height, depth, shift, rng):
    sx, sy, sz = shift
    pad = (depth + abs(sz), height + abs(sy), width + abs(sx))
    field = smooth_field(pad, rng)
    z0, y0, x0 = max(-sz, 0), max(-sy, 0), max(-sx, 0)
    first = field[z0:z0 + depth, y0:y0 + height, x0:x0 + width]
    second = field[z0 + sz:z0 + sz + depth, y0 + sy:y0 + sy + height, x0 + sx:x0 + sx + width]
    second = second + rng.normal(0.0, NOISE_SIGMA, second.shape)
    as_samples = lambda values: np.clip(np.rint(values), 0, 65535).astype(np.uint16)
    return as_samples(first), as_samples(second)


def write_slices(samples, folder, scratch):
    """One TIFF per slice; LZW through tiffcp when it is there, else uncompressed."""
    os.makedirs(folder)
    lzw = shutil.which("tiffcp") is not None
    digits = len(str(samples.shape[0] - 1))
    for z, plane in enumerate(samples):
        name = os.path.join(folder, "z%0*d.tif" % (max(digits, 3), z))
        if not lzw:
            tifffile.imwrite(name, plane, photometric="minisblack")
            continue
        raw = os.path.join(scratch, "raw.tif")
        tifffile.imwrite(raw, plane, photometric="minisblack")
        subprocess.run(["tiffcp", "-c", "lzw", raw, name], check=True)
    return lzw


def make_size(out, size, rng):
    width, height, depth = (int(n) for n in size.split("x"))
    folder = os.path.join(out, size)
    if os.path.exists(os.path.join(folder, "done")):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shift = SHIFTS.get(size, SHIFT)
    first, second = stacks(width, height, depth, shift, rng)
    with tempfile.TemporaryDirectory() as scratch:
        lzw = write_slices(first, os.path.join(folder, "a"), scratch)
        write_slices(second, os.path.join(folder, "b"), scratch)
    np.save(os.path.join(folder, "a.npy"), first)
    np.save(os.path.join(folder, "b.npy"), second)
    with open(os.path.join(folder, "done"), "w") as mark:
        mark.write("shift %d %d %d, %s slices\n" % (shift + ("LZW" if lzw else "uncompressed",)))
    print("made %s (%s)" % (folder, "LZW" if lzw else "uncompressed"))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_data.py OUT [WxHxD ...]")
    out = sys.argv[1]
    sizes = sys.argv[2:] or DEFAULT_SIZES
    os.makedirs(out, exist_ok=True)
    for size in sizes:
        # One generator per size: a size's data do not depend on which others are made.
        make_size(out, size, np.random.default_rng([SEED] + [int(n) for n in size.split("x")]))


if __name__ == "__main__":
    main()
