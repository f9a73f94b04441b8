#!/usr/bin/python3
"""The FFT tools against the direct tools on data that hold values that are
not numbers, infinite, or so large that their squares overflow.

Series (shiftdev1-fft against shiftdev1) and stacks whose name file gives an
image such a base or step (shiftdev3-fft, shiftdev3-mask-fft and
shiftdev3-disk against shiftdev3 and shiftdev3-mask), with the odd value at
random places. Every FFT tool, the out-of-core one too, refuses such data:
status 1, nothing on standard output and the one message of data that do not
fit the transforms (every odd value here is not finite or has a square that
overflows), where the direct tool runs; never a whole output of nan with
status 0, and above all never the 0.000000 of a perfect match.
Usage: fft_nonfinite_check.py BIN_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

ODD_VALUES = ["nan", "-nan", "inf", "-inf", "1e308", "-1e308", "1e200"]
NOT_FINITE = {"nan", "-nan", "inf", "-inf"}


REFUSAL = "values not finite or too large for Fourier transforms.\n"


def refused(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 1 or done.stderr != REFUSAL or done.stdout:
        raise SystemExit(f"{program} {args}: status {done.returncode}, stderr {done.stderr!r}, "
                         f"{len(done.stdout)} bytes out, not the refusal")


def run(bin_dir, program, args, cwd):
    done = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or done.stderr:
        raise SystemExit(f"{program} {args}: status {done.returncode}, stderr {done.stderr!r}")
    return [line.split("\t") for line in done.stdout.splitlines()]


def write_series(path, values):
    with open(path, "w") as f:
        f.write(f"{len(values)}\n{' '.join(values)}\n")


def check_series(bin_dir, rng, work):
    for trial in range(40):
        n1, n2 = rng.randint(1, 12), rng.randint(1, 6)
        first = [str(rng.randint(-9, 9)) for _ in range(n1)]
        second = [str(rng.randint(-9, 9)) for _ in range(n2)]
        target = first if rng.random() < 0.7 else second
        for _ in range(rng.randint(1, 2)):
            target[rng.randrange(len(target))] = rng.choice(ODD_VALUES)
        write_series(os.path.join(work, "a.txt"), first)
        write_series(os.path.join(work, "b.txt"), second)
        run(bin_dir, "shiftdev1", ["a.txt", "b.txt"], work)
        refused(bin_dir, "shiftdev1-fft", ["a.txt", "b.txt"], work)


def write_stack(folder, rng, count, width, height):
    os.makedirs(folder)
    for k in range(count):
        samples = np.array([[rng.randint(0, 20) for _ in range(width)] for _ in range(height)],
                           dtype=np.uint8)
        tifffile.imwrite(os.path.join(folder, f"{k:03d}.tif"), samples)


def check_stacks(bin_dir, rng, work):
    for trial in range(12):
        case = os.path.join(work, f"stacks{trial}")
        count = rng.randint(1, 3)
        write_stack(os.path.join(case, "s1"), rng, count, rng.randint(1, 4), rng.randint(1, 4))
        write_stack(os.path.join(case, "s2"), rng, rng.randint(1, 2), rng.randint(1, 3),
                    rng.randint(1, 3))
        odd = rng.randrange(count)
        lines = []
        for k in range(count):
            base, step = "0", "1"
            if k == odd:
                base, step = rng.choice([("nan", "nan"), (rng.choice(ODD_VALUES), "1"),
                                         ("0", rng.choice(["nan", "inf", "1e300"]))])
            lines.append(f"{k:03d}.tif {base} {step}\n")
        with open(os.path.join(case, "names.txt"), "w") as f:
            f.writelines(lines)
        os.mkdir(os.path.join(case, "tmp"))
        stacks = ["s1", "names.txt", "s2", "-"]
        direct = run(bin_dir, "shiftdev3", stacks, case)
        label = f"stacks with name file {lines}"
        refused(bin_dir, "shiftdev3-fft", stacks, case)
        masked = run(bin_dir, "shiftdev3-mask", stacks, case)
        if any(d[-1] in NOT_FINITE for d in masked):
            refused(bin_dir, "shiftdev3-mask-fft", stacks, case)
        if not any(d[-1] in NOT_FINITE for d in direct):
            raise SystemExit(f"{label}: the direct tool prints no value that is not finite")
        refused(bin_dir, "shiftdev3-disk", stacks + ["tmp"], case)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rng = random.Random(11)
    with tempfile.TemporaryDirectory(prefix="fft-nonfinite-") as work:
        check_series(bin_dir, rng, work)
        check_stacks(bin_dir, rng, work)
    print("fft_nonfinite_check: ok")


if __name__ == "__main__":
    main()
