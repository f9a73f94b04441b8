#!/usr/bin/python3
"""Writes the TIFF stacks of the shiftdev3-disk cases (run from this folder)."""
import os

import numpy as np
import tifffile


def stack(folder, images):
    os.makedirs(folder, exist_ok=True)
    for z, samples in enumerate(images):
        tifffile.imwrite(os.path.join(folder, "%d.tif" % z), np.array(samples, dtype=np.uint8))


def main():
    # 1×1 images with samples 7 and 3.
    for case in ("one-pixel-stacks", "percent-in-directory", "missing-directory"):
        stack(os.path.join(case, "pixel7"), [[[7]]])
        stack(os.path.join(case, "pixel3"), [[[3]]])
    # A 4×3×2 ramp, and its part starting at column 1, row 1, image 1.
    ramp = np.arange(24).reshape(2, 3, 4) * 3 % 17
    for case in ("part-of-first-two-folders", "range-refused", "part-of-first-default-range"):
        stack(os.path.join(case, "ramp"), ramp)
        stack(os.path.join(case, "part"), ramp[1:, 1:, 1:])


if __name__ == "__main__":
    main()
