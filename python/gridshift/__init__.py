"""gridshift: numpy arrays in, the suite's numbers out.

The RMS deviation of two arrays at every displacement of a range (direct
sums or Fourier transforms, optionally with samples of 0 meaning no data),
the best displacement and its sub-voxel refinement, image stacks read and
written as the programs read and write them, and the placement of tiles from
pairwise displacements. Every number comes from the libraries the
command-line programs are made of: the values equal the programs' on the
same data, and formatting them with "%lf" gives exactly the lines a program
prints.

Axes are in array order, (z, y, x) for 3-D, (y, x) for 2-D, (x,) for 1-D;
the programs' command lines name them x, y, z. At displacement d the second
array's element at i meets the first one's at i + d, so a second array equal
to a[k:, j:, i:] matches at displacement (k, j, i).

Errors raise ValueError (arguments and data), OSError (files) or
MemoryError, with the programs' message text; they never end the
interpreter. The computations release the GIL and run on the threads given by
`threads=` or, without it, GRIDSHIFT_THREADS (read when the module is
imported) or all usable processors; Ctrl-C ends a call within about a second
with KeyboardInterrupt.
"""

import collections
import math
import os

import numpy as np

from . import _core

__all__ = ["rms_deviation", "Deviations", "read_stack", "write_stack", "solve_placement"]

# The cost model of method="auto" (README.md, "Which tool when"): direct sums
# cost about DIRECT_SECONDS_PER_PAIR per element pair compared, the transforms
# about FFT_SECONDS_PER_POINT per point of the transform volume
# (FFT_MASK_FACTOR times as much with mask=True: three forward and two inverse
# transforms instead of two and two).
DIRECT_SECONDS_PER_PAIR = 0.6e-9
FFT_SECONDS_PER_POINT = 50e-9
FFT_MASK_FACTOR = 1.5

_SAMPLE_DTYPES = (np.uint8, np.uint16)
_DTYPES = (np.uint8, np.uint16, np.int16, np.float32, np.float64)

Best = collections.namedtuple("Best", "displacement value pairs")
Best.__doc__ = """The best displacement (array order), its RMS deviation and pair count."""
Subvoxel = collections.namedtuple("Subvoxel", "position words")
Subvoxel.__doc__ = """The refined position (array order) and, per axis, the word saying whether
it was refined: refined, missing, excluded, infinite or flat (as shiftbest prints them)."""
Stack = collections.namedtuple("Stack", "samples bases steps")
Stack.__doc__ = """A stack's stored samples [z][y][x] and each slice's base and step:
value = bases[z] + steps[z] * samples[z]."""
Placement = collections.namedtuple("Placement", "offsets positions kept")
Placement.__doc__ = """Per tile its integer offset (as placesolve prints it) and unrounded
position, both (x, y, z); per pair whether it was kept."""


def _thread_count(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise ValueError("threads must be None or a thread count from 1 to 1024")
    if not 1 <= threads <= 1024:
        raise ValueError("threads must be None or a thread count from 1 to 1024")
    return int(threads)


def _bounds(bound, default, ndim, name):
    """A bound in x, y, z order from an int (1-D) or a sequence in array order."""
    if bound is None:
        return list(default)
    if isinstance(bound, (int, np.integer)) and not isinstance(bound, bool):
        bound = (bound,)
    bound = [int(d) for d in bound]
    if len(bound) != ndim:
        raise ValueError("%s needs %d bound%s, one per axis" % (name, ndim, "s"[:ndim > 1]))
    for d in bound:
        if not -2**31 <= d < 2**31:
            raise ValueError("bad range of distance.")
    return bound[::-1]


def _overlaps(n1, n2, d1, d2):
    """The overlap lengths of one axis at displacements d1 .. d2."""
    d = np.arange(d1, d2 + 1, dtype=np.int64)
    return np.minimum(n1, n2 + d) - np.maximum(d, 0)


def _printed(value):
    """The deviation as a program prints it and shiftbest reads it back."""
    return float("%f" % value)


class Deviations:
    """The RMS deviations of rms_deviation at every displacement of its range.

    values   float64, shaped by the range in array order: values[i, j, k] is
             the RMS deviation at displacement origin + (i, j, k); NaN where
             a masked run has no pair (the programs print no line there).
    counts   int64, the same shape: the element pairs of each displacement
             (mask=True: those where neither sample is 0; else the overlap,
             computed when first asked for).
    origin   the displacement of index 0, in array order.
    """

    def __init__(self, values, counts, origin, sizes, mask, method):
        self.values = values
        self._counts = counts
        self.origin = tuple(origin)
        self._sizes = sizes  # per axis in array order: (n1, n2)
        self.mask = mask
        self.method = method

    @property
    def counts(self):
        if self._counts is None:
            overlaps = [_overlaps(n1, n2, o, o + r - 1)
                        for (n1, n2), o, r in zip(self._sizes, self.origin, self.values.shape)]
            counts = overlaps[0]
            for more in overlaps[1:]:
                counts = np.multiply.outer(counts, more)
            self._counts = counts
        return self._counts

    def __repr__(self):
        return "Deviations(shape=%s, origin=%s, mask=%s, method=%r)" % (
            self.values.shape, self.origin, self.mask, self.method)

    def _taking_part(self, first, end, min_pairs):
        """Which displacements of rows first .. end - 1 take part in the choice."""
        values = self.values[first:end]
        part = ~np.isnan(values)
        if min_pairs > 1 or self.mask:
            part &= self.counts[first:end] >= max(min_pairs, 1)
        return part

    def _best_index(self, min_pairs):
        """The flat index of shiftbest's choice: the smallest deviation as printed, the
        first in line order (x fastest, z slowest) of equal ones."""
        if isinstance(min_pairs, bool) or not isinstance(min_pairs, (int, np.integer)) \
                or min_pairs < 0:
            raise ValueError("bad number of pairs.")
        rows = self.values.reshape(self.values.shape[0], -1)
        step = max(1, (1 << 22) // max(1, rows.shape[1]))
        smallest = math.inf
        found = False
        for first in range(0, rows.shape[0], step):
            part = self._taking_part(first, first + step, min_pairs).reshape(-1, rows.shape[1])
            if part.any():
                found = True
                smallest = min(smallest, float(rows[first:first + step][part].min()))
        if not found:
            if self.mask or min_pairs > 1:
                raise ValueError("no line has a deviation and a pair count of at least %d."
                                 % max(min_pairs, 1))
            raise ValueError("no line has a deviation.")
        printed = _printed(smallest)
        for first in range(0, rows.shape[0], step):
            block = rows[first:first + step]
            part = self._taking_part(first, first + step, min_pairs).reshape(-1, rows.shape[1])
            near = np.flatnonzero(part & (block <= smallest + 1.5e-6))
            for index in near:
                if _printed(block.flat[index]) == printed:
                    return first * rows.shape[1] + int(index)
        raise AssertionError("the smallest deviation was not found again")

    def best(self, min_pairs=1):
        """The displacement (array order) with the smallest RMS deviation: the choice
        shiftbest makes on the program's lines (the deviations as printed, six
        decimals; of equal ones the first in line order), among the displacements
        with a deviation and at least min_pairs pairs. Returns Best(displacement,
        value, pairs)."""
        index = self._best_index(min_pairs)
        at = np.unravel_index(index, self.values.shape)
        displacement = tuple(int(o + i) for o, i in zip(self.origin, at))
        return Best(displacement, float(self.values[at]), int(self.counts[at]))

    def subvoxel(self, min_pairs=1):
        """shiftbest's sub-voxel estimate of the best displacement: along each axis the
        vertex of the parabola through the squared deviations (as printed) at the best
        displacement and its two neighbours on that axis. An axis stays at the best
        displacement, with the word saying why, when a neighbour is beyond the range
        or has no pair (missing), does not take part (excluded), or the parabola has
        an infinite value (infinite) or does not open upwards (flat). Returns
        Subvoxel(position, words), both in array order."""
        index = self._best_index(min_pairs)
        at = np.unravel_index(index, self.values.shape)
        position, words = [], []
        for axis in range(self.values.ndim):
            states, neighbours = [], []
            for step in (-1, 1):
                near = list(at)
                near[axis] += step
                if not 0 <= near[axis] < self.values.shape[axis]:
                    states.append("missing")
                    continue
                near = tuple(near)
                value = self.values[near]
                pairs = int(self.counts[near])
                if self.mask and pairs == 0:
                    states.append("missing")
                elif math.isnan(value) or pairs < min_pairs:
                    states.append("excluded")
                else:
                    states.append("refined")
                    neighbours.append(_printed(value))
            word = next((w for w in ("missing", "excluded") if w in states), None)
            offset = 0.0
            if word is None:
                offset, word = _core.vertex(neighbours[0], _printed(self.values[at]),
                                            neighbours[1])
            centre = self.origin[axis] + int(at[axis])
            position.append(centre + offset if word == "refined" else float(centre))
            words.append(word)
        return Subvoxel(tuple(position), tuple(words))


def _choose_method(method, dtype, ndim, mask, sizes, lower, upper):
    """The method of a run: "direct" or "fft"."""
    if method not in ("auto", "direct", "fft"):
        raise ValueError("method must be 'auto', 'direct' or 'fft'")
    samples = dtype.type in _SAMPLE_DTYPES
    if method != "auto":
        return method
    if mask and not samples:
        return "direct"
    if not samples and ndim > 1:
        return "fft"
    pairs = 1.0
    for (n1, n2), d1, d2 in zip(sizes, lower, upper):
        pairs *= float(_overlaps(n1, n2, d1, d2).sum())
    points = float(np.prod(_core.transform_lengths([s[0] for s in sizes], [s[1] for s in sizes],
                                                   lower, upper), dtype=np.float64))
    fft_seconds = points * FFT_SECONDS_PER_POINT * (FFT_MASK_FACTOR if mask else 1.0)
    return "direct" if pairs * DIRECT_SECONDS_PER_PAIR <= fft_seconds else "fft"


def rms_deviation(a, b, lower=None, upper=None, *, mask=False, method="auto", threads=None):
    """The RMS deviation of a and b at every displacement of a range.

    a, b     arrays of 1, 2 or 3 axes (the same number), of one dtype among
             uint8, uint16, int16, float32 and float64, any strides (read in
             place; only uint8 and strided uint16 are copied for the direct
             sums). Axes in array order: (z, y, x), (y, x) or (x,).
    lower, upper
             the displacement range, one bound per axis in array order (an
             int for 1-D); None takes every displacement with an overlap on
             that side, 1 - N2 .. N1 - 1. A range that leaves an axis without
             overlap raises ValueError("bad range of distance.").
    mask     elements of 0 mean no data: a pair counts only where neither is
             0 (shiftdev3-mask, shiftdev2-mask and their -fft variants);
             uint8 and uint16 only.
    method   "direct" (the direct sums of shiftdev3, shiftdev3-mask,
             shiftdev2-mask and shiftdev1; uint8 and uint16 for 2 and 3
             axes), "fft" (shiftdev3-fft, shiftdev3-mask-fft,
             shiftdev2-mask-fft, shiftdev1-fft), or "auto": the direct sums
             when their cost, DIRECT_SECONDS_PER_PAIR per element pair
             compared, is at most that of the transforms,
             FFT_SECONDS_PER_POINT per point of the transform volume
             (FFT_MASK_FACTOR times that with mask), else the transforms; a
             dtype one method does not take chooses the other.
    threads  the threads of the computation, 1 to 1024 (at most the pool's:
             GRIDSHIFT_THREADS or the usable processors); None for the pool's.

    Returns Deviations: values (float64, shaped by the range in array order),
    counts, origin (the displacement of index 0), best() and subvoxel(). The
    values are those the programs print on the same data (2-D arrays as
    stacks of one image, or as the images of shiftdev2-mask); formatting
    them with "%lf" gives exactly the programs' lines.
    """
    a = np.asarray(a)
    b = np.asarray(b)
    if a.ndim not in (1, 2, 3) or a.ndim != b.ndim:
        raise ValueError("a and b need the same number of axes, 1, 2 or 3")
    if a.dtype != b.dtype or a.dtype.type not in _DTYPES:
        raise ValueError("a and b need one dtype among uint8, uint16, int16, float32, float64")
    if a.size == 0 or b.size == 0:
        raise ValueError("every axis needs at least one element")
    if mask and a.dtype.type not in _SAMPLE_DTYPES:
        raise ValueError("mask=True takes uint8 and uint16 samples")
    sizes = list(zip(a.shape, b.shape))[::-1]  # x, y, z
    lower = _bounds(lower, [1 - n2 for n1, n2 in sizes], a.ndim, "lower")
    upper = _bounds(upper, [n1 - 1 for n1, n2 in sizes], a.ndim, "upper")
    for (n1, n2), d1, d2 in zip(sizes, lower, upper):
        if d2 < d1 or d1 <= -n2 or d2 >= n1:
            raise ValueError("bad range of distance.")
    count = _thread_count(threads)
    method = _choose_method(method, a.dtype, a.ndim, bool(mask), sizes, lower, upper)
    values, counts = _core.deviations(a, b, lower, upper, bool(mask), method == "fft", count)
    return Deviations(values, counts, lower[::-1], sizes[::-1], bool(mask), method)


def read_stack(path, nbs="-"):
    """Reads a stack as the programs do: a directory (or a file of several pages) and
    an NBS argument ("-" every image in name order, a name file, "-a.tif b.tif", ...;
    README.md). Returns Stack(samples, bases, steps): the stored samples [z][y][x]
    (uint16 for unsigned samples of up to 16 bits, float32 for signed 8- and 16-bit
    and 32-bit float ones, float64 for 32-bit integers and 64-bit floats; 0 beyond a
    smaller image's size), and each slice's base and step. Errors raise OSError with
    the programs' message."""
    return Stack(*_core.read_stack(os.fspath(path), str(nbs)))


def write_stack(path, array, bps, base=None, step=None):
    """Writes values as the suite's images: a 3-D array as a stack of images named by
    slice number in the existing directory path (0.tif .. 9.tif, 00.tif .. 11.tif),
    a 2-D array as the one image path. Each value v is stored as a bps-bit sample
    (1 to 16 bits): with base and step, (v - base) / step rounded; without them,
    each image's own range mapped onto 0 .. 2^bps - 1. Every file is written under a
    temporary name and renamed when complete. Returns the report lines' fields per
    image: (name, smallest, largest, base, step) for a stack, (smallest, largest,
    base, step) for an image."""
    array = np.asarray(array)
    if array.ndim not in (2, 3) or array.dtype.type not in _DTYPES or array.size == 0:
        raise ValueError("an array of 2 or 3 axes of uint8, uint16, int16, float32 or float64 "
                         "is needed")
    if (base is None) != (step is None):
        raise ValueError("base and step go together")
    texts = [None if v is None else repr(float(v)) for v in (base, step)]
    return [tuple(line) for line in
            _core.write_stack(os.fspath(path), array, str(int(bps)), texts[0], texts[1])]


def solve_placement(nominal, pairs, threshold):
    """placesolve's solver: the placement of tiles from pairwise displacements.

    nominal    per tile its nominal integer offset (x, y, z).
    pairs      per measurement (i, j, dx, dy, dz, weight): tile j lies at (dx, dy,
               dz) relative to tile i, as a shift-deviation run with tile i first
               finds it; weight > 0.
    threshold  the largest residual a kept pair may have, > 0.

    Returns Placement(offsets, positions, kept)."""
    threshold = float(threshold)
    if not (threshold > 0.0 and math.isfinite(threshold)):
        raise ValueError("bad threshold.")
    nominal = [tuple(int(v) for v in offset) for offset in nominal]
    rows = []
    for pair in pairs:
        i, j, dx, dy, dz, weight = pair
        if not (0 <= int(i) < len(nominal) and 0 <= int(j) < len(nominal) and int(i) != int(j)):
            raise ValueError("bad tile number in a pair.")
        if not (float(weight) > 0.0 and math.isfinite(float(weight))):
            raise ValueError("bad weight in a pair.")
        rows.append((int(i), int(j), float(dx), float(dy), float(dz), float(weight)))
    offsets, positions, kept = _core.solve(nominal, rows, threshold)
    return Placement([tuple(int(v) for v in o) for o in offsets],
                     [tuple(p) for p in positions], list(kept))
