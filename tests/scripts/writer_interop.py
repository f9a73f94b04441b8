#!/usr/bin/python3
"""Images written by tab2img and tab2vol are read by libtiff's tools and by
tifffile without a warning, with exactly the samples written.

Tables with one point per cell and base 0, step 1 make every sample a chosen
integer, so any image of 1 to 16 bits can be written. Each file is checked with
tiffinfo -D (decodes every strip), tiffdump (directory), and tiffcp -c none,
whose uncompressed copy is read with tifffile and compared sample by sample.

usage: writer_interop.py <bin-dir>
"""
import os
import subprocess
import sys
import tempfile

import numpy
import tifffile


def run_quiet(command, **kwargs):
    run = subprocess.run(command, capture_output=True, **kwargs)
    if run.returncode != 0 or run.stderr:
        raise AssertionError(f"{command}: status {run.returncode}, stderr {run.stderr!r}")
    return run.stdout


def uncompressed_samples(path):
    """Samples of an uncompressed TIFF (as tiffcp -c none writes it)."""
    page = tifffile.TiffFile(path).pages[0]
    width, height, bits = page.imagewidth, page.imagelength, page.bitspersample
    if bits in (8, 16):
        return tifffile.imread(path).reshape(height, width).astype(numpy.uint16)
    with open(path, "rb") as f:
        data = b""
        for offset, count in zip(page.dataoffsets, page.databytecounts):
            f.seek(offset)
            data += f.read(count)
    row_bytes = (width * bits + 7) // 8
    packed = numpy.frombuffer(data, numpy.uint8)[: row_bytes * height].reshape(height, row_bytes)
    bit_rows = numpy.unpackbits(packed, axis=1)[:, : width * bits].reshape(height, width, bits)
    weights = 1 << numpy.arange(bits - 1, -1, -1, dtype=numpy.uint32)
    return (bit_rows.astype(numpy.uint32) * weights).sum(axis=2).astype(numpy.uint16)


def check_file(path, expected, work):
    """expected: array of samples (height × width)."""
    height, width = expected.shape
    run_quiet(["tiffinfo", "-D", path])
    dump = run_quiet(["tiffdump", path]).decode()
    width_type = "LONG" if width > 65535 else "SHORT"
    assert f"ImageWidth (256) {width_type} (" in dump, dump
    page = tifffile.TiffFile(path).pages[0]
    assert page.compression == 5 and page.imagewidth == width and page.imagelength == height
    plain = os.path.join(work, "plain.tif")
    run_quiet(["tiffcp", "-c", "none", path, plain])
    samples = uncompressed_samples(plain)
    if not numpy.array_equal(samples, expected):
        bad = numpy.argwhere(samples != expected)[0]
        raise AssertionError(f"{path}: sample {tuple(bad)} is {samples[tuple(bad)]}, "
                             f"expected {expected[tuple(bad)]}")


def image_case(bin_dir, work, width, height, bits, rng, spread=None):
    top = (1 << bits) - 1
    high = top if spread is None else min(top, spread)
    expected = rng.integers(0, high, size=(height, width), endpoint=True, dtype=numpy.uint16)
    table = "".join(f"{x} {y} {value}\n" for (y, x), value in numpy.ndenumerate(expected))
    path = os.path.join(work, "image.tif")
    run_quiet([os.path.join(bin_dir, "tab2img"), "0", "0", "1", "1", str(width), str(height),
               "0", "0", "1", str(bits), path], input=table.encode())
    check_file(path, expected, work)


def stack_case(bin_dir, work, rng):
    width, height, planes, bits = 13, 11, 3, 12
    expected = rng.integers(0, 4095, size=(planes, height, width), endpoint=True,
                            dtype=numpy.uint16)
    table = "".join(f"{x} {y} {z} {value}\n" for (z, y, x), value in numpy.ndenumerate(expected))
    out = os.path.join(work, "stack")
    os.mkdir(out)
    run_quiet([os.path.join(bin_dir, "tab2vol"), "0", "0", "0", "1", "1", "1", str(width),
               str(height), str(planes), "0", "0", "1", str(bits), out], input=table.encode())
    assert sorted(os.listdir(out)) == ["0.tif", "1.tif", "2.tif"]
    for z in range(planes):
        check_file(os.path.join(out, f"{z}.tif"), expected[z], work)


def main():
    bin_dir = sys.argv[1]
    rng = numpy.random.default_rng(20240611)
    with tempfile.TemporaryDirectory(prefix="writer-interop-") as work:
        # Every width of sample, in rows that do and do not fill whole bytes,
        # with one strip (37 × 5) and several strips (rows of 8192 bytes or more).
        for bits in range(1, 17):
            image_case(bin_dir, work, 37, 5, bits, rng)
            image_case(bin_dir, work, 40, 3, bits, rng, spread=3)
            image_case(bin_dir, work, 301, 300, bits, rng)
        # Many rows per strip and several strips of them.
        image_case(bin_dir, work, 100, 100, 8, rng)
        image_case(bin_dir, work, 3, 3000, 16, rng, spread=2)
        # One strip of noise long enough to clear the code table mid-strip.
        image_case(bin_dir, work, 8192, 2, 8, rng)
        image_case(bin_dir, work, 4096, 2, 16, rng)
        # A width beyond 65535 is a LONG ImageWidth; 65535 is still SHORT.
        image_case(bin_dir, work, 70000, 1, 8, rng, spread=40)
        image_case(bin_dir, work, 65535, 1, 4, rng)
        stack_case(bin_dir, work, rng)
    return 0


if __name__ == "__main__":
    sys.exit(main())
