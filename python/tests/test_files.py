"""read_stack, write_stack and solve_placement against the programs and outside readers,
and the Python example against mosaic3-mask."""

import filecmp
import os
import subprocess
import sys

import numpy as np
import pytest
import tifffile
from PIL import Image

import gridshift
from conftest import run_program

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")


def read_image(path):
    """An image's samples through an outside reader (Pillow: LZW too)."""
    with Image.open(path) as image:
        return np.array(image)


def test_read_stack_gives_the_samples_and_mappings():
    stack = gridshift.read_stack(os.path.join(EXAMPLES, "stack2"),
                                 os.path.join(EXAMPLES, "names2.txt"))
    names = [line.split()[0] for line in open(os.path.join(EXAMPLES, "names2.txt"))]
    expected = np.stack([read_image(os.path.join(EXAMPLES, "stack2", n)) for n in names])
    assert stack.samples.dtype == np.uint16
    np.testing.assert_array_equal(stack.samples, expected)
    assert list(stack.bases) == [10.0] * len(names)
    assert list(stack.steps) == [0.5] * len(names)


def test_read_stack_takes_float_pages(tmp_path):
    volume = np.linspace(-2.5, 7.25, 3 * 4 * 5, dtype=np.float32).reshape(3, 4, 5)
    path = str(tmp_path / "volume.tif")
    tifffile.imwrite(path, volume, photometric="minisblack")
    stack = gridshift.read_stack(path, "-")
    assert stack.samples.dtype == np.float32
    np.testing.assert_array_equal(stack.samples, volume)


@pytest.mark.parametrize("path, nbs, message", [
    ("missing", "-", "missing : directory not open."),
    (EXAMPLES + "/stack1", "no-such-names.txt", "no-such-names.txt : name file not open."),
    (EXAMPLES + "/stack1", "--x", "-x : unknown sorting option."),
])
def test_read_stack_errors_raise_oserror(path, nbs, message):
    with pytest.raises(OSError) as error:
        gridshift.read_stack(path, nbs)
    assert str(error.value) == message


def test_write_stack_is_tab2vols_encoding(tmp_path, bin_dir):
    """Values written with a derived and with a given mapping, against tab2vol's images
    of the same points (cells of one point each) and its encoding."""
    rng = np.random.default_rng(4)
    values = rng.uniform(-5.0, 20.0, (2, 3, 4))
    points = "".join("%d %d %d %r\n" % (x, y, z, values[z, y, x])
                     for z, y, x in np.ndindex(values.shape))
    for base, step in [(None, None), (-5.0, 0.25)]:
        ours = tmp_path / ("ours-%s" % base)
        theirs = tmp_path / ("theirs-%s" % base)
        ours.mkdir()
        theirs.mkdir()
        report = gridshift.write_stack(str(ours), values, 8, base, step)
        mapping = [] if base is None else [base, step]
        arguments = [0, 0, 0, 1, 1, 1, 4, 3, 2, 0, *mapping, 8, str(theirs)]
        subprocess.run([os.path.join(bin_dir, "tab2vol"), *map(str, arguments)], input=points,
                       text=True, capture_output=True, check=True)
        assert [name for name, *_ in report] == ["0", "1"]
        for name in ("0.tif", "1.tif"):
            ours_samples = read_image(str(ours / name))
            theirs_samples = read_image(str(theirs / name))
            if base is not None:
                np.testing.assert_array_equal(ours_samples, theirs_samples)
        for (name, smallest, largest, b, s), plane in zip(report, values):
            assert (smallest, largest) == (plane.min(), plane.max())
            if base is None:
                assert (b, s) == (plane.min(), (plane.max() - plane.min()) / 255)


def test_write_stack_errors():
    with pytest.raises(ValueError, match=r"bad BPS\."):
        gridshift.write_stack("/nonexistent", np.zeros((2, 2)), 17)
    with pytest.raises(ValueError, match=r"bad step\."):
        gridshift.write_stack("/nonexistent", np.zeros((2, 2)), 8, 0, -1)
    with pytest.raises(OSError, match=r"/nonexistent/dir/0\.tif : file not stored\."):
        gridshift.write_stack("/nonexistent/dir", np.zeros((1, 2, 2)), 8)


def test_solve_placement_is_placesolves(tmp_path, bin_dir):
    tiles = tmp_path / "tiles.txt"
    tiles.write_text("a - 0 0 0\nb - 4 3 1\nc - 9 0 0\n")
    pairs = [(0, 1, 5, 3, 2, 1.0), (1, 2, 4, -3, -2, 1.0), (0, 2, 9, 0, 0, 2.0)]
    done = subprocess.run([os.path.join(bin_dir, "placesolve"), str(tiles), "2"],
                          input="".join("%d %d %d %d %d %g\n" % p for p in pairs),
                          text=True, capture_output=True, check=True)
    printed = [tuple(int(v) for v in line.split("\t")[2:5]) for line in done.stdout.splitlines()]
    placement = gridshift.solve_placement([(0, 0, 0), (4, 3, 1), (9, 0, 0)], pairs, 2)
    assert placement.offsets == printed
    assert placement.kept == [True, True, True]


def test_the_example_writes_mosaic3_masks_composite(tmp_path, bin_dir):
    ours = tmp_path / "ours"
    theirs = tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, "python", "align.py"), str(ours)],
                          capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(
                              os.path.dirname(gridshift.__file__))))
    lines = done.stdout.splitlines()
    assert lines[0] == "best displacement (z, y, x): 2 3 5, RMS deviation 0.811844"
    printed = run_program(bin_dir, "mosaic3-mask", EXAMPLES + "/stack1", "-", 0, 0, 0,
                          EXAMPLES + "/stack2", EXAMPLES + "/names2.txt", 5, 3, 2, 0, 0, 1, 8,
                          str(theirs))
    assert "\n".join(lines[2:]) + "\n" == printed
    for name in sorted(os.listdir(theirs)):
        assert filecmp.cmp(ours / name, theirs / name, shallow=False)
