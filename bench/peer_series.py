#!/usr/bin/python3
"""RMS deviation of two text series at every displacement of a range, written
the way a numpy/scipy user would: np.fromfile to read the series, FFT
correlations of the squares and of the values with scipy.fft.rfft / irfft on
one thread (workers=1), and the result lines "%d\\t%f\\n" of shiftdev1-fft.

usage: peer_series.py data1 data2 [D1 D2] [--output=text|none]

A series file holds a count, then that many values; a file named *.npy holds
the values alone as a numpy array (read with np.load). The range, its default
(1 - N2 .. N1 - 1), the sign convention (the second series' value at i meets
the first one's at i + d) and the windows are those of the tools; the
transform length is scipy.fft.next_fast_len of the shortest length free of
wrap-around.
"""

import sys

import numpy as np
from scipy import fft


def read_series(path):
    if path.endswith(".npy"):  # the same values as a binary file, no count
        return np.load(path)
    numbers = np.fromfile(sys.stdin if path.startswith("-") else path, sep=" ")
    count = int(numbers[0])
    return numbers[1:1 + count]


def main():
    output = "text"
    arguments = []
    for argument in sys.argv[1:]:
        if argument.startswith("--output="):
            output = argument.split("=", 1)[1]
        else:
            arguments.append(argument)
    if len(arguments) not in (2, 4) or output not in ("text", "none"):
        sys.exit(__doc__.split("\n\n")[1])
    f, g = read_series(arguments[0]), read_series(arguments[1])
    n1, n2 = f.size, g.size
    d1, d2 = (int(arguments[2]), int(arguments[3])) if len(arguments) == 4 else (1 - n2, n1 - 1)
    if d2 < d1 or d1 <= -n2 or d2 >= n1:
        sys.exit("bad range of distance.")
    first1, end1 = max(d1, 0), min(n1, n2 + d2)
    first2, end2 = max(-d2, 0), min(n2, n1 - d1)
    f, g = f[first1:end1], g[first2:end2]
    shift = first1 - first2
    e1, e2 = d1 - shift, d2 - shift
    length = fft.next_fast_len(max(f.size - e1, g.size + e2), real=True)

    def spectrum(values):
        return fft.rfft(values, n=length, workers=1)

    # Sum over the overlap of f^2 + g^2 - 2fg at every lag:
    # corr(f^2, 1_g) + corr(1_f, g^2) - 2 corr(f, g), corr(a, b) <-> A conj(B).
    total = spectrum(f * f) * np.conjugate(spectrum(np.ones(g.size)))
    total += spectrum(np.ones(f.size)) * np.conjugate(spectrum(g * g))
    total -= 2.0 * spectrum(f) * np.conjugate(spectrum(g))
    sums = fft.irfft(total, n=length, workers=1)
    lags = np.arange(e1, e2 + 1)
    counts = np.minimum(f.size, g.size + lags) - np.maximum(lags, 0)
    mean_square = sums[lags % length] / counts
    mean_square[~(mean_square >= 0.0)] = 0.0
    rms = np.sqrt(mean_square)
    if output == "text":
        out = sys.stdout
        displacements = (lags + shift).tolist()
        values = rms.tolist()
        for row in range(0, len(values), 65536):
            out.write("".join("%d\t%f\n" % line for line in
                              zip(displacements[row:row + 65536], values[row:row + 65536])))


if __name__ == "__main__":
    main()
