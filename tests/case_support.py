"""Helpers shared by the program cases' check.py and setup.sh scripts.

run_case.py puts this folder on PYTHONPATH, so a case script imports them with
`from case_support import ...`. All paths are relative to the case's working
folder.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import tifffile

PLAIN = "plain.tif"


def write_image(path, rows, dtype=np.uint8):
    """Writes rows of samples as a one-image TIFF, creating parent folders."""
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    tifffile.imwrite(path, np.array(rows, dtype=dtype))


class PlainImage:
    """An image after tiffcp stored it uncompressed: its main tags and the
    bytes of all its strips in order."""

    def __init__(self, page, byteorder, data):
        self.width = page.imagewidth
        self.height = page.imagelength
        self.bits = page.bitspersample
        self.photometric = page.photometric
        self.byteorder = byteorder
        self.data = data


def plain_pages(path):
    """Decompresses a written file with tiffcp, which must neither fail nor
    complain, and returns every page of the copy in file order."""
    run = subprocess.run(["tiffcp", "-c", "none", path, PLAIN], capture_output=True)
    if run.returncode != 0 or run.stderr != b"":
        sys.exit(f"{path}: tiffcp exit status {run.returncode}: {run.stderr!r}")
    images = []
    with tifffile.TiffFile(PLAIN) as tif, open(PLAIN, "rb") as f:
        for page in tif.pages:
            data = b""
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                f.seek(offset)
                data += f.read(count)
            images.append(PlainImage(page, tif.byteorder, data))
    return images


def plain_image(path):
    """The first page of a written file, decompressed by tiffcp."""
    return plain_pages(path)[0]


def unpacked_samples(path, image):
    """The samples of an uncompressed page as a list of rows of ints."""
    width, height, bits = image.width, image.height, image.bits
    row_bytes = (width * bits + 7) // 8
    if len(image.data) < row_bytes * height:
        sys.exit(f"{path}: {len(image.data)} bytes of samples, expected {row_bytes * height}")
    data = np.frombuffer(image.data, dtype=np.uint8)[:row_bytes * height]
    data = data.reshape(height, row_bytes)
    if bits == 16:
        return data.copy().view(image.byteorder + "u2").astype(int).reshape(height, width).tolist()
    bitrows = np.unpackbits(data, axis=1)[:, :width * bits].reshape(height, width, bits)
    return (bitrows.astype(int) * (1 << np.arange(bits - 1, -1, -1))).sum(axis=2).tolist()


def samples(path):
    """The samples of a written image as a list of rows of ints."""
    return unpacked_samples(path, plain_image(path))


def page_samples(path):
    """The samples of every page of a written file, each a list of rows of ints."""
    return [unpacked_samples(path, image) for image in plain_pages(path)]


def expect(path, rows):
    """Fails the case unless the image at path holds exactly these rows."""
    got = samples(path)
    if got != rows:
        sys.exit(f"{path}: got {got}, expected {rows}")


def expect_pages(path, pages):
    """Fails the case unless the file at path holds exactly these pages (each
    a list of rows), read by tifffile without a warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with tifffile.TiffFile(path) as tif:
            shapes = [(page.imagelength, page.imagewidth) for page in tif.pages]
    if shapes != [(len(rows), len(rows[0])) for rows in pages]:
        sys.exit(f"{path}: pages of {shapes}")
    got = page_samples(path)
    if got != pages:
        sys.exit(f"{path}: got {got}, expected {pages}")


def expect_names(folder, names):
    """Fails the case unless the folder holds exactly these file names."""
    got = sorted(os.listdir(folder))
    if got != sorted(names):
        sys.exit(f"{folder}: files {got}, expected {sorted(names)}")


def expect_absent(path):
    """Fails the case if path exists."""
    if os.path.exists(path):
        sys.exit(f"{path} was written")
