"""Helpers shared by the program cases' check.py and setup.sh scripts.

run_case.py puts this folder on PYTHONPATH, so a case script imports them with
`from case_support import ...`. All paths are relative to the case's working
folder.
"""
import os
import subprocess
import sys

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


def plain_image(path):
    """Decompresses a written image with tiffcp, which must neither fail nor
    complain, and returns the first image of the copy."""
    run = subprocess.run(["tiffcp", "-c", "none", path, PLAIN], capture_output=True)
    if run.returncode != 0 or run.stderr != b"":
        sys.exit(f"{path}: tiffcp exit status {run.returncode}: {run.stderr!r}")
    with tifffile.TiffFile(PLAIN) as tif:
        page = tif.pages[0]
        data = b""
        with open(PLAIN, "rb") as f:
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                f.seek(offset)
                data += f.read(count)
        return PlainImage(page, tif.byteorder, data)


def samples(path):
    """The samples of a written image as a list of rows of ints."""
    image = plain_image(path)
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


def expect(path, rows):
    """Fails the case unless the image at path holds exactly these rows."""
    got = samples(path)
    if got != rows:
        sys.exit(f"{path}: got {got}, expected {rows}")


def expect_names(folder, names):
    """Fails the case unless the folder holds exactly these file names."""
    got = sorted(os.listdir(folder))
    if got != sorted(names):
        sys.exit(f"{folder}: files {got}, expected {sorted(names)}")


def expect_absent(path):
    """Fails the case if path exists."""
    if os.path.exists(path):
        sys.exit(f"{path} was written")
