#!/usr/bin/python3
"""Working memory of shiftdev3-disk in bytes, from its transform lengths and
window sizes: rows, line buffers, twiddle tables, slice buffer and box factors.
disk_memory.py Lx Ly Lz slice_width slice_height"""
import sys


def main():
    lx, ly, lz, width, height = (int(v) for v in sys.argv[1:6])
    longer = max(ly, lz)
    rows = (2 * longer + 2 * lz) * lx * 16
    lines = (2 * longer + 2 * lz) * 16
    tables = 2 * (lx + ly + lz) * 16
    factors = 2 * (lx + ly + lz) * 16
    slice_buffer = width * height * 8
    print(rows + lines + tables + factors + slice_buffer)


if __name__ == "__main__":
    main()
