"""rms_deviation against the programs on the same data (every dtype the programs
read, 1, 2 and 3 axes, direct sums and transforms, with and without the mask), against
a numpy reference, on strided views, with any thread count; its errors."""

import os

import numpy as np
import pytest

import gridshift
from conftest import lines_of, random_volume, run_program, write_series_file, write_stack_files


def reference(a, b, lower, upper, mask=False):
    """The statistic summed plainly in numpy: [dz][dy][dx] over the range."""
    a3 = a.reshape((1,) * (3 - a.ndim) + a.shape).astype(np.float64)
    b3 = b.reshape((1,) * (3 - b.ndim) + b.shape).astype(np.float64)
    lower = (0,) * (3 - a.ndim) + tuple(lower)
    upper = (0,) * (3 - a.ndim) + tuple(upper)
    shape = tuple(u - l + 1 for l, u in zip(lower, upper))
    values = np.full(shape, np.nan)
    for index in np.ndindex(shape):
        d = [l + i for l, i in zip(lower, index)]
        s1 = tuple(slice(max(di, 0), min(n1, n2 + di)) for di, n1, n2 in zip(d, a3.shape, b3.shape))
        s2 = tuple(slice(max(-di, 0), min(n2, n1 - di)) for di, n1, n2 in zip(d, a3.shape, b3.shape))
        f, g = a3[s1], b3[s2]
        keep = (f != 0) & (g != 0) if mask else np.ones(f.shape, bool)
        if keep.any():
            values[index] = np.sqrt(np.mean((f[keep] - g[keep]) ** 2))
    return values.reshape(shape[3 - a.ndim:])


STACK_CASES = [
    # dtype, mask, method, program
    (np.uint16, False, "direct", "shiftdev3"),
    (np.uint8, False, "direct", "shiftdev3"),
    (np.uint16, False, "fft", "shiftdev3-fft"),
    (np.uint8, False, "fft", "shiftdev3-fft"),
    (np.int16, False, "fft", "shiftdev3-fft"),
    (np.float32, False, "fft", "shiftdev3-fft"),
    (np.float64, False, "fft", "shiftdev3-fft"),
    (np.uint16, True, "direct", "shiftdev3-mask"),
    (np.uint8, True, "direct", "shiftdev3-mask"),
    (np.uint16, True, "fft", "shiftdev3-mask-fft"),
]


@pytest.mark.parametrize("dtype, mask, method, program", STACK_CASES)
def test_stacks_give_the_programs_lines(tmp_path, bin_dir, dtype, mask, method, program):
    rng = np.random.default_rng(abs(hash((np.dtype(dtype).name, mask, method))) % 2**32)
    a = random_volume(rng, (5, 9, 11), dtype)
    b = random_volume(rng, (4, 7, 6), dtype)
    dir1 = write_stack_files(str(tmp_path / "a"), a)
    dir2 = write_stack_files(str(tmp_path / "b"), b)
    for lower, upper in [(None, None), ((-1, -3, 0), (2, 4, 5))]:
        result = gridshift.rms_deviation(a, b, lower, upper, mask=mask, method=method)
        arguments = [dir1, "-", dir2, "-"]
        if lower is not None:
            arguments += list(lower[::-1]) + list(upper[::-1])
        assert lines_of(result) == run_program(bin_dir, program, *arguments)
        assert result.method == method


IMAGE_CASES = [
    (False, "direct", "shiftdev3"),
    (False, "fft", "shiftdev3-fft"),
    (True, "direct", "shiftdev2-mask"),
    (True, "fft", "shiftdev2-mask-fft"),
]


@pytest.mark.parametrize("mask, method, program", IMAGE_CASES)
def test_images_give_the_programs_lines(tmp_path, bin_dir, mask, method, program):
    rng = np.random.default_rng(7)
    a = random_volume(rng, (13, 17), np.uint16)
    b = random_volume(rng, (9, 8), np.uint16)
    result = gridshift.rms_deviation(a, b, (-2, -3), (5, 6), mask=mask, method=method)
    if mask:
        paths = [str(tmp_path / "a.tif"), str(tmp_path / "b.tif")]
        for path, image in zip(paths, (a, b)):
            import tifffile
            tifffile.imwrite(path, image, photometric="minisblack")
        printed = run_program(bin_dir, program, paths[0], 0, 1, paths[1], 0, 1, -3, -2, 6, 5)
        assert lines_of(result) == printed
    else:
        dir1 = write_stack_files(str(tmp_path / "a"), a[None])
        dir2 = write_stack_files(str(tmp_path / "b"), b[None])
        printed = run_program(bin_dir, program, dir1, "-", dir2, "-", -3, -2, 0, 6, 5, 0)
        assert lines_of(result, fields=3) == printed


@pytest.mark.parametrize("method, program", [("direct", "shiftdev1"), ("fft", "shiftdev1-fft")])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.uint16, np.int16])
def test_series_give_the_programs_lines(tmp_path, bin_dir, method, program, dtype):
    rng = np.random.default_rng(3)
    a = random_volume(rng, (40,), dtype)
    b = random_volume(rng, (23,), dtype)
    path1 = write_series_file(str(tmp_path / "a.txt"), a)
    path2 = write_series_file(str(tmp_path / "b.txt"), b)
    assert lines_of(gridshift.rms_deviation(a, b, method=method)) == \
        run_program(bin_dir, program, path1, path2)
    assert lines_of(gridshift.rms_deviation(a, b, -5, 12, method=method)) == \
        run_program(bin_dir, program, path1, path2, -5, 12)


@pytest.mark.parametrize("shape1, shape2, lower, upper", [
    ((30,), (12,), (-11,), (29,)),
    ((6, 9), (4, 5), (-3, -4), (5, 8)),
    ((4, 6, 7), (3, 5, 4), (-2, -4, -3), (3, 5, 6)),
])
@pytest.mark.parametrize("mask", [False, True])
@pytest.mark.parametrize("method", ["direct", "fft"])
def test_values_match_a_numpy_reference(shape1, shape2, lower, upper, mask, method):
    rng = np.random.default_rng(11)
    a = random_volume(rng, shape1, np.uint16)
    b = random_volume(rng, shape2, np.uint16)
    result = gridshift.rms_deviation(a, b, lower, upper, mask=mask, method=method)
    expected = reference(a, b, lower, upper, mask)
    assert result.values.shape == expected.shape
    assert result.origin == tuple(lower)
    np.testing.assert_allclose(result.values, expected, rtol=1e-9, atol=1e-6)
    if mask:
        assert ((result.counts == 0) == np.isnan(expected)).all()


def test_strided_views_give_the_values_of_their_copies():
    rng = np.random.default_rng(5)
    big = random_volume(rng, (9, 20, 30), np.uint16)
    views = [big[::2, 1::3, ::-2], big[:, :, 5:17].transpose(0, 1, 2), big.transpose(2, 1, 0)[3:9]]
    for view in views:
        other = view[1:, 2:, 3:]
        for method in ("direct", "fft"):
            for mask in (False, True):
                a = gridshift.rms_deviation(view, other, mask=mask, method=method)
                c = gridshift.rms_deviation(np.ascontiguousarray(view), np.ascontiguousarray(other),
                                            mask=mask, method=method)
                np.testing.assert_array_equal(a.values, c.values)
    floats = big.astype(np.float32)[::-1, ::2]
    a = gridshift.rms_deviation(floats, floats[2:, 3:, 1:], method="fft")
    c = gridshift.rms_deviation(floats.copy(), floats[2:, 3:, 1:].copy(), method="fft")
    np.testing.assert_array_equal(a.values, c.values)


def test_values_are_the_same_for_any_thread_count():
    rng = np.random.default_rng(9)
    a = random_volume(rng, (8, 24, 24), np.uint16)
    b = a[2:, 3:, 1:]
    for method in ("direct", "fft"):
        for mask in (False, True):
            results = [gridshift.rms_deviation(a, b, mask=mask, method=method, threads=n).values
                       for n in (1, 2, 3, 8)]
            for values in results[1:]:
                np.testing.assert_array_equal(values, results[0])


def test_best_and_subvoxel_are_shiftbests(tmp_path, bin_dir):
    rng = np.random.default_rng(2)
    a = random_volume(rng, (6, 10, 12), np.uint16)
    b = (a[2:, 3:, 4:].astype(np.int32) + rng.integers(-1, 2, (4, 7, 8))).clip(0).astype(np.uint16)
    for mask, min_pairs, program, form in [(False, 1, "shiftdev3", "3d"),
                                           (True, 1, "shiftdev3-mask", "3d-mask"),
                                           (True, 150, "shiftdev3-mask", "3d-mask")]:
        result = gridshift.rms_deviation(a, b, mask=mask, method="direct")
        lines = tmp_path / ("lines-%d-%d.txt" % (mask, min_pairs))
        lines.write_text(run_program(bin_dir, program, write_stack_files(
            str(tmp_path / ("a%d%d" % (mask, min_pairs))), a), "-", write_stack_files(
            str(tmp_path / ("b%d%d" % (mask, min_pairs))), b), "-"))
        extra = [min_pairs] if mask else []
        import subprocess
        with open(lines) as stdin:
            printed = subprocess.run([os.path.join(bin_dir, "shiftbest"), form, "1", *map(str, extra)],
                                     stdin=stdin, capture_output=True, text=True, check=True).stdout
        best_line, subvoxel_line = printed.splitlines()
        best = result.best(min_pairs)
        assert [int(v) for v in best_line.split("\t")[:3]] == list(best.displacement[::-1])
        sub = result.subvoxel(min_pairs)
        fields = subvoxel_line.split("\t")
        assert fields[1:4] == ["%lf" % p for p in sub.position[::-1]]
        assert fields[4:] == list(sub.words[::-1])


def test_subvoxel_says_why_an_axis_stays():
    values = np.array([[5.0, 1.0, 2.0], [1.5, 0.5, np.nan]])
    result = gridshift.Deviations(values, None, (0, 0), [(2, 2), (3, 3)], False, "direct")
    assert result.best().displacement == (1, 1)
    position, words = result.subvoxel()
    assert words == ("missing", "excluded")
    assert position == (1.0, 1.0)


@pytest.mark.parametrize("call, kind, message", [
    (lambda: gridshift.rms_deviation(np.zeros(5), np.zeros(5), 5, 6), ValueError,
     "bad range of distance."),
    (lambda: gridshift.rms_deviation(np.zeros((3, 3)), np.zeros((3, 3)), (0, 0), (0, 3)),
     ValueError, "bad range of distance."),
    (lambda: gridshift.rms_deviation(np.zeros(5), np.zeros((5, 1))), ValueError, "axes"),
    (lambda: gridshift.rms_deviation(np.zeros(5, np.int32), np.zeros(5, np.int32)), ValueError,
     "dtype"),
    (lambda: gridshift.rms_deviation(np.zeros(5), np.zeros(5), mask=True), ValueError,
     "mask=True takes uint8 and uint16 samples"),
    (lambda: gridshift.rms_deviation(np.zeros((2, 2)), np.zeros((2, 2)), method="direct"),
     ValueError, "method='direct' takes uint8 and uint16 samples"),
    (lambda: gridshift.rms_deviation(np.zeros(5), np.zeros(5), method="fast"), ValueError,
     "method"),
    (lambda: gridshift.rms_deviation(np.zeros(5), np.zeros(5), threads=0), ValueError, "threads"),
    (lambda: gridshift.rms_deviation(np.ones((2, 2), np.uint16), np.ones((2, 2), np.uint16),
                                     method="fft", mask=True).best(5), ValueError,
     "no line has a deviation and a pair count of at least 5."),
    (lambda: gridshift.rms_deviation(*[np.broadcast_to(np.uint8(0), (2**20,) * 3)] * 2, (0, 0, 0),
                                     (0, 0, 0), method="fft"), MemoryError,
     "memory allocation error."),
])
def test_errors_raise_with_the_programs_message(call, kind, message):
    with pytest.raises(kind, match=message.replace(".", r"\.").replace("(", r"\(")):
        call()
    # The interpreter and the libraries go on.
    a = np.arange(12, dtype=np.uint16).reshape(3, 4)
    assert gridshift.rms_deviation(a, a, method="fft").best().displacement == (0, 0)


def test_auto_follows_the_cost_model():
    a = np.zeros((64, 64, 64), np.uint16)
    assert gridshift.rms_deviation(a, a, (0, 0, 0), (1, 1, 1)).method == "direct"
    assert gridshift.rms_deviation(a[:16], a[:16]).method == "fft"
    assert gridshift.rms_deviation(a.astype(np.float32)[:4], a.astype(np.float32)[:4], (0, 0, 0),
                                   (1, 1, 1)).method == "fft"
