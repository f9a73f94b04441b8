#!/usr/bin/python3
"""Which shift-deviation tool when: shiftdev3 (direct sums), shiftdev3-fft
(FFT in memory) and shiftdev3-disk (FFT out of core) on the same stacks, by
stack size and range. For every case it prints the median wall time, the
peak resident memory (GNU time) and the disk each tool needs: the result
lines it prints, and shiftdev3-disk's plane files. Time is CPU time (user
plus system), which a busy shared machine disturbs far less than wall time;
the wall time is printed beside it. The table is the one in README.md
("Which tool when").

The stacks are the benchmark stacks of make_data.py (two equal-sized stacks,
the second moved by (3, -2, 1) with noise). A direct run whose voxel pairs
would take much longer than the FFT runs is left out and its pair count
printed instead.

usage: which_tool.py PROGRAMS-FOLDER WORK-FOLDER [--runs N] [--sizes WxHxD ...]
  PROGRAMS-FOLDER  a Release build of the programs
  WORK-FOLDER      receives the stacks and the temporary files (reused)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = ["64x64x32", "128x128x64", "256x256x64"]
RANGES = [("+-2 +-2 +-1", [-2, -2, -1, 2, 2, 1]),
          ("+-10 +-10 +-5", [-10, -10, -5, 10, 10, 5]),
          ("default", [])]
TOOLS = ["shiftdev3", "shiftdev3-fft", "shiftdev3-disk"]
MAX_DIRECT_PAIRS = 2e10  # about 10 to 20 s of direct sums on this machine


def overlap_total(n, low, high):
    """Sum over the displacements of one axis of the overlap length."""
    return sum(min(n, n + d) - max(d, 0) for d in range(low, high + 1))


def voxel_pairs(size, bounds):
    total = 1
    for axis, n in enumerate(size):
        low, high = (bounds[axis], bounds[axis + 3]) if bounds else (1 - n, n - 1)
        total *= overlap_total(n, low, high)
    return total


def displacements(size, bounds):
    total = 1
    for axis, n in enumerate(size):
        low, high = (bounds[axis], bounds[axis + 3]) if bounds else (1 - n, n - 1)
        total *= high - low + 1
    return total


def timed_run(command, work):
    """CPU seconds, wall seconds and peak resident MiB of one run, output
    thrown away."""
    report = os.path.join(work, "time.txt")
    with open(os.devnull, "wb") as sink:
        subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, stdout=sink, check=True)
    wall = peak = None
    cpu = 0.0
    with open(report) as f:
        for line in f:
            if "User time (seconds)" in line or "System time (seconds)" in line:
                cpu += float(line.rsplit(" ", 1)[1])
            elif "Elapsed (wall clock)" in line:
                clock = line.rsplit(" ", 1)[1].strip().split(":")
                wall = sum(float(part) * 60 ** i for i, part in enumerate(reversed(clock)))
            elif "Maximum resident set size" in line:
                peak = int(line.rsplit(" ", 1)[1]) / 1024.0
    return cpu, wall, peak


def output_bytes(command):
    run = subprocess.Popen(command, stdout=subprocess.PIPE)
    total = 0
    while True:
        chunk = run.stdout.read(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    run.wait()
    return total


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def size_text(mib):
    return f"{mib / 1024:.1f} GiB" if mib >= 1024 else f"{mib:.0f} MiB" if mib >= 10 \
        else f"{mib:.1f} MiB"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", nargs="*", default=SIZES)
    args = parser.parse_args()
    programs = os.path.abspath(args.programs)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_data.py"),
                    os.path.join(work, "data")] + args.sizes, check=True)

    print("CPU time (wall time), peak memory; plane files of shiftdev3-disk in brackets")
    print("| stacks | range | lines (output) | shiftdev3 | shiftdev3-fft | shiftdev3-disk |")
    print("|---|---|---|---|---|---|")
    for size_name in args.sizes:
        size = tuple(int(n) for n in size_name.split("x"))
        data = os.path.join(work, "data", size_name)
        stacks = [os.path.join(data, "a"), "-", os.path.join(data, "b"), "-"]
        for range_name, bounds in RANGES:
            cells = []
            lines = displacements(size, bounds)
            printed = output_bytes([os.path.join(programs, "shiftdev3-fft")] + stacks +
                                   [str(b) for b in bounds])
            for tool in TOOLS:
                command = [os.path.join(programs, tool)] + stacks + [str(b) for b in bounds]
                pairs = voxel_pairs(size, bounds)
                if tool == "shiftdev3" and pairs > MAX_DIRECT_PAIRS:
                    cells.append(f"not run ({pairs:.1e} voxel pairs)")
                    continue
                planes = None
                if tool == "shiftdev3-disk":
                    planes = os.path.join(work, "planes")
                    shutil.rmtree(planes, ignore_errors=True)
                    os.makedirs(planes)
                    command.append(planes)
                runs = [timed_run(command, work) for _ in range(args.runs)]
                cpu = statistics.median(r[0] for r in runs)
                wall = statistics.median(r[1] for r in runs)
                peak = statistics.median(r[2] for r in runs)
                cell = f"{cpu:.2f} s ({wall:.2f} s), {size_text(peak)}"
                if planes:
                    cell += f" [{size_text(folder_bytes(planes) / 2**20)}]"
                    shutil.rmtree(planes)
                cells.append(cell)
            print(f"| {size_name.replace('x', '×')} | {range_name.replace('+-', '±')} | "
                  f"{lines:,} ({size_text(printed / 2**20)}) | " + " | ".join(cells) + " |",
                  flush=True)


if __name__ == "__main__":
    main()
