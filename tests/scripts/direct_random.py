#!/usr/bin/python3
"""shiftdev3, shiftdev3-mask and shiftdev2-mask against a numpy brute force.

Random stacks whose images differ in size and carry their own base and step
(name files with base and step, explicit lists, sorted directory listings) are
written with tifffile (some recompressed by tiffcp with LZW, LZW with
horizontal differencing or PackBits); every displacement of the default range and of random
explicit ranges is recomputed directly from the padded value volumes.
Then the same with samples of every other kind (signed 8, 16 and 32-bit,
unsigned 32-bit, 32- and 64-bit floating point; for the mask tools NaN and
-0.0 among them, which mean no data like 0), in Deflate strips or tiles,
images of one stack of different kinds, and stacks held as one file of pages
(named by "-", "--r" or a name file of page numbers), each value as tifffile
reads the stored number.
Usage: direct_random.py <bin-dir>
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

RNG = np.random.default_rng(20240611)


TIFFCP = shutil.which("tiffcp")
CODINGS = [None, "lzw", "lzw:2", "packbits"] if TIFFCP else [None]


def write_image(path, samples):
    tifffile.imwrite(path, samples, photometric="minisblack")
    coding = CODINGS[int(RNG.integers(0, len(CODINGS)))]
    if coding:
        plain = path + ".plain"
        os.rename(path, plain)
        subprocess.run([TIFFCP, "-c", coding, "-r", "2", plain, path], check=True)
        os.remove(plain)


def random_samples(width, height, bits):
    top = 255 if bits == 8 else 65535
    samples = RNG.integers(0, top + 1, size=(height, width))
    samples[RNG.random((height, width)) < 0.25] = 0  # some "no data" samples
    return samples.astype(np.uint8 if bits == 8 else np.uint16)


def random_mapping():
    return float(RNG.uniform(-100, 100)), float(RNG.choice([1.0, RNG.uniform(-3, 3)]))


def write_name_file(folder, names):
    """folder + ".txt" naming the images in the order given, each with a
    random mapping; returns its path and the bases and steps."""
    bases, steps, lines = [], [], []
    for name in names:
        base, step = random_mapping()
        bases.append(base)
        steps.append(step)
        lines.append(f"{name} {base!r} {step!r}\n")
    nbs = folder + ".txt"
    with open(nbs, "w") as f:
        f.writelines(lines)
    return nbs, bases, steps


def make_stack(folder, form):
    """Writes a stack and returns (directory, NBS, images, bases, steps) in stack order."""
    os.makedirs(folder)
    count = int(RNG.integers(1, 5))
    bits = int(RNG.choice([8, 16]))
    names = [f"im{k:02d}.tif" for k in range(count)]
    images, bases, steps = [], [], []
    for name in names:
        samples = random_samples(int(RNG.integers(1, 8)), int(RNG.integers(1, 7)), bits)
        write_image(os.path.join(folder, name), samples)
        images.append(samples)
    if form == "names":
        nbs, bases, steps = write_name_file(folder, names)
        return folder, nbs, images, bases, steps
    bases = [0.0] * count
    steps = [1.0] * count
    if form == "listing":
        return folder, "-", images, bases, steps
    order = list(RNG.permutation(count))
    return folder, "-" + " ".join(names[k] for k in order), [images[k] for k in order], bases, steps


def value_volume(images, bases, steps):
    """Values and data mask padded to the stack's largest width and height."""
    height = max(i.shape[0] for i in images)
    width = max(i.shape[1] for i in images)
    samples = np.zeros((len(images), height, width), dtype=np.float64)
    for z, image in enumerate(images):
        samples[z, : image.shape[0], : image.shape[1]] = image
    values = np.array(bases)[:, None, None] + np.array(steps)[:, None, None] * samples
    return values, (samples != 0) & ~np.isnan(samples)


def overlap(n1, n2, d):
    start1, start2 = max(d, 0), max(-d, 0)
    return slice(start1, min(n1, n2 + d)), slice(start2, start2 + min(n1, n2 + d) - start1)


def expected_lines(first, second, ranges, masked):
    (v1, m1), (v2, m2) = first, second
    lines = []
    (dx1, dx2), (dy1, dy2), (dz1, dz2) = ranges
    for dz in range(dz1, dz2 + 1):
        for dy in range(dy1, dy2 + 1):
            for dx in range(dx1, dx2 + 1):
                cuts = [overlap(v1.shape[a], v2.shape[a], d) for a, d in ((0, dz), (1, dy), (2, dx))]
                a = tuple(c[0] for c in cuts)
                b = tuple(c[1] for c in cuts)
                difference = v1[a] - v2[b]
                if masked:
                    keep = m1[a] & m2[b]
                    pairs = int(keep.sum())
                    if pairs:
                        lines.append(((dx, dy, dz, pairs), np.sqrt((difference[keep] ** 2).sum() / pairs)))
                else:
                    lines.append(((dx, dy, dz), np.sqrt((difference ** 2).mean())))
    return lines


def run(program, arguments):
    result = subprocess.run([program] + arguments, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"{program} {arguments}: status {result.returncode} {result.stderr}")
    return result.stdout


def compare(output, expected, scale, what):
    got = [line.split("\t") for line in output.splitlines()]
    if [tuple(int(f) for f in g[:-1]) for g in got] != [key for key, _ in expected]:
        raise AssertionError(f"{what}: displacements or pair counts differ\n{output[:2000]}")
    tolerance = 1.5e-6 + 1e-11 * scale
    for fields, (key, value) in zip(got, expected):
        if abs(float(fields[-1]) - value) > tolerance or len(fields[-1].split(".")[1]) != 6:
            raise AssertionError(f"{what}: at {key} got {fields[-1]}, expected {value:.9f}")


def random_range(n1, n2):
    low = int(RNG.integers(1 - n2, n1))
    high = int(RNG.integers(low, n1))
    return low, high


def check_stacks(bin_dir, work, trial):
    forms = ["names", "listing", "words"]
    s1 = make_stack(os.path.join(work, f"t{trial}a"), forms[trial % 3])
    s2 = make_stack(os.path.join(work, f"t{trial}b"), forms[(trial + 1 + trial // 3) % 3])
    first, second = value_volume(*s1[2:]), value_volume(*s2[2:])
    scale = max(np.abs(first[0]).max(), np.abs(second[0]).max())
    shape1, shape2 = first[0].shape, second[0].shape
    default = [(1 - shape2[a], shape1[a] - 1) for a in (2, 1, 0)]
    explicit = [random_range(shape1[a], shape2[a]) for a in (2, 1, 0)]
    for ranges, extra in ((default, []), (explicit, [str(r[0]) for r in explicit] +
                                                    [str(r[1]) for r in explicit])):
        arguments = [s1[0], s1[1], s2[0], s2[1]] + extra
        for program, masked in (("shiftdev3", False), ("shiftdev3-mask", True)):
            output = run(os.path.join(bin_dir, program), arguments)
            compare(output, expected_lines(first, second, ranges, masked), scale,
                    f"{program} {' '.join(arguments)}")


def check_images(bin_dir, work, trial):
    paths, volumes, mappings = [], [], []
    for k in range(2):
        samples = random_samples(int(RNG.integers(1, 12)), int(RNG.integers(1, 9)),
                                 int(RNG.choice([8, 16])))
        path = os.path.join(work, f"i{trial}{k}.tif")
        write_image(path, samples)
        base, step = random_mapping()
        paths.append(path)
        mappings.append((base, step))
        volumes.append(value_volume([samples], [base], [step]))
    scale = max(np.abs(volumes[0][0]).max(), np.abs(volumes[1][0]).max())
    shape1, shape2 = volumes[0][0].shape, volumes[1][0].shape
    default = [(1 - shape2[a], shape1[a] - 1) for a in (2, 1)]
    explicit = [random_range(shape1[a], shape2[a]) for a in (2, 1)]
    for ranges, extra in ((default, []), (explicit, [str(r[0]) for r in explicit] +
                                                    [str(r[1]) for r in explicit])):
        arguments = [paths[0], repr(mappings[0][0]), repr(mappings[0][1]),
                     paths[1], repr(mappings[1][0]), repr(mappings[1][1])] + extra
        output = run(os.path.join(bin_dir, "shiftdev2-mask"), arguments)
        expected = [((key[0], key[1], key[3]), value)
                    for key, value in expected_lines(volumes[0], volumes[1], ranges + [(0, 0)], True)]
        compare(output, expected, scale, f"shiftdev2-mask {' '.join(arguments)}")


# ---- samples of the wider kinds ----

WIDE_KINDS = [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64, np.uint8, np.uint16]


def wide_samples(width, height, dtype, no_data):
    """Random samples of a kind over its whole range now and then; a quarter
    0, and with no_data NaN and -0.0 among the floats."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        scale = float(RNG.choice([1.0, 1e3, 1e-3, 1e30 if dtype == np.float32 else 1e100]))
        samples = (RNG.standard_normal((height, width)) * scale).astype(dtype)
    else:
        info = np.iinfo(dtype)
        low, high = (info.min, info.max) if RNG.random() < 0.5 else (-9, 9)
        samples = RNG.integers(max(low, info.min), min(high, info.max), size=(height, width),
                               endpoint=True).astype(dtype)
    samples[RNG.random((height, width)) < 0.25] = 0
    if dtype.kind == "f" and no_data:
        samples[RNG.random((height, width)) < 0.1] = np.nan
        samples[RNG.random((height, width)) < 0.05] = -0.0
    return samples


def wide_options():
    """How tifffile stores an image: plain, Deflate strips or tiles, or
    Deflate with horizontal differencing (for integers; tifffile needs other
    codecs for the floating-point predictor)."""
    roll = RNG.random()
    if roll < 0.3:
        return {"compression": "zlib"}
    if roll < 0.5:
        return {"compression": "zlib", "tile": (16, 16)}
    if roll < 0.6:
        return {"compression": "zlib", "predictor": True}
    return {}


def stored_as(image, options):
    if image.dtype.kind == "f" and options.get("predictor"):
        return {"compression": "zlib"}
    return options


def make_wide_stack(folder, form, no_data):
    """A stack of images of random kinds, as a directory (form "names",
    "listing") or as one file of pages (form "pages", "reversed",
    "page-names"); returns (directory, NBS, images, bases, steps)."""
    count = int(RNG.integers(1, 5))
    kinds = [WIDE_KINDS[int(RNG.integers(len(WIDE_KINDS)))] for _ in range(count)]
    if RNG.random() < 0.5:
        kinds = [kinds[0]] * count
    images = [wide_samples(int(RNG.integers(1, 8)), int(RNG.integers(1, 7)), kind, no_data)
              for kind in kinds]
    options = wide_options()
    if form in ("names", "listing"):
        os.makedirs(folder)
        names = [f"im{k:02d}.tif" for k in range(count)]
        for name, image in zip(names, images):
            tifffile.imwrite(os.path.join(folder, name), image, photometric="minisblack",
                             **stored_as(image, options))
    else:
        path = folder + ".tif"
        with tifffile.TiffWriter(path, bigtiff=RNG.random() < 0.2) as tif:
            for image in images:
                tif.write(image, photometric="minisblack", **stored_as(image, options))
        names = [str(k) for k in range(count)]
        folder = path
    if form in ("names", "page-names"):
        order = list(RNG.permutation(count))
        nbs, bases, steps = write_name_file(folder, [names[k] for k in order])
        return folder, nbs, [images[k] for k in order], bases, steps
    if form == "reversed":
        return folder, "--r", images[::-1], [0.0] * count, [1.0] * count
    return folder, "-", images, [0.0] * count, [1.0] * count


def wide_scale(first, second):
    values = np.concatenate([first[0][first[1]], second[0][second[1]], [0.0]])
    return float(np.abs(values[np.isfinite(values)]).max())


def check_wide_stacks(bin_dir, work, trial):
    forms = ["names", "listing", "pages", "reversed", "page-names"]
    for program, masked in (("shiftdev3", False), ("shiftdev3-mask", True)):
        s1 = make_wide_stack(os.path.join(work, f"w{trial}{program}a"),
                             forms[int(RNG.integers(len(forms)))], masked)
        s2 = make_wide_stack(os.path.join(work, f"w{trial}{program}b"),
                             forms[int(RNG.integers(len(forms)))], masked)
        first, second = value_volume(*s1[2:]), value_volume(*s2[2:])
        shape1, shape2 = first[0].shape, second[0].shape
        ranges = [random_range(shape1[a], shape2[a]) for a in (2, 1, 0)]
        arguments = [s1[0], s1[1], s2[0], s2[1]] + [str(r[0]) for r in ranges] + \
            [str(r[1]) for r in ranges]
        output = run(os.path.join(bin_dir, program), arguments)
        compare(output, expected_lines(first, second, ranges, masked), wide_scale(first, second),
                f"{program} {' '.join(arguments)}")


def check_wide_images(bin_dir, work, trial):
    paths, volumes, mappings = [], [], []
    for k in range(2):
        kind = WIDE_KINDS[int(RNG.integers(len(WIDE_KINDS)))]
        samples = wide_samples(int(RNG.integers(1, 12)), int(RNG.integers(1, 9)), kind, True)
        path = os.path.join(work, f"wi{trial}{k}.tif")
        tifffile.imwrite(path, samples, photometric="minisblack",
                         **stored_as(samples, wide_options()))
        base, step = random_mapping()
        paths.append(path)
        mappings.append((base, step))
        volumes.append(value_volume([samples], [base], [step]))
    shape1, shape2 = volumes[0][0].shape, volumes[1][0].shape
    ranges = [(1 - shape2[a], shape1[a] - 1) for a in (2, 1)]
    arguments = [paths[0], repr(mappings[0][0]), repr(mappings[0][1]),
                 paths[1], repr(mappings[1][0]), repr(mappings[1][1])]
    output = run(os.path.join(bin_dir, "shiftdev2-mask"), arguments)
    expected = [((key[0], key[1], key[3]), value)
                for key, value in expected_lines(volumes[0], volumes[1], ranges + [(0, 0)], True)]
    compare(output, expected, wide_scale(*volumes), f"shiftdev2-mask {' '.join(arguments)}")


def main():
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="direct-random-") as work:
        for trial in range(12):
            check_stacks(bin_dir, work, trial)
            check_images(bin_dir, work, trial)
        for trial in range(16):
            check_wide_stacks(bin_dir, work, trial)
            check_wide_images(bin_dir, work, trial)
    print("direct_random: all comparisons agree")


if __name__ == "__main__":
    main()
