#!/usr/bin/python3
"""Random checks of imgdiff3, imgdiff2, mosaic3, mosaic3-mask, mosaic2-all,
mosaic3-blend and mosaic3-mask-blend.

Input stacks and images are made with numpy + tifffile (uncompressed, 8 and
16 bits, images of a stack of differing sizes, name files with their own base
and step per image); then again with samples of every other kind (signed 8,
16 and 32-bit, unsigned 32-bit, 32- and 64-bit floating point; NaN and -0.0,
no data like 0, for the mask tools), Deflate strips and tiles, stacks held as
one file of pages named by page numbers, and the stack tools writing their
output as one file of pages. The expected means, differences, value ranges, encodings
and codes are computed here independently with numpy; every report line and
every written sample must match exactly. Each written image is also read by
libtiff (tiffinfo -D, no warning or error) and by the suite's own reader
(mosaic2-all copying it with base 0, step 1 and its own bits must give back
the same samples without a word on standard error).

Usage: imagemath_random_check.py <bin-dir>
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

BIN = os.path.abspath(sys.argv[1])
RNG = np.random.default_rng(20240611)
WARNING = "no value range (warning).\n"
FAILURES = []


def run(program, args, stdin=None, cwd=None):
    result = subprocess.run([os.path.join(BIN, program)] + [str(a) for a in args],
                            input=stdin, capture_output=True, text=True, cwd=cwd)
    return result


def fail(what, detail):
    FAILURES.append(f"{what}: {detail}")


# ---- reading written images through libtiff ----

def unpack_rows(raw, width, height, bits, byteorder):
    """Samples of an uncompressed strip sequence, rows starting on bytes."""
    row_bytes = (width * bits + 7) // 8
    data = np.frombuffer(raw, dtype=np.uint8)[:row_bytes * height].reshape(height, row_bytes)
    if bits == 8:
        return data.astype(np.int64)
    if bits == 16:
        return data.copy().view(byteorder + "u2").astype(np.int64).reshape(height, width)
    bitrows = np.unpackbits(data, axis=1)[:, :width * bits].reshape(height, width, bits)
    weights = 1 << np.arange(bits - 1, -1, -1, dtype=np.int64)
    return (bitrows.astype(np.int64) * weights).sum(axis=2)


def read_written_pages(path, work):
    """The samples and bits of every page of a written file, decompressed by
    tiffcp; also checks that tiffinfo -D reads it without a message."""
    info = subprocess.run(["tiffinfo", "-D", path], capture_output=True, text=True)
    if info.returncode != 0 or info.stderr:
        fail(path, f"tiffinfo -D: status {info.returncode}, {info.stderr!r}")
    plain = os.path.join(work, "plain.tif")
    subprocess.run(["tiffcp", "-c", "none", path, plain], check=True, capture_output=True)
    pages = []
    with tifffile.TiffFile(plain) as tif, open(plain, "rb") as f:
        for page in tif.pages:
            raw = b""
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                f.seek(offset)
                raw += f.read(count)
            pages.append((unpack_rows(raw, page.imagewidth, page.imagelength, page.bitspersample,
                                      tif.byteorder), page.bitspersample))
    return pages


def read_written(path, work):
    """The samples and bits of a written image (its first page)."""
    return read_written_pages(path, work)[0]


def check_suite_reader(path, samples, bits, work):
    copy = os.path.join(work, "copy.tif")
    result = run("mosaic2-all", [path, 0, 1, 0, 0, 0, 0, 1, bits, copy])
    if result.returncode != 0 or result.stderr:
        fail(path, f"suite reader: status {result.returncode}, {result.stderr!r}")
        return
    again, _ = read_written(copy, work)
    if not np.array_equal(again, samples):
        fail(path, "suite reader gives other samples")


# ---- the independent computation ----

def encoding(bits, fixed, smallest, largest):
    top_sample = (1 << bits) - 1
    if fixed is not None:
        base, step = fixed
        return base, step, top_sample * step + base, False
    return smallest, (largest - smallest) / top_sample, largest, not (smallest < largest)


def encode(values, bits, base, step, top):
    top_sample = (1 << bits) - 1
    with np.errstate(divide="ignore", invalid="ignore"):
        middle = np.floor((values - base) / step + 0.5)
    codes = np.where(values <= base, 0, np.where(values >= top, top_sample, middle))
    return codes.astype(np.int64)


def report(name, smallest, largest, base, step):
    line = "%f\t%f\t%f\t%18.16f\n" % (smallest, largest, base, step)
    return line if name is None else name + "\t" + line


def expected_image(values, bits, fixed, name):
    """Report line, warning flag and codes of one written image."""
    smallest, largest = float(values.min()), float(values.max())
    base, step, top, warns = encoding(bits, fixed, smallest, largest)
    return report(name, smallest, largest, base, step), warns, encode(values, bits, base, step, top)


def real_text(value):
    return repr(float(value))


# ---- inputs ----

def random_samples(height, width, dtype, sparse):
    top = 4 if sparse else (256 if dtype == np.uint8 else 65536)
    return RNG.integers(0, top, (height, width)).astype(dtype)


WIDE_KINDS = [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64]


def wide_samples(height, width, dtype, sparse, no_data):
    """Samples of a wider kind: integers of either sign, floats with
    fractions; sparse ones mostly 0; with no_data NaN and -0.0 among the
    floats."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        scale = float(RNG.choice([1.0, 1e3, 1e-3, 1e20]))
        samples = (RNG.standard_normal((height, width)) * scale).astype(dtype)
    else:
        info = np.iinfo(dtype)
        low, high = (info.min, info.max) if RNG.random() < 0.5 else (-20, 20)
        samples = RNG.integers(max(low, info.min), min(high, info.max), (height, width),
                               endpoint=True).astype(dtype)
    samples[RNG.random((height, width)) < (0.6 if sparse else 0.1)] = 0
    if dtype.kind == "f" and no_data:
        samples[RNG.random((height, width)) < 0.15] = np.nan
        samples[RNG.random((height, width)) < 0.1] = -0.0
    return samples


def stored_as():
    """How tifffile stores a wide image: plain, Deflate strips or tiles."""
    return [{}, {"compression": "zlib"}, {"compression": "zlib", "tile": (16, 16)}][
        int(RNG.integers(3))]


def make_stack(folder, count, sizes, sparse=False, wide=None):
    """A directory of count images and a name file; returns the name file's
    path and, per image, (samples, base, step). With wide (whether NaN may
    be among the samples) the samples are of the wider kinds."""
    os.makedirs(folder)
    images = []
    lines = []
    for k in range(count):
        width, height = sizes[RNG.integers(len(sizes))]
        name = f"img{k}.tif"
        if wide is None:
            dtype = np.uint8 if RNG.random() < 0.6 else np.uint16
            samples = random_samples(height, width, dtype, sparse)
            tifffile.imwrite(os.path.join(folder, name), samples)
        else:
            dtype = WIDE_KINDS[int(RNG.integers(len(WIDE_KINDS)))]
            samples = wide_samples(height, width, dtype, sparse, wide)
            tifffile.imwrite(os.path.join(folder, name), samples, photometric="minisblack",
                             **stored_as())
        if RNG.random() < 0.3:
            base, step = 0.0, 1.0
            lines.append(name + "\n")
        else:
            base = round(float(RNG.uniform(-100, 100)), 3)
            step = round(float(RNG.uniform(0.01, 3)), 4)
            lines.append(f"{name} {real_text(base)} {real_text(step)}\n")
        images.append((samples if wide is not None else samples.astype(np.int64), base, step))
    names = folder + ".txt"
    with open(names, "w") as f:
        f.writelines(lines)
    return names, images


def as_one_file(folder, names):
    """Moves the images of a stack made by make_stack into one file of pages,
    folder + ".tif", and names them by page number in the name file; returns
    the file's path."""
    with open(names) as f:
        lines = f.readlines()
    path = folder + ".tif"
    with tifffile.TiffWriter(path) as tif:
        for k in range(len(lines)):
            tif.write(tifffile.imread(os.path.join(folder, f"img{k}.tif")),
                      photometric="minisblack", **stored_as())
    with open(names, "w") as f:
        f.writelines(line.replace(f"img{k}.tif", str(k), 1) for k, line in enumerate(lines))
    return path


def stack_values(images, width, height):
    """Per slice, the values over the stack's largest width and height, the
    base outside each image."""
    planes = []
    for samples, base, step in images:
        plane = np.full((height, width), base, dtype=np.float64)
        h, w = samples.shape
        plane[:h, :w] = samples.astype(np.float64) * step + base
        planes.append(plane)
    return planes


def random_mapping(bits):
    if RNG.random() < 0.5:
        return None
    return (round(float(RNG.uniform(-200, 0)), 2), round(float(RNG.uniform(0.001, 2)), 5))


def mapping_args(fixed):
    return [] if fixed is None else [real_text(fixed[0]), real_text(fixed[1])]


def overlap(n1, n2, d):
    start1, start2 = max(d, 0), max(-d, 0)
    return start1, start2, min(n1, n2 + d) - start1


# ---- imgdiff3 and imgdiff2 ----

def check_output_images(what, result, expected_lines, warnings, expected_codes, paths, bits,
                        work):
    """paths: a file per image, or one file of pages (a list of one path for
    several images)."""
    if result.returncode != 0:
        fail(what, f"status {result.returncode}: {result.stderr!r}")
        return
    if result.stdout != "".join(expected_lines):
        fail(what, f"stdout {result.stdout!r} expected {''.join(expected_lines)!r}")
    if result.stderr != WARNING * warnings:
        fail(what, f"stderr {result.stderr!r}")
    if len(paths) == 1 and len(expected_codes) > 1:
        pages = read_written_pages(paths[0], work)
        if [page[1] for page in pages] != [bits] * len(expected_codes) or not all(
                np.array_equal(page[0], codes) for page, codes in zip(pages, expected_codes)):
            fail(what, f"{paths[0]}: pages differ")
        return
    for path, codes in zip(paths, expected_codes):
        samples, written_bits = read_written(path, work)
        if written_bits != bits or not np.array_equal(samples, codes):
            fail(what, f"{path}: samples differ")
        else:
            check_suite_reader(path, samples, bits, work)


def wide_stack(root, name, count, sizes, sparse, wide):
    """make_stack, and with wide kinds (wide not None) now and then the stack
    moved into one file of pages; returns (directory argument, name file,
    images)."""
    folder = os.path.join(root, name)
    names, images = make_stack(folder, count, sizes, sparse, wide)
    if wide is not None and RNG.random() < 0.5:
        folder = as_one_file(folder, names)
    return folder, names, images


def stack_output(root, wide):
    """The output of a stack tool: a directory, or with wide kinds now and
    then one file of pages."""
    if wide is not None and RNG.random() < 0.5:
        return os.path.join(root, "out.tif"), True
    out = os.path.join(root, "out")
    os.makedirs(out)
    return out, False


def check_imgdiff3(work, trial, wide=None):
    root = os.path.join(work, f"d3-{trial}")
    os.makedirs(root)
    sizes1 = [(int(RNG.integers(1, 9)), int(RNG.integers(1, 9))) for _ in range(2)]
    sizes2 = [(int(RNG.integers(1, 9)), int(RNG.integers(1, 9))) for _ in range(2)]
    a, names1, images1 = wide_stack(root, "a", int(RNG.integers(1, 5)), sizes1, False, wide)
    b, names2, images2 = wide_stack(root, "b", int(RNG.integers(1, 5)), sizes2, False, wide)
    w1 = max(s.shape[1] for s, _, _ in images1)
    h1 = max(s.shape[0] for s, _, _ in images1)
    w2 = max(s.shape[1] for s, _, _ in images2)
    h2 = max(s.shape[0] for s, _, _ in images2)
    n1, n2 = len(images1), len(images2)
    dx, dy, dz = (int(RNG.integers(1 - m, n)) for m, n in ((w2, w1), (h2, h1), (n2, n1)))
    bits = int(RNG.choice([1, 3, 8, 12, 16]))
    fixed = random_mapping(bits)
    out, pages = stack_output(root, wide)
    result = run("imgdiff3", [a, names1, b, names2, dx, dy, dz] + mapping_args(fixed) + [bits, out])
    values1 = stack_values(images1, w1, h1)
    values2 = stack_values(images2, w2, h2)
    sx1, sx2, lx = overlap(w1, w2, dx)
    sy1, sy2, ly = overlap(h1, h2, dy)
    sz1, sz2, lz = overlap(n1, n2, dz)
    digits = len(str(lz - 1))
    lines, codes, paths, warnings = [], [], [], 0
    for t in range(lz):
        difference = (values1[sz1 + t][sy1:sy1 + ly, sx1:sx1 + lx] -
                      values2[sz2 + t][sy2:sy2 + ly, sx2:sx2 + lx])
        name = str(t).zfill(digits)
        line, warns, image_codes = expected_image(difference, bits, fixed, name)
        lines.append(line)
        warnings += warns
        codes.append(image_codes)
        paths.append(os.path.join(out, name + ".tif"))
    if pages:
        paths = [out]
    elif sorted(os.listdir(out)) != sorted(os.path.basename(p) for p in paths):
        fail(f"imgdiff3 trial {trial}", f"files {sorted(os.listdir(out))}")
    check_output_images(f"imgdiff3 trial {trial}", result, lines, warnings, codes, paths, bits,
                        work)


def check_imgdiff2(work, trial, wide=None):
    root = os.path.join(work, f"d2-{trial}")
    os.makedirs(root)
    w1, h1, w2, h2 = (int(v) for v in RNG.integers(1, 12, 4))
    if wide is None:
        first = random_samples(h1, w1, np.uint16 if RNG.random() < 0.5 else np.uint8, False)
        second = random_samples(h2, w2, np.uint16 if RNG.random() < 0.5 else np.uint8, False)
        tifffile.imwrite(os.path.join(root, "first.tif"), first)
        tifffile.imwrite(os.path.join(root, "second.tif"), second)
    else:
        first, second = (wide_samples(h, w, WIDE_KINDS[int(RNG.integers(len(WIDE_KINDS)))],
                                      False, wide) for h, w in ((h1, w1), (h2, w2)))
        tifffile.imwrite(os.path.join(root, "first.tif"), first, photometric="minisblack",
                         **stored_as())
        tifffile.imwrite(os.path.join(root, "second.tif"), second, photometric="minisblack",
                         **stored_as())
    base1, base2 = (round(float(v), 3) for v in RNG.uniform(-50, 50, 2))
    step1, step2 = (round(float(v), 4) for v in RNG.uniform(0.01, 2, 2))
    dx, dy = int(RNG.integers(1 - w2, w1)), int(RNG.integers(1 - h2, h1))
    bits = int(RNG.choice([1, 5, 8, 13, 16]))
    fixed = random_mapping(bits)
    out = os.path.join(root, "out.tif")
    result = run("imgdiff2", [os.path.join(root, "first.tif"), real_text(base1), real_text(step1),
                              os.path.join(root, "second.tif"), real_text(base2), real_text(step2),
                              dx, dy] + mapping_args(fixed) + [bits, out])
    sx1, sx2, lx = overlap(w1, w2, dx)
    sy1, sy2, ly = overlap(h1, h2, dy)
    s1 = first[sy1:sy1 + ly, sx1:sx1 + lx].astype(np.float64)
    s2 = second[sy2:sy2 + ly, sx2:sx2 + lx].astype(np.float64)
    difference = (base1 - base2) + step1 * s1 - step2 * s2
    line, warns, codes = expected_image(difference, bits, fixed, None)
    check_output_images(f"imgdiff2 trial {trial}", result, [line], int(warns), [codes], [out],
                        bits, work)


# ---- mosaic3, mosaic3-mask, mosaic2-all ----

def border_distance(n):
    """d(i, n) = min(i + 1, n - i) for i = 0 .. n - 1, the feathering weight
    of a position along one axis."""
    i = np.arange(n, dtype=np.float64)
    return np.minimum(i + 1, n - i)


def compose(placements, low, high, z, skip_zero, none, feathered=False):
    """Mean of the values falling into each cell of grid slice z; feathered,
    each sample weighted by d(k, N) * d(r, h) * d(c, w) (the distances of its
    slice, row and column to its stack's border), multiplied in that order.
    A plain sample has the weight 1, which changes none of the sums."""
    width, height = high[0] - low[0] + 1, high[1] - low[1] + 1
    sums = np.zeros((height, width))
    weights = np.zeros((height, width))
    for images, dx, dy, dz in placements:
        k = z - dz
        if not 0 <= k < len(images):
            continue
        samples, base, step = images[k]
        ih, iw = samples.shape
        ox, oy = dx - low[0], dy - low[1]
        r0, r1 = max(-oy, 0), min(ih, height - oy)
        c0, c1 = max(-ox, 0), min(iw, width - ox)
        if r0 >= r1 or c0 >= c1:
            continue
        part = samples[r0:r1, c0:c1]
        values = part.astype(np.float64) * step + base
        weight = np.ones(part.shape)
        if feathered:
            row_weights = border_distance(len(images))[k] * border_distance(ih)[r0:r1]
            weight = row_weights[:, None] * border_distance(iw)[None, c0:c1]
            values = weight * values
        used = (part != 0) & ~np.isnan(part) if skip_zero else np.ones(part.shape, dtype=bool)
        cells = (slice(oy + r0, oy + r1), slice(ox + c0, ox + c1))
        sums[cells] = np.where(used, sums[cells] + values, sums[cells])
        weights[cells] = np.where(used, weights[cells] + weight, weights[cells])
    with np.errstate(divide="ignore", invalid="ignore"):
        means = sums / weights
    return np.where(weights > 0, means, none)


def random_area(low, high, axes):
    """Bounds that meet the box on every axis, often reaching beyond it."""
    area_low, area_high = [], []
    for axis in range(axes):
        a = int(RNG.integers(low[axis] - 3, high[axis] + 1))
        b = int(RNG.integers(max(a, low[axis]), high[axis] + 4))
        area_low.append(a)
        area_high.append(b)
    return area_low, area_high


def check_mosaic3(work, trial, program, wide=None):
    skip_zero = program in ("mosaic3-mask", "mosaic3-mask-blend")
    feathered = program.endswith("-blend")
    root = os.path.join(work, f"m3-{trial}")
    os.makedirs(root)
    placements, groups = [], []
    for p in range(int(RNG.integers(1, 4))):
        sizes = [(int(RNG.integers(1, 8)), int(RNG.integers(1, 8))) for _ in range(2)]
        folder, names, images = wide_stack(root, f"s{p}", int(RNG.integers(1, 4)), sizes,
                                           RNG.random() < 0.5, wide)
        dx, dy, dz = (int(v) for v in RNG.integers(-4, 5, 3))
        placements.append((images, dx, dy, dz))
        groups.append([folder, names, dx, dy, dz])
    low = [min(p[axis + 1] for p in placements) for axis in range(3)]
    high = [max(p[1] + max(s.shape[1] for s, _, _ in p[0]) - 1 for p in placements),
            max(p[2] + max(s.shape[0] for s, _, _ in p[0]) - 1 for p in placements),
            max(p[3] + len(p[0]) - 1 for p in placements)]
    area_args = []
    if RNG.random() < 0.5:
        area_low, area_high = random_area(low, high, 3)
        low, high = area_low, area_high
        area_args = area_low + area_high
    none = round(float(RNG.uniform(-300, 300)), 2) if RNG.random() < 0.7 else 0.0
    bits = int(RNG.choice([1, 4, 8, 12, 16]))
    fixed = random_mapping(bits)
    out, pages = stack_output(root, wide)
    tail = [real_text(none)] + mapping_args(fixed) + [bits] + area_args + [out]
    if RNG.random() < 0.5:
        result = run(program, [w for g in groups for w in g] + tail)
    else:
        text = "".join(f"{g[0]} '{g[1]}'\t{g[2]} {g[3]}\n{g[4]}\n" for g in groups)
        result = run(program, tail, stdin=text)
    depth = high[2] - low[2] + 1
    digits = len(str(depth - 1))
    lines, codes, paths, warnings = [], [], [], 0
    for a in range(depth):
        values = compose(placements, low, high, low[2] + a, skip_zero, none, feathered)
        name = str(a).zfill(digits)
        line, warns, image_codes = expected_image(values, bits, fixed, name)
        lines.append(line)
        warnings += warns
        codes.append(image_codes)
        paths.append(os.path.join(out, name + ".tif"))
    check_output_images(f"{program} trial {trial}", result, lines, warnings, codes,
                        [out] if pages else paths, bits, work)


def check_mosaic2(work, trial, wide=None):
    root = os.path.join(work, f"m2-{trial}")
    os.makedirs(root)
    placements, groups = [], []
    for p in range(int(RNG.integers(1, 5))):
        width, height = (int(v) for v in RNG.integers(1, 10, 2))
        path = os.path.join(root, f"i{p}.tif")
        if wide is None:
            samples = random_samples(height, width,
                                     np.uint8 if RNG.random() < 0.5 else np.uint16,
                                     RNG.random() < 0.3)
            tifffile.imwrite(path, samples)
            samples = samples.astype(np.int64)
        else:
            samples = wide_samples(height, width, WIDE_KINDS[int(RNG.integers(len(WIDE_KINDS)))],
                                   RNG.random() < 0.3, wide)
            tifffile.imwrite(path, samples, photometric="minisblack", **stored_as())
        base = round(float(RNG.uniform(-20, 20)), 3)
        step = round(float(RNG.uniform(0.05, 2)), 4)
        dx, dy = (int(v) for v in RNG.integers(-5, 6, 2))
        placements.append(([(samples, base, step)], dx, dy, 0))
        groups.append([path, real_text(base), real_text(step), dx, dy])
    low = [min(p[1] for p in placements), min(p[2] for p in placements), 0]
    high = [max(p[1] + p[0][0][0].shape[1] - 1 for p in placements),
            max(p[2] + p[0][0][0].shape[0] - 1 for p in placements), 0]
    area_args = []
    if RNG.random() < 0.5:
        area_low, area_high = random_area(low, high, 2)
        low, high = area_low + [0], area_high + [0]
        area_args = area_low + area_high
    none = round(float(RNG.uniform(-50, 50)), 2)
    bits = int(RNG.choice([1, 6, 8, 11, 16]))
    fixed = random_mapping(bits)
    out = os.path.join(root, "out.tif")
    tail = [real_text(none)] + mapping_args(fixed) + [bits] + area_args + [out]
    if RNG.random() < 0.5:
        result = run("mosaic2-all", [w for g in groups for w in g] + tail)
    else:
        text = "".join(" ".join(str(w) for w in g) + "\n" for g in groups)
        result = run("mosaic2-all", tail, stdin=text)
    values = compose(placements, low, high, 0, False, none)
    line, warns, codes = expected_image(values, bits, fixed, None)
    check_output_images(f"mosaic2-all trial {trial}", result, [line], int(warns), [codes],
                        [out], bits, work)


def main():
    with tempfile.TemporaryDirectory(prefix="imagemath-") as work:
        for trial in range(8):
            check_imgdiff3(work, trial)
            check_imgdiff2(work, trial)
            check_mosaic3(work, trial, "mosaic3")
            check_mosaic3(work, 100 + trial, "mosaic3-mask")
            check_mosaic2(work, trial)
        for trial in range(8):
            check_mosaic3(work, 200 + trial, "mosaic3-blend")
            check_mosaic3(work, 300 + trial, "mosaic3-mask-blend")
        for trial in range(8):
            check_imgdiff3(work, 400 + trial, wide=False)
            check_imgdiff2(work, 400 + trial, wide=False)
            check_mosaic3(work, 400 + trial, "mosaic3", wide=False)
            check_mosaic3(work, 500 + trial, "mosaic3-mask", wide=True)
            check_mosaic2(work, 400 + trial, wide=False)
            check_mosaic3(work, 600 + trial, "mosaic3-blend", wide=False)
            check_mosaic3(work, 700 + trial, "mosaic3-mask-blend", wide=True)
    for failure in FAILURES:
        print(failure)
    print(f"{0 if FAILURES else 1} passed, {1 if FAILURES else 0} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
