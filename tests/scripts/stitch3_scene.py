#!/usr/bin/python3
"""stitch3 on tiles recorded as a microscope records them
(tests/stitch_scene.py TissueScene): a 3 x 3 grid of 64 x 64 x 16 tiles
overlapping by 12 voxels, their recorded offsets off by up to 3 voxels on
every axis, each tile with its own gain (1 +- 0.10 .. 0.20) and offset
(+- 90 .. 180 counts), 15 % vignetting and camera noise.

  - every tile lies at its true offset (the solved placement on standard
    error), and no border of a tile inside the composite shows a step of
    more than 2 % of the local signal (the composite's step across the
    border, averaged along it, less the scene's own step there);
  - a RADIUS larger than the overlap (20) gives the same placement and the
    same composite, byte for byte, as RADIUS 8;
  - at the recorded offsets (no disturbance, RADIUS 0) the seams stay below
    2 % too, and with the brightness as recorded (the word "recorded") they
    are larger than equalised;
  - an empty tile (background, noise and vignetting only): its pairs are
    left out with a warning, it keeps its nominal offset, the others lie
    where they are.

Usage: stitch3_scene.py PROGRAMS-FOLDER
"""
import os
import subprocess
import sys
import tempfile


TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
import stitch_scene  # noqa: E402

GRID = dict(columns=3, rows=3, width=64, depth=16, overlap=12)
SEAM_LIMIT = 0.02

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def stitch(programs, work, radius, word=None, out="out"):
    os.mkdir(os.path.join(work, out))
    args = ["tiles.txt", str(radius), "1"] + ([word] if word else []) + ["0", "16", out]
    return subprocess.run([os.path.join(programs, "stitch3")] + args, cwd=work,
                          env=stitch_scene.stitch3_environment(work), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=600)


def seam(scene, run, work, out="out"):
    """The largest seam of a run whose tiles all lie right."""
    placed = scene.placed(run.stderr)
    low = tuple(min(p[a] for p in placed) for a in range(3))
    return scene.largest_seam(stitch_scene.composite_values(work, run.stdout, out), low)


def check_scene(programs, root, seed):
    work = os.path.join(root, f"scene-{seed}")
    os.mkdir(work)
    scene = stitch_scene.TissueScene(disturbance=3, seed=seed, **GRID)
    scene.write(work)
    run = stitch(programs, work, 8)
    right = check(run.returncode == 0 and not scene.misplaced(run.stderr),
                  f"seed {seed}: status {run.returncode}, misplaced {scene.misplaced(run.stderr)}, "
                  f"true {scene.true}")
    if right:
        largest = seam(scene, run, work)
        check(largest <= SEAM_LIMIT, f"seed {seed}: largest seam {largest:.4f}")
    wide = stitch(programs, work, 20, out="out-wide")
    if check(wide.returncode == 0 and not scene.misplaced(wide.stderr),
             f"seed {seed}, RADIUS 20: status {wide.returncode}, misplaced "
             f"{scene.misplaced(wide.stderr)}") and right:
        check(wide.stdout == run.stdout and
              stitch_scene.same_files(os.path.join(work, "out"), os.path.join(work, "out-wide")),
              f"seed {seed}: RADIUS 20 composites otherwise than RADIUS 8")


def check_recorded_offsets(programs, root):
    work = os.path.join(root, "undisturbed")
    os.mkdir(work)
    scene = stitch_scene.TissueScene(disturbance=0, seed=11, **GRID)
    scene.write(work)
    equalised = stitch(programs, work, 0)
    if not check(equalised.returncode == 0 and not scene.misplaced(equalised.stderr),
                 f"undisturbed: {equalised.returncode} {equalised.stderr}"):
        return
    largest = seam(scene, equalised, work)
    check(largest <= SEAM_LIMIT, f"undisturbed: largest seam {largest:.4f}")
    recorded = stitch(programs, work, 0, "recorded", "out-recorded")
    if check(recorded.returncode == 0 and not scene.misplaced(recorded.stderr),
             f"undisturbed, recorded: {recorded.returncode} {recorded.stderr}"):
        plain = seam(scene, recorded, work, "out-recorded")
        check(plain > largest, f"undisturbed: seams {largest:.4f} equalised, {plain:.4f} recorded")


def check_empty_tile(programs, root):
    work = os.path.join(root, "empty")
    os.mkdir(work)
    empty = 4
    scene = stitch_scene.TissueScene(disturbance=3, seed=5, empty=(empty,), **GRID)
    scene.write(work)
    run = stitch(programs, work, 8)
    if not check(run.returncode == 0, f"empty: status {run.returncode}, {run.stderr}"):
        return
    check(not scene.misplaced(run.stderr) and scene.placed(run.stderr)[empty] ==
          scene.nominal[empty], f"empty: placed {scene.placed(run.stderr)}, true {scene.true}")
    left_out = {tuple(map(int, line.split()[1:3])) for line in run.stderr.splitlines()
                if line.startswith("pair ") and line.endswith(", pair left out (warning).")}
    check({pair for pair in left_out if empty in pair} ==
          {(min(k, empty), max(k, empty)) for k in range(scene.count) if k != empty},
          f"empty: left out {sorted(left_out)}")
    check(f"tile {empty} : not connected to tile 0, nominal offset kept (warning)." in
          run.stderr.splitlines(), f"empty: no warning for tile {empty}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="stitch3-scene-") as root:
        for seed in (1, 2):
            check_scene(programs, root, seed)
        check_recorded_offsets(programs, root)
        check_empty_tile(programs, root)
    if failures:
        print("\n".join(failures))
        return 1
    print("stitch3 scene: placement, seams, a wide radius, recorded offsets, an empty tile")
    return 0


if __name__ == "__main__":
    sys.exit(main())
