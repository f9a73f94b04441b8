import os
import subprocess

import tifffile


def samples(path):
    """The samples of a written image, through an uncompressed copy made by tiffcp."""
    run = subprocess.run(["tiffcp", "-c", "none", path, "plain.tif"], capture_output=True)
    assert run.returncode == 0 and run.stderr == b"", run.stderr
    page = tifffile.TiffFile("plain.tif").pages[0]
    width, height, bits = page.imagewidth, page.imagelength, page.bitspersample
    if bits in (8, 16):
        return tifffile.imread("plain.tif").reshape(height, width).tolist()
    with open("plain.tif", "rb") as f:
        data = b""
        for offset, count in zip(page.dataoffsets, page.databytecounts):
            f.seek(offset)
            data += f.read(count)
    row_bytes = (width * bits + 7) // 8
    rows = []
    for r in range(height):
        row = int.from_bytes(data[r * row_bytes:(r + 1) * row_bytes], "big")
        row >>= row_bytes * 8 - width * bits
        rows.append([(row >> (bits * (width - 1 - c))) & ((1 << bits) - 1) for c in range(width)])
    return rows


assert samples('out.tif') == [[9, 7]], samples('out.tif')
