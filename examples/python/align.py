#!/usr/bin/python3
"""Aligns the two example stacks in Python: read them as arrays of values, find the
displacement at which they agree best, and write the composite of both placed there
(the mean where both have data), as mosaic3-mask would.

usage: PYTHONPATH=build/python examples/python/align.py [OUTPUT-DIRECTORY]

Without an output directory the composite goes to a temporary one, removed at the
end. Run from the repository root (it reads examples/stack1 and examples/stack2).
"""

import os
import sys
import tempfile

import numpy as np

import gridshift

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def values_of(stack):
    """The stack's values: base + step * sample per slice, NaN where the sample is 0."""
    values = stack.samples * stack.steps[:, None, None] + stack.bases[:, None, None]
    values[stack.samples == 0] = np.nan
    return values


def composite(first, second, displacement):
    """Both arrays on one grid, the second at displacement (z, y, x) from the first:
    the mean of the values that reach each position, 0 where none does."""
    lower = [min(0, d) for d in displacement]
    upper = [max(n1, d + n2) for n1, n2, d in zip(first.shape, second.shape, displacement)]
    shape = [u - l for l, u in zip(lower, upper)]
    sums = np.zeros(shape)
    counts = np.zeros(shape)
    for values, at in ((first, [0, 0, 0]), (second, displacement)):
        place = tuple(slice(a - l, a - l + n) for a, l, n in zip(at, lower, values.shape))
        known = ~np.isnan(values)
        sums[place] += np.where(known, values, 0.0)
        counts[place] += known
    return np.divide(sums, counts, out=np.zeros(shape), where=counts > 0)


def main(output):
    first = gridshift.read_stack(os.path.join(EXAMPLES, "stack1"), "-")
    second = gridshift.read_stack(os.path.join(EXAMPLES, "stack2"),
                                  os.path.join(EXAMPLES, "names2.txt"))
    values1, values2 = values_of(first), values_of(second)
    # Samples of 0 hold no data: as values they count 0, as in shiftdev3-fft.
    result = gridshift.rms_deviation(np.nan_to_num(values1), np.nan_to_num(values2),
                                     (0, 0, 0), (4, 6, 8), method="fft")
    best = result.best()
    position, words = result.subvoxel()
    print("best displacement (z, y, x): %d %d %d, RMS deviation %lf" % (*best.displacement,
                                                                       best.value))
    print("subvoxel (z, y, x): %lf %lf %lf (%s)" % (*position, " ".join(words)))
    report = gridshift.write_stack(output, composite(values1, values2, best.displacement), 8,
                                   0, 1)
    for line in report:
        print("%s\t%lf\t%lf\t%lf\t%18.16lf" % line)
    return best.displacement == (2, 3, 5)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        sys.exit(0 if main(sys.argv[1]) else 1)
    with tempfile.TemporaryDirectory() as folder:
        sys.exit(0 if main(folder) else 1)
