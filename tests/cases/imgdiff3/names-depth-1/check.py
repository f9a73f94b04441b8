import subprocess
import sys

import numpy as np
import tifffile


def codes(path):
    """The samples of a written image: decompressed by tiffcp, unpacked here."""
    subprocess.run(["tiffcp", "-c", "none", path, "plain.tif"], check=True)
    with tifffile.TiffFile("plain.tif") as tif:
        page = tif.pages[0]
        width, height, bits = page.imagewidth, page.imagelength, page.bitspersample
        with open("plain.tif", "rb") as f:
            raw = b""
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                f.seek(offset)
                raw += f.read(count)
    row_bytes = (width * bits + 7) // 8
    data = np.frombuffer(raw, dtype=np.uint8)[:row_bytes * height].reshape(height, row_bytes)
    if bits == 16:
        return data.copy().view(tif.byteorder + "u2").astype(int).reshape(height, width)
    bitrows = np.unpackbits(data, axis=1)[:, :width * bits].reshape(height, width, bits)
    return (bitrows.astype(int) * (1 << np.arange(bits - 1, -1, -1))).sum(axis=2)


def expect(path, rows):
    got = codes(path)
    if got.shape != np.array(rows).shape or not (got == np.array(rows)).all():
        sys.exit(f"{path}: got {got.tolist()}, expected {rows}")


import os
names = sorted(os.listdir("out"))
wanted = sorted(str(t).zfill(1) + ".tif" for t in range(1))
if names != wanted:
    sys.exit(f"files {names}")
