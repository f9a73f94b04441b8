#!/usr/bin/python3
"""Writes a random stack for the disk benchmarks: disk_stacks.py folder width
height count [seed]. 16-bit images named 0000.tif, 0001.tif, ..."""
import os
import sys

import numpy as np
import tifffile


def main():
    folder = sys.argv[1]
    width, height, count = (int(v) for v in sys.argv[2:5])
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    rng = np.random.default_rng(seed)
    os.makedirs(folder, exist_ok=True)
    for z in range(count):
        samples = rng.integers(0, 4096, (height, width), dtype=np.uint16)
        tifffile.imwrite(os.path.join(folder, "%04d.tif" % z), samples)


if __name__ == "__main__":
    main()
