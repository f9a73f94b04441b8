#!/usr/bin/python3
"""Many threads under an address-space limit give what one thread gives.

Each family of threaded programs (direct sums, FFT in memory, masked FFT, out
of core, image arithmetic and compositing, point tables) runs on the example
data, and the FFT tools and the compositing also on larger generated stacks,
with the address space limited (RLIMIT_AS, as ulimit -v sets it) to a ladder
of sizes around the smallest at which one thread succeeds (found by
bisection to 4 KiB): 2 MiB, 1 MiB and the heap's margin below it, that size,
the margin and 1, 4 and 16 MiB above it, and up to room for every thread's
stack. At every size
GRIDSHIFT_THREADS=64 and 1024 must give byte for byte the status, standard
output, standard error and files of the one-thread run, and no run may end
through a signal (an abort in a worker): where the stacks or scratch of many
threads cannot be had, the programs take fewer threads. Where memory runs out
for one thread too, every count ends with status 1 and one line saying so:
"memory allocation error.", or, where the scratch of the other threads was
taken before, the message of an earlier allocation ("<file> : no allocatable
memory for cell.").

The heap's margin (HEAP_MARGIN_KIB, README's Threads section): the heap lays
out its small blocks in the order the threads took them, so closer than that
to the smallest size a run with more threads may end for memory where one
thread succeeds, or succeed where it ends. There every count must still end
as one of the two: with one thread's output, or for memory after lines and
files that are those of the complete run. The sizes the margin away on
either side are checked byte for byte.

Every figure here is a size, none a time; the thread counts are set, so the
machine's processors do not matter. The limits cannot hold a sanitizer build
(its shadow memory): there the check skips itself.
Usage: threads_address_limit.py <bin-dir>"""
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))
THREADS = ["64", "1024"]
S1, S2 = os.path.join(EXAMPLES, "stack1"), os.path.join(EXAMPLES, "stack2")
N2 = os.path.join(EXAMPLES, "names2.txt")
I1, I2 = os.path.join(EXAMPLES, "image1.tif"), os.path.join(EXAMPLES, "image2.tif")
T1, T2 = os.path.join(EXAMPLES, "series1.txt"), os.path.join(EXAMPLES, "series2.txt")
POINTS_3D = "".join("%d %d %d %d\n" % (x, y, z, (x * 7 + y * 3 + z) % 50)
                    for z in range(6) for y in range(12) for x in range(16)).encode()
POINTS_2D = "".join("%d %d %d\n" % (x, y, (x * 5 + y) % 40)
                    for y in range(16) for x in range(24)).encode()

# (family, program and arguments, standard input, folders the run writes into);
# "big1" and "big2" are the generated stacks.
CASES = [
    ("direct sums", ["shiftdev3", S1, "-", S2, N2], None, []),
    ("direct sums", ["shiftdev3-mask", S1, "-", S2, N2], None, []),
    ("direct sums", ["shiftdev2-mask", I1, "0", "1", I2, "0", "0.25"], None, []),
    ("FFT in memory", ["shiftdev3-fft", S1, "-", S2, N2], None, []),
    ("FFT in memory", ["shiftdev3-fft", "big1", "-", "big2", "-"], None, []),
    ("FFT in memory", ["shiftdev1-fft", T1, T2], None, []),
    ("masked FFT", ["shiftdev3-mask-fft", S1, "-", S2, N2], None, []),
    ("masked FFT", ["shiftdev3-mask-fft", "big1", "-", "big2", "-"], None, []),
    ("masked FFT", ["shiftdev2-mask-fft", I1, "0", "1", I2, "0", "0.25"], None, []),
    ("out of core", ["shiftdev3-disk", S1, "-", S2, N2, "planes"], None, ["planes"]),
    ("out of core", ["shiftdev3-disk", "big1", "-", "big2", "-", "planes"], None, ["planes"]),
    ("image arithmetic", ["imgdiff3", S1, "-", S2, N2, "5", "3", "2", "-2", "1", "2", "out"],
     None, ["out"]),
    ("image arithmetic", ["imgdiff2", I1, "0", "1", I2, "0", "0.25", "6", "2", "8", "diff.tif"],
     None, []),
    ("compositing", ["mosaic3", S1, "-", "0", "0", "0", S2, N2, "5", "3", "2", "0", "0", "1", "8",
                     "out"], None, ["out"]),
    ("compositing", ["mosaic3", "big1", "-", "0", "0", "0", "big2", "-", "40", "30", "10", "0",
                     "0", "1", "16", "out"], None, ["out"]),
    ("compositing", ["mosaic3-mask", S1, "-", "0", "0", "0", S2, N2, "5", "3", "2", "255", "0",
                     "1", "8", "out"], None, ["out"]),
    ("compositing", ["mosaic2-all", I1, "0", "1", "0", "0", I2, "0", "0.25", "6", "2", "0", "0",
                     "1", "8", "all.tif"], None, []),
    ("point tables", ["tab2vol", "0", "0", "0", "1", "1", "1", "16", "12", "6", "0", "0", "1", "8",
                      "out"], POINTS_3D, ["out"]),
    ("point tables", ["tab2img", "0", "0", "1", "1", "24", "16", "0", "8", "points.tif"],
     POINTS_2D, []),
]
LARGEST_KIB = 4096 << 10
HEAP_MARGIN_KIB = 256


def write_big_stacks(work):
    """Two stacks of 80 x 80 x 24 random samples, 1 to 200."""
    rng = np.random.default_rng(29)
    for name in ("big1", "big2"):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        for z in range(24):
            samples = rng.integers(1, 200, size=(80, 80), dtype=np.uint8)
            tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), samples)


def is_sanitizer_build(program):
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def limited(kib):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))
    return limit


def files_of(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def outcome(bin_dir, work, words, stdin, folders, kib, threads):
    folder = tempfile.mkdtemp(dir=work)
    for name in ("big1", "big2"):
        os.symlink(os.path.join(work, name), os.path.join(folder, name))
    for made in folders:
        os.makedirs(os.path.join(folder, made))
    env = dict(os.environ, GRIDSHIFT_THREADS=threads)
    run = subprocess.run([os.path.join(bin_dir, words[0])] + words[1:], cwd=folder, env=env,
                         input=stdin or b"", capture_output=True, preexec_fn=limited(kib))
    found = files_of(folder)
    shutil.rmtree(folder)
    return run.returncode, run.stdout, run.stderr, found


def ends_for_memory(result):
    """Status 1 after one line saying that memory ran out."""
    lines = result[2].splitlines()
    return result[0] == 1 and len(lines) == 1 and (
        lines[0].endswith(b"memory allocation error.") or b" : no allocatable memory" in lines[0])


def smallest_working_size(run_one):
    """The smallest limit in KiB, to 4 KiB, at which one thread succeeds."""
    low, high = 1024, LARGEST_KIB  # low fails, high works
    while high - low > 4:
        middle = (low + high) // 2
        if run_one(middle)[0] == 0:
            high = middle
        else:
            low = middle
    return high


def differences(what, one, many):
    """What of many differs from one, the run with one thread at that size."""
    found = []
    # Where memory runs out for one thread, the others' scratch may have been
    # taken before: the same end at an earlier allocation, whose message
    # names what it was for.
    if ends_for_memory(one) and ends_for_memory(many):
        many = (many[0], many[1], one[2], many[3])
    for name, x, y in zip(("status", "stdout", "stderr", "files"), one, many):
        if x != y:
            shown = (len(y), len(x)) if name in ("stdout", "files") else (y, x)
            found.append("%s: %s differs from one thread's (%r against %r)" %
                         ((what, name) + shown))
    return found


def ended_short_of(what, complete, many):
    """What of many, ended for memory, is not a part of the complete run."""
    found = []
    if not ends_for_memory(many):
        found.append("%s: neither one thread's output nor a memory message (status %d, "
                     "stderr %r)" % (what, many[0], many[2][-200:]))
    if not complete[1].startswith(many[1]):
        found.append("%s: stdout is not a beginning of the complete run's" % what)
    for name, data in many[3].items():
        if complete[3].get(name) != data:
            found.append("%s: file %s is not the complete run's" % (what, name))
    return found


def check_case(bin_dir, work, case):
    family, words, stdin, folders = case
    failures = []

    def run(kib, threads):
        return outcome(bin_dir, work, words, stdin, folders, kib, threads)

    least = smallest_working_size(lambda kib: run(kib, "1"))
    complete = run(least, "1")
    steps = (-2048, -1024, -HEAP_MARGIN_KIB, 0, HEAP_MARGIN_KIB, 1024, 4096, 16384)
    sizes = sorted({max(1024, least + step) for step in steps} |
                   {least * 5 // 4, least * 2, least * 4, least + (600 << 10)})
    for kib in sizes:
        one = run(kib, "1")
        for threads in THREADS:
            many = run(kib, threads)
            what = "%s (%s), %d KiB, %s threads" % (" ".join(words[:2]), family, kib, threads)
            if many[0] < 0:
                failures.append("%s: ended by signal %d, stderr %r" %
                                (what, -many[0], many[2][-200:]))
            found = differences(what, one, many)
            if found and abs(kib - least) < HEAP_MARGIN_KIB:
                found = differences(what, complete, many) and ended_short_of(what, complete, many)
            failures += found
    return failures


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    if is_sanitizer_build(os.path.join(bin_dir, "shiftdev3")):
        print("skipped: a sanitizer build cannot run under an address-space limit")
        return
    work = tempfile.mkdtemp(prefix="threads-address-limit-")
    try:
        write_big_stacks(work)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            failures = sum(pool.map(lambda case: check_case(bin_dir, work, case), CASES), [])
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("every thread count gave one thread's result at every size")


if __name__ == "__main__":
    main()
