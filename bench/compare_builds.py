#!/usr/bin/python3
"""Runs the programs of two builds on the same inputs and reports every
difference in what a user sees: standard output, standard error, exit status
and every file a run writes or leaves in its working folder.

usage: compare_builds.py BIN_A BIN_B [--cases N] [--seed S] [--bench-data DIR]
                         [--only PROGRAM[,PROGRAM...]] [--keep]

BIN_A and BIN_B hold the built programs (for example a build of the branch
before a restructure and one after). For every program it makes --cases
random inputs (default 200, tests/random_inputs.py): series, images and
stacks of random sizes, bit depths, compressions and value mappings (the TIFF
fixtures of tests/ among them), name files, explicit lists and listings, ranges and displacements
inside and outside the valid ones, argument counts that are refused, missing
and damaged inputs. Each input runs once per build, in two identical copies of
one working folder. With --bench-data (the folder bench/make_data.py fills)
the direct and FFT stack tools also run on the benchmark stacks.

Exits with status 1 when any run differs, listing the first differences.
Needs numpy and tifffile (/usr/bin/python3 on Debian).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from random_inputs import MAKERS, tree_differences  # noqa: E402
PROGRAMS = ["shiftdev1", "shiftdev1-fft", "shiftdev2-mask", "shiftdev3", "shiftdev3-mask",
            "shiftdev3-fft", "shiftdev3-disk", "shiftdev3-mem", "shiftdev2-fft-mem",
            "shiftdev3-disk-mem", "imgdiff3", "imgdiff2", "mosaic3", "mosaic3-mask",
            "mosaic2-all", "tab2vol", "tab2img", "shiftbest", "placesolve", "shiftdev3-mask-fft",
            "shiftdev2-mask-fft", "shiftdev3-fft-mem", "mosaic3-blend", "mosaic3-mask-blend",
            "tilegains"]


# ---- running and comparing ---------------------------------------------------------

def run(binaries, words, stdin, folder):
    program = os.path.join(binaries, words[0])
    try:
        result = subprocess.run([program] + words[1:], cwd=folder, input=stdin or b"",
                                capture_output=True, timeout=300)
        return result.returncode, result.stdout, result.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def compare(bin_a, bin_b, words, stdin, folder, label):
    """Runs words in two copies of folder; returns a description of the
    differences, or None."""
    copy_a, copy_b = folder + ".a", folder + ".b"
    shutil.copytree(folder, copy_a, symlinks=True)
    shutil.copytree(folder, copy_b, symlinks=True)
    a = run(bin_a, words, stdin, copy_a)
    b = run(bin_b, words, stdin, copy_b)
    problems = []
    for what, x, y in zip(("status", "stdout", "stderr"), a, b):
        if x != y:
            problems.append("%s differs: %r vs %r" % (what, x[:300] if isinstance(x, bytes) else x,
                                                      y[:300] if isinstance(y, bytes) else y))
    problems += ["file " + p for p in tree_differences(copy_a, copy_b)]
    shutil.rmtree(copy_a)
    shutil.rmtree(copy_b)
    if problems:
        return "%s: %s\n  %s" % (label, " ".join(words), "\n  ".join(problems))
    return None


def bench_cases(data):
    """The stack tools on the benchmark stacks: one displacement, a small
    range, the full range of the smallest stacks."""
    cases = []
    for size in sorted(os.listdir(data)):
        a, b = os.path.join(data, size, "a"), os.path.join(data, size, "b")
        if not os.path.isdir(a):
            continue
        small = size in ("64x64x32", "64x64x64")
        ranges = [["0"] * 6, ["-2", "-2", "-1", "2", "2", "1"]]
        if size == "64x64x32":
            ranges.append([])
        for bounds in ranges:
            programs = ["shiftdev3-fft", "shiftdev3-disk"]
            if small or bounds == ["0"] * 6:
                programs += ["shiftdev3", "shiftdev3-mask"]
            for program in programs:
                words = [program, a, "-", b, "-"] + bounds
                if program == "shiftdev3-disk":
                    words.append("t")
                cases.append(words)
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_a")
    parser.add_argument("bin_b")
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--bench-data")
    parser.add_argument("--only")
    parser.add_argument("--keep", action="store_true", help="keep the working folders")
    args = parser.parse_args()
    bin_a, bin_b = os.path.abspath(args.bin_a), os.path.abspath(args.bin_b)
    programs = args.only.split(",") if args.only else PROGRAMS

    differences = []
    runs = 0
    work = tempfile.mkdtemp(prefix="compare-builds-")
    try:
        for program in programs:
            rng = random.Random("%s/%d" % (program, args.seed))
            found = 0
            for number in range(args.cases):
                folder = os.path.join(work, "%s-%d" % (program, number))
                os.makedirs(folder)
                os.chdir(folder)
                words, stdin = MAKERS[program](rng, program)
                os.chdir(work)
                difference = compare(bin_a, bin_b, words, stdin, folder, folder)
                runs += 1
                if difference:
                    differences.append(difference)
                    found += 1
                if not args.keep:
                    shutil.rmtree(folder)
            print("%-20s %4d inputs, %d differing" % (program, args.cases, found), flush=True)
        if args.bench_data:
            found = 0
            for number, words in enumerate(bench_cases(args.bench_data)):
                folder = os.path.join(work, "bench-%d" % number)
                os.makedirs(os.path.join(folder, "t"))
                difference = compare(bin_a, bin_b, words, None, folder, "bench")
                runs += 1
                if difference:
                    differences.append(difference)
                    found += 1
                shutil.rmtree(folder)
            print("%-20s %4d runs, %d differing" % ("benchmark stacks", number + 1, found))
    finally:
        os.chdir(HERE)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%d inputs compared, %d differing" % (runs, len(differences)))
    for difference in differences[:20]:
        print(difference)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
