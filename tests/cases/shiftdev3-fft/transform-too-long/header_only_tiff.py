"""Writes a little-endian TIFF whose directory claims WIDTH × HEIGHT 8-bit
samples but whose file holds no image data: enough for a header-only read.
Usage: header_only_tiff.py PATH WIDTH HEIGHT"""
import struct
import sys


def header_only_tiff(path, width, height):
    # (tag, type, count, value): type 3 is SHORT, 4 is LONG.
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height),
               (279, 4, 1, 1)]
    directory = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        directory += struct.pack("<HHI", tag, kind, count) + packed
    directory += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\x00" + struct.pack("<I", 8) + directory)


header_only_tiff(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
