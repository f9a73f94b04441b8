#!/usr/bin/python3
"""Times the shift-deviation tools against each other and against the numpy/scipy
peers (peer_rmsdev.py on the stacks of make_data.py, peer_series.py on text
series made here under DATA/series), and prints one table.

usage: compare_tools.py BIN DATA WORK [--quick] [--only SUBSTRING]

BIN holds the built programs, DATA the output of make_data.py, WORK a scratch
folder (temporary planes of shiftdev3-disk, the peer's result arrays).

Each case runs two commands alternately (A B, B A, A B, ...) several times;
the table shows for each the median wall time and the median peak resident
memory (from /usr/bin/time, else from wait4), and the ratios A / B. The tools
write their lines to /dev/null; the peer stores its result array with np.save.
A case whose program is not built is listed as skipped. The image writing
tools (mosaic3, imgdiff3, tab2vol, ...) run on DATA/imagemath/1000x1000x20
(make_data.py DATA/imagemath 1000x1000x20) with one thread and with two, both
pinned to the same two processors.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_rmsdev.py")
SERIES_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_series.py")
PYTHON = "/usr/bin/python3"
# The C++/FFTW yardstick, built by run-bench.sh when its source is at hand.
FFTW_PEER = os.environ.get("GRIDSHIFT_FFTW_PEER", "fftw_peer-not-built")


class Command:
    def __init__(self, label, argv, program=None, environment=None, stdin=None):
        self.label = label
        self.argv = argv
        self.program = program  # the built program it needs, if any
        self.environment = environment or {}  # variables added for this command
        self.stdin = stdin  # a file read on standard input, or none
        self.program_path = None  # the program when argv starts with a launcher (taskset)
        self.walls = []
        self.cpus = []
        self.peaks = []
        self.failure = None

    def missing(self):
        program = self.program_path or self.argv[0]
        return self.program is not None and not os.access(program, os.X_OK)


def peer_environment():
    environment = dict(os.environ)
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        environment[name] = "1"
    return environment


TIME = "/usr/bin/time"


def run_once(command, environment):
    """Wall time and CPU time (user + system) in seconds and peak resident
    memory in KiB of one run.

    The peak comes from GNU time's %M when it is installed: a child started
    straight from this (large) Python process would report at least Python's
    own resident size, which the kernel carries over into the exec'd program.
    """
    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile("r") as peak_file:
        argv = command.argv
        if os.access(TIME, os.X_OK):
            argv = [TIME, "-f", "%M", "-o", peak_file.name] + argv
        stdin = open(command.stdin, "rb") if command.stdin else subprocess.DEVNULL
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=errors,
                                   env=dict(environment, **command.environment))
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if command.stdin:
            stdin.close()
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            errors.seek(0)
            message = errors.read().decode(errors="replace").strip().splitlines()
            command.failure = "status %d: %s" % (process.returncode, message[0] if message else "")
            return None
        peak = usage.ru_maxrss
        if argv[0] == TIME:
            peak = int(peak_file.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def measure(commands, repeats):
    """Runs the commands alternately; the order reverses every round."""
    environment = peer_environment()
    for round_number in range(repeats):
        order = commands if round_number % 2 == 0 else list(reversed(commands))
        for command in order:
            if command.failure:
                continue
            result = run_once(command, environment)
            if result:
                command.walls.append(result[0])
                command.cpus.append(result[1])
                command.peaks.append(result[2])


def voxel_pairs(shape1, shape2, bounds):
    """Sum over the displacements of the overlap volumes (the direct tool's work)."""
    total = 1
    for axis in range(3):
        n1, n2 = shape1[axis], shape2[axis]
        d = np.arange(bounds[axis], bounds[axis + 3] + 1)
        total *= int((np.minimum(n1, n2 + d) - np.maximum(d, 0)).sum())
    return total


class Bench:
    def __init__(self, binaries, data, work, quick, only):
        self.binaries, self.data, self.work = binaries, data, work
        self.quick, self.only = quick, only
        self.rows = []

    def stack_arguments(self, size):
        folder = os.path.join(self.data, size)
        return [os.path.join(folder, "a"), "-", os.path.join(folder, "b"), "-"]

    def tool(self, program, size, bounds, extra=()):
        argv = [os.path.join(self.binaries, program)] + self.stack_arguments(size)
        argv += [str(n) for n in bounds] + list(extra)
        return Command(program, argv, program)

    def disk_tool(self, size, bounds):
        planes = os.path.join(self.work, "planes")
        shutil.rmtree(planes, ignore_errors=True)
        os.makedirs(planes)
        return self.tool("shiftdev3-disk", size, bounds, [planes])

    def peer(self, size, bounds, lengths):
        folder = os.path.join(self.data, size)
        argv = [PYTHON, PEER, os.path.join(folder, "a.npy"), os.path.join(folder, "b.npy")]
        argv += [str(n) for n in bounds] + ["--lengths=" + lengths,
                                            "--output=npy:" + os.path.join(self.work, "peer.npy")]
        return Command("peer " + lengths, argv)

    def series_files(self, count, seed):
        """A text series of count values (made once): a random walk with
        noise, printed as Python's repr prints floats (up to 17 digits)."""
        path = os.path.join(self.data, "series", "%d-%d.txt" % (count, seed))
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            rng = np.random.default_rng(seed)
            values = np.cumsum(rng.normal(0.0, 10.0, count)) + rng.normal(0.0, 50.0, count)
            with open(path + ".part", "w") as out:
                out.write("%d\n" % count)
                for start in range(0, count, 65536):
                    out.write("\n".join(map(repr, values[start:start + 65536].tolist())))
                    out.write("\n")
            os.replace(path + ".part", path)
        return path

    def series_case(self, label, count1, count2, bounds, repeats, target=None):
        if self.only and self.only not in "series fft vs peer " + label:
            return
        files = [self.series_files(count1, 1), self.series_files(count2, 2)]
        extra = [str(n) for n in bounds]
        tool = Command("shiftdev1-fft", [os.path.join(self.binaries, "shiftdev1-fft")] + files +
                       extra, "shiftdev1-fft", {"GRIDSHIFT_THREADS": "1"})
        peer = Command("peer", [PYTHON, SERIES_PEER] + files + extra)
        self.case("series fft vs peer " + label, tool, peer, repeats, target)

    def case(self, name, first, second, repeats, target=None, per_pair=None):
        """Measures two commands alternately; returns the first one when it ran."""
        if self.only and self.only not in name:
            return None
        if self.quick:
            repeats = min(repeats, 2)
        commands = [first, second]
        absent = [c.program for c in commands if c.missing()]
        if absent:
            self.rows.append((name, first, second, "skipped: %s not built" % ", ".join(absent),
                              target, per_pair))
            print("%-34s skipped (%s not built)" % (name, ", ".join(absent)), flush=True)
            return None
        measure(commands, repeats)
        failed = [c for c in commands if c.failure]
        note = "; ".join("%s failed (%s)" % (c.label, c.failure) for c in failed)
        self.rows.append((name, first, second, note, target, per_pair))
        print("%-34s done %s" % (name, note), flush=True)
        return first

    def verify(self):
        """Checks once, untimed, that the tools and the peer agree on a small range."""
        bounds = [-4, -3, -2, 4, 3, 2]
        folder = os.path.join(self.data, "64x64x32")
        peer = subprocess.run([PYTHON, PEER, os.path.join(folder, "a.npy"),
                               os.path.join(folder, "b.npy")] + [str(n) for n in bounds],
                              capture_output=True, text=True, check=True, env=peer_environment())
        expected = np.loadtxt(peer.stdout.splitlines(), ndmin=2)
        for program in ("shiftdev3", "shiftdev3-fft"):
            command = self.tool(program, "64x64x32", bounds)
            if command.missing():
                continue
            ran = subprocess.run(command.argv, capture_output=True, text=True)
            got = np.loadtxt(ran.stdout.splitlines(), ndmin=2) if ran.returncode == 0 else None
            if got is None or got.shape != expected.shape or \
                    (got[:, :3] != expected[:, :3]).any():
                print("check: %s does not agree with the peer (status %d)"
                      % (program, ran.returncode))
                continue
            print("check: %s agrees with the peer, largest difference %.6f"
                  % (program, np.abs(got[:, 3] - expected[:, 3]).max()))

    def run(self):
        full = lambda: []
        eight = [-8, -8, -8, 8, 8, 8]
        for size in ("64x64x32", "128x128x64"):
            self.case("fft vs peer %s full" % size, self.tool("shiftdev3-fft", size, full()),
                      self.peer(size, full(), "fast"), 5 if size == "64x64x32" else 3,
                      "time <= 1.0, memory <= 0.6")
        self.case("fft vs peer 256x256x64 +-8",
                  self.tool("shiftdev3-fft", "256x256x64", eight),
                  self.peer("256x256x64", eight, "fast"), 3, "memory <= 0.6")
        self.case("fft vs peer-pow2 256x256x64 +-8",
                  self.tool("shiftdev3-fft", "256x256x64", eight),
                  self.peer("256x256x64", eight, "pow2"), 3, "time <= 1.0")
        for size in ("64x64x64", "128x128x64"):
            shape = tuple(int(n) for n in size.split("x"))
            # One displacement: little more than reading the stacks.
            single = self.case("direct vs fft %s 0" % size, self.tool("shiftdev3", size, [0] * 6),
                               self.tool("shiftdev3-fft", size, [0] * 6), 5)
            baseline = median(single.cpus) if single else None
            for r in ((1, 2, 4) if size == "64x64x64" else (2,)):
                bounds = [-r] * 3 + [r] * 3
                target = "<= 1.0 ns/pair" if (size == "64x64x64" and r == 2) else None
                self.case("direct vs fft %s +-%d" % (size, r),
                          self.tool("shiftdev3", size, bounds),
                          self.tool("shiftdev3-fft", size, bounds), 5, target,
                          (voxel_pairs(shape, shape, bounds), baseline))
        self.case("disk vs fft 64x64x32 full", self.disk_tool("64x64x32", []),
                  self.tool("shiftdev3-fft", "64x64x32", []), 3)
        self.case("disk vs fft 256x256x64 +-8", self.disk_tool("256x256x64", eight),
                  self.tool("shiftdev3-fft", "256x256x64", eight), 3)
        self.run_series()
        self.run_threads()
        self.run_imagemath()

    def threaded(self, command):
        """The same command with GRIDSHIFT_THREADS=1 (A) and unset, all threads (B)."""
        single = Command(command.label + " 1t", command.argv, command.program,
                         {"GRIDSHIFT_THREADS": "1"})
        return single, Command(command.label + " all", command.argv, command.program)

    def on_two(self, command, threads=None):
        """command pinned to the first two processors this script may run on,
        with GRIDSHIFT_THREADS=threads when given: the setting of the thread
        targets, which are stated for a machine of two processors."""
        processors = sorted(os.sched_getaffinity(0))[:2]
        environment = dict(command.environment)
        label = command.label
        if threads is not None:
            environment["GRIDSHIFT_THREADS"] = str(threads)
            label += " %dt" % threads
        pinned = Command(label + " on 2", ["taskset", "-c", ",".join(map(str, processors))]
                         + command.argv, command.program, environment, command.stdin)
        pinned.program_path = command.argv[0] if command.program else None
        return pinned

    def fftw_peer(self, size, bounds, pow2=False):
        """The C++/FFTW yardstick (two threads, integer formatter, cached plans)."""
        folder = os.path.join(self.data, size)
        argv = [FFTW_PEER, os.path.join(folder, "a.npy"), os.path.join(folder, "b.npy")]
        argv += [str(n) for n in bounds] + ["-t", "2", "--fmt", "int", "--wisdom",
                                            os.path.join(self.work, "wisdom.fftw")]
        return Command("fftw%s" % (" pow2" if pow2 else ""), argv + (["--pow2"] if pow2 else []),
                       FFTW_PEER)

    def scipy_peer(self, size, bounds, workers):
        command = self.peer(size, bounds, "fast")
        command.argv.append("--workers=%d" % workers)
        command.label += " workers=%d" % workers
        return command

    def run_threads(self):
        """Each threaded tool with one thread (A) against two (B), both pinned
        to the same two processors, as the targets are stated; on a machine of
        more processors also one thread against all of them, unpinned. Then
        shiftdev3-fft with two threads against the FFTW peer (two threads) and
        against scipy (workers=2), all pinned to the same two processors."""
        four = [-4] * 3 + [4] * 3
        eight = [-8] * 3 + [8] * 3
        cases = [("shiftdev3-fft", "64x64x32", [], None), ("shiftdev3-fft", "128x128x64", [], None),
                 ("shiftdev3-fft", "256x256x64", eight, None),
                 ("shiftdev3", "128x128x64", four, "B <= 0.55 A"),
                 ("shiftdev3-mask", "128x128x64", four, "B <= 0.55 A"),
                 ("shiftdev3-mask-fft", "128x128x64", four, None)]
        many = len(os.sched_getaffinity(0)) > 2
        for program, size, bounds, target in cases:
            name = "threads %s %s %s" % (program, size, "+-%d" % bounds[3] if bounds else "full")
            command = self.tool(program, size, bounds)
            self.case(name, self.on_two(command, 1), self.on_two(command, 2), 3,
                      "A 1 thread, B 2, on 2 processors" + ("; " + target if target else ""))
            if many:
                a, b = self.threaded(command)
                self.case(name + " all", a, b, 3, "A 1 thread, B all processors")
        disk = self.disk_tool("128x128x64", four)
        self.case("threads shiftdev3-disk 128x128x64 +-4", self.on_two(disk, 1),
                  self.on_two(disk, 2), 3, "A 1 thread, B 2, on 2 processors; B <= 0.7 A")
        if many:
            a, b = self.threaded(disk)
            self.case("threads shiftdev3-disk 128x128x64 +-4 all", a, b, 3,
                      "A 1 thread, B all processors")
        for size, bounds, pow2, target in (("64x64x32", [], False, "<= 1.5"),
                                           ("128x128x64", [], False, "<= 1.5"),
                                           ("256x256x64", eight, True, "<= 1.2")):
            label = "%s %s" % (size, "+-8" if bounds else "full")
            tool = self.on_two(self.tool("shiftdev3-fft", size, bounds), 2)
            self.case("fft 2t vs fftw 2t %s" % label, tool,
                      self.on_two(self.fftw_peer(size, bounds, pow2)), 3,
                      "on 2 processors; time " + target)
            self.case("fft 2t vs scipy workers=2 %s" % label, tool,
                      self.on_two(self.scipy_peer(size, bounds, 2)), 3,
                      "on 2 processors; time <= 0.5")

    def pinned(self, program, words, threads, stdin=None):
        """program with GRIDSHIFT_THREADS=threads, pinned to two processors."""
        command = Command(program, [os.path.join(self.binaries, program)] + words, program, None,
                          stdin)
        return self.on_two(command, threads)

    def imagemath_table(self, folder, count):
        """count points (x, y, z, value) over the 1000 x 1000 x 20 grid, made
        once: a smooth value with noise at random positions."""
        path = os.path.join(folder, "points-%d.txt" % count)
        if not os.path.exists(path):
            rng = np.random.default_rng(20261215)
            points = rng.random((count, 3)) * [1000.0, 1000.0, 20.0]
            values = 1000.0 + 500.0 * np.sin(points[:, 0] / 50.0) + rng.normal(0.0, 5.0, count)
            np.savetxt(path + ".part", np.column_stack([points, values]), fmt="%.3f")
            os.replace(path + ".part", path)
        return path

    def run_imagemath(self):
        """The image writing tools on two overlapping stacks of 20 slices of
        1000 x 1000 16-bit LZW images (make_data.py DATA/imagemath
        1000x1000x20), one thread (A) against two (B), both pinned to the
        same two processors."""
        folder = os.path.join(self.data, "imagemath", "1000x1000x20")
        if not os.path.isdir(os.path.join(folder, "a")):
            print("imagemath cases skipped: no %s (bench/make_data.py %s 1000x1000x20)"
                  % (folder, os.path.dirname(folder)))
            return
        a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
        out = os.path.join(self.work, "imagemath-out")
        os.makedirs(out, exist_ok=True)
        image = os.path.join(out, "image.tif")
        cases = [
            ("mosaic3 2 stacks 1000x1000x20", "mosaic3",
             [a, "-", "0", "0", "0", b, "-", "100", "100", "0", "0", "16", out], None,
             "B <= 0.6 A"),
            ("mosaic3-mask 2 stacks 1000x1000x20", "mosaic3-mask",
             [a, "-", "0", "0", "0", b, "-", "100", "100", "0", "0", "0", "1", "16", out], None,
             None),
            ("imgdiff3 1000x1000x20 at 3 -2 1", "imgdiff3",
             [a, "-", b, "-", "3", "-2", "1", "16", out], None, None),
            ("tab2vol 10^6 points 1000x1000x20", "tab2vol",
             ["0.5", "0.5", "0.5", "1", "1", "1", "1000", "1000", "20", "0", "16", out],
             self.imagemath_table(os.path.dirname(folder), 1000000), None),
            ("mosaic2-all 2 images 1000x1000", "mosaic2-all",
             [os.path.join(a, "z000.tif"), "0", "1", "0", "0",
              os.path.join(b, "z000.tif"), "0", "1", "100", "100", "0", "16", image], None, None),
            ("imgdiff2 1000x1000", "imgdiff2",
             [os.path.join(a, "z001.tif"), "0", "1", os.path.join(b, "z000.tif"), "0", "1", "3",
              "-2", "16", image], None, None),
        ]
        for name, program, words, stdin, target in cases:
            self.case("threads %s" % name, self.pinned(program, words, 1, stdin),
                      self.pinned(program, words, 2, stdin), 5,
                      "A 1 thread, B 2, pinned to 2 processors" + ("; " + target if target else ""))

    def run_series(self):
        """shiftdev1-fft and the scipy peer print the same lines (to /dev/null)."""
        self.series_case("2^20+2^19 full", 1 << 20, 1 << 19, [], 5, "time <= 0.5")
        for bits in (16, 20, 22):
            count = 1 << bits
            self.series_case("2^%d full" % bits, count, count, [], 5 if bits < 22 else 3)
            self.series_case("2^%d +-1000" % bits, count, count, [-1000, 1000],
                             5 if bits < 22 else 3)


def median(values):
    return statistics.median(values) if values else None


def format_table(rows):
    header = ("case", "A", "A wall", "A cpu", "A MiB", "B", "B wall", "B cpu", "B MiB",
              "wall A/B", "cpu A/B", "mem A/B", "target / note")
    left = (0, 1, 5, 12)
    lines = [header]
    for name, first, second, note, target, per_pair in rows:
        cells = [name]
        values = []
        for command in (first, second):
            wall, cpu, peak = median(command.walls), median(command.cpus), median(command.peaks)
            values.append((wall, cpu, peak))
            cells += [command.label,
                      "%.3f" % wall if wall is not None else "-",
                      "%.3f" % cpu if cpu is not None else "-",
                      "%.1f" % (peak / 1024.0) if peak is not None else "-"]
        for a, b in zip(values[0], values[1]):
            cells.append("%.2f" % (a / b) if a and b else "-")
        remarks = [text for text in (target, note) if text]
        wall_a, cpu_a = values[0][0], values[0][1]
        if per_pair and wall_a:
            pairs, base = per_pair
            remark = "A %.2f ns/pair wall, %.2f cpu" % (wall_a * 1e9 / pairs, cpu_a * 1e9 / pairs)
            if base:
                remark += ", %.2f cpu less one-displacement run" % ((cpu_a - base) * 1e9 / pairs)
            remarks.append(remark)
        cells.append("; ".join(remarks))
        lines.append(tuple(cells))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    text = []
    for number, line in enumerate(lines):
        text.append("  ".join(cell.ljust(widths[i]) if i in left else cell.rjust(widths[i])
                              for i, cell in enumerate(line)).rstrip())
        if number == 0:
            text.append("  ".join("-" * w for w in widths))
    return "\n".join(text)


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    only = None
    if "--only" in sys.argv:
        only = sys.argv[sys.argv.index("--only") + 1]
        arguments.remove(only)
    if len(arguments) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    binaries, data, work = arguments
    os.makedirs(work, exist_ok=True)
    bench = Bench(binaries, data, work, quick, only)
    bench.verify()
    bench.run()
    print()
    print("median wall time, CPU time (user + system, s) and peak resident memory (MiB);")
    print("tools print to /dev/null, the peer saves its result array (np.save); in the series")
    print("cases both print their lines to /dev/null, the tool with GRIDSHIFT_THREADS=1")
    print(format_table(bench.rows))


if __name__ == "__main__":
    main()
