#!/usr/bin/python3
"""A volume held in one file of pages against the same volume as a directory
of one file per slice: shiftdev3-fft finds the same displacement on both, and
reading the one file costs no more than reading the directory.

usage: volume_file_bench.py BIN DATA [--quick] [--size WxHxD]

BIN holds the built programs; DATA receives the volumes (made once, kept in
DATA/volume-file/WxHxD/): the two stacks of make_data.py of that size (the
second the first moved by its SHIFT, with noise), as 16-bit samples and as
32-bit floats (the same samples / 16), each as a directory a/, b/ of one
Deflate file per slice and as one Deflate file of pages a.tif, b.tif, all
written by tifffile in strips of 16 rows. Default size 512x512x256.

For each kind it runs, after one run of each not counted, alternately on the
directory and on the one file (three times each, seven for the reading, once
with --quick), shiftdev3-fft over a range of
+-4 +-4 +-2 around 0 0 0, whose best line must be SHIFT on both forms, and
shiftdev3 at the one displacement 0 0 0, which reads both stacks whole and
sums once (the reading); it prints the median wall times and the ratios
file / directory.
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_data  # noqa: E402

RANGE = ["-4", "-4", "-2", "4", "4", "2"]
ROWS_PER_STRIP = 16


def write_forms(samples, folder, name):
    """samples as folder/name/ (one file per slice) and folder/name.tif."""
    os.makedirs(os.path.join(folder, name))
    options = {"photometric": "minisblack", "compression": "zlib",
               "rowsperstrip": ROWS_PER_STRIP}
    for z, plane in enumerate(samples):
        tifffile.imwrite(os.path.join(folder, name, "z%03d.tif" % z), plane, **options)
    tifffile.imwrite(os.path.join(folder, name + ".tif"), samples,
                     bigtiff=samples.nbytes >= 1 << 32, **options)


def make_volumes(data, size):
    folder = os.path.join(data, "volume-file", size)
    if os.path.exists(os.path.join(folder, "done")):
        return folder
    width, height, depth = (int(n) for n in size.split("x"))
    rng = np.random.default_rng([make_data.SEED] + [width, height, depth])
    first, second = make_data.stacks(width, height, depth, rng)
    for kind, convert in (("u16", lambda s: s), ("f32", lambda s: s.astype(np.float32) / 16)):
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
        write_forms(convert(first), os.path.join(folder, kind), "a")
        write_forms(convert(second), os.path.join(folder, kind), "b")
    with open(os.path.join(folder, "done"), "w") as mark:
        mark.write("shift %d %d %d\n" % make_data.SHIFT)
    return folder


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0 or done.stderr:
        sys.exit(f"{' '.join(command)}: status {done.returncode}, {done.stderr!r}")
    return wall, done.stdout


def best_displacement(lines):
    best = min((line.split("\t") for line in lines.splitlines()), key=lambda f: float(f[-1]))
    return tuple(int(v) for v in best[:3])


def main():
    arguments = sys.argv[1:]
    quick = "--quick" in arguments
    size = "512x512x256"
    if "--size" in arguments:
        size = arguments[arguments.index("--size") + 1]
    positional = [a for i, a in enumerate(arguments)
                  if not a.startswith("--") and (i == 0 or arguments[i - 1] != "--size")]
    if len(positional) != 2:
        sys.exit(__doc__)
    bin_dir, data = positional
    folder = make_volumes(data, size)
    runs = 1 if quick else 3
    print(f"{size}, Deflate strips of {ROWS_PER_STRIP} rows; median wall seconds")
    print("%-5s %-28s %10s %10s %7s  %s" % ("kind", "run", "directory", "one file", "ratio",
                                            "best displacement (directory, file)"))
    for kind in ("u16", "f32"):
        stacks = os.path.join(folder, kind)
        forms = {"directory": [os.path.join(stacks, "a"), "-", os.path.join(stacks, "b"), "-"],
                 "one file": [os.path.join(stacks, "a.tif"), "-", os.path.join(stacks, "b.tif"),
                              "-"]}
        for label, program, extra in (("shiftdev3-fft +-4 +-4 +-2", "shiftdev3-fft", RANGE),
                                      ("reading (shiftdev3 at 0 0 0)", "shiftdev3", ["0"] * 6)):
            times = {form: [] for form in forms}
            found = {}
            for words in forms.values():
                timed([os.path.join(bin_dir, program)] + words + extra)
            for _ in range(runs if program == "shiftdev3-fft" or quick else 7):
                for form, words in forms.items():
                    wall, lines = timed([os.path.join(bin_dir, program)] + words + extra)
                    times[form].append(wall)
                    found[form] = best_displacement(lines)
            directory = statistics.median(times["directory"])
            one_file = statistics.median(times["one file"])
            shown = "" if program == "shiftdev3" else "%s, %s%s" % (
                found["directory"], found["one file"],
                "" if found["directory"] == found["one file"] == make_data.SHIFT else
                "  DIFFERENT")
            print("%-5s %-28s %10.3f %10.3f %7.3f  %s" % (kind, label, directory, one_file,
                                                         one_file / directory, shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
