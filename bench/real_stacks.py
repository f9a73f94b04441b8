#!/usr/bin/python3
"""The real-stack cases of shiftdev3-fft against the C++/FFTW peer and scipy:
paired runs (the commands in turn, A B A B ...) on the same processors, whole
process, output to /dev/null, wall time and peak memory from GNU time,
medians of the runs and the median of the pairs' time ratios.

Cases (bench/make_data.py's stacks):
  512x512x128 +-16, 256x256x64 +-8, 128x128x64 over the default range;
each at 2 pinned processors (0 and 1 of the affinity mask) and at all of
them. Rows per case and processor count:
  shiftdev3-fft                  the suite
  shiftdev3-mask-fft             the masked tool on the same stacks (no
                                 sample is 0 there)
  fftw_peer                      --fmt int, 7-smooth lengths, plans cached
  fftw_peer --boxsum             its squares from integral images
  scipy                          peer_rmsdev.py, workers = processors
                                 (512 case only; the others are output-bound
                                 in Python)
and shiftdev1-fft on 2^20 + 2^19 values over the default range against the
scipy series peer reading the same values from a binary file, one thread.
The peer is taken from $GRIDSHIFT_FFTW_PEER (bench/run-bench.sh builds it
when its source is at hand); without it its rows are left out.
usage: real_stacks.py BIN_DIR DATA_DIR WORK_DIR [--runs N]
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.environ.get("GRIDSHIFT_FFTW_PEER", "")


def timed(command, env, cpus):
    """Wall seconds and peak MB of one run, output to /dev/null."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        full = ["taskset", "-c", cpus, "/usr/bin/time", "-f", "%e %M", "-o", report.name] + command
        done = subprocess.run(full, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True, timeout=600)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(command)}: status {done.returncode}: {done.stderr[-400:]}")
        wall, peak = report.read().split()[-2:]
        return float(wall), int(peak) / 1024.0


def paired(commands, runs, cpus):
    """Each command's median wall time and peak, and each one's median ratio
    to the first command's time in the same round."""
    times = [[] for _ in commands]
    peaks = [[] for _ in commands]
    for round_ in range(runs + 1):  # the first round warms up
        for i, (command, env) in enumerate(commands):
            wall, peak = timed(command, env, cpus)
            if round_ > 0:
                times[i].append(wall)
                peaks[i].append(peak)
    ratios = [statistics.median(t / s for t, s in zip(times[0], times[i]))
              for i in range(len(commands))]
    return [(statistics.median(t), max(p), r) for t, p, r in zip(times, peaks, ratios)]


def environment(threads):
    env = dict(os.environ, GRIDSHIFT_THREADS=str(threads))
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    return env


def stack_case(bin_dir, data, work, size, bounds, threads, cpus, runs, scipy):
    folder = os.path.join(data, size)
    a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
    npy = [os.path.join(folder, "a.npy"), os.path.join(folder, "b.npy")]
    env = environment(threads)
    rows = [("shiftdev3-fft", [os.path.join(bin_dir, "shiftdev3-fft"), a, "-", b, "-"] + bounds),
            ("shiftdev3-mask-fft",
             [os.path.join(bin_dir, "shiftdev3-mask-fft"), a, "-", b, "-"] + bounds)]
    if PEER and os.access(PEER, os.X_OK):
        wisdom = os.path.join(work, "peer-wisdom.fftw")
        base = [PEER] + npy + bounds + ["-t", str(threads), "--fmt", "int", "--wisdom", wisdom]
        for extra in ([], ["--boxsum"]):
            # Plans into the wisdom file first (planning takes seconds).
            subprocess.run(base + extra + ["--none"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            rows.append(("fftw_peer" + (" --boxsum" if extra else ""), base + extra))
    if scipy:
        rows.append(("scipy workers=%d" % threads,
                     ["/usr/bin/python3", os.path.join(HERE, "peer_rmsdev.py")] + npy + bounds +
                     ["--output=text", "--workers=%d" % threads]))
    results = paired([(command, env) for _, command in rows], runs, cpus)
    label = "%s %s" % (size, " ".join(bounds) if bounds else "default")
    for (name, _), (wall, peak, ratio) in zip(rows, results):
        print("%-24s %-28s %3d  %7.3f s  %7.0f MB  suite/this %.2f" %
              (label, name, threads, wall, peak, ratio))
    sys.stdout.flush()


def series_case(bin_dir, work, runs):
    count = (1 << 20) + (1 << 19)
    first = os.path.join(work, "series-a.txt")
    second = os.path.join(work, "series-b.txt")
    if not os.path.exists(first):
        import numpy as np
        rng = np.random.default_rng(5)
        values = np.cumsum(rng.normal(0.0, 1.0, count + 40))
        for path, part in ((first, values[:count]), (second, values[17:17 + count])):
            with open(path, "w") as f:
                f.write("%d\n" % count)
                np.savetxt(f, part, fmt="%.6f")
            np.save(path[:-4] + ".npy", part)
    env = environment(1)
    rows = [("shiftdev1-fft", [os.path.join(bin_dir, "shiftdev1-fft"), first, second]),
            ("scipy series", ["/usr/bin/python3", os.path.join(HERE, "peer_series.py"),
                              first[:-4] + ".npy", second[:-4] + ".npy"])]
    results = paired([(command, env) for _, command in rows], runs, "0")
    for (name, _), (wall, peak, ratio) in zip(rows, results):
        print("%-24s %-28s %3d  %7.3f s  %7.0f MB  suite/this %.2f" %
              ("series %d default" % count, name, 1, wall, peak, ratio))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    bin_dir, data, work = sys.argv[1:4]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    os.makedirs(work, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))
    pinned = "%d,%d" % (cpus[0], cpus[1 % len(cpus)])
    every = ",".join(str(c) for c in cpus)
    print("%-24s %-28s %3s  %9s  %10s  %s" % ("case", "program", "thr", "wall", "peak", "ratio"))
    cases = [("512x512x128", ["-16", "-16", "-16", "16", "16", "16"], True),
             ("256x256x64", ["-8", "-8", "-8", "8", "8", "8"], False),
             ("128x128x64", [], False)]
    for threads, processors in ((2, pinned), (len(cpus), every)):
        for size, bounds, scipy in cases:
            if os.path.isdir(os.path.join(data, size)):
                stack_case(bin_dir, data, work, size, bounds, threads, processors, runs, scipy)
    series_case(bin_dir, work, runs)


if __name__ == "__main__":
    main()
