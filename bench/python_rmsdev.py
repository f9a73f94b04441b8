#!/usr/bin/python3
"""The Python module's rms_deviation against the numpy/scipy peer (peer_rmsdev.py), both
in this one process, on the benchmark pairs of make_data.py (a.npy, b.npy), with the same
number of threads (scipy's workers), taking turns: median wall time and peak resident
memory of each call, and the largest difference of their values.

usage: PYTHONPATH=build/python bench/python_rmsdev.py DATA SIZE [SIZE ...]
           [--threads=N] [--runs=N] [--range=Dx Dy Dz (a ± range on every axis)]

DATA is make_data.py's folder (DATA/SIZE/a.npy); SIZE as 128x128x64. The peak of a
call is the process's peak resident set (VmHWM) from just before the call, reset through
/proc/self/clear_refs, less the resident set before it: what the call adds, its result
included. Without --range the default range (every displacement with an overlap).
"""

import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_rmsdev  # noqa: E402

import gridshift  # noqa: E402


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field + " not found")


def measured(call):
    """(seconds, peak MiB added, result) of one call."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = resident_kib("VmRSS")
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    return seconds, (resident_kib("VmHWM") - before) / 1024.0, result


def main(argv):
    options = {a.split("=", 1)[0]: a.split("=", 1)[1] for a in argv if a.startswith("--")}
    data, sizes = argv[0], [a for a in argv[1:] if not a.startswith("--")]
    threads = int(options.get("--threads", "2"))
    runs = int(options.get("--runs", "3"))
    print("threads %d, medians of %d runs taken in turn" % (threads, runs))
    print("| pair | range | gridshift | numpy/scipy peer | time ratio | memory ratio | "
          "largest difference |")
    print("|---|---|---|---|---|---|---|")
    for size in sizes:
        first = np.load(os.path.join(data, size, "a.npy"))
        second = np.load(os.path.join(data, size, "b.npy"))
        bounds = []
        if "--range" in options:
            half = [int(v) for v in options["--range"].split()]
            bounds = [-h for h in half] + half
        axes = peer_rmsdev.make_axes(first.shape, second.shape, bounds, "fast")
        lower = upper = None
        if bounds:
            lower, upper = tuple(bounds[:3][::-1]), tuple(bounds[3:][::-1])
        ours, theirs = [], []
        for _ in range(runs):
            seconds, peak, result = measured(lambda: gridshift.rms_deviation(
                first, second, lower, upper, method="fft", threads=threads).values)
            ours.append((seconds, peak))
            del result
            seconds, peak, peer = measured(
                lambda: peer_rmsdev.rms_deviation(first, second, axes, threads))
            theirs.append((seconds, peak))
            del peer
        result = gridshift.rms_deviation(first, second, lower, upper, method="fft",
                                         threads=threads).values
        difference = float(np.max(np.abs(result - peer_rmsdev.rms_deviation(first, second, axes,
                                                                             threads))))
        del result
        t_ours = statistics.median(s for s, _ in ours)
        t_theirs = statistics.median(s for s, _ in theirs)
        m_ours = statistics.median(m for _, m in ours)
        m_theirs = statistics.median(m for _, m in theirs)
        print("| %s | %s | %.3f s, %.0f MiB | %.3f s, %.0f MiB | %.2f | %.2f | %.1e |" % (
            size, options.get("--range", "default"), t_ours, m_ours, t_theirs, m_theirs,
            t_ours / t_theirs, m_ours / m_theirs, difference))


if __name__ == "__main__":
    main(sys.argv[1:])
