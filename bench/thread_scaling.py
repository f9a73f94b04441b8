#!/usr/bin/python3
"""Speed-up of the threaded tools with the number of processors, against the
prediction of Amdahl's law from one and two threads.

usage: thread_scaling.py BIN DATA WORK [--runs N] [--counts 1,2,4,8,...]

BIN holds the built programs, DATA the output of make_data.py (the stacks
128x128x64 and 64x64x32, and imagemath/1000x1000x20 for mosaic3), WORK a
scratch folder. Each case runs with GRIDSHIFT_THREADS=n pinned to the first n
processors this script may run on, for every n of --counts that the machine
has (default 1, 2, 4, 8 and all of them), the counts in turn, --runs times
(default 5); the table shows the median wall time per count, the speed-up
S(n) = T(1) / T(n), the serial share s = 2 / S(2) - 1 that one and two
threads give, and what Amdahl's law predicts from s, S(n) = 1 / (s + (1 - s) / n),
for the measured counts and for 32 and 64. The tools write to /dev/null.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def cases(bins, data, work):
    def stacks(size):
        folder = os.path.join(data, size)
        return [os.path.join(folder, "a"), "-", os.path.join(folder, "b"), "-"]

    four = ["-4", "-4", "-4", "4", "4", "4"]
    planes = os.path.join(work, "planes")
    mosaic = os.path.join(data, "imagemath", "1000x1000x20")
    out = os.path.join(work, "mosaic-out")
    found = [
        ("shiftdev3-fft 128x128x64 full", ["shiftdev3-fft"] + stacks("128x128x64")),
        ("shiftdev3-fft 64x64x32 full", ["shiftdev3-fft"] + stacks("64x64x32")),
        ("shiftdev3 128x128x64 +-4", ["shiftdev3"] + stacks("128x128x64") + four),
        ("shiftdev3-mask 128x128x64 +-4", ["shiftdev3-mask"] + stacks("128x128x64") + four),
        ("shiftdev3-disk 128x128x64 +-4", ["shiftdev3-disk"] + stacks("128x128x64") + four
         + [planes]),
        ("shiftdev3-mask-fft 128x128x64 +-8", ["shiftdev3-mask-fft"] + stacks("128x128x64")
         + ["-8", "-8", "-8", "8", "8", "8"]),
    ]
    if os.path.isdir(os.path.join(mosaic, "a")):
        found.append(("mosaic3 2 stacks 1000x1000x20",
                      ["mosaic3", os.path.join(mosaic, "a"), "-", "0", "0", "0",
                       os.path.join(mosaic, "b"), "-", "100", "100", "0", "0", "16", out]))
    os.makedirs(planes, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    return [(name, [os.path.join(bins, words[0])] + words[1:]) for name, words in found]


def wall_time(argv, processors):
    environment = dict(os.environ, GRIDSHIFT_THREADS=str(len(processors)))
    command = ["taskset", "-c", ",".join(map(str, processors))] + argv
    start = time.perf_counter()
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=environment, check=True)
    return time.perf_counter() - start


def amdahl(s, n):
    return 1.0 / (s + (1.0 - s) / n)


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    bins, data, work = (os.path.abspath(a) for a in arguments[:3])
    runs = int(arguments[arguments.index("--runs") + 1]) if "--runs" in arguments else 5
    processors = sorted(os.sched_getaffinity(0))
    counts = [1, 2, 4, 8, len(processors)]
    if "--counts" in arguments:
        counts = [int(n) for n in arguments[arguments.index("--counts") + 1].split(",")]
    counts = sorted({n for n in counts if 1 <= n <= len(processors)} | {1, 2})
    os.makedirs(work, exist_ok=True)
    header = ["case"] + ["T(%d) s" % n for n in counts] + ["S(%d)" % n for n in counts[1:]]
    header += ["s"] + ["A(%d)" % n for n in counts[2:] + [32, 64]]
    rows = [header]
    for name, argv in cases(bins, data, work):
        times = {n: [] for n in counts}
        for n in counts:  # a warm-up run each
            wall_time(argv, processors[:n])
        for _ in range(runs):
            for n in counts:
                times[n].append(wall_time(argv, processors[:n]))
        median = {n: statistics.median(times[n]) for n in counts}
        speedup = {n: median[1] / median[n] for n in counts}
        serial = max(0.0, min(1.0, 2.0 / speedup[2] - 1.0))
        row = [name] + ["%.3f" % median[n] for n in counts]
        row += ["%.2f" % speedup[n] for n in counts[1:]]
        row += ["%.2f" % serial] + ["%.1f" % amdahl(serial, n) for n in counts[2:] + [32, 64]]
        rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(row)))
        if index == 0:
            print("  ".join("-" * w for w in widths))
    print("T: median wall time (s) with n threads on n processors; S(n) = T(1)/T(n); "
          "s = 2/S(2) - 1; A(n): Amdahl's speed-up from s")
    shutil.rmtree(os.path.join(work, "planes"), ignore_errors=True)


if __name__ == "__main__":
    main()
