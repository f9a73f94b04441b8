"""Random inputs for every program, the same from run to run for a seed, and
the comparison of the folders two runs leave behind: series, images and
stacks of random sizes, bit depths, compressions and value mappings (the TIFF
fixtures among them), name files, explicit lists and listings, ranges and
displacements inside and outside the valid ones, argument counts that are
refused, missing and damaged inputs.

MAKERS[program](rng, program) writes a case's inputs into the current folder
and returns its command words and standard input (bytes or None).
Used by tests/scripts/threads_same_bytes.py and bench/compare_builds.py.
"""
import filecmp
import os
import shutil

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "tiff")
SAFE_FIXTURES = sorted(name for name in os.listdir(FIXTURES)
                       if name.endswith(".tif") and not name.startswith("rgb")
                       and "two-images" not in name)


# ---- inputs -----------------------------------------------------------------

def real_text(rng):
    """A real as a user might write it, now and then an odd one."""
    roll = rng.random()
    if roll < 0.02:
        return rng.choice(["nan", "inf", "-inf", "1e308", "-1e308", "1e-320", "abc", "0x1p3"])
    if roll < 0.3:
        return str(rng.randint(-50, 50))
    return repr(round(rng.uniform(-100, 100), rng.randint(0, 6)))


def write_series(rng, path):
    """A series file; returns its count."""
    count = rng.randint(1, 40)
    claimed = count
    roll = rng.random()
    if roll < 0.03:
        claimed = rng.choice([0, -3, count + 2, 99999999999])
    values = [real_text(rng) if rng.random() < 0.1 else repr(rng.uniform(-10, 10))
              for _ in range(count)]
    if rng.random() < 0.3:
        values = [str(rng.randint(0, 9)) for _ in range(count)]
    with open(path, "w") as f:
        f.write("%d\n" % claimed)
        f.write(" ".join(values) + ("\n" if rng.random() < 0.9 else ""))
    return count


WIDE_KINDS = [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64]


def wide_samples(rng, height, width, zero_share):
    """Samples of a kind wider than 16-bit unsigned: integers of either sign,
    floats with fractions, NaN and -0.0 among them now and then."""
    dtype = np.dtype(rng.choice(WIDE_KINDS))
    array_rng = np.random.default_rng(rng.randrange(1 << 30))
    if dtype.kind == "f":
        samples = (array_rng.standard_normal((height, width)) *
                   rng.choice([1.0, 100.0, 1e6])).astype(dtype)
        if rng.random() < 0.3:
            samples[array_rng.random((height, width)) < 0.2] = np.nan
            samples[array_rng.random((height, width)) < 0.1] = -0.0
    else:
        info = np.iinfo(dtype)
        samples = array_rng.integers(max(info.min, -70000), min(info.max, 70000),
                                     (height, width), endpoint=True).astype(dtype)
    samples[array_rng.random((height, width)) < zero_share] = 0
    return samples


def wide_storage(rng):
    return rng.choice([{}, {"compression": "zlib"}, {"compression": "zlib", "tile": (16, 16)}])


def write_image(rng, path, largest=9, zero_share=None):
    """A random image: sometimes a copy of a fixture, sometimes of a wider
    kind (signed, 32-bit, floating point), else 8 or 16 bits with some zero
    samples (so that the mask tools skip pairs)."""
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    if rng.random() < 0.15:
        shutil.copy(os.path.join(FIXTURES, rng.choice(SAFE_FIXTURES)), path)
        with tifffile.TiffFile(path) as tif:
            height, width = tif.pages[0].shape[:2]
        return width, height
    height, width = rng.randint(1, largest), rng.randint(1, largest)
    if rng.random() < 0.15:
        share = zero_share if zero_share is not None else rng.choice([0.0, 0.2, 0.6])
        tifffile.imwrite(path, wide_samples(rng, height, width, share), photometric="minisblack",
                         **wide_storage(rng))
        return width, height
    dtype = rng.choice([np.uint8, np.uint16])
    top = 255 if dtype == np.uint8 else rng.choice([255, 4095, 65535])
    array_rng = np.random.default_rng(rng.randrange(1 << 30))
    samples = array_rng.integers(0, top + 1, (height, width)).astype(dtype)
    share = zero_share if zero_share is not None else rng.choice([0.0, 0.0, 0.2, 0.6, 1.0])
    samples[array_rng.random((height, width)) < share] = 0
    options = {}
    if rng.random() < 0.3:
        options["rowsperstrip"] = rng.randint(1, height)
    if rng.random() < 0.2:
        options["byteorder"] = ">"
    tifffile.imwrite(path, samples, photometric="minisblack", **options)
    return width, height


def write_page_file(rng, path, largest, depth):
    """A stack as one file of pages at path (no directory), of 16-bit or
    wider samples, and an NBS argument naming its pages; returns the NBS
    argument and the stack's sizes."""
    count = rng.randint(1, depth)
    shapes = [(rng.randint(1, largest), rng.randint(1, largest)) for _ in range(count)]
    with tifffile.TiffWriter(path, bigtiff=rng.random() < 0.2) as tif:
        for width, height in shapes:
            if rng.random() < 0.5:
                samples = wide_samples(rng, height, width, rng.choice([0.0, 0.3]))
            else:
                samples = np.random.default_rng(rng.randrange(1 << 30)).integers(
                    0, 4000, (height, width)).astype(np.uint16)
            tif.write(samples, photometric="minisblack", **wide_storage(rng))
    sizes = (max(w for w, _ in shapes), max(h for _, h in shapes), count)
    roll = rng.random()
    if roll < 0.3:
        nbs = os.path.basename(path) + ".pages"
        with open(nbs, "w") as f:
            for page in rng.sample(range(count), count):
                f.write("%d %s %s\n" % (page, real_text(rng), real_text(rng)) if rng.random() < 0.5
                        else "%d\n" % page)
        return nbs, sizes
    if roll < 0.5:
        return "-" + " ".join(str(k) for k in rng.sample(range(count), count)), sizes
    return rng.choice(["-", "--r", "--n", "-%d" % count]), sizes


def write_stack(rng, folder, largest=7, depth=5):
    """A stack folder (now and then one file of pages in its place) and an
    NBS argument naming its images; returns the NBS argument and the stack's
    sizes (largest width, largest height, count)."""
    if rng.random() < 0.15:
        return write_page_file(rng, folder, largest, depth)
    os.makedirs(folder, exist_ok=True)
    count = rng.randint(1, depth)
    names = ["%s%d.tif" % (rng.choice(["", "s", "img-"]), rng.randint(0, 999))
             for _ in range(count)]
    names = list(dict.fromkeys(names))
    zero_share = rng.choice([None, 0.0, 1.0]) if rng.random() < 0.2 else None
    shapes = [write_image(rng, os.path.join(folder, name), largest, zero_share) for name in names]
    sizes = (max(w for w, _ in shapes), max(h for _, h in shapes), len(names))
    roll = rng.random()
    if roll < 0.35:
        nbs = os.path.basename(folder) + ".names"
        with open(nbs, "w") as f:
            for name in rng.sample(names, len(names)):
                if rng.random() < 0.5:
                    f.write("%s %s %s\n" % (name, real_text(rng), real_text(rng)))
                else:
                    f.write("%s\n" % name)
        return nbs, sizes
    if roll < 0.6:
        return "-" + " ".join(rng.sample(names, len(names))), sizes
    return rng.choice(["-", "-", "-", "--r", "--n", "--rn", "--x"]), sizes


def displacement(rng, n1, n2):
    """A displacement at which two axes of n1 and n2 positions overlap
    (-n2 < d < n1), now and then one just outside."""
    if rng.random() < 0.03:
        return rng.choice([-n2, n1])
    return rng.randint(1 - n2, n1 - 1)


def range_texts(rng, limits):
    """Random bounds within the valid ranges (limits: (n1, n2) per axis), now
    and then refused ones, or none (the default range)."""
    if rng.random() < 0.3:
        return []
    lows, highs = [], []
    for n1, n2 in limits:
        a, b = displacement(rng, n1, n2), displacement(rng, n1, n2)
        low, high = min(a, b), max(a, b)
        if rng.random() < 0.02:
            low, high = high, low
        lows.append(str(low))
        highs.append(str(high))
    return lows + highs


def bad_words(rng, words):
    """Now and then an argument list that is refused: one argument dropped or added."""
    roll = rng.random()
    if roll < 0.03 and words:
        return words[:-1]
    if roll < 0.06:
        return words + ["7"]
    return words


# ---- one case per program ------------------------------------------------------

def case_series(rng, program):
    n1 = write_series(rng, "a.txt")
    n2 = write_series(rng, "b.txt")
    stdin = None
    names = ["a.txt", "b.txt"]
    if rng.random() < 0.1:
        with open("a.txt") as f, open("b.txt") as g:
            stdin = (f.read() + "\n" + g.read()).encode()
        names = ["-", "-"]
    if rng.random() < 0.03:
        names[1] = "missing.txt"
    words = names + range_texts(rng, [(n1, n2)])
    return [program] + bad_words(rng, words), stdin


def case_image_pair(rng, program):
    w1, h1 = write_image(rng, "a.tif")
    w2, h2 = write_image(rng, "b.tif")
    words = ["a.tif", real_text(rng), real_text(rng), "b.tif", real_text(rng), real_text(rng)]
    if rng.random() < 0.03:
        words[3] = "missing.tif"
    words += range_texts(rng, [(w1, w2), (h1, h2)])
    return [program] + bad_words(rng, words), None


def case_stacks(rng, program):
    nbs1, sizes1 = write_stack(rng, "s1")
    second, (nbs2, sizes2) = ("s2", write_stack(rng, "s2")) if rng.random() < 0.9 else \
        ("s1", (nbs1, sizes1))
    words = ["s1", nbs1, second, nbs2] + range_texts(rng, list(zip(sizes1, sizes2)))
    if program == "shiftdev3-disk":
        os.makedirs("t1")
        words.append("t1")
        if rng.random() < 0.4:
            os.makedirs("t2")
            words.append("t2")
        if rng.random() < 0.02:
            words[-1] = "no-such-folder"
    return [program] + bad_words(rng, words), None


def case_estimator(rng, program):
    axes = 2 if program == "shiftdev2-fft-mem" else 3
    groups = rng.randint(1, 4)
    words = []
    sizes = [rng.choice([1, 2, 5, 17, 100, 1000, 65536, 2147483647]) for _ in range(axes)]
    words += [str(n) for n in sizes]
    if groups in (2, 4):
        words += [str(rng.choice([1, 3, 50, 4000])) for _ in range(axes)]
    if groups >= 3:
        words += [str(rng.randint(-5, 5)) for _ in range(axes)]
        words += [str(rng.randint(-5, 20)) for _ in range(axes)]
    if rng.random() < 0.05:
        words[rng.randrange(len(words))] = rng.choice(["0", "-1", "x", "99999999999"])
    return [program] + bad_words(rng, words), None


def stack_output(rng):
    """Where a stack tool writes: a directory "out", or now and then the
    file of pages "out.tif"."""
    if rng.random() < 0.2:
        return "out.tif"
    os.makedirs("out")
    return "out"


def mapping_tail(rng):
    words = []
    if rng.random() < 0.5:
        words += [real_text(rng), rng.choice(["0.5", "1", "3", "0", "-1", "0.01"])]
    words.append(str(rng.choice([1, 2, 4, 8, 8, 12, 16, 16, 0, 17])))
    return words


def case_imgdiff3(rng, program):
    nbs1, sizes1 = write_stack(rng, "s1")
    nbs2, sizes2 = write_stack(rng, "s2")
    words = ["s1", nbs1, "s2", nbs2] + [str(displacement(rng, n1, n2))
                                          for n1, n2 in zip(sizes1, sizes2)]
    words += mapping_tail(rng)
    words.append(stack_output(rng))
    return [program] + bad_words(rng, words), None


def case_imgdiff2(rng, program):
    w1, h1 = write_image(rng, "a.tif")
    w2, h2 = write_image(rng, "b.tif")
    words = ["a.tif", real_text(rng), real_text(rng), "b.tif", real_text(rng), real_text(rng)]
    words += [str(displacement(rng, w1, w2)), str(displacement(rng, h1, h2))]
    words += mapping_tail(rng) + ["out.tif"]
    return [program] + bad_words(rng, words), None


def case_mosaic(rng, program):
    stacks = program != "mosaic2-all"
    groups = []
    for g in range(rng.randint(1, 3)):
        offsets = [str(rng.randint(-4, 6)) for _ in range(3 if stacks else 2)]
        if stacks:
            folder = "s%d" % g
            groups.append([folder, write_stack(rng, folder, 5, 4)[0]] + offsets)
        else:
            path = "i%d.tif" % g
            write_image(rng, path, 6)
            groups.append([path, real_text(rng), rng.choice(["1", "0.5", "2"])] + offsets)
    tail = [real_text(rng)] + mapping_tail(rng)
    if rng.random() < 0.3:
        axes = 3 if stacks else 2
        lows = [rng.randint(-5, 4) for _ in range(axes)]
        tail += [str(v) for v in lows] + [str(v + rng.randint(-1, 6)) for v in lows]
    tail.append(stack_output(rng) if stacks else "out.tif")
    stdin = None
    if rng.random() < 0.3:
        lines = []
        for group in groups:
            if stacks and " " in group[1]:
                group = [group[0], "'%s'" % group[1]] + group[2:]
            lines.append(" ".join(group))
        if rng.random() < 0.1:
            lines.append("broken - 1 O 2")
        stdin = ("\n".join(lines) + "\n").encode()
        words = tail
    else:
        words = [w for group in groups for w in group] + tail
    return [program] + bad_words(rng, words), stdin


def case_table(rng, program):
    axes = 3 if program == "tab2vol" else 2
    counts = [rng.randint(1, 6) for _ in range(axes)]
    words = [real_text(rng) for _ in range(axes)]
    words += [rng.choice(["1", "0.5", "2", "1.5", "0" if rng.random() < 0.05 else "1"])
              for _ in range(axes)]
    words += [str(n) for n in counts]
    words.append(real_text(rng))
    words += mapping_tail(rng)
    words.append(stack_output(rng) if axes == 3 else "out.tif")
    lines = []
    for _ in range(rng.randint(0, 30)):
        point = [repr(round(rng.uniform(-3, 8), 2)) for _ in range(axes)]
        point.append(real_text(rng) if rng.random() < 0.1 else repr(rng.uniform(-9, 9)))
        lines.append(" ".join(point))
    if rng.random() < 0.1:
        lines.append("1 2 NA")
    return [program] + bad_words(rng, words), ("\n".join(lines) + "\n").encode()


def case_shiftbest(rng, program):
    """Result lines of a shift-deviation tool on standard input: a grid of
    displacements in output order (x fastest) with a smooth bowl of values,
    now and then a damaged line."""
    form = rng.choice(["1d", "3d", "2d-mask", "3d-mask"])
    axes = {"1d": 1, "3d": 3, "2d-mask": 2, "3d-mask": 3}[form]
    pairs = form.endswith("mask")
    sizes = [rng.randint(1, 5) for _ in range(axes)]
    lows = [rng.randint(-3, 1) for _ in range(axes)]
    centre = [low + rng.uniform(0, size - 1) for low, size in zip(lows, sizes)]
    lines = []
    def visit(axis, point):
        if axis < 0:
            d = list(reversed(point))
            value = sum((a - c) ** 2 for a, c in zip(d, centre)) + rng.uniform(0, 0.2)
            fields = [str(v) for v in d]
            if pairs:
                fields.append(str(rng.choice([0, 1, 5, 40, 200])))
            fields.append("%f" % value)
            lines.append("\t".join(fields))
            return
        for v in range(lows[axis], lows[axis] + sizes[axis]):
            visit(axis - 1, point + [v])
    visit(axes - 1, [])
    if rng.random() < 0.1 and lines:
        lines[rng.randrange(len(lines))] = rng.choice(["x", "1\t2", "", "1 2 3 nan"])
    words = [program, form]
    if rng.random() < 0.6:
        words.append(str(rng.choice([1, 2, 5, 0])))
        if pairs and rng.random() < 0.5:
            words.append(str(rng.choice([0, 10, 100, -1])))
    if rng.random() < 0.03:
        words[1] = "4d"
    return words, ("\n".join(lines) + "\n").encode()


def case_placesolve(rng, program):
    """Tiles on a grid with nominal offsets and noisy pairwise displacements."""
    tiles = rng.randint(1, 6)
    truth = [[rng.randint(-20, 20) for _ in range(3)] for _ in range(tiles)]
    with open("tiles.txt", "w") as f:
        for t, offset in enumerate(truth):
            nominal = [v + rng.randint(-2, 2) for v in offset]
            nbs = rng.choice(["-", "'-a.tif b.tif'"])
            f.write("t%d %s %d %d %d\n" % (t, nbs, *nominal))
        if rng.random() < 0.05:
            f.write("broken line\n")
    lines = []
    for i in range(tiles):
        for j in range(i + 1, tiles):
            if rng.random() < 0.7:
                d = [truth[j][a] - truth[i][a] + rng.choice([0, 0, 0, 1, -1, 9]) for a in range(3)]
                weight = rng.choice(["1", "0.5", "300", "2"]) if rng.random() > 0.02 else "0"
                lines.append("%d %d %d %d %d %s" % (i, j, *d, weight))
    if rng.random() < 0.05:
        lines.append("0 0 1 1 1 1")
    threshold = rng.choice(["0.5", "2", "100"]) if rng.random() > 0.03 else "-1"
    return [program, "tiles.txt", threshold], ("\n".join(lines) + "\n").encode()


def case_tilegains(rng, program):
    """Stacks placed with overlaps (sometimes none), listed in a placement
    file, now and then a damaged line or a missing output folder."""
    with open("tiles.txt", "w") as f:
        for t in range(rng.randint(1, 4)):
            nbs, _ = write_stack(rng, "s%d" % t, 6, 4)
            if " " in nbs:
                nbs = "'%s'" % nbs
            offsets = [rng.randint(-3, 5) for _ in range(3)]
            f.write("s%d %s %d %d %d\n" % (t, nbs, *offsets))
        if rng.random() < 0.05:
            f.write("broken - 1 2\n")
    if rng.random() > 0.03:
        os.makedirs("names")
    return [program, "tiles.txt", "names"], None


MAKERS = {
    "shiftdev1": case_series, "shiftdev1-fft": case_series,
    "shiftdev2-mask": case_image_pair,
    "shiftdev3": case_stacks, "shiftdev3-mask": case_stacks, "shiftdev3-fft": case_stacks,
    "shiftdev3-disk": case_stacks,
    "shiftdev3-mem": case_estimator, "shiftdev2-fft-mem": case_estimator,
    "shiftdev3-disk-mem": case_estimator,
    "imgdiff3": case_imgdiff3, "imgdiff2": case_imgdiff2,
    "mosaic3": case_mosaic, "mosaic3-mask": case_mosaic, "mosaic2-all": case_mosaic,
    "mosaic3-blend": case_mosaic, "mosaic3-mask-blend": case_mosaic,
    "tilegains": case_tilegains,
    "tab2vol": case_table, "tab2img": case_table,
    "shiftbest": case_shiftbest, "placesolve": case_placesolve,
    "shiftdev3-mask-fft": case_stacks, "shiftdev2-mask-fft": case_image_pair,
    "shiftdev3-fft-mem": case_estimator,
    "shiftncc3": case_stacks, "shiftncc3-mask": case_stacks,
}


# ---- comparing what runs leave ------------------------------------------------------

def tree_differences(a, b):
    """Relative paths whose presence or bytes differ between two folders."""
    differences = []
    comparison = filecmp.dircmp(a, b)
    stack = [("", comparison)]
    while stack:
        prefix, node = stack.pop()
        for name in node.left_only + node.right_only + node.funny_files:
            differences.append(os.path.join(prefix, name) + " (present in one run only)")
        for name in node.common_files:
            if not filecmp.cmp(os.path.join(node.left, name), os.path.join(node.right, name),
                               shallow=False):
                differences.append(os.path.join(prefix, name))
        for name, sub in node.subdirs.items():
            stack.append((os.path.join(prefix, name), sub))
    return differences
