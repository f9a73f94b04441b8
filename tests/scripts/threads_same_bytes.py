#!/usr/bin/python3
"""Every threaded tool gives the same bytes for any thread count.

Each threaded program (tests/threaded-programs.txt) runs on random inputs
(tests/random_inputs.py: small series, images and stacks, lists, ranges,
refused arguments, missing and damaged inputs) and on a few larger ones (many
result lines, many chunks and units; for the tools that write images, stacks
of 20 slices, a damaged slice in the middle, warnings, an image that cannot be
stored part-way, a missing output folder, float slices, a stack written as one
file of pages) with GRIDSHIFT_THREADS=1, 2, 3 and
8, each run in its own copy of one working folder; standard output, standard error,
exit status and every file left behind must be byte for byte those of the
single-threaded run. Stacks with slices that warn and slices that cannot be
decoded in the middle check that the slices loaded on all threads print their
warnings in slice order and end at the first error as one thread does. A value
that is not a thread count must give the same output after one warning line.
Usage: threads_same_bytes.py <bin-dir> [cases per program]
The number of cases per program defaults to 12, or GRIDSHIFT_CHECK_CASES
(tests/run-tests.sh --tsan takes fewer, the runs being slower there).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import random_inputs  # noqa: E402

with open(os.path.join(HERE, "..", "threaded-programs.txt")) as programs:
    PROGRAMS = [line.strip() for line in programs if line.strip()]
COUNTS = ["2", "3", "8"]
WARNING = (b"GRIDSHIFT_THREADS : not a thread count from 1 to 1024, all usable processors "
           b"taken (warning).\n")


def run(binaries, words, stdin, folder, threads):
    environment = dict(os.environ, GRIDSHIFT_THREADS=threads)
    result = subprocess.run([os.path.join(binaries, words[0])] + words[1:], cwd=folder,
                            input=stdin or b"", capture_output=True, timeout=600,
                            env=environment)
    return result.returncode, result.stdout, result.stderr


def outcome(binaries, words, stdin, folder, threads):
    """The run's status, output, error text and the files of its folder copy."""
    copy = "%s.%s" % (folder, threads.strip() or "empty")
    shutil.copytree(folder, copy, symlinks=True)
    status, out, err = run(binaries, words, stdin, copy, threads)
    return (status, out, err), copy


def check(binaries, words, stdin, folder, counts=COUNTS, expect=None):
    """Differences of the runs with `counts` threads against the one thread run;
    with expect (status, lines of standard output, last line of standard error
    or None for none), the one thread run must give that."""
    problems = []
    reference, reference_copy = outcome(binaries, words, stdin, folder, "1")
    if expect:
        status, lines, last = expect
        error_lines = reference[2].splitlines()
        if (reference[0], reference[1].count(b"\n"), error_lines[-1] if error_lines else None) != \
                (status, lines, last):
            problems.append("%s with 1 thread: status %d, %d lines, %r" % (
                " ".join(words), reference[0], reference[1].count(b"\n"), reference[2][-200:]))
    for threads in counts:
        result, copy = outcome(binaries, words, stdin, folder, threads)
        expected = reference
        if threads == "x2":
            expected = (reference[0], reference[1], WARNING + reference[2])
        for what, x, y in zip(("status", "stdout", "stderr"), expected, result):
            if x != y:
                problems.append("%s with %s threads: %s differs" % (" ".join(words), threads, what))
        problems += ["%s with %s threads: file %s" % (" ".join(words), threads, path)
                     for path in random_inputs.tree_differences(reference_copy, copy)]
        shutil.rmtree(copy)
    shutil.rmtree(reference_copy)
    return problems


def write_large_stack(rng, folder, width, height, depth, zeros=0.2):
    """Random samples, about `zeros` of them 0 (none with zeros 0)."""
    os.makedirs(folder)
    low = 1 if zeros == 0 else 0
    for z in range(depth):
        samples = rng.integers(low, 4096, size=(height, width), dtype=np.uint16)
        samples[rng.random((height, width)) < zeros] = 0
        tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), samples, photometric="minisblack")


def write_image_stack(rng, folder, width, height, depth, top=65535):
    """A stack of images with smooth values and noise, as the writing tools
    get them."""
    os.makedirs(folder)
    y, x = np.mgrid[0:height, 0:width]
    for z in range(depth):
        smooth = top / 2 + top / 3 * np.sin(x / 7.0 + z) * np.cos(y / 11.0)
        samples = np.clip(smooth + rng.normal(0, top / 50, (height, width)), 0, top)
        tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), samples.astype(np.uint16),
                         photometric="minisblack")


def write_float_stack(rng, folder, width, height, depth, no_data=True):
    """A stack of 32-bit float images of smooth values with noise, with
    no_data NaN and 0 (no data for the mask tools) among them."""
    os.makedirs(folder)
    y, x = np.mgrid[0:height, 0:width]
    for z in range(depth):
        values = 100 * np.sin(x / 5.0 + z) * np.cos(y / 9.0) + rng.normal(0, 2, (height, width))
        if no_data:
            values[rng.random((height, width)) < 0.1] = np.nan
            values[rng.random((height, width)) < 0.1] = 0
        tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), values.astype(np.float32),
                         photometric="minisblack")


def damage(path):
    """Cuts the file short in the middle of its strips: reading it fails."""
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def add_strip_byte(path):
    """One more byte in the count of the file's one strip than the rows take:
    the reader warns ("too many codes") and reads on."""
    with tifffile.TiffFile(path) as tif:
        tag = tif.pages[0].tags["StripByteCounts"]
        offset, value, code = tag.valueoffset, tag.value, tag.dtype
    value = value[0] if isinstance(value, tuple) else value
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<H" if int(code) == 3 else "<I", value + 1))


def point_table(rng, count, extent):
    """count points (coordinates within extent, a value) as table lines, a
    few values infinite or not a number."""
    points = rng.random((count, len(extent) + 1)) * (list(extent) + [1000.0])
    lines = [" ".join("%.4f" % v for v in point) for point in points]
    for i in range(0, count, 997):
        lines[i] = lines[i].rsplit(" ", 1)[0] + (" nan" if i % 2 else " inf")
    return ("\n".join(lines) + "\n").encode()


def writing_cases(rng):
    """(words, files maker, stdin) of the image writing tools: stacks of 20
    slices, many strips, a damaged slice in the middle, warnings, an output
    that cannot be stored part-way and an output folder that is missing."""
    def stacks():
        write_image_stack(rng, "s1", 90, 70, 20)
        write_image_stack(rng, "s2", 80, 75, 18, 4095)
        os.makedirs("out")

    def damaged():
        stacks()
        write_image_stack(rng, "d", 90, 70, 20)
        damage("d/07.tif")

    def warned():
        stacks()
        write_image_stack(rng, "w", 60, 50, 20)
        add_strip_byte("w/05.tif")
        add_strip_byte("w/12.tif")
        tifffile.imwrite("w/09.tif", np.full((50, 60), 7, np.uint16), photometric="minisblack")

    def blocked():
        stacks()
        os.makedirs("out/07.tif")
        os.makedirs("out/7.tif")

    def tiles(make):
        def placed():
            make()
            with open("tiles.txt", "w") as f:
                f.write("s1 - 0 0 0\ns2 '-03.tif 00.tif 05.tif' 60 10 4\n")
                f.write("d - 70 -5 1\n" if os.path.isdir("d") else "s2 - -20 30 2\n")
        return placed

    def images():
        write_image_stack(rng, "i", 200, 150, 6)
        os.makedirs("out")

    def damaged_images():
        images()
        damage("i/02.tif")

    def empty():
        os.makedirs("out")

    def floats():
        stacks()
        write_float_stack(rng, "f", 90, 70, 20)
        write_float_stack(rng, "g", 90, 70, 20, no_data=False)

    table3 = point_table(rng, 30000, (60, 50, 20))
    table2 = point_table(rng, 20000, (300, 200))
    groups = []
    for k in range(6):
        groups += ["i/%02d.tif" % k, "1.5", "0.5", str(17 * k - 40), str(9 * k - 20)]
    # Each with what the one-thread run gives: status, report lines, the
    # last line of standard error.
    return [
        (["mosaic3", "s1", "-", "0", "0", "0", "s2", "-", "10", "5", "2", "0", "16", "out"], stacks,
         None, (0, 20, None)),
        (["mosaic3-mask", "s1", "-", "0", "0", "0", "s2", "-", "-5", "3", "1", "0", "1", "1", "12",
          "out"], stacks, None, (0, 20, None)),
        (["mosaic3", "0", "16", "-3", "-3", "0", "100", "80", "24", "out"], stacks,
         b"s1 - 0 0 0\ns2 '-03.tif 00.tif 05.tif' 4 4 4\n", (0, 25, b"no value range (warning).")),
        (["imgdiff3", "s1", "-", "s2", "-", "3", "2", "1", "16", "out"], stacks, None,
         (0, 18, None)),
        (["imgdiff3", "s1", "-", "s1", "-", "0", "0", "0", "8", "out"], stacks, None,
         (0, 20, b"no value range (warning).")),
        (["mosaic3", "d", "-", "0", "0", "0", "0", "8", "out"], damaged, None,
         (1, 7, b"d/07.tif : unexpected end of file.")),
        (["mosaic3-blend", "s1", "-", "0", "0", "0", "s2", "-", "-20", "5", "2", "0", "16", "out"],
         stacks, None, (0, 20, None)),
        (["mosaic3-mask-blend", "0", "16", "-3", "-3", "0", "100", "80", "0", "out"], stacks,
         b"s1 - 0 0 0\ns2 '-03.tif 00.tif 05.tif' 40 4 0\n", (0, 1, None)),
        (["mosaic3-blend", "s1", "-", "0", "0", "0", "d", "-", "2", "2", "0", "0", "8", "out"],
         damaged, None, (1, 7, b"d/07.tif : unexpected end of file.")),
        (["tilegains", "tiles.txt", "out"], tiles(stacks), None,
         (0, 3, b"tile 2 : not connected to tile 0, values kept (warning).")),
        (["tilegains", "tiles.txt", "out"], tiles(damaged), None,
         (1, 0, b"d/07.tif : unexpected end of file.")),
        (["mosaic3-mask", "s1", "-", "0", "0", "0", "d", "-", "2", "2", "0", "0", "8", "out"],
         damaged, None, (1, 7, b"d/07.tif : unexpected end of file.")),
        (["imgdiff3", "d", "-", "s1", "-", "0", "0", "0", "8", "out"], damaged, None,
         (1, 7, b"d/07.tif : unexpected end of file.")),
        (["mosaic3", "w", "-", "0", "0", "0", "0", "8", "out"], warned, None,
         (0, 20, b"w/12.tif : too many codes (warning).")),
        (["imgdiff3", "w", "-", "s1", "-", "0", "0", "0", "-1000", "1", "8", "out"], warned, None,
         (0, 20, b"w/12.tif : too many codes (warning).")),
        (["mosaic3", "s1", "-", "0", "0", "0", "0", "8", "out"], blocked, None,
         (1, 7, b"out/07.tif : file not stored.")),
        (["imgdiff3", "s1", "-", "s1", "-", "0", "0", "0", "16", "out"], blocked, None,
         (1, 7, b"out/07.tif : file not stored.")),
        (["mosaic3", "s1", "-", "0", "0", "0", "0", "8", "missing"], stacks, None,
         (1, 0, b"missing/00.tif : file not stored.")),
        (["tab2vol", "0.5", "0.5", "0.5", "1", "1", "1", "60", "50", "20", "-1", "16", "out"], empty,
         table3, (0, 4, b"standard input : 31 points whose value is not finite left out "
                        b"(warning).")),
        (["tab2vol", "0", "0", "0", "1", "1", "2", "60", "50", "10", "0", "0", "5", "12", "out"],
         blocked, table3, (1, 4, b"out/7.tif : file not stored.")),
        (["tab2img", "0", "0", "1", "1", "300", "200", "-1", "12", "out/t.tif"], empty, table2,
         (0, 3, b"standard input : 21 points whose value is not finite left out (warning).")),
        (["mosaic2-all"] + groups + ["0", "16", "out/m.tif"], images, None, (0, 1, None)),
        (["mosaic3", "s1", "-", "0", "0", "0", "s2", "-", "10", "5", "2", "0", "16", "out.tif"],
         stacks, None, (0, 20, None)),
        (["mosaic3-mask", "f", "-", "0", "0", "0", "s1", "-", "2", "2", "0", "0", "8", "out"],
         floats, None, (0, 20, None)),
        (["imgdiff3", "g", "-", "s1", "-", "3", "2", "1", "16", "out.tif"], floats, None,
         (0, 19, None)),
        (["mosaic3", "d", "-", "0", "0", "0", "0", "8", "out.tif"], damaged, None,
         (1, 0, b"d/07.tif : unexpected end of file.")),
        (["tab2vol", "0.5", "0.5", "0.5", "1", "1", "1", "60", "50", "20", "-1", "16", "out.tif"],
         empty, table3, (0, 4, b"standard input : 31 points whose value is not finite left out "
                                b"(warning).")),
        (["mosaic2-all"] + groups + ["0", "8", "out/m.tif"], damaged_images, None,
         (1, 0, b"i/02.tif : unexpected end of file.")),
        (["imgdiff2", "i/00.tif", "0", "1", "i/01.tif", "0", "1", "30", "-20", "16", "out/d.tif"],
         images, None, (0, 1, None)),
        (["imgdiff2", "i/00.tif", "0", "1", "i/02.tif", "0", "1", "0", "0", "16", "out/d.tif"],
         damaged_images, None, (1, 0, b"i/02.tif : unexpected end of file.")),
        (["imgdiff2", "i/02.tif", "0", "1", "i/01.tif", "0", "1", "0", "0", "16", "out/d.tif"],
         damaged_images, None, (1, 0, b"i/02.tif : unexpected end of file.")),
    ]


def large_cases(rng):
    """(words, stdin, files maker) of inputs with many lines and units."""
    def stacks():
        write_large_stack(rng, "s1", 48, 40, 6)
        write_large_stack(rng, "s2", 37, 45, 5)
        os.makedirs("t")

    def images():
        write_large_stack(rng, "i", 60, 50, 2)

    def series():
        for name, count in (("a.txt", 3000), ("b.txt", 2500)):
            with open(name, "w") as f:
                f.write("%d\n" % count)
                f.write("\n".join(repr(v) for v in rng.normal(0, 100, count)) + "\n")

    small = ["-3", "-3", "-1", "3", "3", "1"]
    return [
        (["shiftdev3-fft", "s1", "-", "s2", "-"], stacks),
        (["shiftdev3-fft", "s1", "-", "s2", "-", "-40", "-2", "0", "20", "30", "3"], stacks),
        (["shiftdev3-disk", "s1", "-", "s2", "-", "t"], stacks),
        (["shiftdev3", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev3-mask", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev2-mask", "i/00.tif", "1", "2", "i/01.tif", "0", "1.5", "-12", "-9", "12", "9"],
         images),
        (["shiftdev1-fft", "a.txt", "b.txt"], series),
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-"], stacks),
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftncc3", "s1", "-", "s2", "-"], stacks),
        (["shiftncc3-mask", "s1", "-", "s2", "-"] + small, stacks),
        (["shiftdev2-mask-fft", "i/00.tif", "1", "2", "i/01.tif", "0", "1.5", "-12", "-9", "12",
          "9"], images),
    ]


def full_window_cases(rng):
    """(words, files maker) of the masked FFT tools on data without samples
    of no data, which take the summed tables' path."""
    def stacks():
        write_large_stack(rng, "s1", 48, 40, 6, zeros=0.0)
        write_large_stack(rng, "s2", 37, 45, 5, zeros=0.0)

    def images():
        write_large_stack(rng, "i", 60, 50, 2, zeros=0.0)

    return [
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-"], stacks),
        (["shiftdev3-mask-fft", "s1", "-", "s2", "-", "-3", "-3", "-1", "3", "3", "1"], stacks),
        (["shiftdev2-mask-fft", "i/00.tif", "1", "2", "i/01.tif", "0", "1.5"], images),
    ]


def write_slice(path, samples, extra=0, cut=0, compression=1):
    """An uncompressed 16-bit little-endian TIFF of one strip. extra bytes after
    the rows, counted in the strip, give the reader's "too many codes"
    warning; cut bytes of the rows missing at the end of the file, its
    "unexpected end of file." error; another compression its "unknown image
    compression method." error (the header alone reads well in every case)."""
    height, width = samples.shape
    data = samples.astype("<u2").tobytes() + bytes(extra)
    tags = [(256, 3, width), (257, 3, height), (258, 3, 16), (259, 3, compression),
            (262, 3, 1), (273, 4, 0), (277, 3, 1), (278, 3, height), (279, 4, len(data))]
    ifd_size = 2 + 12 * len(tags) + 4
    data_offset = 8 + ifd_size
    ifd = struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        value = data_offset if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                    else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    text = b"II" + struct.pack("<HI", 42, 8) + ifd + data
    with open(path, "wb") as f:
        f.write(text[:len(text) - cut])


def write_stack_with_problems(rng, folder, width, height, depth, warnings, errors):
    """A stack whose slices in `warnings` give a reader warning and those in
    `errors` (slice: "cut" or "compression") fail to decode."""
    os.makedirs(folder)
    for z in range(depth):
        samples = rng.integers(0, 4096, size=(height, width), dtype=np.uint16)
        samples[rng.random((height, width)) < 0.2] = 0
        problem = errors.get(z)
        write_slice(os.path.join(folder, "%02d.tif" % z), samples,
                    extra=7 if z in warnings else 0,
                    cut=5 if problem == "cut" else 0,
                    compression=7 if problem == "compression" else 1)


def loading_cases(rng):
    """(words, files maker) of stacks with slices that warn and slices that
    fail in the middle: what loading on all threads prints must be what
    loading slice after slice prints, up to the first error and nothing
    after it."""
    def stacks(first_errors, second_errors):
        def make():
            write_stack_with_problems(rng, "s1", 21, 17, 16, {2, 9}, first_errors)
            write_stack_with_problems(rng, "s2", 19, 18, 12, {0, 4, 6}, second_errors)
            os.makedirs("t")
        return make

    inputs = [
        stacks({5: "cut", 11: "compression"}, {}),  # slice 5 of the first stack
        stacks({}, {7: "compression", 8: "cut"}),    # slice 7 of the second
        stacks({13: "cut"}, {}),                     # the last slice the range reaches
        stacks({}, {}),                              # warnings only
    ]
    small = ["-3", "-2", "-2", "3", "2", "2"]
    cases = []
    for make in inputs:
        for program in ["shiftdev3", "shiftdev3-mask", "shiftdev3-fft", "shiftdev3-mask-fft",
                        "shiftncc3", "shiftncc3-mask"]:
            cases.append(([program, "s1", "-", "s2", "-"] + small, make))
        cases.append((["shiftdev3-disk", "s1", "-", "s2", "-"] + small + ["t"], make))
    return cases


def main():
    binaries = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else \
        int(os.environ.get("GRIDSHIFT_CHECK_CASES", "12"))
    problems = []
    runs = 0
    work = tempfile.mkdtemp(prefix="threads-same-bytes-")
    try:
        for program in PROGRAMS:
            rng = random.Random("threads/%s" % program)
            for number in range(cases):
                folder = os.path.join(work, "%s-%d" % (program, number))
                os.makedirs(folder)
                os.chdir(folder)
                words, stdin = random_inputs.MAKERS[program](rng, program)
                os.chdir(work)
                counts = COUNTS + (["x2"] if number == 0 else [])
                problems += check(binaries, words, stdin, folder, counts)
                runs += 1
                shutil.rmtree(folder)
        rng = np.random.default_rng(20261215)
        larger = [(words, make, None, None)
                  for words, make in large_cases(rng) + loading_cases(rng)]
        larger += writing_cases(rng)
        larger += [(words, make, None, None)
                   for words, make in full_window_cases(np.random.default_rng(20270103))]
        for number, (words, make, stdin, expect) in enumerate(larger):
            folder = os.path.join(work, "large-%d" % number)
            os.makedirs(folder)
            os.chdir(folder)
            make()
            os.chdir(work)
            problems += check(binaries, words, stdin, folder, expect=expect)
            runs += 1
            shutil.rmtree(folder)
    finally:
        os.chdir(HERE)
        shutil.rmtree(work, ignore_errors=True)
    print("%d inputs run with 1, %s threads, %d differences" % (runs, ", ".join(COUNTS),
                                                                 len(problems)))
    for problem in problems[:20]:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
