#!/usr/bin/python3
"""RMS deviation of two 3-D arrays at every displacement of a range, written
the way a numpy/scipy user would: FFT correlations of the squares and of the
values with scipy.fft.rfftn / irfftn. This is what the shift-deviation tools
are measured against.

usage: peer_rmsdev.py first.npy second.npy [Dx1 Dy1 Dz1 Dx2 Dy2 Dz2]
                      [--lengths fast|pow2] [--output text|none|npy:PATH]
                      [--workers N]

The arrays are indexed [z][y][x]; their elements are the values. The range,
its default (1 - N2 .. N1 - 1 on every axis), the sign convention (the second
array's element at x meets the first one's at x + d), the windows loaded and
the statistic are those of the tools. --lengths fast (the default) takes
scipy.fft.next_fast_len of the shortest length free of wrap-around on each
axis; --lengths pow2 takes the tools' power-of-two lengths instead.
--output text prints the tools' lines "%d\\t%d\\t%d\\t%lf\\n" (slow for millions
of lines), npy:PATH stores the results as an array [dz][dy][dx], none only
computes them. --workers N hands scipy.fft N threads for every transform
(default 1).
"""

import sys

import numpy as np
from scipy import fft


class Axis:
    """Window reduction of one axis for sizes n1, n2 and the range d1 .. d2."""

    def __init__(self, n1, n2, d1, d2, lengths, real):
        self.first1, self.end1 = max(d1, 0), min(n1, n2 + d2)
        self.first2, self.end2 = max(-d2, 0), min(n2, n1 - d1)
        self.w1, self.w2 = self.end1 - self.first1, self.end2 - self.first2
        self.shift = self.first1 - self.first2
        self.e1, self.e2 = d1 - self.shift, d2 - self.shift
        if lengths == "pow2":
            needed = max(self.w1, self.w2) + max(self.e2, -self.e1) + 1
            self.length = 1 << (needed - 1).bit_length()
        else:
            needed = max(self.w1 - self.e1, self.w2 + self.e2)
            self.length = fft.next_fast_len(needed, real=real)

    def lags(self):
        return np.arange(self.e1, self.e2 + 1)

    def overlaps(self):
        lags = self.lags()
        return np.minimum(self.w1, self.w2 + lags) - np.maximum(lags, 0)


def parse_arguments(argv):
    lengths, output, workers, numbers = "fast", "text", 1, []
    for argument in argv:
        if argument.startswith("--workers="):
            workers = int(argument.split("=", 1)[1])
        elif argument.startswith("--lengths="):
            lengths = argument.split("=", 1)[1]
        elif argument.startswith("--output="):
            output = argument.split("=", 1)[1]
        else:
            numbers.append(argument)
    if len(numbers) not in (2, 8) or lengths not in ("fast", "pow2"):
        sys.exit(__doc__.split("\n\n")[1])
    return numbers[0], numbers[1], [int(n) for n in numbers[2:]], lengths, output, workers


def make_axes(shape1, shape2, bounds, lengths):
    """Axes in the order x, y, z; bounds are Dx1 Dy1 Dz1 Dx2 Dy2 Dz2 or empty."""
    axes = []
    for a in range(3):
        n1, n2 = shape1[2 - a], shape2[2 - a]
        d1, d2 = (bounds[a], bounds[a + 3]) if bounds else (1 - n2, n1 - 1)
        if d2 < d1 or d1 <= -n2 or d2 >= n1:
            sys.exit("bad range of distance.")
        axes.append(Axis(n1, n2, d1, d2, lengths, real=(a == 0)))
    return axes


def rms_deviation(first, second, axes, workers=1):
    """Array [dz][dy][dx] of RMS deviations over the range of the axes."""
    x, y, z = axes
    f = first[z.first1:z.end1, y.first1:y.end1, x.first1:x.end1].astype(np.float64)
    g = second[z.first2:z.end2, y.first2:y.end2, x.first2:x.end2].astype(np.float64)
    shape = (z.length, y.length, x.length)

    def spectrum(values):
        return fft.rfftn(values, s=shape, workers=workers)

    def conj_spectrum(values):
        result = spectrum(values)
        np.conjugate(result, out=result)
        return result

    # Sum over the overlap of f^2 + g^2 - 2fg, for every lag at once:
    # corr(f^2, 1_g) + corr(1_f, g^2) - 2 corr(f, g), corr(a, b) <-> A conj(B).
    total = spectrum(f * f)
    total *= conj_spectrum(np.ones(g.shape))
    term = spectrum(np.ones(f.shape))
    term *= conj_spectrum(g * g)
    total += term
    term = spectrum(f)
    term *= conj_spectrum(g)
    term *= 2.0
    total -= term
    del term
    sums = fft.irfftn(total, s=shape, workers=workers)
    del total

    picked = sums[np.ix_(z.lags() % z.length, y.lags() % y.length, x.lags() % x.length)]
    counts = np.multiply.outer(np.multiply.outer(z.overlaps(), y.overlaps()), x.overlaps())
    mean_square = picked / counts
    mean_square[~(mean_square >= 0.0)] = 0.0
    return np.sqrt(mean_square)


def print_lines(result, axes):
    x, y, z = axes
    dz, dy, dx = np.meshgrid(z.lags() + z.shift, y.lags() + y.shift, x.lags() + x.shift,
                             indexing="ij")
    columns = (dx.ravel(), dy.ravel(), dz.ravel(), result.ravel())
    out = sys.stdout
    for row in range(0, columns[0].size, 65536):
        chunk = slice(row, row + 65536)
        out.write("".join("%d\t%d\t%d\t%f\n" % line for line in
                          zip(*(column[chunk].tolist() for column in columns))))


def main():
    path1, path2, bounds, lengths, output, workers = parse_arguments(sys.argv[1:])
    first, second = np.load(path1), np.load(path2)
    axes = make_axes(first.shape, second.shape, bounds, lengths)
    result = rms_deviation(first, second, axes, workers)
    if output == "text":
        print_lines(result, axes)
    elif output.startswith("npy:"):
        np.save(output[4:], result)
    elif output != "none":
        sys.exit("unknown output " + output)


if __name__ == "__main__":
    main()
