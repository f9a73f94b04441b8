#!/usr/bin/python3
"""Files of independent writers, read by a real program and compared sample
for sample with libtiff's reading.

Writers: tifffile (without extra codecs), Pillow, ImageMagick, libtiff's
tiffcp and GDAL's gdal_translate. Kinds: unsigned 8, 16 and 32 bits, signed
8, 16 and 32 bits, 32- and 64-bit floating point; layouts: strips and tiles
of odd sizes, one page or three, BigTIFF, either byte order, separate planes,
sparse blocks; compressions: none, LZW, PackBits, Deflate, with and without
the horizontal and the floating-point predictor; and slices of 512 × 512 in
the LZW of tiffcp and Pillow, every strip of which must decode silently.

Every stored number is base + k × step for a whole k in 0 .. 65535, with a
base and step that the kind holds exactly, so imgdiff3 (which loads every
kind as values) subtracting a stack of zeros and writing 16-bit images with
that base and step must write k itself: its output, page by page, is compared
with k from libtiff's reading of the file (tiffcp -c none, then tifffile).
Standard error must stay empty. Then files the suite refuses (colour, two
samples per pixel, JPEG, CCITT, LZMA, Zstandard, LERC, 16-bit floats, 64-bit
integers) must end imgdiff3 with their exact message.

Usage: tiff_reading_matrix.py BIN_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

# kind: dtype, base, step, k limit (exclusive)
KINDS = {
    "u8": (np.uint8, 0, 1, 256),
    "u16": (np.uint16, 0, 1, 65536),
    "i8": (np.int8, -128, 1, 256),
    "i16": (np.int16, -32768, 1, 65536),
    "u32": (np.uint32, 0, 65537, 65536),
    "i32": (np.int32, -2**31, 65537, 65536),
    "f32": (np.float32, -1024, 2**-5, 65536),
    "f64": (np.float64, -1e6, 2**-20, 65536),
}
HEIGHT, WIDTH, PAGES = 37, 45, 3

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **kwargs)


def ks_of(kind, seed, pages=PAGES):
    """Whole numbers k: gradients with noise, some runs of zeros, the ends."""
    limit = KINDS[kind][3]
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    ks = []
    for p in range(pages):
        k = (x * 97 + y * 31 + p * 1000) % limit
        noisy = rng.integers(0, limit, size=k.shape)
        k = np.where((y + p) % 3 == 1, noisy, k)
        k[0, 0], k[-1, -1] = limit - 1, 0
        ks.append(k)
    return np.array(ks, dtype=np.int64)


def values_of(kind, ks):
    dtype, base, step, _ = KINDS[kind]
    if np.dtype(dtype).kind == "f":
        return (base + ks * step).astype(dtype)
    return (np.int64(base) + ks * np.int64(step)).astype(dtype)


def ks_read(kind, values):
    dtype, base, step, _ = KINDS[kind]
    if np.dtype(dtype).kind == "f":
        ks = (values.astype(np.float64) - base) / step
    else:
        ks = (values.astype(np.int64) - np.int64(base)) // np.int64(step)
    return np.round(ks).astype(np.int64)


class Matrix:
    def __init__(self, bin_dir, work):
        self.bin_dir, self.work = bin_dir, work
        self.count = 0
        self.zeros = os.path.join(work, "zeros")
        os.makedirs(self.zeros)
        self.zeros_of((HEIGHT, WIDTH))

    def zeros_of(self, shape):
        """The name of an image of zeros of that shape in self.zeros."""
        name = "z-%dx%d.tif" % shape
        if not os.path.exists(os.path.join(self.zeros, name)):
            tifffile.imwrite(os.path.join(self.zeros, name), np.zeros(shape, np.uint16),
                             photometric="minisblack")
        return name

    def path(self, name):
        return os.path.join(self.work, name)

    def source(self, kind, pages=PAGES, seed=0):
        """A plain tifffile file of the kind, uncompressed, and its k."""
        ks = ks_of(kind, seed, pages)
        path = self.path("source-%s-%d-%d.tif" % (kind, pages, seed))
        if not os.path.exists(path):
            tifffile.imwrite(path, values_of(kind, ks if pages > 1 else ks[0]),
                             photometric="minisblack")
        return path, ks

    def libtiff_pages(self, path):
        """The pages of a file as libtiff decodes them (tiffcp -c none)."""
        plain = path + ".plain.tif"
        run(["tiffcp", "-c", "none", path, plain])
        with tifffile.TiffFile(plain) as tiff:
            pages = [page.asarray() for page in tiff.pages]
        os.remove(plain)
        return pages

    def oracle_ks(self, kind, fixture, oracle):
        if oracle == "tifffile":
            with tifffile.TiffFile(fixture) as tiff:
                pages = [page.asarray() for page in tiff.pages]
        else:
            pages = self.libtiff_pages(fixture)
        return np.array([ks_read(kind, page) for page in pages])

    def check_read(self, name, kind, fixture, ks, oracle="libtiff"):
        """imgdiff3 on the file as a stack of its pages, against the oracle's
        k (libtiff's or tifffile's reading) and the k the file was made from."""
        self.count += 1
        expected = self.oracle_ks(kind, fixture, oracle)
        check(np.array_equal(expected, ks), "%s: %s's reading differs from the source" %
              (name, oracle))
        out = self.path("out-%d" % self.count)
        os.makedirs(out)
        _, base, step, _ = KINDS[kind]
        pages = len(expected)
        zeros = self.zeros_of(expected.shape[1:])
        command = [os.path.join(self.bin_dir, "imgdiff3"), fixture, "-", self.zeros,
                   "-" + " ".join([zeros] * pages), "0", "0", "0", repr(float(base)),
                   repr(float(step)), "16", out]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(result.returncode == 0 and result.stderr == b"",
              "%s: imgdiff3 status %d, stderr %r" % (name, result.returncode, result.stderr))
        if result.returncode != 0:
            return
        digits = len(str(pages - 1))
        for page in range(pages):
            written = self.libtiff_pages(os.path.join(out, "%0*d.tif" % (digits, page)))[0]
            check(np.array_equal(written.astype(np.int64), expected[page]),
                  "%s: page %d read differently" % (name, page))
        shutil.rmtree(out)

    def check_refused(self, name, fixture, message):
        folder = self.path("refused-%s" % name)
        os.makedirs(folder)
        shutil.move(fixture, os.path.join(folder, "f.tif"))
        command = [os.path.join(self.bin_dir, "imgdiff3"), folder, "-f.tif", self.zeros,
                   "-" + self.zeros_of((HEIGHT, WIDTH)), "0", "0", "0", "16",
                   self.path("out-refused")]
        os.makedirs(self.path("out-refused"), exist_ok=True)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        want = ("%s/f.tif : %s\n" % (folder, message)).encode()
        check(result.returncode == 1 and result.stdout == b"" and result.stderr == want,
              "%s: status %d, stderr %r instead of %r" % (name, result.returncode,
                                                          result.stderr, want))


def tifffile_cases(m):
    variants = {
        "plain": {}, "deflate": {"compression": "zlib"},
        "tiles-deflate": {"compression": "zlib", "tile": (16, 32)},
        "tiles": {"tile": (16, 16)}, "bigtiff": {"bigtiff": True},
        "bigtiff-tiles-deflate": {"bigtiff": True, "tile": (32, 16), "compression": "zlib"},
        "big-endian": {"byteorder": ">", "compression": "zlib"},
    }
    for kind in KINDS:
        ks = ks_of(kind, 1)
        for name, options in variants.items():
            path = m.path("tifffile-%s-%s.tif" % (kind, name))
            tifffile.imwrite(path, values_of(kind, ks), photometric="minisblack", **options)
            m.check_read("tifffile %s %s" % (kind, name), kind, path, ks)
        if np.dtype(KINDS[kind][0]).kind != "f":
            path = m.path("tifffile-%s-deflate-pred.tif" % kind)
            tifffile.imwrite(path, values_of(kind, ks), photometric="minisblack",
                             compression="zlib", predictor=True)
            m.check_read("tifffile %s deflate predictor" % kind, kind, path, ks)
    for kind in ("u8", "u16", "f32"):
        ks = ks_of(kind, 2)
        for name, options in {"imagej": {"imagej": True}, "ome": {"ome": True}}.items():
            path = m.path("tifffile-%s-%s.tif" % (kind, name))
            tifffile.imwrite(path, values_of(kind, ks), **options)
            m.check_read("tifffile %s %s" % (kind, name), kind, path, ks)


def tiffcp_cases(m):
    common = {
        "lzw": ["-c", "lzw"], "lzw-pred": ["-c", "lzw:2"], "packbits": ["-c", "packbits"],
        "zip": ["-c", "zip"], "zip-pred": ["-c", "zip:2"], "strips": ["-c", "zip", "-r", "5"],
        "tiles-lzw": ["-c", "lzw", "-t", "-w", "16", "-l", "32"],
        "tiles-zip": ["-c", "zip", "-t", "-w", "32", "-l", "16"],
        "bigtiff": ["-8", "-c", "lzw"], "big-endian": ["-B", "-c", "zip:2"],
        "lsb2msb": ["-f", "lsb2msb", "-c", "zip"],
    }
    for kind in KINDS:
        source, ks = m.source(kind)
        options = dict(common)
        if np.dtype(KINDS[kind][0]).itemsize == 1:  # tiffcp separates 8-bit samples only
            options["separate"] = ["-p", "separate", "-c", "lzw"]
        if np.dtype(KINDS[kind][0]).kind == "f":
            options["zip-float-pred"] = ["-c", "zip:3"]
            options["lzw-float-pred"] = ["-c", "lzw:3"]
            options["tiles-float-pred"] = ["-c", "zip:3", "-t", "-w", "16", "-l", "16"]
        for name, flags in options.items():
            path = m.path("tiffcp-%s-%s.tif" % (kind, name))
            run(["tiffcp", *flags, source, path])
            m.check_read("tiffcp %s %s" % (kind, name), kind, path, ks)
    # Pages from several files, one of them compressed otherwise.
    first, ks1 = m.source("u16", 1, seed=5)
    second, ks2 = m.source("u16", 1, seed=6)
    path = m.path("tiffcp-u16-joined.tif")
    run(["tiffcp", "-c", "lzw", first, second, path])
    m.check_read("tiffcp u16 two files joined", "u16", path, np.concatenate([ks1, ks2]))


def pillow_cases(m):
    from PIL import Image
    modes = {"u8": "L", "u16": "I;16", "i32": "I", "f32": "F"}
    for kind, mode in modes.items():
        ks = ks_of(kind, 3)
        values = values_of(kind, ks)
        images = [Image.fromarray(page, mode=mode) for page in values]
        for compression in (None, "tiff_lzw", "tiff_adobe_deflate", "packbits"):
            path = m.path("pillow-%s-%s.tif" % (kind, compression))
            images[0].save(path, save_all=True, append_images=images[1:],
                           compression=compression)
            m.check_read("Pillow %s %s" % (kind, compression), kind, path, ks)


def imagemagick_cases(m):
    # (ImageMagick scales floating-point samples to its own range.)
    for kind in ("u8", "u16"):
        source, ks = m.source(kind)
        depth = {"u8": ["-depth", "8"], "u16": ["-depth", "16"]}[kind]
        for name, flags in {"lzw": ["-compress", "LZW"], "zip": ["-compress", "Zip"],
                            "tiles-zip": ["-compress", "Zip", "-define",
                                          "tiff:tile-geometry=16x16"]}.items():
            path = m.path("imagemagick-%s-%s.tif" % (kind, name))
            run(["convert", source, *depth, *flags, path])
            m.check_read("ImageMagick %s %s" % (kind, name), kind, path, ks)


def gdal_cases(m):
    environment = dict(os.environ, GDAL_PAM_ENABLED="NO")
    for kind in ("u8", "u16", "i16", "u32", "i32", "f32", "f64"):
        source, ks = m.source(kind, 1, seed=7)
        floating = np.dtype(KINDS[kind][0]).kind == "f"
        predictor = "PREDICTOR=3" if floating else "PREDICTOR=2"
        for name, creation in {
                "deflate": ["COMPRESS=DEFLATE"], "deflate-pred": ["COMPRESS=DEFLATE", predictor],
                "lzw-pred": ["COMPRESS=LZW", predictor],
                "tiles": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=32", "COMPRESS=DEFLATE"],
                "separate": ["INTERLEAVE=BAND", "COMPRESS=DEFLATE"],
                "bigtiff": ["BIGTIFF=YES", "COMPRESS=DEFLATE", predictor]}.items():
            path = m.path("gdal-%s-%s.tif" % (kind, name))
            flags = [arg for option in creation for arg in ("-co", option)]
            run(["gdal_translate", "-q", *flags, source, path], env=environment)
            m.check_read("GDAL %s %s" % (kind, name), kind, path, ks)
    # Sparse: blocks of zeros are left out (offset and byte count 0), which
    # libtiff does not read: tifffile is the oracle.
    for kind in ("u16", "f32"):
        ks = ks_of(kind, 8, 1)
        zero_k = int(round(-KINDS[kind][1] / KINDS[kind][2]))
        ks[0, :, :] = zero_k
        ks[0, 20:, 30:] = 7
        source = m.path("sparse-source-%s.tif" % kind)
        tifffile.imwrite(source, values_of(kind, ks[0]), photometric="minisblack")
        for name, creation in {"strips": ["BLOCKYSIZE=4"],
                               "tiles": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]}.items():
            path = m.path("gdal-sparse-%s-%s.tif" % (kind, name))
            flags = [arg for option in creation + ["SPARSE_OK=TRUE", "COMPRESS=DEFLATE"]
                     for arg in ("-co", option)]
            run(["gdal_translate", "-q", *flags, source, path], env=environment)
            counts = tifffile.TiffFile(path).pages[0].databytecounts
            check(0 in counts, "GDAL sparse %s %s: no empty block written" % (kind, name))
            m.check_read("GDAL sparse %s %s" % (kind, name), kind, path, ks, "tifffile")


def large_lzw_cases(m):
    """Every strip of tiffcp's and Pillow's LZW on slices of 512 × 512 must
    decode silently (their writers end a strip whose table fills with its last
    string by a clear code before the end code)."""
    from PIL import Image
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:512, 0:512]
    for kind in ("u8", "u16"):
        limit = KINDS[kind][3]
        ks = np.array([(x * (p + 3) + y * 5 + rng.integers(0, 40, size=x.shape)) % limit
                       for p in range(24)], dtype=np.int64)
        source = m.path("large-%s.tif" % kind)
        tifffile.imwrite(source, values_of(kind, ks), photometric="minisblack")
        path = m.path("large-tiffcp-%s.tif" % kind)
        run(["tiffcp", "-c", "lzw", source, path])
        m.check_read("tiffcp LZW 512 x 512 %s" % kind, kind, path, ks)
        images = [Image.fromarray(page, mode="L" if kind == "u8" else "I;16")
                  for page in values_of(kind, ks)]
        path = m.path("large-pillow-%s.tif" % kind)
        images[0].save(path, save_all=True, append_images=images[1:], compression="tiff_lzw")
        m.check_read("Pillow LZW 512 x 512 %s" % kind, kind, path, ks)


def refused_cases(m):
    unknown = "unknown image compression method."
    u8, _ = m.source("u8", 1, seed=9)
    for name, flags in {"jpeg": ["-c", "jpeg"], "lzma": ["-c", "lzma"], "zstd": ["-c", "zstd"],
                        "lerc": ["-c", "lerc"]}.items():
        path = m.path("refused-%s.tif" % name)
        run(["tiffcp", *flags, u8, path])
        m.check_refused(name, path, unknown)
    bilevel = m.path("bilevel.tif")
    tifffile.imwrite(bilevel, np.ones((8, 16), bool), photometric="minisblack")
    for name in ("g3", "g4"):
        path = m.path("refused-%s.tif" % name)
        run(["tiffcp", "-c", name, bilevel, path])
        m.check_refused(name, path, unknown)
    for name, array, options, message in [
            ("rgb", np.zeros((5, 4, 3), np.uint8), {"photometric": "rgb"},
             "bad photometric interpretation."),
            ("two-samples", np.zeros((5, 4, 2), np.uint8),
             {"photometric": "minisblack", "planarconfig": "contig"}, "bad samples per pixel."),
            ("two-planes", np.zeros((2, 5, 4), np.uint8),
             {"photometric": "minisblack", "planarconfig": "separate"}, "bad samples per pixel."),
            ("float16", np.zeros((5, 4), np.float16), {"photometric": "minisblack"},
             "bad sample format."),
            ("uint64", np.zeros((5, 4), np.uint64), {"photometric": "minisblack"},
             "bad bits per sample."),
            ("int64", np.zeros((5, 4), np.int64), {"photometric": "minisblack"},
             "bad bits per sample."),
            ("complex", np.zeros((5, 4), np.complex64), {"photometric": "minisblack"},
             "bad bits per sample.")]:
        path = m.path("refused-%s.tif" % name)
        tifffile.imwrite(path, array, **options)
        m.check_refused(name, path, message)


def main():
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        m = Matrix(bin_dir, work)
        for cases in (tifffile_cases, tiffcp_cases, pillow_cases, imagemagick_cases, gdal_cases,
                      large_lzw_cases, refused_cases):
            cases(m)
        print("%d files read, %d check(s) failed" % (m.count, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
