#!/usr/bin/python3
"""A scikit-image stitching pipeline in one Python process, the peer of
stitch3 in bench/stitch3_scenes.py: the tiles of a placements file read with
tifffile, every pair of tiles whose boxes overlap at their nominal offsets
registered by phase correlation (skimage.registration.phase_cross_correlation)
of the two tiles' parts in that nominal overlap, the offsets solved by least
squares over the pairs (numpy, tile 0 fixed, weights the overlaps' sizes),
and the tiles composited at the rounded offsets as the mean of the values
that cover each voxel, written as one 16-bit TIFF image per slice (the
mapping from the composite's range).

Usage: stitch_peer_skimage.py PLACEMENTS OUTPUT-FOLDER   (tiles: t<k>/ of images;
placements lines "dir - x y z"); prints the solved offsets.
"""
import os
import sys

import numpy as np
import tifffile
from skimage.registration import phase_cross_correlation


def read_tiles(placements):
    folder = os.path.dirname(os.path.abspath(placements))
    tiles, nominal = [], []
    with open(placements) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            directory = os.path.join(folder, words[0])
            names = sorted(os.listdir(directory))
            tiles.append(np.stack([tifffile.imread(os.path.join(directory, n)) for n in names]))
            nominal.append(np.array([int(w) for w in words[2:5]]))  # x, y, z
    return tiles, nominal


def overlap_boxes(shape1, offset1, shape2, offset2):
    """The parts of both tiles (slices [z][y][x]) in their nominal overlap, or
    None."""
    parts1, parts2 = [], []
    for axis in (2, 1, 0):  # z, y, x of the arrays; offsets are x, y, z
        size1, size2 = shape1[2 - axis], shape2[2 - axis]
        low = max(offset1[axis], offset2[axis])
        high = min(offset1[axis] + size1, offset2[axis] + size2)
        if high <= low:
            return None
        parts1.append(slice(low - offset1[axis], high - offset1[axis]))
        parts2.append(slice(low - offset2[axis], high - offset2[axis]))
    return tuple(parts1), tuple(parts2)


def main():
    placements, output = sys.argv[1], sys.argv[2]
    tiles, nominal = read_tiles(placements)
    count = len(tiles)
    rows, targets, weights = [], [], []
    for i in range(count):
        for j in range(i + 1, count):
            boxes = overlap_boxes(tiles[i].shape, nominal[i], tiles[j].shape, nominal[j])
            if boxes is None:
                continue
            a = tiles[i][boxes[0]].astype(np.float32)
            b = tiles[j][boxes[1]].astype(np.float32)
            shift, _, _ = phase_cross_correlation(a, b, upsample_factor=10, normalization=None)
            # shift (z, y, x) moves b onto a: tile j lies that much further.
            measured = (nominal[j] - nominal[i]) + shift[::-1]
            row = np.zeros(count)
            row[j], row[i] = 1.0, -1.0
            rows.append(row)
            targets.append(measured)
            weights.append(a.size)
    full = np.array(rows)
    system = full[:, 1:]  # tile 0 fixed at its nominal offset, moved to the right side
    right = np.array(targets) - np.outer(full[:, 0], nominal[0])
    w = np.sqrt(np.array(weights, dtype=np.float64))[:, None]
    solved, *_ = np.linalg.lstsq(system * w, right * w, rcond=None)
    offsets = np.rint(np.vstack([nominal[0], solved])).astype(int)
    low = offsets.min(axis=0)
    high = np.max([o + np.array(t.shape[::-1]) for o, t in zip(offsets, tiles)], axis=0)
    total = np.zeros(tuple((high - low)[::-1]), dtype=np.float64)
    covered = np.zeros(total.shape, dtype=np.uint16)
    for offset, tile in zip(offsets, tiles):
        x, y, z = offset - low
        part = (slice(z, z + tile.shape[0]), slice(y, y + tile.shape[1]),
                slice(x, x + tile.shape[2]))
        total[part] += tile
        covered[part] += 1
    mean = np.where(covered > 0, total / np.maximum(covered, 1), 0.0)
    base, top = mean.min(), mean.max()
    step = (top - base) / 65535 if top > base else 1.0
    codes = np.clip(np.rint((mean - base) / step), 0, 65535).astype(np.uint16)
    digits = len(str(len(codes) - 1))
    for k, plane in enumerate(codes):
        tifffile.imwrite(os.path.join(output, f"{k:0{digits}d}.tif"), plane)
    for offset in offsets:
        print(*offset)


if __name__ == "__main__":
    main()
