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


expect("out/0.tif", [[10, 10, 0], [10, 10, 0]])
expect("out/1.tif", [[10, 15, 20], [10, 15, 20]])
expect("out/2.tif", [[0, 20, 20], [0, 20, 20]])
