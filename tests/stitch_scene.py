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
import subprocess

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


class TissueScene:
    """Tiles of a "tissue" volume as a microscope records them: smooth
    structure at two scales (400 + 900 exp(0.3 n8 + 0.2 n2), n8 and n2 noise
    filtered with Gaussians of 8 and 2 voxels and scaled to a standard
    deviation of 1) and cells (blobs of about 2.5 voxels up to 2500 brighter),
    so that every recorded sample stays well inside the 16-bit range. The tiles form
    a grid, `overlap` voxels of each tile shared with its neighbour
    (nominally), their true offsets off the nominal ones by up to
    `disturbance` voxels on every axis (tile 0 excepted). Tile k records
    gain[k] x (scene x shading) + offset[k] + camera noise (standard
    deviation 25), rounded to 16-bit samples: the gains 1 +- 0.10 .. 0.20,
    the offsets +- 90 .. 180 (tile 0: 1 and 0), the shading 1 at the tile's
    centre down to 1 - vignetting in its corners. An empty tile records the
    background level alone (no structure: noise and brightness only).

    Tiles are folders t<k>/ of images 00.tif, ...; tiles.txt holds their
    nominal placement ("t<k> - x y z")."""

    def __init__(self, columns, rows, width, depth, overlap, disturbance, seed,
                 brightness=True, vignetting=0.15, empty=()):
        from scipy import ndimage

        self.columns, self.rows = columns, rows
        self.width, self.depth = width, depth
        self.count = columns * rows
        self.empty = set(empty)
        rng = np.random.default_rng(seed)
        step = width - overlap
        self.nominal = [(c * step, r * step, 0) for r in range(rows) for c in range(columns)]
        shifts = rng.integers(-disturbance, disturbance + 1, size=(self.count, 3))
        shifts[0] = 0
        self.true = [tuple(int(n + s) for n, s in zip(nominal, shift))
                     for nominal, shift in zip(self.nominal, shifts)]
        self.origin = tuple(min(t[a] for t in self.true) for a in range(3))
        ends = tuple(max(t[a] for t in self.true) + size
                     for a, size in enumerate((width, width, depth)))
        shape = tuple(e - o for e, o in zip(ends, self.origin))[::-1]  # z, y, x

        def filtered(sigma):
            field = ndimage.gaussian_filter(rng.standard_normal(shape, dtype=np.float32), sigma)
            return field / field.std()

        cells = np.zeros(shape, dtype=np.float32)
        count = int(cells.size / 3000) + 1
        cells[tuple(rng.integers(0, n, count) for n in shape)] = 1.0
        cells = ndimage.gaussian_filter(cells, 2.5)
        cells *= 2500.0 / cells.max()
        self.background = 400.0
        self.scene = (self.background + 900.0 * np.exp(0.3 * filtered(8.0) + 0.2 * filtered(2.0)) +
                      cells).astype(np.float32)
        sign = np.where(rng.random(self.count) < 0.5, -1.0, 1.0)
        self.gains = 1.0 + sign * rng.uniform(0.10, 0.20, self.count) if brightness else \
            np.ones(self.count)
        sign = np.where(rng.random(self.count) < 0.5, -1.0, 1.0)
        self.offsets = sign * rng.uniform(90.0, 180.0, self.count) if brightness else \
            np.zeros(self.count)
        self.gains[0], self.offsets[0] = 1.0, 0.0
        rows_, columns_ = np.mgrid[0:width, 0:width].astype(np.float32)
        half = (width - 1) / 2
        self.shading = 1 - vignetting * ((columns_ - half) ** 2 + (rows_ - half) ** 2) / \
            (2 * half ** 2)
        self.rng = rng

    def tile_scene(self, k):
        """The scene under tile k at its true offset, [z][y][x]."""
        x, y, z = (t - o for t, o in zip(self.true[k], self.origin))
        return self.scene[z:z + self.depth, y:y + self.width, x:x + self.width]

    def write(self, folder):
        digits = len(str(self.depth - 1))
        with open(os.path.join(folder, "tiles.txt"), "w") as f:
            for k in range(self.count):
                seen = np.full((self.depth, self.width, self.width), 1300.0, np.float32) if k in self.empty else self.tile_scene(k)
                recorded = self.gains[k] * seen * self.shading + self.offsets[k] + \
                    self.rng.normal(0.0, 25.0, seen.shape).astype(np.float32)
                samples = np.clip(np.rint(recorded), 0, 65535).astype(np.uint16)
                tile = os.path.join(folder, f"t{k}")
                os.makedirs(tile)
                for z, plane in enumerate(samples):
                    tifffile.imwrite(os.path.join(tile, f"{z:0{digits}d}.tif"), plane)
                x, y, z = self.nominal[k]
                f.write(f"t{k} - {x} {y} {z}\n")

    def placed(self, stderr):
        """The offsets of the placement lines stitch3 printed (the solved
        placement, after its warnings), by tile."""
        offsets = {}
        for line in stderr.splitlines():
            fields = line.split("\t")
            if len(fields) == 5 and fields[0].startswith("t") and fields[0][1:].isdigit():
                offsets[int(fields[0][1:])] = tuple(int(v) for v in fields[2:])
        return [offsets.get(k) for k in range(self.count)]

    def misplaced(self, stderr):
        """The tiles not at their true offset, with their offsets."""
        return [(k, placed) for k, placed in enumerate(self.placed(stderr))
                if placed != self.true[k] and k not in self.empty]

    def covered(self, low, shape):
        """Which voxels of a volume [z][y][x] of this shape, its corner at
        grid position low, some tile covers at its true offset."""
        mask = np.zeros(shape, dtype=bool)
        for k in range(self.count):
            x, y, z = (t - l for t, l in zip(self.true[k], low))
            mask[max(z, 0):z + self.depth, max(y, 0):y + self.width, max(x, 0):x + self.width] = True
        return mask

    def largest_seam(self, composite, low):
        """The largest step across the border of a tile (at its true offset)
        inside the composite ([z][y][x] values, its corner at grid position
        low), where tiles cover both sides along at least half of the border:
        the step from the last voxel inside to the first outside, averaged
        along the border, less the scene's own step there, over the
        composite's mean inside the border (the local signal)."""
        largest = 0.0
        depth, height, width = composite.shape
        covered = self.covered(low, composite.shape)
        shift = [l - o for l, o in zip(low, self.origin)]  # scene index - composite index
        scene = self.scene[shift[2]:shift[2] + depth, shift[1]:shift[1] + height,
                           shift[0]:shift[0] + width]
        for k in range(self.count):
            if k in self.empty:
                continue
            x, y, z = (t - l for t, l in zip(self.true[k], low))
            planes = slice(max(z, 0), z + self.depth)
            rows, columns = slice(max(y, 0), y + self.width), slice(max(x, 0), x + self.width)
            for axis, before, after in ((2, x - 1, x), (2, x + self.width - 1, x + self.width),
                                        (1, y - 1, y), (1, y + self.width - 1, y + self.width)):
                if before < 0 or after >= (width if axis == 2 else height):
                    continue
                if axis == 2:
                    def pick(volume, at):
                        return volume[planes, rows, at]
                else:
                    def pick(volume, at):
                        return volume[planes, at, columns]
                both = pick(covered, before) & pick(covered, after)
                if both.sum() < both.size // 2:
                    continue  # a border mostly at the composite's edge, no seam between tiles
                inside = after if after == (x if axis == 2 else y) else before
                step = (pick(composite, after) - pick(composite, before)) - \
                    (pick(scene, after) - pick(scene, before))
                level = pick(composite, inside)[both].mean()
                largest = max(largest, abs(step[both].mean()) / level)
        return largest


def composite_values(work, report, folder):
    """A composite's values [z][y][x]: each slice work/folder/<name>.tif of a
    report line "name smallest largest base step" decoded (libtiff's tiffcp
    makes an uncompressed copy) and mapped with its base and step."""
    planes = []
    plain = os.path.join(work, "plain.tif")
    for line in report.splitlines():
        name, _, _, base, step = line.split("\t")
        subprocess.run(["tiffcp", "-c", "none", os.path.join(work, folder, name + ".tif"), plain],
                       check=True, capture_output=True)
        planes.append(float(base) + float(step) * tifffile.imread(plain).astype(np.float64))
    return np.stack(planes)


def same_files(first, second):
    """Whether two folders hold the same names with the same bytes."""
    return sorted(os.listdir(first)) == sorted(os.listdir(second)) and all(
        open(os.path.join(first, name), "rb").read() == open(os.path.join(second, name), "rb").read()
        for name in os.listdir(first))
