#!/usr/bin/python3
"""shiftbest against a brute-force reading of the same result lines.

The reference below reads every line into memory and applies the rules of
the man page directly: the lines that take part (a deviation that is not nan,
and in the mask forms at least MINPAIRS pairs), sorted by deviation and then
by input order; the first line of each neighbouring displacement; the reason
an axis is not refined, in the order missing, discarded, excluded, infinite,
flat; the parabola vertex through the squared deviations. Both compute in
IEEE doubles with the same operations, so standard output must be equal byte
for byte.

Inputs: the output of shiftdev1, shiftdev3, shiftdev3-mask and shiftdev2-mask
on random data; random lines in all four forms (ties, nan, inf, repeated and
missing displacements, shuffled order); quadratic bowls with a known
sub-voxel minimum, which must be found within 0.05 voxel on every axis with
both neighbours; ramps shifted by a fraction of a sample through shiftdev1
and shiftdev3 (the squared deviation is then exactly quadratic); and a piped
3-D result larger than the window of lines shiftbest keeps, where the axis
whose neighbour is out of reach must be reported "discarded" and a file must
be read twice. Every input is given once as a regular file and once through a
pipe.
Usage: shiftbest_random.py BIN_DIR
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

RNG = random.Random(20250115)
FORMS = {"1d": (1, False), "3d": (3, False), "2d-mask": (2, True), "3d-mask": (3, True)}
REASONS = ["missing", "discarded", "excluded"]


def parse_line(form, line):
    axes, has_pairs = FORMS[form]
    fields = line.rstrip("\n").split("\t")
    key = tuple(int(f) for f in fields[:axes]) + (0,) * (3 - axes)
    pairs = int(fields[axes]) if has_pairs else 0
    return key, pairs, float(fields[-1])


def vertex(lower, centre, upper):
    q_lower, q_centre, q_upper = lower * lower, centre * centre, upper * upper
    if any(math.isinf(q) for q in (q_lower, q_centre, q_upper)):
        return "infinite", 0.0
    rise_lower, rise_upper = q_lower - q_centre, q_upper - q_centre
    curvature = rise_lower + rise_upper
    if not curvature > 0.0:
        return "flat", 0.0
    offset = (rise_lower - rise_upper) / (2.0 * curvature)
    return "refined", max(-0.5, min(0.5, offset))


def reference(form, text, count, min_pairs):
    """Expected standard output, or None when no line takes part."""
    axes, has_pairs = FORMS[form]
    lines = text.splitlines(keepends=True)
    parsed = [parse_line(form, line) for line in lines]

    def takes_part(p):
        return not math.isnan(p[2]) and (not has_pairs or p[1] >= min_pairs)

    order = sorted((p[2], i) for i, p in enumerate(parsed) if takes_part(p))
    if not order:
        return None
    best_value, best_index = order[0]
    best_key = parsed[best_index][0]
    first = {}
    for p in parsed:
        first.setdefault(p[0], p)
    positions, words = [], []
    for axis in range(axes):
        states = []
        for step in (-1, 1):
            key = list(best_key)
            key[axis] += step
            p = first.get(tuple(key))
            if p is None:
                states.append(("missing", None))
            elif not takes_part(p):
                states.append(("excluded", None))
            else:
                states.append(("counted", p[2]))
        word, offset = None, 0.0
        for reason in REASONS:
            if any(s[0] == reason for s in states):
                word = reason
                break
        if word is None:
            word, offset = vertex(states[0][1], best_value, states[1][1])
        positions.append("%f" % (float(best_key[axis]) + offset))
        words.append(word)
    chosen = "".join(lines[i] for _, i in order[:count])
    return chosen + "\t".join(["subvoxel"] + positions + words) + "\n"


class Runner:
    def __init__(self, bin_dir, work):
        self.bin_dir = bin_dir
        self.work = work
        self.checked = 0

    def shiftbest(self, args, text, piped):
        command = [os.path.join(self.bin_dir, "shiftbest")] + [str(a) for a in args]
        if piped:
            return subprocess.run(command, input=text.encode(), capture_output=True, timeout=120)
        path = os.path.join(self.work, "input.txt")
        with open(path, "w") as f:
            f.write(text)
        with open(path, "rb") as f:
            return subprocess.run(command, stdin=f, capture_output=True, timeout=120)

    def check(self, form, text, count=1, min_pairs=None, what=""):
        """Runs shiftbest from a file and from a pipe against the reference;
        returns the output."""
        args = [form, count] + ([min_pairs] if min_pairs is not None else [])
        expected = reference(form, text, count, 1 if min_pairs is None else min_pairs)
        outputs = []
        for piped in (False, True):
            run = self.shiftbest(args, text, piped)
            where = f"{what} shiftbest {' '.join(map(str, args))} ({'pipe' if piped else 'file'})"
            if expected is None:
                if run.returncode != 1 or run.stdout != b"" or not run.stderr.startswith(b"standard input : no "):
                    sys.exit(f"{where}: expected a 'no line' failure, got {run.returncode} {run.stderr!r}")
            elif run.returncode != 0 or run.stderr != b"" or run.stdout.decode() != expected:
                sys.exit(f"{where}: status {run.returncode} {run.stderr!r}\n"
                         f"got:\n{run.stdout.decode()}expected:\n{expected}input:\n{text[:2000]}")
            outputs.append(run.stdout.decode())
        self.checked += 1
        return outputs[0]

    def tool(self, program, args):
        run = subprocess.run([os.path.join(self.bin_dir, program)] + [str(a) for a in args],
                             capture_output=True, text=True, timeout=120, cwd=self.work)
        if run.returncode != 0:
            sys.exit(f"{program} {args}: {run.returncode} {run.stderr}")
        return run.stdout


def subvoxel_fields(output, axes):
    fields = output.splitlines()[-1].split("\t")
    assert fields[0] == "subvoxel", output
    return [float(f) for f in fields[1:1 + axes]], fields[1 + axes:]


def random_count_and_pairs(form, lines):
    count = RNG.choice([1, 1, 2, 3, 10, 1000])
    if not FORMS[form][1]:
        return count, None
    counts = sorted(int(line.split("\t")[-2]) for line in lines.splitlines()) or [0]
    return count, RNG.choice([None, 0, 1, counts[len(counts) // 2], counts[-1] + 1])


# ---- real tool outputs

def write_stack(folder, volume):
    os.makedirs(folder)
    for z, plane in enumerate(volume):
        tifffile.imwrite(os.path.join(folder, f"{z:02d}.tif"), plane.astype(np.uint16),
                         photometric="minisblack")


def random_stack(folder, rng):
    shape = (rng.integers(1, 4), rng.integers(1, 6), rng.integers(1, 7))
    volume = rng.integers(0, 40, size=shape)
    volume[rng.random(shape) < 0.3] = 0
    write_stack(folder, volume)
    return shape


def random_range_args(rng, sizes1, sizes2):
    """Empty (default range) or a random valid range, lower bounds first."""
    if rng.random() < 0.4:
        return []
    lows, highs = [], []
    for n1, n2 in zip(sizes1, sizes2):
        a, b = sorted(int(v) for v in rng.integers(1 - n2, n1, size=2))
        lows.append(a)
        highs.append(b)
    return lows + highs


def tool_outputs(runner):
    rng = np.random.default_rng(7)
    for case in range(25):
        n1, n2 = int(rng.integers(1, 12)), int(rng.integers(1, 12))
        series = []
        for k, n in enumerate((n1, n2)):
            path = os.path.join(runner.work, f"series{k}.txt")
            with open(path, "w") as f:
                f.write(f"{n}\n" + " ".join(f"{v:.3f}" for v in rng.normal(0, 5, n)) + "\n")
            series.append(path)
        out = runner.tool("shiftdev1", series + random_range_args(rng, [n1], [n2]))
        runner.check("1d", out, *random_count_and_pairs("1d", out), what="shiftdev1")
    for case in range(20):
        folder = os.path.join(runner.work, f"stacks{case}")
        shape1 = random_stack(folder + "a", rng)
        shape2 = random_stack(folder + "b", rng)
        sizes1, sizes2 = shape1[::-1], shape2[::-1]  # x, y, z
        args = [folder + "a", "-", folder + "b", "-"] + random_range_args(rng, sizes1, sizes2)
        for program, form in (("shiftdev3", "3d"), ("shiftdev3-mask", "3d-mask")):
            out = runner.tool(program, args)
            runner.check(form, out, *random_count_and_pairs(form, out), what=program)
    for case in range(20):
        paths = []
        for k in range(2):
            path = os.path.join(runner.work, f"image{case}_{k}.tif")
            shape = (rng.integers(1, 8), rng.integers(1, 8))
            samples = rng.integers(0, 30, size=shape)
            samples[rng.random(shape) < 0.3] = 0
            tifffile.imwrite(path, samples.astype(np.uint8), photometric="minisblack")
            paths.append((path, shape[::-1]))
        (p1, s1), (p2, s2) = paths
        args = [p1, "1.5", "0.5", p2, "-2", "1"] + random_range_args(rng, s1, s2)
        out = runner.tool("shiftdev2-mask", args)
        if out:
            runner.check("2d-mask", out, *random_count_and_pairs("2d-mask", out), what="shiftdev2-mask")


def shifted_ramps(runner):
    """Ramps shifted by a fraction: the squared deviation is a(d - s)^2."""
    rng = np.random.default_rng(11)
    for case in range(10):
        n, shift, slope = int(rng.integers(8, 30)), float(rng.uniform(-3, 3)), float(rng.uniform(0.5, 4))
        paths = []
        for k, offset in enumerate((0.0, shift)):
            path = os.path.join(runner.work, f"ramp{k}.txt")
            with open(path, "w") as f:
                f.write(f"{n}\n" + " ".join(repr(slope * (i + offset)) for i in range(n)) + "\n")
            paths.append(path)
        out = runner.tool("shiftdev1", paths + [-6, 6])
        positions, words = subvoxel_fields(runner.check("1d", out, what="shiftdev1 ramp"), 1)
        if words != ["refined"] or abs(positions[0] - shift) > 0.05:
            sys.exit(f"ramp shifted by {shift}: {out}")
    # Stacks whose values rise along x only: the second is the first shifted
    # by s in x through its base. x is refined to s; every y and z ties, so
    # the earliest line, on the lower y and z edge of the range, is the best.
    for case in range(4):
        shift = float(rng.uniform(-1.5, 1.5))
        folder = os.path.join(runner.work, f"rampstack{case}")
        shape = (3, 5, 9)
        volume = np.broadcast_to(np.arange(1, shape[2] + 1), shape)
        write_stack(folder, volume)
        names = os.path.join(runner.work, f"rampnames{case}.txt")
        with open(names, "w") as f:
            f.writelines(f"{z:02d}.tif {shift!r} 1\n" for z in range(shape[0]))
        for program, form in (("shiftdev3", "3d"), ("shiftdev3-mask", "3d-mask")):
            out = runner.tool(program, [folder, "-", folder, names, -3, -2, -1, 3, 2, 1])
            positions, words = subvoxel_fields(runner.check(form, out, what=program + " ramp"), 3)
            if words != ["refined", "missing", "missing"] or abs(positions[0] - shift) > 0.05:
                sys.exit(f"{program} ramp shifted by {shift}: {positions} {words}")


# ---- synthetic lines

def format_line(form, key, pairs, value):
    axes, has_pairs = FORMS[form]
    fields = [str(k) for k in key[:axes]] + ([str(pairs)] if has_pairs else []) + ["%f" % value]
    return "\t".join(fields) + "\n"


def random_lines(form):
    axes, _ = FORMS[form]
    extent = [RNG.randint(0, 3) for _ in range(axes)] + [0] * (3 - axes)
    keys = [(x, y, z) for z in range(-extent[2], extent[2] + 1) for y in range(-extent[1], extent[1] + 1)
            for x in range(-extent[0], extent[0] + 1)]
    keys = [k for k in keys if RNG.random() > 0.2] or keys[:1]
    if RNG.random() < 0.3:
        keys += RNG.sample(keys, min(len(keys), 3))  # repeated displacements
    if RNG.random() < 0.5:
        RNG.shuffle(keys)
    pool = [RNG.choice([0.0, 1.0, 1.5]) for _ in range(3)]
    lines = []
    for key in keys:
        r = RNG.random()
        value = (math.nan if r < 0.05 else math.inf if r < 0.08 else RNG.choice(pool) if r < 0.3
                 else RNG.uniform(0, 10))
        lines.append(format_line(form, key, RNG.randint(0, 50), value))
    return "".join(lines)


def synthetic(runner):
    for case in range(120):
        form = RNG.choice(list(FORMS))
        text = random_lines(form)
        runner.check(form, text, *random_count_and_pairs(form, text), what="random lines")


def bowls(runner):
    for case in range(80):
        form = RNG.choice(list(FORMS))
        axes, has_pairs = FORMS[form]
        centre = [RNG.uniform(-20, 20) for _ in range(axes)] + [0.0] * (3 - axes)
        curvature = [RNG.uniform(0.05, 20) for _ in range(3)]
        floor = RNG.choice([0.0, RNG.uniform(0, 50)])
        radius = [RNG.randint(1, 3) if a < axes else 0 for a in range(3)]
        near = [round(c) for c in centre]
        lines = []
        for z in range(near[2] - radius[2], near[2] + radius[2] + 1):
            for y in range(near[1] - radius[1], near[1] + radius[1] + 1):
                for x in range(near[0] - radius[0], near[0] + radius[0] + 1):
                    q = floor + sum(c * (k - m) ** 2 for c, k, m in zip(curvature, (x, y, z), centre))
                    lines.append(format_line(form, (x, y, z), 1000, math.sqrt(q)))
        text = "".join(lines)
        output = runner.check(form, text, RNG.randint(1, 3), what="bowl")
        positions, words = subvoxel_fields(output, axes)
        for axis in range(axes):
            if words[axis] != "refined" or abs(positions[axis] - centre[axis]) > 0.05:
                sys.exit(f"bowl centred at {centre}: {output}")


def beyond_the_window(runner):
    """A 3-D result of 3 planes of 401 x 401 lines, best in the middle plane:
    its lower z neighbour comes 160,801 lines before it, more than the
    window of lines shiftbest keeps."""
    lines = []
    for z in (-1, 0, 1):
        for y in range(-200, 201):
            row = [f"{x}\t{y}\t{z}\t%f\n" % math.sqrt((x - 0.3) ** 2 + (y + 0.2) ** 2 + 2 * (z - 0.1) ** 2 + 1)
                   for x in range(-200, 201)]
            lines.append("".join(row))
    text = "".join(lines)
    expected = reference("3d", text, 1, 1)
    for piped in (False, True):
        run = runner.shiftbest(["3d"], text, piped)
        if run.returncode != 0 or run.stderr:
            sys.exit(f"large input: {run.returncode} {run.stderr!r}")
        got = run.stdout.decode()
        positions, words = subvoxel_fields(got, 3)
        if piped:
            if words != ["refined", "refined", "discarded"] or got.splitlines()[0] != expected.splitlines()[0]:
                sys.exit(f"large input through a pipe: {got}")
            if abs(positions[0] - 0.3) > 0.05 or abs(positions[1] + 0.2) > 0.05:
                sys.exit(f"large input through a pipe: {got}")
        elif got != expected or words != ["refined"] * 3:
            sys.exit(f"large input from a file: {got} expected {expected}")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="shiftbest-") as work:
        runner = Runner(bin_dir, work)
        tool_outputs(runner)
        shifted_ramps(runner)
        synthetic(runner)
        bowls(runner)
        beyond_the_window(runner)
    print(f"shiftbest: {runner.checked} inputs agree with the brute-force reading, each from a file "
          "and through a pipe")


if __name__ == "__main__":
    main()
