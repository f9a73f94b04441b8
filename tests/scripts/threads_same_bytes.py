#!/usr/bin/python3
"""Every threaded tool gives the same bytes for any thread count.

Each threaded program runs on random inputs (the generators of
bench/compare_builds.py: small series, images and stacks, lists, ranges,
refused arguments, missing and damaged inputs) and on a few larger ones (many
result lines, many chunks and units) with GRIDSHIFT_THREADS=1, 2, 3 and 8, each
run in its own copy of one working folder; standard output, standard error,
exit status and every file left behind must be byte for byte those of the
single-threaded run. Stacks with slices that warn and slices that cannot be
decoded in the middle check that the slices loaded on all threads print their
warnings in slice order and end at the first error as one thread does. A value that is not a thread count must give the same
output after one warning line.
Usage: threads_same_bytes.py <bin-dir> [cases per program]
The number of cases per program defaults to 12, or GRIDSHIFT_CHECK_CASES
(tests/run-tests.sh --tsan takes fewer, the runs being slower there).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import compare_builds  # noqa: E402

PROGRAMS = ["shiftdev1-fft", "shiftdev3-fft", "shiftdev3-disk", "shiftdev3", "shiftdev3-mask",
            "shiftdev2-mask"]
COUNTS = ["2", "3", "8"]
WARNING = (b"GRIDSHIFT_THREADS : not a thread count from 1 to 1024, all usable processors "
           b"taken (warning).\n")


def run(binaries, words, stdin, folder, threads):
    environment = dict(os.environ, GRIDSHIFT_THREADS=threads)
    result = subprocess.run([os.path.join(binaries, words[0])] + words[1:], cwd=folder,
                            input=stdin or b"", capture_output=True, timeout=600,
                            env=environment)
    return result.returncode, result.stdout, result.stderr


def outcome(binaries, words, stdin, folder, threads):
    """The run's status, output, error text and the files of its folder copy."""
    copy = "%s.%s" % (folder, threads.strip() or "empty")
    shutil.copytree(folder, copy, symlinks=True)
    status, out, err = run(binaries, words, stdin, copy, threads)
    return (status, out, err), copy


def check(binaries, words, stdin, folder, counts=COUNTS):
    """Differences of the runs with `counts` threads against the one thread run."""
    problems = []
    reference, reference_copy = outcome(binaries, words, stdin, folder, "1")
    for threads in counts:
        result, copy = outcome(binaries, words, stdin, folder, threads)
        expected = reference
        if threads == "x2":
            expected = (reference[0], reference[1], WARNING + reference[2])
        for what, x, y in zip(("status", "stdout", "stderr"), expected, result):
            if x != y:
                problems.append("%s with %s threads: %s differs" % (" ".join(words), threads, what))
        problems += ["%s with %s threads: file %s" % (" ".join(words), threads, path)
                     for path in compare_builds.tree_differences(reference_copy, copy)]
        shutil.rmtree(copy)
    shutil.rmtree(reference_copy)
    return problems


def write_large_stack(rng, folder, width, height, depth):
    os.makedirs(folder)
    for z in range(depth):
        samples = rng.integers(0, 4096, size=(height, width), dtype=np.uint16)
        samples[rng.random((height, width)) < 0.2] = 0
        tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), samples, photometric="minisblack")


def large_cases(rng):
    """(words, stdin, files maker) of inputs with many lines and units."""
    def stacks():
        write_large_stack(rng, "s1", 48, 40, 6)
        write_large_stack(rng, "s2", 37, 45, 5)
        os.makedirs("t")

    def images():
        write_large_stack(rng, "i", 60, 50, 2)

    def series():
        for name, count in (("a.txt", 3000), ("b.txt", 2500)):
            with open(name, "w") as f:
                f.write("%d\n" % count)
                f.write("\n".join(repr(v) for v in rng.normal(0, 100, count)) + "\n")

    small = ["-3", "-3", "-1", "3", "3", "1"]
    return [
        (["shiftdev3-fft", "s1", "-", "s2", "-"], stacks),
        (["shiftdev3-fft", "s1", "-", "s2", "-", "-40", "-2", "0", "20", "30", "3"], stacks),
        (["shiftdev3-disk", "s1", "-", "s2", "-", "t"], stacks),
        (["shiftdev3", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev3-mask", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev2-mask", "i/00.tif", "1", "2", "i/01.tif", "0", "1.5", "-12", "-9", "12", "9"],
         images),
        (["shiftdev1-fft", "a.txt", "b.txt"], series),
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-"], stacks),
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev2-mask-fft", "i/00.tif", "1", "2", "i/01.tif", "0", "1.5", "-12", "-9", "12",
          "9"], images),
    ]


def write_slice(path, samples, extra=0, cut=0, compression=1):
    """An uncompressed 16-bit little-endian TIFF of one strip. extra bytes after
    the rows, counted in the strip, give the reader's "too many codes"
    warning; cut bytes of the rows missing at the end of the file, its
    "unexpected end of file." error; another compression its "unknown image
    compression method." error (the header alone reads well in every case)."""
    height, width = samples.shape
    data = samples.astype("<u2").tobytes() + bytes(extra)
    tags = [(256, 3, width), (257, 3, height), (258, 3, 16), (259, 3, compression),
            (262, 3, 1), (273, 4, 0), (277, 3, 1), (278, 3, height), (279, 4, len(data))]
    ifd_size = 2 + 12 * len(tags) + 4
    data_offset = 8 + ifd_size
    ifd = struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        value = data_offset if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                    else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    text = b"II" + struct.pack("<HI", 42, 8) + ifd + data
    with open(path, "wb") as f:
        f.write(text[:len(text) - cut])


def write_stack_with_problems(rng, folder, width, height, depth, warnings, errors):
    """A stack whose slices in `warnings` give a reader warning and those in
    `errors` (slice: "cut" or "compression") fail to decode."""
    os.makedirs(folder)
    for z in range(depth):
        samples = rng.integers(0, 4096, size=(height, width), dtype=np.uint16)
        samples[rng.random((height, width)) < 0.2] = 0
        problem = errors.get(z)
        write_slice(os.path.join(folder, "%02d.tif" % z), samples,
                    extra=7 if z in warnings else 0,
                    cut=5 if problem == "cut" else 0,
                    compression=7 if problem == "compression" else 1)


def loading_cases(rng):
    """(words, files maker) of stacks with slices that warn and slices that
    fail in the middle: what loading on all threads prints must be what
    loading slice after slice prints, up to the first error and nothing
    after it."""
    def stacks(first_errors, second_errors):
        def make():
            write_stack_with_problems(rng, "s1", 21, 17, 16, {2, 9}, first_errors)
            write_stack_with_problems(rng, "s2", 19, 18, 12, {0, 4, 6}, second_errors)
            os.makedirs("t")
        return make

    inputs = [
        stacks({5: "cut", 11: "compression"}, {}),  # slice 5 of the first stack
        stacks({}, {7: "compression", 8: "cut"}),    # slice 7 of the second
        stacks({13: "cut"}, {}),                     # the last slice the range reaches
        stacks({}, {}),                              # warnings only
    ]
    small = ["-3", "-2", "-2", "3", "2", "2"]
    cases = []
    for make in inputs:
        for program in ["shiftdev3", "shiftdev3-mask", "shiftdev3-fft", "shiftdev3-mask-fft"]:
            cases.append(([program, "s1", "-", "s2", "-"] + small, make))
        cases.append((["shiftdev3-disk", "s1", "-", "s2", "-"] + small + ["t"], make))
    return cases


def main():
    binaries = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else \
        int(os.environ.get("GRIDSHIFT_CHECK_CASES", "12"))
    problems = []
    runs = 0
    work = tempfile.mkdtemp(prefix="threads-same-bytes-")
    try:
        for program in PROGRAMS:
            rng = random.Random("threads/%s" % program)
            for number in range(cases):
                folder = os.path.join(work, "%s-%d" % (program, number))
                os.makedirs(folder)
                os.chdir(folder)
                words, stdin = compare_builds.MAKERS[program](rng, program)
                os.chdir(work)
                counts = COUNTS + (["x2"] if number == 0 else [])
                problems += check(binaries, words, stdin, folder, counts)
                runs += 1
                shutil.rmtree(folder)
        rng = np.random.default_rng(20261215)
        for number, (words, make) in enumerate(large_cases(rng) + loading_cases(rng)):
            folder = os.path.join(work, "large-%d" % number)
            os.makedirs(folder)
            os.chdir(folder)
            make()
            os.chdir(work)
            problems += check(binaries, words, None, folder)
            runs += 1
            shutil.rmtree(folder)
    finally:
        os.chdir(HERE)
        shutil.rmtree(work, ignore_errors=True)
    print("%d inputs run with 1, %s threads, %d differences" % (runs, ", ".join(COUNTS),
                                                                 len(problems)))
    for problem in problems[:20]:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
