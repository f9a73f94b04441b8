#!/usr/bin/python3
"""Reads text series files with numpy, as a numpy user would, and prints the
rate in MB/s (file size over the best of several wall times) next to the
series reader's (bench/series_read_bench.cpp, run on the same files).

usage: series_read_numpy.py FILE ...   (files: a count, then the values)

np.loadtxt(skiprows=1) expects one value per line; np.fromfile(sep=" ")
takes any white space and returns the count as its first number.
"""

import os
import sys
import time

import numpy as np


def best_time(read, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        read()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    print("%-16s %-24s %10s %10s" % ("file", "reader", "seconds", "MB/s"))
    for path in sys.argv[1:]:
        size = os.path.getsize(path)
        readers = {
            "np.loadtxt": lambda: np.loadtxt(path, skiprows=1),
            "np.fromfile(sep=' ')": lambda: np.fromfile(path, sep=" "),
        }
        for label, read in readers.items():
            seconds = best_time(read)
            print("%-16s %-24s %10.3f %10.1f" % (os.path.basename(path), label, seconds,
                                                  size / seconds / 1e6))


if __name__ == "__main__":
    main()
