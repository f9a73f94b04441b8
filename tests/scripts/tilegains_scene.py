#!/usr/bin/python3
"""tilegains and mosaic3-blend on tiles of a known scene recorded with
different brightness.

A smooth scene (a ramp along every axis and Gaussian blobs) is cut into a
3 x 3 grid of 64 x 64 x 8 tiles that overlap by 11 to 17 voxels; tile k
records gain[k] x scene + offset[k] (tile 0 with gain 1 and offset 0, the
others with gains of 0.8 to 1.2 and offsets of -180 to 180) plus camera noise
of its own (standard deviation 30 against a signal of about 3000), as 16-bit
samples. The placement given to tilegains is the tiles' true one.

Without vignetting every tile's gain must come back within 1.5 % (camera
noise of the same strength in every tile pulls the ratio of standard
deviations slightly towards 1) and its values at the scene's mean level
within 0.2 % of the signal; the printed placement and the name files are
checked line by line. With 15 % vignetting (each tile darker towards its
corners), whose gradients across an overlap differ between the two tiles,
the gains are less certain; there the composite of mosaic3-blend over the
equalised tiles must leave no seam: at every border of a tile inside the
composite (covered on both sides along at least half of it), the step across
the border (averaged along it, less the scene's own step there) stays below
2 % of the local signal, and below the largest
step of the blend without equalisation.

Usage: tilegains_scene.py <bin-dir>
"""
import contextlib
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

BIN = os.path.abspath(sys.argv[1])
COLUMNS = ROWS = 3
WIDTH, DEPTH, STEP = 64, 8, 50
FAILURES = []


def fail(what):
    FAILURES.append(what)


class Scene:
    def __init__(self, seed, vignetting):
        rng = np.random.default_rng(seed)
        count = COLUMNS * ROWS
        nominal = [(c * STEP, r * STEP) for r in range(ROWS) for c in range(COLUMNS)]
        self.offsets = [(0, 0, 0)] + [(x + int(rng.integers(-3, 4)), y + int(rng.integers(-3, 4)),
                                       0) for x, y in nominal[1:]]
        # The scene from the tiles' lowest corner on: scene index = offset - low.
        self.low = [min(o[axis] for o in self.offsets) for axis in range(2)]
        shape = [max(o[axis] for o in self.offsets) + WIDTH - self.low[axis] for axis in range(2)]
        shape.append(DEPTH)
        z, y, x = np.meshgrid(np.arange(shape[2]), np.arange(shape[1]), np.arange(shape[0]),
                              indexing="ij")
        self.scene = 3000.0 + 5.0 * x + 3.0 * y + 20.0 * z
        for _ in range(60):
            cx, cy, cz = (rng.uniform(0, s) for s in shape)
            sigma = rng.uniform(3.0, 10.0)
            self.scene += rng.uniform(-1500.0, 2500.0) * np.exp(
                -((x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2) / (2 * sigma * sigma))
        self.gains = rng.uniform(0.8, 1.2, count)
        self.shifts = rng.uniform(-180.0, 180.0, count)
        self.gains[0], self.shifts[0] = 1.0, 0.0
        rows, columns = np.mgrid[0:WIDTH, 0:WIDTH]
        half = (WIDTH - 1) / 2
        self.shading = 1 - vignetting * ((columns - half) ** 2 + (rows - half) ** 2) / (2 * half ** 2)
        self.rng = rng

    def tile_scene(self, k):
        x, y = (self.offsets[k][axis] - self.low[axis] for axis in range(2))
        return self.scene[:, y:y + WIDTH, x:x + WIDTH]

    def write(self):
        """The tiles t<k>/<slice>.tif and the placement file tiles.txt."""
        with open("tiles.txt", "w") as f:
            for k, (x, y, z) in enumerate(self.offsets):
                recorded = (self.gains[k] * self.tile_scene(k) * self.shading + self.shifts[k] +
                            self.rng.normal(0.0, 30.0, (DEPTH, WIDTH, WIDTH)))
                os.makedirs(f"t{k}")
                for s, plane in enumerate(np.clip(np.rint(recorded), 0, 65535).astype(np.uint16)):
                    tifffile.imwrite(f"t{k}/{s}.tif", plane)
                f.write(f"t{k} - {x} {y} {z}\n")


def run(words, stdin=None):
    result = subprocess.run([os.path.join(BIN, words[0])] + words[1:], input=stdin,
                            capture_output=True)
    if result.returncode != 0 or result.stderr:
        fail(f"{' '.join(words)}: status {result.returncode}, {result.stderr!r}")
    return result.stdout


def equalise(scene):
    """Runs tilegains on the scene's tiles; returns what it printed and each
    tile's gain and offset as its name file gives them."""
    os.makedirs("names")
    out = run(["tilegains", "tiles.txt", "names"])
    expected = "".join(f"t{k}\tnames/{k}.txt\t{x}\t{y}\t{z}\n"
                       for k, (x, y, z) in enumerate(scene.offsets))
    if out.decode() != expected:
        fail(f"tilegains printed {out!r}")
    mappings = []
    for k in range(len(scene.offsets)):
        with open(f"names/{k}.txt") as f:
            lines = [line.split() for line in f]
        if [line[0] for line in lines] != [f"{s}.tif" for s in range(DEPTH)] or \
                len({(line[1], line[2]) for line in lines}) != 1:
            fail(f"names/{k}.txt: {lines}")
        # The images' mapping was base 0, step 1: base and step are b and a.
        mappings.append((float(lines[0][2]), float(lines[0][1])))
    return out, mappings


@contextlib.contextmanager
def written_scene(seed, vignetting):
    """The scene's tiles written into a fresh working folder."""
    with tempfile.TemporaryDirectory(prefix="tilegains-") as work:
        os.chdir(work)
        scene = Scene(seed, vignetting)
        scene.write()
        yield scene
        os.chdir("/")


def check_gains(seed):
    with written_scene(seed, 0.0) as scene:
        _, mappings = equalise(scene)
        level = scene.scene.mean()
        for k, (gain, offset) in enumerate(mappings):
            # Tile k corrected: gain (g s + o) + offset, which should be s.
            gain_error = gain * scene.gains[k] - 1
            level_error = (gain * (scene.gains[k] * level + scene.shifts[k]) + offset - level) / level
            if abs(gain_error) > 0.015 or abs(level_error) > 0.002:
                fail(f"seed {seed} tile {k}: gain off by {gain_error:.4f}, level by {level_error:.5f}")


def composite(program, placements, folder):
    os.makedirs(folder)
    run([program, "0", "0", "0.25", "16", folder], placements)
    planes = []
    for s in range(DEPTH):
        subprocess.run(["tiffcp", "-c", "none", f"{folder}/{s}.tif", "plain.tif"], check=True)
        planes.append(tifffile.imread("plain.tif").astype(np.float64) * 0.25)
    return np.stack(planes)


def largest_seam(scene, volume):
    """The largest step across a tile's border inside the composite (where the
    composite covers both sides along at least half of the border), averaged
    along the border, less the scene's own step, over the local signal."""
    largest = 0.0
    height, width = volume.shape[1:]
    for offset in scene.offsets:
        x, y = (offset[axis] - scene.low[axis] for axis in range(2))
        rows, columns = slice(y, y + WIDTH), slice(x, x + WIDTH)
        for axis, before, after in ((2, x - 1, x), (2, x + WIDTH - 1, x + WIDTH),
                                    (1, y - 1, y), (1, y + WIDTH - 1, y + WIDTH)):
            if before < 0 or after >= (width if axis == 2 else height):
                continue
            if axis == 2:
                pick = lambda v, at: v[:, rows, at]
            else:
                pick = lambda v, at: v[:, at, columns]
            a, b = pick(volume, before), pick(volume, after)
            covered = (a > 0) & (b > 0)
            if covered.sum() < DEPTH * WIDTH // 2:
                continue  # a border mostly at the composite's edge, no seam between tiles
            step = ((b - a) - (pick(scene.scene, after) - pick(scene.scene, before)))[covered]
            largest = max(largest, abs(step.mean()) / pick(scene.scene, before)[covered].mean())
    return largest


def check_seams(seed):
    with written_scene(seed, 0.15) as scene:
        placements, _ = equalise(scene)
        equalised = largest_seam(scene, composite("mosaic3-blend", placements, "blended"))
        with open("tiles.txt", "rb") as f:
            plain = largest_seam(scene, composite("mosaic3-blend", f.read(), "plain"))
        if not (equalised < 0.02 and equalised < plain):
            fail(f"seed {seed}: largest seam {equalised:.4f} equalised, {plain:.4f} without")


def main():
    for seed in (1, 2):
        check_gains(seed)
        check_seams(seed)
    for failure in FAILURES:
        print(failure)
    print(f"{0 if FAILURES else 1} passed, {1 if FAILURES else 0} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
