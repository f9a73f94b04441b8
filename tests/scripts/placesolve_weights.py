#!/usr/bin/python3
"""placesolve with weights far apart, against exact least squares.

For each ratio of 1e12, 1e13, 1e14, 1e15, 1e16, 1e30, 1e100 and 1e300, 300
random connected graphs of 3 to 9 tiles (trees, trees with a few more
pairs, parallel pairs), in random tile numbers and pair orders and
orientations. Each pair's weight is a small integer, or that times the
ratio (at least one such pair per graph); the measured displacements are
the true ones plus up to 0.45 voxel of error, so that in a loop the
weights decide where the tiles lie. The threshold is so large that no pair
is dropped.

The oracle is exact: the weighted normal equations in rational arithmetic
(Python's fractions, from the very decimal text placesolve reads), the
lowest tile of the graph at its nominal offset, rounding halves away from
zero; a coordinate whose exact value lies within 1e-9 of a half may round
either way. placesolve must print every offset right or end with
"weights or displacements out of range." and status 1; a tree (its
solution is the sums along its paths, whatever the weights) must never be
refused. All graphs of one ratio run as the separate groups of one
placesolve run; when that run is refused, each graph runs alone.

Prints the wrong coordinates (always 0) and the refused graphs per ratio.

Usage: placesolve_weights.py <bin-dir>
"""
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

BIN = os.path.abspath(sys.argv[1])
RATIOS = ["1e12", "1e13", "1e14", "1e15", "1e16", "1e30", "1e100", "1e300"]
GRAPHS = 300
REFUSED = "weights or displacements out of range.\n"
HALF_TOLERANCE = Fraction(1, 10**9)
FAILURES = []


def random_graph(rng, ratio):
    """Tiles (nominal offsets), pairs (i, j, displacement texts, weight text)
    and whether the pairs form a tree."""
    n = rng.randint(3, 9)
    truth = [(rng.randint(-50, 50), rng.randint(-50, 50), rng.randint(-5, 5)) for _ in range(n)]
    nominal = [tuple(t + rng.randint(-3, 3) for t in tile) for tile in truth]
    edges = [(rng.randrange(k), k) for k in range(1, n)]  # a random tree
    extra = rng.choice([0, 0, 1, 2, 3, n])
    for _ in range(extra):
        i, j = rng.sample(range(n), 2)
        edges.append((i, j))  # may repeat a tree pair: a parallel pair
    tree = extra == 0
    heavy = set(rng.sample(range(len(edges)), rng.randint(1, max(1, len(edges) // 2))))
    pairs = []
    for k, (i, j) in enumerate(edges):
        if rng.random() < 0.5:
            i, j = j, i
        d = ["%.2f" % (truth[j][a] - truth[i][a] + rng.uniform(-0.45, 0.45)) for a in range(3)]
        factor = rng.randint(1, 9)
        weight = f"{factor}e{ratio[2:]}" if k in heavy else str(factor)
        pairs.append((i, j, d, weight))
    rng.shuffle(pairs)
    numbers = list(range(n))
    rng.shuffle(numbers)
    nominal = [nominal[numbers.index(t)] for t in range(n)]
    pairs = [(numbers[i], numbers[j], d, w) for i, j, d, w in pairs]
    return nominal, pairs, tree


def exact_positions(nominal, pairs):
    """Least squares in rationals, tile 0 (the graph's lowest) fixed."""
    n = len(nominal)
    unknowns = n - 1  # tiles 1 .. n-1
    result = [[Fraction(nominal[0][a])] + [None] * unknowns for a in range(3)]
    for axis in range(3):
        matrix = [[Fraction(0)] * unknowns for _ in range(unknowns)]
        rhs = [Fraction(0)] * unknowns
        for i, j, d, w in pairs:
            weight = Fraction(w)
            value = Fraction(d[axis])
            # weight * (P[j] - P[i] - value)^2, P[0] known
            for tile, sign in ((j, 1), (i, -1)):
                if tile == 0:
                    continue
                row = tile - 1
                rhs[row] += sign * weight * value
                for other, other_sign in ((j, 1), (i, -1)):
                    if other == 0:
                        rhs[row] -= sign * other_sign * weight * result[axis][0]
                    else:
                        matrix[row][other - 1] += sign * other_sign * weight
        # Gaussian elimination, exact.
        for col in range(unknowns):
            pivot = next(r for r in range(col, unknowns) if matrix[r][col] != 0)
            matrix[col], matrix[pivot] = matrix[pivot], matrix[col]
            rhs[col], rhs[pivot] = rhs[pivot], rhs[col]
            for r in range(col + 1, unknowns):
                if matrix[r][col] != 0:
                    factor = matrix[r][col] / matrix[col][col]
                    for c in range(col, unknowns):
                        matrix[r][c] -= factor * matrix[col][c]
                    rhs[r] -= factor * rhs[col]
        solution = [Fraction(0)] * unknowns
        for r in reversed(range(unknowns)):
            total = rhs[r] - sum(matrix[r][c] * solution[c] for c in range(r + 1, unknowns))
            solution[r] = total / matrix[r][r]
        result[axis][1:] = solution
    return [tuple(result[a][t] for a in range(3)) for t in range(n)]


def acceptable(value):
    """The integers a coordinate may round to: halves away from zero, either
    way within the tolerance of a half."""
    floor = value.numerator // value.denominator
    fraction = value - floor
    if abs(fraction - Fraction(1, 2)) <= HALF_TOLERANCE:
        return {floor, floor + 1}
    return {floor + 1 if fraction > Fraction(1, 2) else floor}


def run_placesolve(work, graphs):
    """placesolve on the graphs as separate groups: (status, stderr, offsets
    per graph)."""
    tiles = []
    lines = []
    for nominal, pairs, _ in graphs:
        base = len(tiles)
        tiles += nominal
        lines += [f"{base + i}\t{base + j}\t{d[0]}\t{d[1]}\t{d[2]}\t{w}\n" for i, j, d, w in pairs]
    path = os.path.join(work, "tiles.txt")
    with open(path, "w") as f:
        f.write("".join(f"t{k} - {x} {y} {z}\n" for k, (x, y, z) in enumerate(tiles)))
    run = subprocess.run([os.path.join(BIN, "placesolve"), path, "1e300"], input="".join(lines),
                         capture_output=True, text=True)
    if run.returncode != 0:
        return run.returncode, run.stderr, None
    rows = [tuple(int(v) for v in line.split("\t")[2:5]) for line in run.stdout.splitlines()]
    offsets = []
    for nominal, _, _ in graphs:
        offsets.append(rows[:len(nominal)])
        rows = rows[len(nominal):]
    return run.returncode, run.stderr, offsets


def main():
    rng = random.Random(290005)
    report = []
    with tempfile.TemporaryDirectory(prefix="placesolve-weights-") as work:
        for ratio in RATIOS:
            graphs = [random_graph(rng, ratio) for _ in range(GRAPHS)]
            status, stderr, offsets = run_placesolve(work, graphs)
            refused = 0
            if offsets is None:
                if stderr != REFUSED:
                    FAILURES.append(f"ratio {ratio}: status {status}, {stderr!r}")
                    continue
                offsets = []
                for graph in graphs:
                    status, stderr, alone = run_placesolve(work, [graph])
                    if alone is None:
                        if stderr != REFUSED or status != 1:
                            FAILURES.append(f"ratio {ratio}: status {status}, {stderr!r}")
                        if graph[2]:
                            FAILURES.append(f"ratio {ratio}: a tree refused: {graph}")
                        refused += 1
                    offsets.append(alone[0] if alone else None)
            wrong = 0
            for graph, got in zip(graphs, offsets):
                if got is None:
                    continue
                exact = exact_positions(graph[0], graph[1])
                for tile, (position, offset) in enumerate(zip(exact, got)):
                    for axis in range(3):
                        if offset[axis] not in acceptable(position[axis]):
                            wrong += 1
                            if wrong <= 3:
                                FAILURES.append(
                                    f"ratio {ratio}: tile {tile} axis {axis} at {offset[axis]}, "
                                    f"exact {float(position[axis])}: {graph}")
            if wrong:
                FAILURES.append(f"ratio {ratio}: {wrong} wrong coordinates")
            report.append(f"{ratio}: {wrong} wrong, {refused} of {GRAPHS} refused")
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("placesolve against exact least squares: " + "; ".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
