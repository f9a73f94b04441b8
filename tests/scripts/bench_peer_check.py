"""The benchmark's numpy/scipy peer (bench/peer_rmsdev.py) computes what
shiftdev3 computes: same lines, same order, same values up to rounding, with
both its transform length choices, on small stacks of unequal sizes.

usage: bench_peer_check.py BIN   (skips when scipy is not installed)
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

try:
    import scipy.fft  # noqa: F401
except ImportError:
    print("skipped: scipy is not installed (python3-scipy)")
    sys.exit(0)

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "..", "bench", "peer_rmsdev.py")


def write_stack(folder, samples):
    os.makedirs(folder)
    for z, plane in enumerate(samples):
        tifffile.imwrite(os.path.join(folder, "s%02d.tif" % z), plane, photometric="minisblack")
    np.save(folder + ".npy", samples)


def lines_of(text):
    rows = [line.split("\t") for line in text.splitlines()]
    return [tuple(int(n) for n in row[:3]) for row in rows], [float(row[3]) for row in rows]


def agree(expected, got):
    """Printed RMS values equal up to the transforms' rounding."""
    return all(abs(a - b) <= 2e-6 or abs(a * a - b * b) <= 1e-3 for a, b in zip(expected, got))


def main():
    binaries = sys.argv[1]
    rng = np.random.default_rng(7)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        first = rng.integers(0, 1000, (5, 6, 7), dtype=np.uint16)  # z, y, x
        second = first[1:4, 2:6, 1:6] + rng.integers(0, 3, (3, 4, 5), dtype=np.uint16)
        write_stack(os.path.join(work, "a"), first)
        write_stack(os.path.join(work, "b"), second)
        stacks = [os.path.join(work, "a"), "-", os.path.join(work, "b"), "-"]
        npys = [os.path.join(work, "a.npy"), os.path.join(work, "b.npy")]
        for bounds in ([], ["-2", "-3", "-1", "3", "2", "2"], ["1", "2", "1", "1", "2", "1"]):
            direct = subprocess.run([os.path.join(binaries, "shiftdev3")] + stacks + bounds,
                                    capture_output=True, text=True)
            if direct.returncode != 0:
                print("shiftdev3 failed: %s" % direct.stderr.strip())
                return 1
            want_keys, want_values = lines_of(direct.stdout)
            for lengths in ("fast", "pow2"):
                peer = subprocess.run([sys.executable, PEER] + npys + bounds
                                      + ["--lengths=" + lengths], capture_output=True, text=True)
                keys, values = lines_of(peer.stdout) if peer.returncode == 0 else ([], [])
                if peer.returncode != 0 or keys != want_keys or not agree(want_values, values):
                    print("peer (%s) disagrees with shiftdev3 for range %s: %s"
                          % (lengths, " ".join(bounds) or "default", peer.stderr.strip()))
                    failures += 1
        if len(want_keys) != 1 or want_keys[0] != (1, 2, 1) or want_values[0] > 2.0:
            print("unexpected shiftdev3 line at the true displacement: %s" % direct.stdout)
            failures += 1
    print("peer agrees with shiftdev3" if not failures else "%d disagreements" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
