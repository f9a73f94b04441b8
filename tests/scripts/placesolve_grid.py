#!/usr/bin/python3
"""placesolve on a 30 x 30 grid of tiles against a dense least-squares oracle.

Tiles lie 10 apart on a grid, their true offsets up to 3 off the nominal ones
on every axis. Pairs join each tile to its right, lower and two lower
diagonal neighbours, in a random orientation, with noise (sd 0.3) on the
measured displacements, random weights and a dozen gross outliers (8 to 15
off). One tile holds pure noise: its pairs point anywhere within 6 of the
nominal displacement; all but one go (a tile's last pair is never dropped).
The last column is cut off from the rest (a separate group, anchored at its
first tile) and one tile has no pair at all.

The oracle is written here independently of the program: numpy's dense
least squares (the normal equations of the weighted incidence matrix of the
kept pairs, solved densely by LAPACK, with the lowest tile of each group of
all pairs held at its nominal offset); each pair's leverage from the dense
inverse of those equations (a bridge has leverage 1 and counts as checked
by nothing), its residual against the solution without it as
residual / (1 - leverage); the rounds: the pairs above the threshold ranked
(largest first, runs within a relative 1e-9 by lower weight, then given
first), each dropped unless a higher ranked one shares a tile, those that
would split a group together kept from the lowest ranked up; rounding
halves away from zero. placesolve must drop the same pairs in the same
order with the same residuals, warn about the same tiles and print the same
offsets (a tile whose exact solution lies within 1e-6 of a half may round
either way).

Then mosaic3 reads placesolve's standard output as it stands: every tile is
a one-image stack of one sample holding the tile's number, in directories
and named through NBS forms that need quoting (names that hold blanks,
tabs, apostrophes and double quotes, and a backslash, which needs none),
and each number must appear in the composite exactly at its tile's solved
offset.

Usage: placesolve_grid.py <bin-dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# One BLAS thread: the dense solves are small, and the machine is shared.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import tifffile  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_support import samples  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
RNG = np.random.default_rng(160001)
SIDE = 30
SPACING = 10
THRESHOLD = 1.5
TIE = 1e-9
FAILURES = []


def fail(what):
    FAILURES.append(what)


# ---- the problem ----

def make_problem():
    tiles = SIDE * SIDE
    nominal = np.array([[SPACING * (t % SIDE), SPACING * (t // SIDE), 0] for t in range(tiles)])
    truth = nominal + RNG.integers(-3, 4, size=(tiles, 3))
    lonely = 5 * SIDE + 7
    noise = 12 * SIDE + 12
    pairs = []
    for t in range(tiles):
        column, row = t % SIDE, t // SIDE
        for step_x, step_y in ((1, 0), (0, 1), (1, 1), (-1, 1)):
            c, r = column + step_x, row + step_y
            if not (0 <= c < SIDE and r < SIDE):
                continue
            u = r * SIDE + c
            if lonely in (t, u) or ((column == SIDE - 1) != (c == SIDE - 1)):
                continue
            i, j = (t, u) if RNG.random() < 0.5 else (u, t)
            d = truth[j] - truth[i] + RNG.normal(0.0, 0.3, 3)
            if noise in (i, j):
                d = nominal[j] - nominal[i] + RNG.uniform(-6.0, 6.0, 3)
            pairs.append([i, j, d, float(RNG.uniform(0.5, 2.0))])
    for k in RNG.choice(len(pairs), 12, replace=False):
        direction = RNG.normal(size=3)
        pairs[k][2] = pairs[k][2] + direction / np.linalg.norm(direction) * RNG.uniform(8, 15)
    return nominal, pairs


# ---- the oracle ----

def groups(tiles, pairs):
    parent = list(range(tiles))

    def root(t):
        while parent[t] != t:
            t = parent[t]
        return t
    for i, j, _, _ in pairs:
        a, b = root(i), root(j)
        parent[max(a, b)] = min(a, b)
    return np.array([root(t) for t in range(tiles)])


def solve(nominal, pairs, kept, anchors):
    """The normal equations of the weighted incidence matrix of the kept
    pairs (sum over the pairs of w b b^T, b = e_j - e_i without the anchors'
    entries), built densely and solved by LAPACK; the corrections and the
    inverse of the equations (zero at the anchors)."""
    tiles = len(nominal)
    column = np.full(tiles, -1)
    free = np.nonzero(anchors != np.arange(tiles))[0]
    column[free] = np.arange(len(free))
    rows = [k for k in range(len(pairs)) if kept[k]]
    i = np.array([pairs[k][0] for k in rows], dtype=int)
    j = np.array([pairs[k][1] for k in rows], dtype=int)
    w = np.array([pairs[k][3] for k in rows])
    beyond = np.array([pairs[k][2] for k in rows]) - (nominal[j] - nominal[i])
    normal = np.zeros((len(free), len(free)))
    rhs = np.zeros((len(free), 3))
    ci, cj = column[i], column[j]
    for c, sign in ((ci, -1.0), (cj, 1.0)):
        on = c >= 0
        np.add.at(normal, (c[on], c[on]), w[on])
        np.add.at(rhs, c[on], sign * w[on, None] * beyond[on])
    both = (ci >= 0) & (cj >= 0)
    np.add.at(normal, (ci[both], cj[both]), -w[both])
    np.add.at(normal, (cj[both], ci[both]), -w[both])
    c = np.zeros((tiles, 3))
    inverse = np.zeros((tiles, tiles))
    if len(free):
        c[free] = np.linalg.solve(normal, rhs)
        inverse[np.ix_(free, free)] = np.linalg.inv(normal)
    return c, inverse


def alone_residuals(pairs, kept, c, inverse, nominal):
    """Per kept pair checked by others, its residual against the solution
    without it; None otherwise."""
    r = [None] * len(pairs)
    for k, (i, j, d, w) in enumerate(pairs):
        if not kept[k]:
            continue
        leverage = w * (inverse[i, i] + inverse[j, j] - 2 * inverse[i, j])
        if not 1 - leverage > 1e-9:
            continue
        r[k] = np.linalg.norm(c[j] - c[i] - (d - (nominal[j] - nominal[i]))) / (1 - leverage)
    return r


def ranked(candidates, pairs):
    order = sorted(candidates, key=lambda kr: (-kr[1], pairs[kr[0]][3], kr[0]))
    result = []
    while order:
        run = [c for c in order if c[1] >= order[0][1] * (1 - TIE)]
        order = order[len(run):]
        result += sorted(run, key=lambda kr: (pairs[kr[0]][3], kr[0]))
    return result


def joined(tiles, pairs, kept):
    parent = list(range(tiles))

    def root(t):
        while parent[t] != t:
            t = parent[t]
        return t
    for k, (i, j, _, _) in enumerate(pairs):
        if kept[k]:
            parent[root(i)] = root(j)
    return parent, root


def oracle(nominal, pairs):
    tiles = len(nominal)
    kept = [True] * len(pairs)
    anchors = groups(tiles, pairs)
    drops = []
    while True:
        c, inverse = solve(nominal, pairs, kept, anchors)
        alone = alone_residuals(pairs, kept, c, inverse, nominal)
        candidates = [(k, r) for k, r in enumerate(alone) if r is not None and r > THRESHOLD]
        if not candidates:
            break
        reached = set()
        chosen = []
        for k, r in ranked(candidates, pairs):
            i, j = pairs[k][0], pairs[k][1]
            if i not in reached and j not in reached:
                chosen.append((k, r))
            reached |= {i, j}
        for k, _ in chosen:
            kept[k] = False
        parent, root = joined(tiles, pairs, kept)
        joining = [(k, r) for k, r in chosen if root(pairs[k][0]) != root(pairs[k][1])]
        for k, _ in reversed(joining):
            a, b = root(pairs[k][0]), root(pairs[k][1])
            if a != b:
                parent[a] = b
                kept[k] = True
        drops += [(pairs[k][0], pairs[k][1], r) for k, r in chosen if not kept[k]]
    return drops, anchors, c


def rounded(nominal, correction):
    whole = np.floor(correction)
    fraction = correction - whole
    below = nominal + whole
    if abs(fraction - 0.5) <= TIE:
        return int(below + 1 if below + 0.5 > 0 else below)
    return int(below + 1 if fraction > 0.5 else below)


# ---- the check ----

def nbs_for(t):
    """The NBS token of tile t, and the name file it needs (or None)."""
    forms = [None, "names {}.txt", "it's {}.txt", 'say "{}".txt', "tab\t{}.txt"]
    form = forms[t % len(forms)]
    if form is None:
        return f"-t{t}.tif", None
    return form.format(t), form.format(t)


def directory_for(t):
    forms = ["tiles", "tile s", "it's", 'say "so"', "tab\tdir", "back\\slash", "both ' \""]
    return forms[t % len(forms)]


def quote_for_output(word):
    if not re.search(r"[\s'\"]", word):
        return word
    return "'" + word.replace("'", "'\"'\"'") + "'"


def quote_for_input(nbs):
    """Quoted as a user might: in double quotes when it holds an apostrophe,
    both kinds in parts that follow each other."""
    if not re.search(r"[\s'\"]", nbs):
        return nbs
    if "'" in nbs and '"' in nbs:
        return "'" + nbs.replace("'", "'\"'\"'") + "'"
    return '"' + nbs + '"' if "'" in nbs else "'" + nbs + "'"


def run_placesolve(work, nominal, pairs):
    lines = []
    for t, offset in enumerate(nominal):
        nbs, _ = nbs_for(t)
        directory = quote_for_input(directory_for(t))
        lines.append(f"{directory} {quote_for_input(nbs)} {offset[0]} {offset[1]} {offset[2]}\n")
    with open(os.path.join(work, "placements.txt"), "w") as f:
        f.write("".join(lines))
    stdin = "".join(f"{i} {j} {d[0]!r} {d[1]!r} {d[2]!r} {w!r}\n" for i, j, d, w in pairs)
    return subprocess.run([os.path.join(BIN, "placesolve"), "placements.txt", str(THRESHOLD)],
                          input=stdin.encode(), capture_output=True, cwd=work)


def check_messages(stderr, drops, anchors):
    expected = []
    for i, j, r in drops:
        expected.append((f"pair {i} {j} : dropped, residual ", r))
    for t, anchor in enumerate(anchors):
        if anchor == t and t != 0:
            expected.append((f"tile {t} : not connected to tile 0, nominal offset kept (warning).",
                             None))
        elif anchor != 0 and anchor != t:
            expected.append((f"tile {t} : not connected to tile 0, placed relative to tile {anchor}"
                             " (warning).", None))
    got = stderr.decode().splitlines()
    if len(got) != len(expected):
        fail(f"{len(got)} lines on standard error, expected {len(expected)}:\n" + "\n".join(got))
        return
    for line, (text, r) in zip(got, expected):
        if r is None:
            if line != text:
                fail(f"standard error {line!r}, expected {text!r}")
            continue
        match = re.fullmatch(re.escape(text) + r"(\d+\.\d{6}) \(warning\)\.", line)
        if not match or abs(float(match.group(1)) - r) > 2e-6:
            fail(f"standard error {line!r}, expected {text}{r:.6f} (warning).")


def check_offsets(stdout, nominal, c):
    lines = stdout.decode().split("\n")
    if lines[-1] != "" or len(lines) != len(nominal) + 1:
        fail(f"{len(lines) - 1} placement lines, expected {len(nominal)}")
        return None
    offsets = []
    for t, line in enumerate(lines[:-1]):
        nbs, _ = nbs_for(t)
        words = quote_for_output(directory_for(t)) + "\t" + quote_for_output(nbs)
        fields = line.rsplit("\t", 3)
        if fields[0] != words or not all(re.fullmatch(r"-?\d+", f) for f in fields[1:]):
            fail(f"tile {t}: {line!r}, expected {words!r} and three integers")
            continue
        offset = [int(v) for v in fields[1:]]
        for axis in range(3):
            exact = nominal[t][axis] + c[t][axis]
            want = rounded(nominal[t][axis], c[t][axis])
            near_half = abs(c[t][axis] - np.floor(c[t][axis]) - 0.5) < 1e-6
            if offset[axis] != want and not (near_half and abs(offset[axis] - exact) <= 0.5 + 1e-6):
                fail(f"tile {t} axis {axis}: {offset[axis]}, expected {want} (exact {exact!r})")
        offsets.append(offset)
    return offsets


def check_mosaic(work, stdout, offsets):
    """Tile t is one sample of value t + 1: mosaic3 must put it at its offset."""
    os.makedirs(os.path.join(work, "out"))
    for t in range(len(offsets)):
        os.makedirs(os.path.join(work, directory_for(t)), exist_ok=True)
        tifffile.imwrite(os.path.join(work, directory_for(t), f"t{t}.tif"),
                         np.array([[t + 1]], dtype=np.uint16))
        _, name_file = nbs_for(t)
        if name_file:
            with open(os.path.join(work, name_file), "w") as f:
                f.write(f"t{t}.tif\n")
    run = subprocess.run([os.path.join(BIN, "mosaic3"), "0", "0", "1", "16", "out"],
                         input=stdout, capture_output=True, cwd=work)
    if run.returncode != 0 or run.stderr:
        fail(f"mosaic3: status {run.returncode}, {run.stderr.decode()!r}")
        return
    low = np.min(offsets, axis=0)
    high = np.max(offsets, axis=0)
    names = sorted(os.listdir(os.path.join(work, "out")))
    depth = high[2] - low[2] + 1
    if len(names) != depth:
        fail(f"mosaic3 wrote {len(names)} slices, expected {depth}")
        return
    digits = len(str(depth - 1))
    volume = np.array([samples(os.path.join("out", f"{z:0{digits}d}.tif"))
                       for z in range(depth)])
    expected = np.zeros_like(volume)
    for t, (x, y, z) in enumerate(offsets):
        expected[z - low[2], y - low[1], x - low[0]] = t + 1
    if volume.shape != expected.shape or not np.array_equal(volume, expected):
        fail("the composite does not hold every tile at its solved offset")


def main():
    nominal, pairs = make_problem()
    drops, anchors, c = oracle(nominal, pairs)
    noise = 12 * SIDE + 12
    noise_drops = sum(1 for i, j, _ in drops if noise in (i, j))
    if len(drops) < 20 or noise_drops != 7:
        fail(f"the problem lost its point: {len(drops)} drops, {noise_drops} of the noise tile's")
    work = tempfile.mkdtemp(prefix="placesolve-grid-")
    try:
        run = run_placesolve(work, nominal, pairs)
        if run.returncode != 0:
            fail(f"placesolve: status {run.returncode}, {run.stderr.decode()!r}")
        else:
            check_messages(run.stderr, drops, anchors)
            offsets = check_offsets(run.stdout, nominal, c)
            if offsets is not None:
                old = os.getcwd()
                os.chdir(work)  # samples() decompresses into its working folder
                try:
                    check_mosaic(work, run.stdout, offsets)
                finally:
                    os.chdir(old)
    finally:
        shutil.rmtree(work)
    for failure in FAILURES[:30]:
        print(failure)
    if FAILURES:
        print(f"{len(FAILURES)} failures")
        return 1
    print(f"{len(nominal)} tiles, {len(pairs)} pairs, {len(drops)} dropped: "
          "placesolve and mosaic3 agree with the oracle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
