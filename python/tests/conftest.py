"""What the module's tests share: the programs' folder (GRIDSHIFT_BIN, set by CTest),
running a program, and writing arrays as the files the programs read."""

import os
import subprocess

import numpy as np
import pytest
import tifffile


@pytest.fixture(scope="session")
def bin_dir():
    folder = os.environ.get("GRIDSHIFT_BIN")
    if not folder:
        pytest.skip("GRIDSHIFT_BIN names no folder of the programs")
    return folder


def run_program(bin_dir, name, *arguments):
    """The program's standard output; fails the test on another status than 0."""
    done = subprocess.run([os.path.join(bin_dir, name), *map(str, arguments)],
                          capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    assert done.returncode == 0, done.stderr
    return done.stdout


def write_stack_files(folder, volume):
    """A 3-D array as a directory of one TIFF per slice (read with NBS "-")."""
    os.makedirs(folder)
    for z, plane in enumerate(volume):
        tifffile.imwrite(os.path.join(folder, "%03d.tif" % z), plane, photometric="minisblack")
    return folder


def write_series_file(path, series):
    """A 1-D array as a text series: the count, then every value exactly (repr)."""
    with open(path, "w") as file:
        file.write("%d\n" % len(series))
        file.write("\n".join(repr(float(v)) for v in series) + "\n")
    return path


def lines_of(result, fields=None):
    """The lines a program prints for the result's values: the displacement in the
    programs' order (x, y, z; `fields` of them, 0 for the axes beyond the arrays'),
    the pair count of a masked run, "%lf" of the value; a masked run prints no line
    for a displacement without pairs."""
    values = result.values
    origin = result.origin
    lines = []
    counts = result.counts if result.mask else None
    for index in np.ndindex(values.shape):
        if counts is not None and counts[index] == 0:
            continue
        displacement = [o + i for o, i in zip(origin, index)][::-1]
        displacement += [0] * ((fields or len(displacement)) - len(displacement))
        parts = ["%d" % d for d in displacement]
        if counts is not None:
            parts.append("%d" % counts[index])
        parts.append("%lf" % values[index])
        lines.append("\t".join(parts) + "\n")
    return "".join(lines)


def random_volume(rng, shape, dtype):
    """Random samples of the dtype, a few of them 0 (no data for the masked runs)."""
    if dtype in (np.uint8, np.uint16, np.int16):
        info = np.iinfo(dtype)
        top = min(info.max, 3000)
        low = max(info.min, -3000)
        volume = rng.integers(low, top + 1, shape).astype(dtype)
    else:
        volume = (rng.standard_normal(shape) * 1000.0).astype(dtype)
    volume[rng.random(shape) < 0.1] = 0
    return volume
