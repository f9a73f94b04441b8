"""A known stitching problem: a synthetic scene volume cut into a grid of
overlapping tiles (image stacks) whose recorded (nominal) offsets are off by
a few voxels.

The scene is smooth structure (Gaussian blobs of several sizes and a gentle
ramp along every axis) plus noise, stored as 16-bit samples. Tile (column c,
row r) is numbered r * columns + c; its nominal offset is (c * step,
r * step, 0) and its true offset the nominal one plus a disturbance of up to
`disturbance` voxels on each axis, except tile 0, which lies where it is
recorded (the stitching keeps tile 0 at its nominal offset). Each tile is a
folder tile_<k>/ of images 00.tif, 01.tif, ... (the NBS "-" lists them in
order), samples cut from the scene at the tile's true offset. A noise tile
holds pure noise instead.

Used by tests/scripts/stitch3_*.py, the program cases of stitch3 and the
stitching benchmark.
"""
import os

import numpy as np
import tifffile


class Grid:
    def __init__(self, columns, rows, width, depth, step, disturbance, seed, true=None):
        """true: the true offsets, when not drawn at random."""
        self.columns, self.rows = columns, rows
        self.width, self.height, self.depth = width, width, depth
        self.step = step
        self.count = columns * rows
        rng = np.random.default_rng(seed)
        self.nominal = [(c * step, r * step, 0) for r in range(rows) for c in range(columns)]
        shifts = rng.integers(-disturbance, disturbance + 1, size=(self.count, 3))
        shifts[0] = 0
        self.true = true or [tuple(int(n + s) for n, s in zip(nominal, shift))
                             for nominal, shift in zip(self.nominal, shifts)]
        # The scene covers every tile at its true offset; scene index =
        # position - origin.
        self.origin = tuple(min(t[a] for t in self.true) for a in range(3))
        ends = tuple(max(t[a] for t in self.true) + size
                     for a, size in enumerate((self.width, self.height, self.depth)))
        self.shape_xyz = tuple(e - o for e, o in zip(ends, self.origin))
        self.scene = scene_volume(self.shape_xyz, rng)
        self.noise_rng = rng

    def tile_samples(self, k):
        """The tile's samples as an array [z][y][x]."""
        x, y, z = (t - o for t, o in zip(self.true[k], self.origin))
        return self.scene[z:z + self.depth, y:y + self.height, x:x + self.width]

    def write(self, folder, noise_tile=None):
        """Writes the tiles and the placement file tiles.txt into folder."""
        for k in range(self.count):
            if k == noise_tile:
                samples = self.noise_rng.integers(1000, 60000, size=(self.depth, self.height,
                                                                    self.width)).astype(np.uint16)
            else:
                samples = self.tile_samples(k)
            write_stack(os.path.join(folder, f"tile_{k}"), samples)
        with open(os.path.join(folder, "tiles.txt"), "w") as f:
            for k, (x, y, z) in enumerate(self.nominal):
                f.write(f"tile_{k} - {x} {y} {z}\n")

    def placement_lines(self, offsets):
        """The placement lines of the tiles at these offsets, as placesolve
        prints them."""
        return "".join(f"tile_{k}\t-\t{x}\t{y}\t{z}\n" for k, (x, y, z) in enumerate(offsets))

    def covered(self, offsets):
        """The union of the tiles' boxes at these offsets, as a boolean array
        [z][y][x] over their bounding box, and the box's low corner."""
        low = tuple(min(o[a] for o in offsets) for a in range(3))
        high = tuple(max(o[a] for o in offsets) + size
                     for a, size in enumerate((self.width, self.height, self.depth)))
        mask = np.zeros(tuple(h - l for h, l in zip(high, low))[::-1], dtype=bool)
        for x, y, z in offsets:
            x, y, z = x - low[0], y - low[1], z - low[2]
            mask[z:z + self.depth, y:y + self.height, x:x + self.width] = True
        return mask, low


def scene_volume(shape_xyz, rng):
    """Smooth structure plus noise, 16-bit samples, array [z][y][x]."""
    nx, ny, nz = shape_xyz
    z, y, x = np.meshgrid(np.arange(nz), np.arange(ny), np.arange(nx), indexing="ij")
    values = 8000.0 + 40.0 * x + 25.0 * y + 300.0 * z
    for _ in range(int(nx * ny * nz / 2500) + 8):
        cx, cy, cz = rng.uniform(0, nx), rng.uniform(0, ny), rng.uniform(0, nz)
        sigma = rng.uniform(3.0, 9.0)
        height = rng.uniform(-9000.0, 9000.0)
        values += height * np.exp(-((x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2) /
                                  (2 * sigma * sigma))
    values += rng.normal(0.0, 150.0, size=values.shape)
    return np.clip(np.rint(values), 1, 65535).astype(np.uint16)


def write_stack(folder, samples):
    os.makedirs(folder, exist_ok=True)
    digits = len(str(len(samples) - 1))
    for z, plane in enumerate(samples):
        tifffile.imwrite(os.path.join(folder, f"{z:0{digits}d}.tif"), plane)


def stitch3_environment(root, extra=None):
    """The environment a test runs stitch3 in: none of the caller's settings
    of GNU parallel or of the threads, and GNU parallel's own files (those of
    a login file's machines) in root/parallel-home, not in the user's home."""
    env = {k: v for k, v in os.environ.items() if k not in ("PARALLEL", "GRIDSHIFT_THREADS")}
    env["PARALLEL_HOME"] = os.path.join(root, "parallel-home")
    env.update(extra or {})
    return env


def write_case(folder, true=None):
    """The tiles of a program case of stitch3 in its working folder: a row of
    three tiles of 24 x 24 x 4 voxels 16 apart (given true offsets, or up to
    1 voxel off), tiles.txt and an empty output directory out/."""
    grid = Grid(columns=3, rows=1, width=24, depth=4, step=16, disturbance=1, seed=27, true=true)
    grid.write(folder)
    os.makedirs(os.path.join(folder, "out"))
    return grid


def standard_grid(seed=16):
    """The 3 x 3 grid of the tests and the benchmark: tiles of 64 x 64 x 16
    voxels, 51 apart (an overlap of 13 voxels, 20 %), disturbed by up to 3."""
    return Grid(columns=3, rows=3, width=64, depth=16, step=51, disturbance=3, seed=seed)
